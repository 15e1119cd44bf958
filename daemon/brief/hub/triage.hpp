#pragma once
// The facts the needs rules order the project list by, taken from the hub's state and the store,
// and the mark that says they may have changed.
//
//   triage_facts(hub, s)   adds to a snapshot whose projects are filled: each project's `busy`
//                          (a terminal hosting no agent runs a command), one AgentIn per live agent
//                          that is not archived or deleted, the review times of open threads and
//                          unsent comments, one attention item per open collision, the task waits,
//                          and what holds a project up (the band "blocked"): per attached pull
//                          request a block count (failing checks, gated by the request being open,
//                          with changes asked and merge conflicts), per project with blocked task
//                          lines a block count of them, and per repository in the state flags a
//                          block pair (an operation in progress, conflicts).
//                          Times the rules order by are Unix milliseconds; `seen` is seconds.
//                          Nothing is written; no viewed mark is cleared.
//   Triage                 the changed mark (terminal changes, status results, worktree lists)
//                          and the last state flags of each repository.
//   triage_changed(hub)    sets the mark; take_triage_changed(hub) reads and clears it.
#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "daemon/core/hub.hpp"
#include "daemon/needs/rules.hpp"
#include "protocol/project.hpp"

namespace brelk::daemon::brief_hub {

struct Triage {
  bool changed = false;
  std::map<std::string, std::pair<std::uint8_t, bool>> flags;  // repository key -> state flags
  std::optional<Clock::time_point> pushed_at;  // the last snapshot of the project push
  std::optional<ProjectList> last;             // the list last sent
};

// The project push: while a window is connected and something changed (`changed`, or the
// triage's own mark), at most every 100 ms the list is derived from `snapshot` and sent to every
// window as "project.changed" when it differs from the last one sent.
inline constexpr std::chrono::milliseconds kPushGap{100};
std::optional<Clock::duration> triage_push_wait(Hub& hub, Clock::time_point now, bool changed);
// True when the list was derived (the caller's own mark is then cleared).
bool triage_push(Hub& hub, Clock::time_point now, bool changed, const std::function<needs::Snapshot(Hub&)>& snapshot);

Triage& triage(Hub& hub);
void triage_facts(Hub& hub, needs::Snapshot& s);
void triage_changed(Hub& hub);
bool take_triage_changed(Hub& hub);
// A status result's flags: a known state is kept, an unknown one without a frame forgets the
// repository; either marks the triage changed when the flags moved.
void triage_status(Hub& hub, const std::string& repo, std::uint8_t state, bool flag, bool has_frame);

void plug_triage(Plugs& plugs);

}  // namespace brelk::daemon::brief_hub
