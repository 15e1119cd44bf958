/*
 * Gives a theme its word and asks the user a blocking question. ask posts the alert to the main
 * thread and waits on a future that the alert's answer fills.
 */
#include "app/shell/shell.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace brelk::app {

std::string_view theme_word(Theme theme) {
  switch (theme) {
    case Theme::light: return "light";
    case Theme::dark: return "dark";
    case Theme::none: break;
  }
  return "none";
}

bool ask(Shell& shell, const Alert& alert) {
  // Waiting on the main thread would block the loop that has to run the posted job.
  if (shell.on_main_thread()) return false;
  std::promise<bool> promise;
  auto future = promise.get_future();
  auto posted = shell.post_main([&shell, a = alert, p = std::move(promise)]() mutable {
    shell.alert(std::move(a), [p = std::move(p)](bool answer) mutable { p.set_value(answer); });
  });
  if (!posted) {
    std::fputs(fmt::format("brelk: cannot show the alert: {}\n", posted.error().message).c_str(),
               stderr);
    return false;
  }
  try {
    // There is no time limit; a promise destroyed without an answer ends the wait with
    // future_error.
    return future.get();
  } catch (const std::future_error&) {
    return false;
  }
}

}  // namespace brelk::app
