#pragma once
// The bodies of the few events the hub writes itself: "notices", "stopping" and
// "input.dropped". The key "ev" comes first, then the event's own keys. (The control module's
// Event type takes their place once it is there.)
#include <string>
#include <vector>

#include "daemon/core/hub.hpp"

namespace brelk::daemon::events {

std::string notices(const std::vector<Notice>& list);
std::string stopping(StopCause cause);
std::string input_dropped(const TerminalId& terminal);

}  // namespace brelk::daemon::events
