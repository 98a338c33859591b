#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FileOps.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <sstream>

#include "WideText.h"

namespace {

// Arguments as UTF-16, whatever the system's code page, carried on as UTF-8.
std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide && i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

// A console shows UTF-16 whatever its code page; a pipe or file gets UTF-8.
// Whether all of it was written.
bool Emit(DWORD which, const std::string& text) {
  if (text.empty()) return true;
  const HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = WideFromUtf8(text);
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
           written == wide.size();
  }
  return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

// Hands each flushed piece of text to Emit, so notices appear as they come.
class StdHandleBuffer : public std::stringbuf {
 public:
  explicit StdHandleBuffer(DWORD which) : Which(which) {}

 protected:
  int sync() override {
    const bool written = Emit(Which, str());
    str(std::string());
    return written ? 0 : -1;
  }

 private:
  DWORD Which;
};

}  // namespace

int main() {
  InstallInterruptCleanup();
  StdHandleBuffer outBuffer(STD_OUTPUT_HANDLE);
  StdHandleBuffer errBuffer(STD_ERROR_HANDLE);
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);
  const int status = RunCommandLine(Arguments(), out, err);
  out.flush();
  err.flush();
  return status;
}

#else

int main(int argc, char** argv) {
  InstallInterruptCleanup();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return RunCommandLine(args, std::cout, std::cerr);
}

#endif
