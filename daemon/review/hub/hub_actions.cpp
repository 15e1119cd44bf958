// "thread.resolve", "thread.reopen", "thread.delete" and the three comment requests on the hub.
#include <fmt/format.h>

#include <climits>

#include "daemon/review/hub/actions.hpp"
#include "daemon/review/hub/hub_steps.hpp"
#include "daemon/review/hub/records.hpp"
#include "daemon/review/hub/writes.hpp"
#include "daemon/review/words.hpp"
#include "store/tables_pulls.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::daemon::threads {

using control::ErrorCode;
using control::Name;
using control::Reply;
namespace req = control::req;
namespace rules = review::rules;

namespace {

// A plain cast would turn an id above INT64_MAX into a negative number; here it becomes INT64_MAX.
std::int64_t clamp_id(std::uint64_t v) { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)); }

// A thread that lives on GitHub is resolved and reopened there.
bool github_matter(const store::ThreadRow& t) {
  // The remote id is required because a resolve or unresolve write names the thread by it.
  return t.gh.origin == "github" && t.gh.kind != "pull" && t.gh.remote_id.has_value();
}

// Declares var in the caller's scope as the whole expected, so the value is read with * or ->. It
// expands to two statements, needs a variable named hub, and must not be the unbraced body of an
// if.
#define TRY_STEP(var, expr)        \
  auto var = (expr);               \
  if (!var) return std::unexpected(failed(hub, var.error()))

// For steps whose error is already a Failure, which is returned without passing through failed().
// It expands to a bare if, so an else written after it would bind to that if.
#define TRY_RES(expr)                              \
  if (auto r_ = (expr); !r_) return std::unexpected(r_.error())

std::int64_t wall_now(State& st) { return std::min<std::int64_t>(st.wall(), INT64_MAX); }

}  // namespace

