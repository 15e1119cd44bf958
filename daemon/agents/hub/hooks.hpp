#pragma once
// Hook events on the hub: each event of a hook frame finds or makes its agent and moves it.
//
//   on_hook(hub, message)   the hub's hook message: a frame whose time lies more than 300 s ahead
//           of the wall clock is dropped and counted; else hook_one for each event in order, then
//           the hook's answer (no text: the daemon has nothing to tell the harness).
//   hook_one(hub, harness, at, event, frame)   (whether an agent took the event, its id). Signals
//           met before (the agent table's keys) change nothing. An event of a conversation that an
//           agent owns is taken only when the sender's ancestry reaches that agent's process or
//           its terminal's shell (from_agent_tree); else it changes nothing, the transport values
//           it carries included. A conversation no agent owns is attached to the agent of the
//           terminal it runs in (attach::decide over the terminal facts), or, when it runs in
//           none of the daemon's terminals, becomes an outside agent of the project whose folder
//           holds the event's folder, bound to the harness process among the sender's ancestors
//           (none there: no agent).
//   terminal_facts(hub, harness)   the attach facts of every terminal.
//   ended_of_conversation(hub, harness, conversation)   the newest ended agent that had it.
//   agent_attach_conversation(hub, agent, conversation, forget)   the agent takes the
//           conversation (written); `forget` drops the hook context of its old one.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/agents/hub/state.hpp"
#include "daemon/agents/signals.hpp"

namespace brelk::daemon::agents {

inline constexpr std::uint64_t kFutureBoundNs = 300ull * 1'000'000'000ull;

struct HookFrameContext {
  std::optional<std::string> terminal;
  std::vector<std::uint32_t> ancestors;  // the hook command and its ancestors, nearest first
  std::map<std::string, std::string> values;
  std::vector<std::uint64_t> starts;  // each ancestor's start time, read with it (0: unknown)
};

void on_hook(Hub& hub, msg::Hook& message);
std::pair<bool, std::int64_t> hook_one(Hub& hub, const harness::Harness& adapter, std::uint64_t at,
                                       const harness::Event& event, const HookFrameContext& frame);
std::vector<attach::Fact> terminal_facts(Hub& hub, std::string_view harness);
std::optional<std::int64_t> ended_of_conversation(Hub& hub, std::string_view harness,
                                                  std::string_view conversation);
void agent_attach_conversation(Hub& hub, std::int64_t agent, const std::string& conversation, bool forget);
// How many hook messages were dropped for a time too far ahead.
std::uint64_t future_dropped();

}  // namespace brelk::daemon::agents
