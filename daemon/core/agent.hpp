#pragma once
// run/agent.sock: one hello and one request per connection, from the command-line tool that
// agent harnesses start.
//
//   agent::serve(listener, tx, hooks, uid)  starts thread "agent-accept"; the error when it
//                          cannot start.
//   Limits: 96 open connections; a connection that arrives while more than 31 other non-hook
//   connections are open is crowded (0.3 s for its input, no early hello, tool calls closed);
//   64 hook connections at once; 10 s for the hello and the request together; every write at
//   most 5 s. Request bodies being read or parsed share one budget of 64 MiB across all
//   connections: a body waits for its announced size to fit (within the connection's time) and
//   is closed unanswered when it never does. A request whose top level is neither an object nor
//   an array (its positional form) is refused before any tree is built for it.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "daemon/core/to_hub.hpp"
#include "platform/fd.hpp"
#include "platform/hooks.hpp"
#include "platform/sys_error.hpp"

namespace brelk::daemon::agent {

inline constexpr std::size_t kMaxOpen = 96;
inline constexpr std::size_t kMaxCalm = 31;
inline constexpr std::size_t kMaxHooks = 64;
inline constexpr std::chrono::milliseconds kCrowdedLimit{300};
inline constexpr std::chrono::seconds kReadLimit{10};
inline constexpr std::chrono::seconds kWriteLimit{5};
inline constexpr std::chrono::seconds kNoteWait{2};
inline constexpr std::uint64_t kBodyBudget = 64ull * 1024 * 1024;
// Bodies up to this size are read without the budget: at most 96 of them at once hold little,
// and a hook or a tool call never waits behind bodies announced and never sent.
inline constexpr std::uint64_t kFreeBody = 64ull * 1024;

inline constexpr std::string_view kOnlyTwo =
    "agent.sock serves only the requests tool.call and hook.event";

SysResult<void> serve(Fd listener, HubSender tx, const Hooks& hooks, std::uint32_t uid);

}  // namespace brelk::daemon::agent
