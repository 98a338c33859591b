// The one way the core runs work on a thread of its own: a thread that runs
// one task at a time, for the batch's workers, the copy of a container
// behind its scan and the reading ahead of a container.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class TBackground {
 public:
  TBackground();
  // Waits for the task under way, if any, and ends the thread.
  ~TBackground();
  TBackground(const TBackground&) = delete;
  TBackground& operator=(const TBackground&) = delete;

  // Hands the thread `task` once the one before is done.
  void Start(std::function<void()> task);
  // Returns once the last task is done, and throws what it threw.
  void Wait();

 private:
  void Serve();

  std::mutex Mutex;
  std::condition_variable Changed;
  std::function<void()> Task;  // the one under way, until it is done
  std::exception_ptr Error;
  bool Ending = false;
  std::thread Thread;  // the last: it starts once the rest is there
};
