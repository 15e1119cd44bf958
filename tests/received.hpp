#pragma once
// What a callback run on another thread hands a test, kept in a state the callback shares: that
// thread can still call it after the test's own object is gone (a watcher's last batch, an
// index's last answer), and then writes into a list it still holds.
//
//   Received<T> r;      r.m guards r.got; r.cv wakes when something comes
//   r.sink()            the callback: keeps what it is given, wakes the waiters, answers true
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace brelk::testing {

template <class T>
struct Received {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::vector<T> got;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::mutex& m = state->m;
  std::condition_variable& cv = state->cv;
  std::vector<T>& got = state->got;

  auto sink() {
    return [s = state](T v) {
      {
        std::lock_guard l(s->m);
        s->got.push_back(std::move(v));
      }
      s->cv.notify_all();
      return true;
    };
  }
};

}  // namespace brelk::testing
