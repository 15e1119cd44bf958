#pragma once
// The pull request side of the review threads' GitHub writes and of the comments whose write may
// or may not have reached GitHub ("unsure"). Hub thread only.
//
//   threads_of(hub)        the review threads' state; none while the threads are not plugged.
//   lend_gh(hub)           fills the threads' calls into the pull requests: the pump runs their
//                          writes, and their detail wants and lifted back-offs reach the reads.
//   thread_read_done(hub, read, outcome, now)   the end of a one-thread read: a failure's class
//                          pauses the reads as a detail read's does; a read is merged into every
//                          live row of its key, and the comments it settles are no longer unsure.
//   after_detail(hub, key, detail, covered, rows)   what a stored detail settles: the covered
//                          comments leave the unsure ones; an unsure comment on a thread that a
//                          complete detail did not return has that thread read on its own; a
//                          partial detail with unsure comments wants another detail read.
#include <cstdint>
#include <set>
#include <string>

#include "daemon/core/hub.hpp"
#include "daemon/pulls/hub/pump.hpp"

namespace brelk::daemon::threads {
struct State;
}

namespace brelk::daemon::pulls_hub {

threads::State* threads_of(Hub& hub);
void lend_gh(Hub& hub);
void thread_read_done(Hub& hub, const pulls::hub::ThreadReadRun& read, const pulls::worker::Outcome& outcome,
                      pulls::hub::Time now);
void after_detail(Hub& hub, const std::string& key, const pulls::detail::Detail& detail,
                  const std::set<std::int64_t>& covered, bool rows, pulls::hub::Time now);

}  // namespace brelk::daemon::pulls_hub
