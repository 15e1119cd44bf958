#pragma once
// Hook intake: a hook frame, still in its harness's vocabulary, turned into harness-neutral
// events by that harness's adapter; and the table of transport values kept per conversation.
//
//   intake::map_frame(frame)   the mapped result, or nothing when the frame is dropped (an
//                              unknown harness, an adapter not built in, a throwing adapter:
//                              one log line each). Safe to call from many threads at once.
//   Contexts::get / absorb / forget / clear   the process-wide table (one mutex), keyed by the
//                              harness name and the conversation id.
//   hook_gate::enqueue(tx, m)  hands a mapped hook to the agents through the sink they set
//                              (true when it was queued). Without a sink it counts the hook,
//                              logs the running count and drops it (false).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/to_hub.hpp"
#include "harness/harness.hpp"
#include "protocol/hook.hpp"

namespace brelk::daemon {

namespace intake {

struct Mapped {
  std::vector<harness::Event> events;
  std::optional<std::string> terminal;
  std::optional<harness::Raw> raw;  // kept only when an event starts a session
  const harness::Harness* harness = nullptr;
  std::uint64_t at = 0;  // the frame's "at", nanoseconds
  std::map<std::string, std::string> values;
};

std::optional<Mapped> map_frame(HookFrame frame);

}  // namespace intake

class Contexts {
 public:
  using Values = std::map<std::string, std::string>;
  static std::optional<Values> get(std::string_view harness, std::string_view conversation);
  static void absorb(std::string_view harness, std::string_view conversation, const Values& values);
  static void forget(std::string_view harness, std::string_view conversation);
  static void clear();
};

namespace hook_gate {
using Sink = bool (*)(const HubSender& tx, msg::Hook hook);
void set_sink(Sink sink);
bool enqueue(const HubSender& tx, msg::Hook hook);
std::uint64_t dropped();
}  // namespace hook_gate

}  // namespace brelk::daemon
