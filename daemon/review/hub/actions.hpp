#pragma once
// The thread actions and comment writes: "thread.resolve", "thread.reopen", "thread.delete",
// "comment.create", "comment.edit" and "comment.delete", each decided by the review rules over a
// snapshot of the thread before anything is written.
//
//   owned_comment(tx, project, id)   the comment with its thread when both are the project's
//   merged_guard(owned)              a thread merged into another takes no change of its own
//   github_allowed(tx, thread)       a GitHub comment needs a GitHub thread on an open pull request
//   snapshot(owned)                  what the review rules see of a thread
//   comment_create_tx(...)           the change of a new comment (a repeated token gives the
//                                    comment it made before, and writes nothing)
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "daemon/review/hub/events.hpp"
#include "daemon/review/rules.hpp"

namespace brelk::daemon::threads {

struct OwnedComment {
  store::CommentRow comment;
  Owned owned;
};

// The result of one write step before the commit.
struct Change {
  std::optional<control::Comment> reply;
  std::set<std::int64_t> touched;
  Deleted deleted;
  bool wrote = false;
  void touch(std::int64_t id) { touched.insert(id); }
};

Step<OwnedComment> owned_comment(store::TableTx& tx, ProjectId project, std::int64_t id);
Res<void> merged_guard(const Owned& owned);
Step<void> github_allowed(store::TableTx& tx, const store::ThreadRow& thread);
Res<review::rules::Snapshot> snapshot(const Owned& owned);
Step<Change> comment_create_tx(store::TableTx& tx, ProjectId project, std::int64_t thread, const std::string& body,
                               const std::string& token, bool github, std::int64_t now);

}  // namespace brelk::daemon::threads
