#pragma once
// The blocking pool: a worker per waiting job when none is idle, up to a cap, so that jobs that
// wait without a limit (a dialog's answer, a slow daemon) never starve the others.
//
//   Pool(name, cap)   workers are named `name`; at most `cap` of them (then jobs queue).
//   submit(job)       runs the job on a worker; fails when no worker can start and none runs.
//   ~Pool()           workers finish the job in hand and end; they are not waited for (a job
//                     may wait for ever), and each keeps the pool's state alive until it ends.
// A job that throws is logged as a panic of its worker, which goes on.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "app/shell/shell.hpp"

namespace brelk::app {

class Pool {
 public:
  explicit Pool(std::string name, std::size_t cap = 64);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Result<void> submit(Job job);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    std::size_t workers = 0;
    std::size_t idle = 0;
    bool stop = false;
  };
  static void work(const std::shared_ptr<State>& state);

  std::string name_;
  std::size_t cap_;
  std::shared_ptr<State> state_;
};

}  // namespace brelk::app