// Takes one of two paths. Resolving a GitHub thread, or reopening a resolved one, only queues a
// write and changes no row here. Everything else is decided by the review rules on a snapshot,
// stored in this transaction and ended by finish. The merged guard comes before both paths.
Out thread_action(Hub& hub, State& st, std::uint64_t id, Name name, const req::OnThread& b) {
  auto store = writable(hub);
  if (!store) return std::unexpected(store.error());
  store::TableTx tx(**store);
  // Read before any row changes, because finish needs the revision from which this request's
  // changes count.
  TRY_STEP(since, tx.cursor(b.project.value));
  TRY_STEP(owned, owned_thread(tx, b.project, clamp_id(b.thread)));
  TRY_RES(merged_guard(*owned));
  // Deletion skips this block and is judged by origin alone further down.
  if (name != Name::ThreadDelete && github_matter(owned->thread)) {
    if (is_read_only(owned->thread.gh.sync_error))
      return std::unexpected(Failure::of(ErrorCode::read_only, "the thread is read-only"));
    // Already in the wanted state, so no write is queued. A read-only thread has failed before
    // this point, even when it is resolved.
    if (name == Name::ThreadResolve && owned->thread.state == "resolved") return Reply::ok(id);
    // Reopening a GitHub thread that is not resolved, such as a "fixed" one, falls through to the
    // local rules, since there is nothing to unresolve on GitHub.
    if (name == Name::ThreadResolve || owned->thread.state == "resolved") {
      // One write at a time for each thread; a second request is told busy and is not queued
      // behind the first.
      if (st.threads_writing.contains(owned->thread.id))
        return std::unexpected(Failure::of(ErrorCode::busy, "a write on this thread runs"));
      if (!writes_run(st)) return std::unexpected(Failure::of(ErrorCode::not_supported, std::string(kNotYet)));
      std::optional<store::PullRow> pull;
      if (owned->thread.gh.pull) {
        TRY_STEP(row, store::pull(tx, *owned->thread.gh.pull));
        pull = *row;
      }
      // Without a pull row, or with a detached one, there is no live pull request to write to.
      if (!pull || pull->detached_at)
        return std::unexpected(Failure::of(ErrorCode::read_only, "the thread is read-only"));
      // GitHub changes the thread; the rows follow its answer, which also answers the window.
      WriteJob job;
      // The connection and request id travel with the job, because the answer is sent after this
      // call has ended.
      job.reply_to = std::pair{st.conn, id};
      job.key = pull->key;
      job.project = b.project;
      job.thread = owned->thread.id;
      if (name == Name::ThreadResolve) {
        job.kind = WriteJob::Kind::resolve;
        job.write = pulls::write::Resolve{*owned->thread.gh.remote_id};
      } else {
        job.kind = WriteJob::Kind::unresolve;
        job.write = pulls::write::Unresolve{*owned->thread.gh.remote_id};
      }
      // Queued once this transaction ended: the write's end opens one of its own.
      st.to_queue.push_back(std::move(job));
      // Leaves the window's answer to the job; the ok returned below only ends this call.
      st.answer_later = true;
      return Reply::ok(id);
    }
  }
  if (name == Name::ThreadDelete && owned->thread.gh.origin == "github")
    return std::unexpected(Failure::of(ErrorCode::not_allowed, "Brelk does not delete a thread of GitHub"));
  auto snap = snapshot(*owned);
  if (!snap) return std::unexpected(snap.error());
  // Resolve is the default, so a name other than reopen or delete would act as a resolve. Callers
  // must pass only the three thread actions.
  rules::Action action = rules::Resolve{};
  if (name == Name::ThreadReopen) action = rules::Reopen{};
  if (name == Name::ThreadDelete) action = rules::DeleteThread{};
  auto decision = rules::decide(action, *snap);
  if (auto* r = std::get_if<rules::Refusal>(&decision)) return std::unexpected(Failure::from(*r));
  auto* c = std::get_if<rules::Change>(&decision);
  // Neither a refusal nor a change means there is nothing to do: the window gets ok, and no event
  // goes out.
  if (!c) return Reply::ok(id);
  Deleted deleted;
  if (c->delete_thread) {
    TRY_STEP(gone, store::delete_thread(tx, owned->thread.id));
    deleted.threads.push_back(owned->thread.id);
    // The comments are reported as gone along with their thread, using the ids read before the
    // delete.
    for (const auto& k : owned->comments) deleted.comments.push_back(k.id);
  } else if (c->update) {
    auto row = owned->thread;
    row.state = review::state_word(c->update->state);
    row.turn = review::turn_word(c->update->turn);
    row.outdated = c->update->outdated;
    row.reanchor = c->update->reanchor;
    if (c->update->bump) row.gen += 1;
    TRY_STEP(updated, store::update_thread(tx, row));
  } else {
    return Reply::ok(id);
  }
  std::set<std::int64_t> touched;
  // A deleted thread has no record left to send, so it is reported through the deleted lists only.
  if (!c->delete_thread) touched.insert(owned->thread.id);
  TRY_RES(finish(hub, st, tx, b.project, *since, touched, deleted));
  // Reached only when finish succeeded, so a failed change queues no recheck. The flag is true for
  // a reopen alone.
  st.recheck.emplace_back(AnchorKey{owned->thread.folder, owned->thread.path}, name == Name::ThreadReopen);
  return Reply::ok(id);
}

// Body and token are checked before the store is opened, so a malformed request starts no
// transaction.
Out comment_create(Hub& hub, State& st, std::uint64_t id, const req::CommentCreate& b) {
  if (auto c = rules::check_body(b.body); c != rules::TextCheck::ok) return std::unexpected(text_failure(c, "body"));
  TRY_RES(check_token(b.token));
  auto store = writable(hub);
  if (!store) return std::unexpected(store.error());
  const std::int64_t now = wall_now(st);
  store::TableTx tx(**store);
  TRY_STEP(since, tx.cursor(b.project.value));
  TRY_STEP(change, comment_create_tx(tx, b.project, clamp_id(b.thread), b.body, b.token,
                                     b.visibility == control::Visibility::github, now));
  // When the step wrote nothing, finish is skipped, but the window still gets the comment record.
  if (change->wrote) TRY_RES(finish(hub, st, tx, b.project, *since, change->touched, change->deleted));
  return Reply::ok_record(id, *change->reply);
}

