/*
 * Runs blocking jobs on detached worker threads that share one queue, one mutex and the worker
 * counters. submit leaves a job to an idle worker or starts another thread, and work takes jobs
 * from the front until the destructor sets stop. Workers hold the shared state themselves, so it
 * outlives the Pool.
 */
#include "app/shell/pool.hpp"

#include "platform/thread.hpp"

namespace brelk::app {

Pool::Pool(std::string name, std::size_t cap)
    : name_(std::move(name)), cap_(cap == 0 ? 1 : cap), state_(std::make_shared<State>()) {}

Pool::~Pool() {
  std::lock_guard lock(state_->mutex);
  state_->stop = true;
  state_->jobs.clear();
  state_->wake.notify_all();
}

Result<void> Pool::submit(Job job) {
  std::unique_lock lock(state_->mutex);
  // Queued jobs already have a claim on idle workers: with 2 idle and 2 queued, a third job needs
  // a new worker unless the cap is reached.
  if (state_->idle > state_->jobs.size() || state_->workers >= cap_) {
    state_->jobs.push_back(std::move(job));
    state_->wake.notify_one();
    return {};
  }
  ++state_->workers;  // reserved for the worker started below
  lock.unlock();
  auto started = thread::spawn(name_, [state = state_] { work(state); });
  lock.lock();
  if (!started) {
    --state_->workers;
    // With other workers alive the job is still queued for them.
    if (state_->workers == 0) {
      lock.unlock();
      return fail("error", "no worker of " + name_ + " starts: " + started.error().message());
    }
  } else {
    started->detach();
  }
  state_->jobs.push_back(std::move(job));
  state_->wake.notify_one();
  return {};
}

void Pool::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    state->wake.wait(lock, [&] { return state->stop || !state->jobs.empty(); });
    --state->idle;
    if (state->stop) break;
    Job job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    thread::run_guarded([&] { job(); });
    // Destroying the job before relocking lets its captures' destructors call submit without a
    // deadlock.
    job = nullptr;
    lock.lock();
  }
  --state->workers;
}

}  // namespace brelk::app
