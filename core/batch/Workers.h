// A parallel map for the batch: a few threads run one function over the
// indices of a group, all at once, and the call returns when every index is
// done. Or, started in the background, the threads alone run it while the
// caller goes on, until the caller waits for it. One map at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "Background.h"

class TWorkers {
 public:
  // `count` threads besides the caller's own, fewer where the system has no
  // more to give; with none the caller does all the work.
  explicit TWorkers(std::size_t count);
  ~TWorkers();
  TWorkers(const TWorkers&) = delete;
  TWorkers& operator=(const TWorkers&) = delete;

  // Calls `work(i)` for every i below `count`, on the workers and the calling
  // thread together, and returns once every call has returned. `work` must
  // not throw.
  void ForEach(std::size_t count, const std::function<void(std::size_t)>& work);
  // The same on the workers alone; returns at once. Wait before the next.
  void StartForEach(std::size_t count, std::function<void(std::size_t)> work);
  // Returns once the map started last is done.
  void Wait();

  std::size_t Threads() const { return Pool.size() + 1; }

 private:
  // Takes indices until none is left.
  void TakeWork();

  std::vector<std::unique_ptr<TBackground>> Pool;
  std::function<void(std::size_t)> Work;
  std::size_t Count = 0;
  std::atomic<std::size_t> Next{0};
};
