#pragma once
// ToHub: the one message type of the hub channel. Every thread that is not the hub reaches the
// daemon's state only by sending one of these on its clone of the hub Sender.
//
// The variants sent by the connections, the agent socket and the signal thread are here; the
// hub's domains add theirs (worker results, closures run on the hub) as they come.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daemon/core/channel.hpp"
#include "daemon/core/envelope.hpp"
#include "daemon/core/outbox.hpp"
#include "harness/harness.hpp"
#include "protocol/agent_request.hpp"

namespace brelk::daemon {

enum class StopCause : std::uint8_t { Request = 0, Sigterm = 1 };
// "Request" / "Sigterm" (log lines); "request" / "sigterm" on the wire.
std::string_view debug_name(StopCause cause);
std::string_view wire_name(StopCause cause);

namespace msg {
// A window connection of protocol 1 exchanged hellos; its writer runs.
struct Connected {
  std::uint64_t conn = 0;
  std::shared_ptr<Outbox> outbox;
};
// A control frame that reads as a request.
struct Request {
  std::uint64_t conn = 0;
  WireRequest request;
};
// The undecoded body of an input frame.
struct Input {
  std::uint64_t conn = 0;
  std::string body;
};
// Sent once when the frame loop of a Connected connection ends.
struct Disconnected {
  std::uint64_t conn = 0;
};
struct Stop {
  StopCause cause = StopCause::Request;
};
// A tool call from agent.sock; the connection thread waits on `reply` without a time limit.
struct Ask {
  ReplySender<ToolAnswer> reply;
  ToolCall call;
  std::vector<std::uint32_t> ancestors;
  std::chrono::steady_clock::time_point read_at;
};
// A mapped hook frame. `reply` is present only when the hook wants the opening note.
struct Hook {
  std::optional<ReplySender<std::optional<std::string>>> reply;
  std::vector<harness::Event> events;
  const harness::Harness* harness = nullptr;
  std::optional<std::string> session;
  std::uint64_t at = 0;  // nanoseconds since 1970
  std::vector<std::uint32_t> ancestors;
  std::optional<std::string> terminal;
  std::map<std::string, std::string> values;  // transport values the adapter filled
};
}  // namespace msg

using ToHub = std::variant<msg::Connected, msg::Request, msg::Input, msg::Disconnected, msg::Stop,
                           msg::Ask, msg::Hook>;

using HubSender = Sender<ToHub>;
using HubReceiver = Receiver<ToHub>;

}  // namespace brelk::daemon
