#include "Background.h"

#include <utility>

TBackground::TBackground() : Thread([this] { Serve(); }) {}

TBackground::~TBackground() {
  {
    std::unique_lock<std::mutex> lock(Mutex);
    Changed.wait(lock, [this] { return !Task; });
    Ending = true;
  }
  Changed.notify_all();
  Thread.join();
}

void TBackground::Start(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(Mutex);
  Changed.wait(lock, [this] { return !Task; });
  Task = std::move(task);
  Error = nullptr;
  Changed.notify_all();
}

void TBackground::Wait() {
  std::unique_lock<std::mutex> lock(Mutex);
  Changed.wait(lock, [this] { return !Task; });
  if (Error) std::rethrow_exception(std::exchange(Error, nullptr));
}

void TBackground::Serve() {
  std::unique_lock<std::mutex> lock(Mutex);
  for (;;) {
    Changed.wait(lock, [this] { return Ending || Task; });
    if (Ending) return;
    lock.unlock();
    std::exception_ptr error;
    try {
      Task();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    Task = nullptr;
    Error = error;
    Changed.notify_all();
  }
}
