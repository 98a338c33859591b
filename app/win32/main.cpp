// quorvel.exe: start, message loop, end. The command line is not read.
#include <windows.h>

#include <exception>

#include "Forms.h"
#include "Unit1.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  Application.Initialize(instance);
  try {
    TForm1 form;
    Form1 = &form;
    return Application.Run();
  } catch (const std::exception& error) {
    Application.ShowError(error.what());
    return 1;
  }
}
