#pragma once
// Carrying a GitHub thread's merge plan out on the stored rows, and taking GitHub threads out of
// service. Everything runs inside a transaction the caller opened and commits; what was touched
// is recorded in the caller's change record.
//
//   detail::public_comment(thread, remote, viewer)  the comment row of one GitHub comment
//   detail::apply(tx, thread, comments, plan, remote, viewer, change)
//                                                  inserts, refreshes, publishes and deletes the
//                                                  plan's comments; returns the thread row with
//                                                  the plan's state, turn and outdated, unwritten
//   detail::retire(tx, thread, change)             deletes a GitHub thread, or keeps it resolved
//                                                  and read-only while it holds the user's text
//   detail::have_of(thread, comments)             a stored thread as the merge plan sees it
//   detail::merge_tx(tx, pull, detail, viewer, repo, reader, now)
//                                                  a whole detail into the thread tables: its
//                                                  review threads, its conversation and, after a
//                                                  complete read, the sweep of threads gone
//   detail::merge_thread_tx(tx, pull, thread, read, viewer)
//                                                  one review thread read on its own
//   detail::place_items(detail, repo)              what placing the detail's review threads needs
//   detail::place_all(items, read)                 their places on the checked-out files, each
//                                                  file read once and let go before the next (so
//                                                  that a folder's file worker does the reading
//                                                  ahead of the merge); merge_tx takes the places
//   detail::oldest_of(remote)                      the oldest creation time in seconds, none
//                                                  when a comment has no creation time
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/pulls/detail.hpp"
#include "daemon/pulls/threads.hpp"
#include "daemon/review/github.hpp"
#include "store/tables_pulls.hpp"
#include "store/tables_threads.hpp"

namespace brelk::pulls::detail {

struct Change {
  bool changed = false;
  std::set<std::int64_t> touched;
  std::vector<std::int64_t> deleted_threads;
  std::vector<std::int64_t> deleted_comments;
  std::set<std::int64_t> covered;  // stored comments whose presence a read confirmed
  void touch(std::int64_t id) {
    changed = true;
    touched.insert(id);
  }
};

// The plan of one thread: indexes point into the remote comments.
using Plan = review::github::Merged;

store::NewComment public_comment(std::int64_t thread, const RemoteComment& remote,
                                 const std::optional<std::string>& viewer);

store::TableResult<store::ThreadRow> apply(store::TableTx& tx, const store::ThreadRow& thread,
                                           const std::vector<store::CommentRow>& comments, const Plan& plan,
                                           const std::vector<RemoteComment>& remote,
                                           const std::optional<std::string>& viewer, Change& change);

store::TableResult<void> retire(store::TableTx& tx, const store::ThreadRow& thread, Change& change);

// Retires every GitHub thread of a pull request that is not read-only already (a pull request
// that is no longer followed).
store::TableResult<void> retire_all(store::TableTx& tx, std::int64_t pull, Change& change);

std::optional<std::int64_t> oldest_of(const std::vector<RemoteComment>& remote);

bool read_only(const std::optional<std::string>& sync_error);

store::TableResult<review::github::HaveThread> have_of(const store::ThreadRow& thread,
                                                       const std::vector<store::CommentRow>& comments);

// The lines of a file given by its path inside the folder, or none (missing, not text, outside).
// The caller reads each path once per merge.
using Reader = std::function<const review::Lines*(const std::string& path)>;

// The path of a review thread inside the folder: GitHub's path is the repository's.
std::string folder_path(std::string_view repo, std::string_view path);

store::TableResult<Change> merge_tx(store::TableTx& tx, const store::PullRow& pull, const Detail& detail,
                                    const std::optional<std::string>& viewer, std::string_view repo,
                                    const Reader& reader, std::int64_t now);

// One review thread read again on its own (`read` none: GitHub no longer has it) into its stored
// row; nothing of its place or path changes.
store::TableResult<Change> merge_thread_tx(store::TableTx& tx, const store::PullRow& pull, std::string_view thread,
                                           const std::optional<Present>& read,
                                           const std::optional<std::string>& viewer);

// Shared by the two merges.
std::vector<review::github::Remote> remotes(const std::vector<RemoteComment>& comments);
// Adds to the covered set the stored comments whose presence this read confirms: all of them
// after a complete read, else those tried well after the oldest comment GitHub returned.
void cover(Change& change, const std::vector<store::CommentRow>& comments, bool complete,
           const std::vector<RemoteComment>& remote);
// Whether a column the merge keeps up to date differs.
bool differs(const store::ThreadRow& a, const store::ThreadRow& b);
// Writes the merged row over the stored one when a column the merge keeps differs, and marks
// the thread touched.
store::TableResult<void> write_changed(store::TableTx& tx, const store::ThreadRow& next, const store::ThreadRow& row,
                                       Change& change);
// GitHub's view of one stored thread merged and carried out: the new row, unwritten.
store::TableResult<store::ThreadRow> merge_one(store::TableTx& tx, const store::ThreadRow& row,
                                               const std::vector<store::CommentRow>& comments,
                                               const review::github::RemoteThread& remote,
                                               const std::vector<RemoteComment>& comments_remote,
                                               const review::github::Ctx& ctx, Change& change);
// One review thread of a detail as its placement sees it; the input's path is the one inside
// the folder.
struct PlaceItem {
  review::github::PlaceInput input;
  bool placeable = true;
};
using Places = std::vector<review::github::Place>;
std::vector<PlaceItem> place_items(const Detail& detail, std::string_view repo);
// The lines of a file given by its path inside the folder, or none.
using ReadLines = std::function<std::optional<review::Lines>(const std::string& path)>;
Places place_all(const std::vector<PlaceItem>& items, const ReadLines& read);

// The same merge with the places made ahead, one per review thread of the detail in its order
// (a thread without one gets GitHub's own placement).
store::TableResult<Change> merge_tx(store::TableTx& tx, const store::PullRow& pull, const Detail& detail,
                                    const std::optional<std::string>& viewer, std::string_view repo,
                                    const Places& places, std::int64_t now);

}  // namespace brelk::pulls::detail
