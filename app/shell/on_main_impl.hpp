#pragma once
// The template part of shell.hpp.
#include <future>

namespace brelk::app {

template <class T>
Result<T> on_main(Shell& shell, std::move_only_function<Result<T>()> job) {
  if (shell.on_main_thread()) return job();
  std::promise<Result<T>> promise;
  auto future = promise.get_future();
  // The promise travels with the job: a job dropped unrun breaks it, which reads as no answer.
  auto posted = shell.post_main([p = std::move(promise), j = std::move(job)]() mutable {
    p.set_value(j());
  });
  if (!posted) return fail("error", std::string(kMainSilent));
  if (future.wait_for(kMainWait) != std::future_status::ready) {
    return fail("error", std::string(kMainSilent));
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("error", std::string(kMainSilent));
  }
}

}  // namespace brelk::app
