#include "system/Interrupt.h"

#include <atomic>

namespace {

// Lock-free atomics: all a signal handler may touch. The interrupt that came
// (a signal number, or a console event + 1), or 0.
std::atomic<int> Requested{0};
std::atomic<int> BatchesRunning{0};

// Whether the interrupt is for the batch to handle; false: end at once.
bool TakeForBatch(int interrupt) {
  int none = 0;
  return BatchesRunning.load() > 0 && Requested.compare_exchange_strong(none, interrupt);
}

}  // namespace

TInterruptibleBatch::TInterruptibleBatch() {
  ++BatchesRunning;
}

TInterruptibleBatch::~TInterruptibleBatch() {
  --BatchesRunning;
}

bool InterruptRequested() {
  return Requested.load() != 0;
}

#ifdef _WIN32

#include <windows.h>

namespace {

// Set once the program is ending by the interrupt: the console's handler may
// return then.
HANDLE Ended = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (!TakeForBatch(static_cast<int>(event) + 1)) {
    // No batch under way, or a second interrupt: the end, now, by Ctrl+C's
    // own status, as Windows' handler ends it (Wine's would end it with 0,
    // which reads as success).
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
      TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return FALSE;  // the system's way
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Closing the console, logging off, shutting down: the system ends the
  // program as soon as this returns, and at the latest after a few seconds.
  // Meanwhile the batch cleans up.
  if (Ended) WaitForSingleObject(Ended, 4500);
  return FALSE;
}

}  // namespace

void InstallInterruptStop() {
  Ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void EndIfInterrupted() {
  if (!InterruptRequested()) return;
  if (Ended) SetEvent(Ended);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

#else

#include <csignal>
#include <initializer_list>

namespace {

extern "C" void OnSignal(int signal) {
  if (TakeForBatch(signal)) return;
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void InstallInterruptStop() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void EndIfInterrupted() {
  const int signal = Requested.load();
  if (signal == 0) return;
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

#endif
