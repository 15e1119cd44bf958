#pragma once
// Jobs for the main thread: posted from any thread, run in order by the main thread.
//
//   MainQueue(wake)     `wake` is called (from the posting thread, outside the lock) when a job
//                       lands in an empty queue; it must make the main thread call run_pending.
//   post(job)           queues the job; after close() it fails with kLoopEnded and the job is
//                       destroyed unrun.
//   run_pending()       on the main thread: runs the jobs queued so far, then those they queued.
//   close()             the main loop ended: no more posts; queued jobs are destroyed unrun
//                       (outside the lock, so their destructors may post and be refused).
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

#include "app/shell/shell.hpp"

namespace brelk::app {

inline constexpr std::string_view kLoopEnded = "the main loop of Brelk has ended";

class MainQueue {
 public:
  explicit MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  Result<void> post(Job job);
  void run_pending();
  void close();
  bool closed() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<Job> jobs_;
  bool closed_ = false;
};

}  // namespace brelk::app
