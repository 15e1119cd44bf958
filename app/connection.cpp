#include "app/connection.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "app/link/confirm.hpp"

namespace brelk::app {

namespace {

const std::vector<std::string> kMainWindow{"main"};

}  // namespace

void LinkEvents::state(const link::State& state) { shell_.emit(kAllWindows, "brelk:connection", state.to_json()); }

void LinkEvents::show_window() {
  if (auto posted = shell_.post_main([f = forward_] { f(); }); !posted) {
    std::fputs(fmt::format("brelk: cannot show the main window: {}\n", posted.error().message).c_str(), stderr);
  }
}

void LinkEvents::quit() { (void)shell_.post_main([q = quit_] { q(); }); }

void add_link_commands(Router& router, Shell& shell, const std::shared_ptr<std::optional<link::Link>>& link) {
  router.add("connection_get", {Runs::main, {"main", "settings"}, [link](const Invocation&) -> Answer {
                                  json::Value now = json::Value::object();
                                  now["state"] = nullptr;
                                  now["notices"] = json::Value::array();
                                  now["log"] = "";
                                  if (*link) {
                                    if (auto state = (*link)->state()) now["state"] = *json::parse(state->to_json());
                                    now["log"] = (*link)->log_path();
                                  }
                                  return now;
                                }});
  auto confirm = [&shell, link](link::Command command) {
    return [&shell, link, command](const Invocation&) -> Answer {
      if (!*link) return std::unexpected(json::Value(std::string(link::kDoesNotApply)));
      auto done = link::confirmed(shell, **link, command);
      if (!done) return std::unexpected(json::Value(done.error().message));
      return nullptr;
    };
  };
  router.add("daemon_restart", {Runs::pool, kMainWindow, confirm(link::Command::restart)});
  router.add("daemon_stop_hung", {Runs::pool, kMainWindow, confirm(link::Command::stop_hung)});
  router.add("daemon_stop_other", {Runs::pool, kMainWindow, confirm(link::Command::stop_other)});
}

}  // namespace brelk::app
