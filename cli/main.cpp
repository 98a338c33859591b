#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "system/Process.h"

namespace {

// QUORVEL_PROGRESS_DELAY_MS: how long a batch runs before its progress line
// shows (1000 when unset).
void ReadProgressDelay(TConsole& console) {
  const char* delay = std::getenv("QUORVEL_PROGRESS_DELAY_MS");
  if (!delay || !*delay) return;
  char* end = nullptr;
  const long milliseconds = std::strtol(delay, &end, 10);
  if (*end == '\0' && milliseconds >= 0) console.ProgressDelay = std::chrono::milliseconds(milliseconds);
}

}  // namespace

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <sstream>

// The C run time's own reading of the command line.
extern "C" int __wgetmainargs(int* count, wchar_t*** args, wchar_t*** environment, int expandWildcards,
                              void* startInfo);

namespace {

// Arguments as UTF-16, whatever the system's code page, carried on as UTF-8;
// `*` and `?` in them expanded by the C run time as every Windows program
// has them expanded (`quorvel-cli *.TIM` in cmd, which leaves that to the
// program): a name that matches nothing stays as it is.
std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  int startInfo = 0;  // _startupinfo: the new-handler mode, left as it is
  std::vector<std::string> args;
  if (__wgetmainargs(&count, &wide, &environment, 1, &startInfo) < 0 || !wide) {
    wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
    return args;
  }
  for (int i = 1; i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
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
  return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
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

TConsole Console() {
  TConsole console;
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO screen;
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  console.ErrIsTerminal = GetConsoleMode(err, &mode) != 0;
  console.OutIsTerminal = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  console.OneTerminal = console.ErrIsTerminal && console.OutIsTerminal;  // a process has one console
  if (console.ErrIsTerminal && GetConsoleScreenBufferInfo(err, &screen) && screen.dwSize.X > 0) {
    console.Width = static_cast<std::size_t>(screen.srWindow.Right - screen.srWindow.Left + 1);
  }
  ReadProgressDelay(console);
  return console;
}

}  // namespace

int main() {
  if (!KeepStandardStreamsOpen()) return kExitIoError;
  InstallInterruptStop();
  StdHandleBuffer outBuffer(STD_OUTPUT_HANDLE);
  StdHandleBuffer errBuffer(STD_ERROR_HANDLE);
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);
  const int status = RunCommandLine(Arguments(), out, err, Console());
  out.flush();
  err.flush();
  EndIfInterrupted();
  return status;
}

#else

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

int main(int argc, char** argv) {
  if (!KeepStandardStreamsOpen()) return kExitIoError;
  InstallInterruptStop();
  // A closed pipe is a failed write, which stops the batch cleanly.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  TConsole console;
  console.ErrIsTerminal = isatty(STDERR_FILENO) == 1;
  console.OutIsTerminal = isatty(STDOUT_FILENO) == 1;
  struct stat out {};
  struct stat err {};
  console.OneTerminal = console.ErrIsTerminal && console.OutIsTerminal && fstat(STDOUT_FILENO, &out) == 0 &&
                        fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
  winsize size{};
  if (console.ErrIsTerminal && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    console.Width = size.ws_col;
  }
  ReadProgressDelay(console);
  const int status = RunCommandLine(args, std::cout, std::cerr, console);
  std::cout.flush();
  EndIfInterrupted();
  return status;
}

#endif
