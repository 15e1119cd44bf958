/*
 * Decides whether a project may add a comment to a thread and inserts it, inside a transaction
 * that the caller owns. comment_create_tx answers a known token first, then loads the thread
 * through the project, runs the refusals, and lets the review rules decide over a snapshot. The
 * insert is the only write, so a return before it leaves the store as it was. The caller learns
 * from the returned Change whether a row was written and which thread it touched.
 */
#include "daemon/review/hub/actions.hpp"

#include <fmt/format.h>

#include "daemon/review/hub/records.hpp"
#include "daemon/review/words.hpp"
#include "store/tables_projects.hpp"
#include "store/tables_pulls.hpp"

namespace brelk::daemon::threads {

using control::ErrorCode;

namespace {
Failure no_such_comment() { return Failure::of(ErrorCode::not_found, "the project has no such comment"); }
}  // namespace

Step<OwnedComment> owned_comment(store::TableTx& tx, ProjectId project, std::int64_t id) {
  if (id < 1) return std::unexpected(no_such_comment());
  auto c = store::comment(tx, id);
  if (!c) return std::unexpected(c.error());
  if (!*c) return std::unexpected(no_such_comment());
  // A negative stored thread id is looked up as 0, so -5 becomes 0.
  auto owned = owned_thread(tx, project, (*c)->thread < 0 ? 0 : (*c)->thread);
  if (!owned) {
    // A refusal about the thread is reported as a missing comment, so the caller can't tell
    // another project's comment from one that doesn't exist. Other errors pass through unchanged.
    if (std::holds_alternative<Failure>(owned.error())) return std::unexpected(no_such_comment());
    return std::unexpected(owned.error());
  }
  return OwnedComment{std::move(**c), std::move(*owned)};
}

Res<void> merged_guard(const Owned& owned) {
  if (owned.thread.merged_into)
    return std::unexpected(Failure::of(
        ErrorCode::not_allowed,
        fmt::format("This thread is merged into thread {}. Ungroup it first.", *owned.thread.merged_into)));
  return {};
}

Step<void> github_allowed(store::TableTx& tx, const store::ThreadRow& thread) {
  if (thread.gh.origin != "github")
    return std::unexpected(Failure::of(ErrorCode::not_allowed, "only a GitHub thread takes a GitHub comment"));
  const Failure closed = Failure::of(ErrorCode::read_only, "the pull request is closed, merged or detached");
  if (!thread.gh.pull) return std::unexpected(closed);
  auto pull = store::pull(tx, *thread.gh.pull);
  if (!pull) return std::unexpected(pull.error());
  if (!*pull || (*pull)->detached_at || (*pull)->state == "merged" || (*pull)->state == "closed")
    return std::unexpected(closed);
  return {};
}

// One author or thread that doesn't translate fails the whole snapshot, so the rules never decide
// over part of a thread.
Res<review::rules::Snapshot> snapshot(const Owned& owned) {
  review::rules::Snapshot s;
  for (const auto& c : owned.comments) {
    auto author = rule_author_of(c.author);
    if (!author) return std::unexpected(author.error());
    s.comments.push_back({c.id, *author, c.pending});
  }
  auto facts = rule_thread(owned.thread);
  if (!facts) return std::unexpected(facts.error());
  s.thread = *facts;
  return s;
}

Step<Change> comment_create_tx(store::TableTx& tx, ProjectId project, std::int64_t thread_id, const std::string& body,
                               const std::string& token, bool github, std::int64_t now) {
  Change change;
  // This stands before the refusals, so a repeated request still gets its comment after the thread
  // was merged or the project archived.
  auto existing = store::comment_by_token(tx, token);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) {
    // The project is checked against the thread that holds the stored comment, not against
    // thread_id. The change keeps wrote false and touched empty.
    auto owned = owned_thread(tx, project, (*existing)->thread < 0 ? 0 : (*existing)->thread);
    if (!owned) return std::unexpected(owned.error());
    auto wire = comment(**existing);
    if (!wire) return std::unexpected(wire.error());
    change.reply = std::move(*wire);
    return change;
  }
  auto owned = owned_thread(tx, project, thread_id);
  if (!owned) return std::unexpected(owned.error());
  if (auto g = merged_guard(*owned); !g) return std::unexpected(g.error());
  auto row = store::project(tx, project.value);
  if (!row) return std::unexpected(row.error());
  if (*row && (*row)->state == store::ProjectState::Archived)
    return std::unexpected(Failure::of(ErrorCode::not_allowed, "this project is archived"));
  if (is_read_only(owned->thread.gh.sync_error))
    return std::unexpected(Failure::of(ErrorCode::read_only, "the thread is read-only"));
  if (github)
    if (auto a = github_allowed(tx, owned->thread); !a) return std::unexpected(a.error());
  auto snap = snapshot(*owned);
  if (!snap) return std::unexpected(snap.error());
  // Author and pending state come from this decision; the caller supplies only the body, token and
  // visibility.
  auto decision = review::rules::decide(review::rules::Comment{}, *snap);
  if (auto* r = std::get_if<review::rules::Refusal>(&decision)) return std::unexpected(Failure::from(*r));
  auto* c = std::get_if<review::rules::Change>(&decision);
  if (!c || !c->comment) return std::unexpected(Failure::of(ErrorCode::error, "the rules gave no comment"));
  store::NewComment n;
  n.thread = owned->thread.id;
  n.author = review::turn_word(c->comment->author);
  n.body = body;
  n.pending = c->comment->pending;
  n.created_at = now;
  n.token = token;
  n.gh.visibility = github ? "github" : "local";
  auto inserted = store::insert_comment(tx, n);
  if (!inserted) return std::unexpected(inserted.error());
  // The row is already in the transaction here, so an error from this conversion undoes nothing by
  // itself: the caller must not commit after one.
  auto wire = comment(*inserted);
  if (!wire) return std::unexpected(wire.error());
  change.reply = std::move(*wire);
  change.touch(owned->thread.id);
  change.wrote = true;
  return change;
}

}  // namespace brelk::daemon::threads
