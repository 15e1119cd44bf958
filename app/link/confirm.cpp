#include "app/link/confirm.hpp"

#include <fmt/format.h>

namespace brelk::app::link {

std::optional<Alert> alert_for(Command command, const std::optional<State>& state) {
  if (!state) return std::nullopt;
  switch (command) {
    case Command::restart: {
      const auto* c = std::get_if<st::Connected>(&state->value);
      const auto* o = std::get_if<st::OtherProtocol>(&state->value);
      if (!(c && c->build == BuildAge::older) && !(o && o->age == Age::older)) return std::nullopt;
      return Alert{"Restart the background process?",
                   "Every terminal ends, with the commands that run in it. The scrollback stays. Then the "
                   "background process of this build starts.",
                   "Restart"};
    }
    case Command::stop_hung:
      if (!state->is<st::Hung>()) return std::nullopt;
      return Alert{"Stop the background process that does not answer?",
                   "Every terminal ends, with the commands that run in it. The scrollback stays. Then Brelk "
                   "starts a new background process.",
                   "Stop"};
    case Command::stop_other: {
      const auto* r = std::get_if<st::Refused>(&state->value);
      if (!r) return std::nullopt;
      return Alert{"Stop the other copy's background process?",
                   fmt::format("It belongs to the copy of Brelk at {}. Every terminal ends, with the commands "
                               "that run in it. Then this copy starts its own.",
                               r->path),
                   "Stop"};
    }
    default:
      return std::nullopt;
  }
}

Alert quit_and_stop_alert() {
  return Alert{"Quit Brelk and stop all terminals?",
               "Every terminal ends, with the commands that run in it. The scrollback stays.", "Stop and Quit"};
}

Result<void> confirmed(Shell& shell, const Link& link, Command command) {
  auto alert = alert_for(command, link.state());
  if (!alert) return fail("error", std::string(kDoesNotApply));
  if (ask(shell, *alert)) link.command(command);
  return {};
}

std::expected<json::Value, std::string> ask_daemon(const Link& link, const codec::Request& request) {
  using namespace std::chrono_literals;
  auto reply = link.ask(request, 5s);
  if (!reply) return std::unexpected(reply.error().reason);
  return std::move(*reply);
}

}  // namespace brelk::app::link
