/*
 * Puts a question to the user before a command that ends the daemon's terminals, and passes
 * requests to the daemon with a time limit. confirmed reads the link's state, has alert_for choose
 * the alert, and gives the command to the link only after a yes. The alert for quitting is
 * separate, since it belongs to no Command.
 */
#include "app/link/confirm.hpp"

#include <fmt/format.h>

namespace brelk::app::link {

std::optional<Alert> alert_for(Command command, const std::optional<State>& state) {
  switch (command) {
    // The restart and the stop of a hung daemon ask in any state: the link ignores the action
    // where it does not apply, a state that changed while the alert was up included.
    case Command::restart:
      return Alert{"Restart the background process?",
                   "Every terminal ends, with the commands that run in it. The scrollback stays. Then the "
                   "background process of this build starts.",
                   "Restart"};
    case Command::stop_hung:
      return Alert{"Stop the background process that does not answer?",
                   "Every terminal ends, with the commands that run in it. The scrollback stays. Then Brelk "
                   "starts a new background process.",
                   "Stop"};
    case Command::stop_other: {
      // With no state yet, or one other than refused, there is no path to name in the text, so no
      // alert is given.
      const auto* r = state ? std::get_if<st::Refused>(&state->value) : nullptr;
      if (!r) return std::nullopt;
      return Alert{"Stop the other copy's background process?",
                   fmt::format("It belongs to the copy of Brelk at {}. Every terminal ends, with the commands "
                               "that run in it. Then this copy starts its own.",
                               r->path),
                   "Stop"};
    }
    // A command without an alert makes confirmed fail, so it is not sent unasked.
    default:
      return std::nullopt;
  }
}

Alert quit_and_stop_alert() {
  return Alert{"Quit Brelk and stop all terminals?",
               "Every terminal ends, with the commands that run in it. The scrollback stays.", "Stop and Quit"};
}

Result<void> confirmed(Shell& shell, const Link& link, Command command) {
  // The state is read once, before the question, so the alert describes the moment it was opened.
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
