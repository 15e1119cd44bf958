#pragma once
// run/agent.sock: one hello and one request per connection, from the command-line tool that
// agent harnesses start.
//
//   agent::serve(listener, tx, hooks, uid)  starts thread "agent-accept"; the error when it
//                          cannot start.
//   Limits: 96 open connections, at most 48 of them from one process tree (below); a
//   connection that arrives while more than 31 other non-hook connections of its tree are open
//   is crowded (0.3 s for its input, no early hello, tool calls closed); 64 hook connections at
//   once; 2 s for the hello, 10 s for the hello and the request together; every write at most
//   5 s. Request bodies being read or parsed share one budget of 64 MiB across all
//   connections: a body waits for its announced size to fit (within the connection's time) and
//   is closed unanswered when it never does. A request whose top level is neither an object nor
//   an array (its positional form) is refused before any tree is built for it.
//
//   A tool call waits for the hub's answer at most call_limit(tool) from the moment it was
//   read: the tool's own limit, in which the hub answers by itself, and a grace for that answer
//   to arrive, never longer than the 10 s after which the tool server stops waiting. Then the
//   caller gets E2 and the connection ends. The hub never starts a call whose caller gave up,
//   so E2 stays true; a call that the hub had begun and that changes state is closed without
//   an answer instead, so that the tool server says it may still apply. Calls that wait for
//   the hub to take them are at most 96 (a hub that stopped taking them answers the next E2 at
//   once), and their bodies stay charged to the budget until it does.
//
//   Process trees. Places are counted per peer tree so that no one tree, however many
//   connections it opens or renews, holds them all. The tree of a peer (its pid from the
//   socket's credentials, not from anything it sends) is the process just below the first of
//   its ancestors that is the daemon, one of the daemon's own ancestors (the app, terminal or
//   service manager that started it) or pid 1: for an agent in one of Brelk's terminals that
//   is the terminal's shell, for one in another terminal app that app, for a process started
//   by the daemon's own parent the process itself. Every hook and tool server that a harness
//   starts, however many at once, lies in the harness's tree. A peer that is gone before its
//   ancestry is read, or whose pid the kernel does not give, counts in one shared tree. A
//   process that leaves its tree (re-parented when its parent ends) starts a tree of its own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/core/to_hub.hpp"
#include "platform/fd.hpp"
#include "platform/hooks.hpp"
#include "platform/sys_error.hpp"

namespace brelk::daemon::agent {

inline constexpr std::size_t kMaxOpen = 96;
inline constexpr std::size_t kMaxTreeOpen = 48;
inline constexpr std::size_t kMaxCalm = 31;
inline constexpr std::size_t kMaxHooks = 64;
inline constexpr std::size_t kMaxWaitingCalls = 96;
inline constexpr std::chrono::milliseconds kCrowdedLimit{300};
// Both clients write their hello as soon as they are connected.
inline constexpr std::chrono::seconds kHelloWait{2};
inline constexpr std::chrono::seconds kReadLimit{10};
inline constexpr std::chrono::seconds kWriteLimit{5};
inline constexpr std::chrono::seconds kNoteWait{2};
inline constexpr std::uint64_t kBodyBudget = 64ull * 1024 * 1024;
// Bodies up to this size are read without the budget: at most 96 of them at once hold little,
// and a hook or a tool call never waits behind bodies announced and never sent.
inline constexpr std::uint64_t kFreeBody = 64ull * 1024;

inline constexpr std::string_view kOnlyTwo =
    "agent.sock serves only the requests tool.call and hook.event";

// The tools' own limits, counted from the moment the call was read: the six thread tools
// and the tools answered on the hub at once 5 s (a parked call found ready later applies
// nothing), claim_tasks 4 s (its budget), attach_pull_request 8 s (its wait for remotes),
// attach_folder 9 s, attach_spec 10 s (its path check), lsp 15 s (one request to a server).
inline constexpr std::chrono::seconds kAnswerGrace{1};
inline constexpr std::chrono::seconds kCallCeiling{10};
std::chrono::milliseconds call_limit(std::string_view tool);
// Whether a call of the tool may change state (all but the reading tools).
bool changes_state(std::string_view tool);

SysResult<void> serve(Fd listener, HubSender tx, const Hooks& hooks, std::uint32_t uid);

}  // namespace brelk::daemon::agent
