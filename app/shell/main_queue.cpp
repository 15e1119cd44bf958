/*
 * Hands jobs from posting threads to the main thread; one mutex guards the deque and the closed
 * flag, and is released before a job runs or is destroyed.
 */
#include "app/shell/main_queue.hpp"

namespace brelk::app {

Result<void> MainQueue::post(Job job) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    job = nullptr;  // destroyed unrun, outside the lock
    return fail("error", std::string(kLoopEnded));
  }
  const bool was_empty = jobs_.empty();
  jobs_.push_back(std::move(job));
  lock.unlock();
  if (was_empty && wake_) wake_();
  return {};
}

void MainQueue::run_pending() {
  for (;;) {
    std::deque<Job> batch;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return;
      // Taken whole, so jobs may post while they run; a close() from now on no longer reaches this
      // batch.
      batch.swap(jobs_);
    }
    for (auto& job : batch) {
      if (job) job();
      job = nullptr;
    }
  }
}

void MainQueue::close() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  dropped.clear();
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace brelk::app
