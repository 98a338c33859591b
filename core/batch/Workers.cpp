#include "batch/Workers.h"

#include <system_error>

TWorkers::TWorkers(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    try {
      Pool.push_back(std::make_unique<TBackground>());
    } catch (const std::exception&) {
      break;  // the threads there are do the same work (no more to be had, or no memory for one)
    }
  }
}

TWorkers::~TWorkers() {
  Wait();
}

void TWorkers::ForEach(std::size_t count, const std::function<void(std::size_t)>& work) {
  StartForEach(count, work);
  TakeWork();
  Wait();
}

void TWorkers::StartForEach(std::size_t count, std::function<void(std::size_t)> work) {
  Wait();
  Work = std::move(work);
  Count = count;
  Next = 0;
  if (Pool.empty()) return TakeWork();  // no threads to hand it to
  for (const auto& thread : Pool) thread->Start([this] { TakeWork(); });
}

void TWorkers::Wait() {
  for (const auto& thread : Pool) thread->Wait();
}

void TWorkers::TakeWork() {
  for (std::size_t index; (index = Next++) < Count;) Work(index);
}
