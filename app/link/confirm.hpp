#pragma once
// The stops of the daemon that the user confirms first, and their alerts.
//
//   alert_for(command, state)   the alert of a restart or a stop of the hung daemon, in any
//                               state; that of a stop of the other copy's daemon only while the
//                               state is refused (it names the other copy); none else.
//   quit_and_stop_alert()       the alert before quitting with the daemon stopped.
//   confirmed(shell, link, c)   asks (on a pool worker) and, when the user confirms, gives the
//                               command to the link; "the action does not apply now" when the
//                               state gives no alert. Success whether confirmed or not.
//   ask_daemon(link, request)   the reply within 5 s, or the failure's reason (its code dropped).
#include <optional>

#include "app/link/link.hpp"
#include "app/shell/shell.hpp"

namespace brelk::app::link {

inline constexpr std::string_view kDoesNotApply = "the action does not apply now";

std::optional<Alert> alert_for(Command command, const std::optional<State>& state);
Alert quit_and_stop_alert();
Result<void> confirmed(Shell& shell, const Link& link, Command command);
std::expected<json::Value, std::string> ask_daemon(const Link& link, const codec::Request& request);

}  // namespace brelk::app::link