Out comment_edit(Hub& hub, State& st, std::uint64_t id, const req::CommentEdit& b) {
  if (auto c = rules::check_body(b.body); c != rules::TextCheck::ok) return std::unexpected(text_failure(c, "body"));
  const auto sending = st.comments_sending;
  auto store = writable(hub);
  if (!store) return std::unexpected(store.error());
  const std::int64_t now = wall_now(st);
  store::TableTx tx(**store);
  TRY_STEP(since, tx.cursor(b.project.value));
  TRY_STEP(oc, owned_comment(tx, b.project, clamp_id(b.comment)));
  TRY_RES(merged_guard(oc->owned));
  // Tested before the rules run: a comment that already has a remote id is refused whatever its
  // thread's state is.
  if (oc->comment.gh.remote_id)
    return std::unexpected(Failure::of(ErrorCode::not_allowed, "Brelk does not edit a comment on GitHub"));
  // The row stays fixed while its text is on the way out; otherwise the stored body could differ
  // from the one sent.
  if (sending.contains(oc->comment.id)) return std::unexpected(Failure::of(ErrorCode::busy, "the comment is sending"));
  auto snap = snapshot(oc->owned);
  if (!snap) return std::unexpected(snap.error());
  auto decision = rules::decide(rules::EditComment{oc->comment.id}, *snap);
  if (auto* r = std::get_if<rules::Refusal>(&decision)) return std::unexpected(Failure::from(*r));
  auto* c = std::get_if<rules::Change>(&decision);
  // The rules must name this very comment as the one to edit; otherwise the request ends in ok
  // with no row changed.
  if (!c || c->edit != oc->comment.id) return Reply::ok(id);
  auto row = oc->comment;
  // A request that names neither visibility keeps the stored one. "local" is taken as it is, while
  // "github" must first pass github_allowed, whose failure ends the edit before the row is
  // written.
  if (b.visibility == control::Visibility::local) row.gh.visibility = "local";
  if (b.visibility == control::Visibility::github) {
    TRY_STEP(allowed, github_allowed(tx, oc->owned.thread));
    row.gh.visibility = "github";
  }
  row.body = b.body;
  row.edited_at = now;
  TRY_STEP(updated, store::update_comment(tx, row));
  TRY_RES(finish(hub, st, tx, b.project, *since, {oc->owned.thread.id}, Deleted{}));
  return Reply::ok(id);
}

Out comment_delete(Hub& hub, State& st, std::uint64_t id, const req::CommentDelete& b) {
  const auto sending = st.comments_sending;
  auto store = writable(hub);
  if (!store) return std::unexpected(store.error());
  store::TableTx tx(**store);
  TRY_STEP(since, tx.cursor(b.project.value));
  TRY_STEP(oc, owned_comment(tx, b.project, clamp_id(b.comment)));
  TRY_RES(merged_guard(oc->owned));
  if (oc->comment.gh.remote_id)
    return std::unexpected(Failure::of(ErrorCode::not_allowed, "Brelk does not delete a comment on GitHub"));
  if (sending.contains(oc->comment.id)) return std::unexpected(Failure::of(ErrorCode::busy, "the comment is sending"));
  auto snap = snapshot(oc->owned);
  if (!snap) return std::unexpected(snap.error());
  auto decision = rules::decide(rules::DeleteComment{oc->comment.id}, *snap);
  if (auto* r = std::get_if<rules::Refusal>(&decision)) return std::unexpected(Failure::from(*r));
  auto* c = std::get_if<rules::Change>(&decision);
  if (!c) return Reply::ok(id);
  Deleted deleted;
  std::set<std::int64_t> touched;
  const auto& t = oc->owned.thread;
  // The whole thread goes when the rules say so, or when this is the only comment of a "pull"
  // thread, which would otherwise stay behind empty.
  if (c->delete_thread || (t.gh.kind == "pull" && oc->owned.comments.size() == 1)) {
    TRY_STEP(gone, store::delete_thread(tx, t.id));
    deleted.threads.push_back(t.id);
    for (const auto& k : oc->owned.comments) deleted.comments.push_back(k.id);
  } else {
    if (c->delete_comments.empty()) return Reply::ok(id);
    // The rules choose which comments go, so the list is followed as given and not narrowed to the
    // requested id; each one is reported as gone.
    for (auto k : c->delete_comments) {
      TRY_STEP(gone, store::delete_comment(tx, k));
      deleted.comments.push_back(k);
    }
    // The thread survives with fewer comments, so its record has to be sent again.
    touched.insert(t.id);
  }
  TRY_RES(finish(hub, st, tx, b.project, *since, touched, deleted));
  // t refers to the copy read at the start, so folder and path can still be used after the row was
  // deleted.
  st.recheck.emplace_back(AnchorKey{t.folder, t.path}, false);
  return Reply::ok(id);
}

}  // namespace brelk::daemon::threads
