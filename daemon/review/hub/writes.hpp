#pragma once
// GitHub writes of the review threads on the hub: the write queue, the recording of a finished
// write on its rows, and the comments whose write may or may not have reached GitHub.
//
//   write_queue(hub, st, job)        marks the comment sending (or the thread writing), queues
//                                    the job at the back and wakes the pump.
//   gh_write_done(hub, st, job, r)   clears the mark, records the result on the rows in one
//       transaction, answers the request that waits ("GitHub did not take the write" with the
//       class's code), and wants the pull request's detail again once no write is left. A
//       global class (rate-limit, offline, gh-login, gh-missing) fails every queued job the
//       same way, in order; "gone" and "unknown" want the detail at once, "unknown" also
//       lifting its back-off and keeping the comment as unsure.
//   detail_unsure_of(hub, st, key, covered)   the threads of the key that hold an unsure
//       comment; the entries that a detail read confirmed (`covered`) and those whose comment no
//       longer waits for GitHub leave. None on a store failure.
//   detail_mark_once(hub, st)        the first call of a run marks the comment writes an earlier
//       run left unfinished as unsure ("unknown") and wants their details read.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "daemon/review/hub/hub_threads.hpp"

namespace brelk::daemon::threads {

inline constexpr std::string_view kNotTaken = "GitHub did not take the write";

control::ErrorCode code_of(pulls::write::WriteClass c);
void write_queue(Hub& hub, State& st, WriteJob job);
void gh_write_done(Hub& hub, State& st, WriteJob job, const WriteResult& result);
std::optional<std::vector<std::pair<std::int64_t, store::ThreadRow>>> detail_unsure_of(
    Hub& hub, State& st, const std::string& key, const std::set<std::int64_t>& covered = {});
void detail_mark_once(Hub& hub, State& st);
// Whether something runs the queued writes.
inline bool writes_run(const State& st) { return static_cast<bool>(st.gh.pump); }

}  // namespace brelk::daemon::threads
