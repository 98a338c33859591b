// quorvel.exe: start, message loop, end. Files named on the command line
// (dropped on the program's icon, "Send to", "Open with") are taken as one
// drop once the window shows.
#include <windows.h>
#include <shellapi.h>

#include <exception>
#include <string>
#include <vector>

#include "Forms.h"
#include "Unit1.h"
#include "system/Process.h"
#include "request/Request.h"

namespace {

// The arguments as UTF-16, whatever the system's code page.
std::vector<std::string> Files() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> files;
  for (int i = 1; wide && i < count; ++i) files.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  return files;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  Application.Initialize(instance);
  // A process that can run no request (a width of vector unit asked for
  // that cannot be had): nothing runs.
  if (!RunRefusal().empty()) {
    Application.ShowError(RunRefusal());
    return 1;
  }
  try {
    TForm1 form;
    const std::vector<std::string> files = Files();
    // What the drop has to show waits in the queue until the window shows.
    form.StartDrop(files);
    return Application.Run();
  } catch (const std::exception& error) {
    Application.ShowError(error.what());
    return 1;
  }
}
