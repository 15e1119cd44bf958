#pragma once
// The "threads.changed" events of one change, their pages, and the helpers of thread creation.
//
//   owned_thread(tx, project, id)   the thread row with its comments when it is the project's and
//                                   not held; else "the project has no such thread" (not-found)
//   events::changed(tx, project, since, touched, deleted, marks)   every changed thread since the
//                                   revision, the touched ones and their group heads, in pages
//   events::cut(threads, limit)     pages of at most `limit` bytes (a record's compact text + 1
//                                   each); a record too big for any frame is left out and logged
//   Deleted::wire()                 the "gone" lists, negative ids as 0
//   create::ids / known / unplaced  the log ids of a create, the thread an earlier create with the
//                                   same token made, the failure of a file that takes no thread
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "daemon/review/hub/failure.hpp"
#include "daemon/review/hub/records.hpp"
#include "protocol/control_events.hpp"
#include "store/tables_feed.hpp"

namespace brelk::daemon::threads {

struct Owned {
  store::ThreadRow thread;
  std::vector<store::CommentRow> comments;
};

// A failure of a thread step: a failure to answer, or a store failure to report first.
using StepError = std::variant<Failure, store::TableWrite>;
template <class T>
using Step = std::expected<T, StepError>;

Step<Owned> owned_thread(store::TableTx& tx, ProjectId project, std::int64_t id);

struct Deleted {
  std::vector<std::int64_t> threads;
  std::vector<std::int64_t> comments;
  control::Gone wire() const;
};

// What the hub's GitHub writes and agent sends mark on the records.
struct Marks {
  std::map<std::int64_t, std::string> delivery;
  std::set<std::int64_t> comments_sending;
  std::set<std::int64_t> threads_writing;
};

namespace events {

inline constexpr std::uint64_t kPageLimit = 8'323'072;
// A record whose text alone passes this cannot travel in any frame.
std::uint64_t record_limit();

std::vector<std::vector<control::Thread>> cut(std::vector<control::Thread> threads,
                                              std::uint64_t limit = kPageLimit);
Step<std::vector<control::ev::ThreadsChanged>> changed(store::TableTx& tx, ProjectId project, std::int64_t since,
                                                       const std::set<std::int64_t>& touched,
                                                       const Deleted& deleted, const Marks& marks);

}  // namespace events

namespace create {

// Why a file takes no new thread.
struct Unplaced {
  enum class Kind { Link, Gone, Read };
  Kind kind = Kind::Gone;
  std::string message;         // Read
  std::optional<int> errnum;   // Read
};

std::vector<Id> ids(ProjectId project, const FolderId& folder);
Step<std::optional<control::Thread>> known(store::TableTx& tx, ProjectId project, const std::string& token);
Failure unplaced(const Unplaced& why);

}  // namespace create

}  // namespace brelk::daemon::threads
