// The GitHub writes of the review threads on the hub.
#include "daemon/review/hub/writes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>

#include "daemon/review/hub/hub_steps.hpp"
#include "platform/log.hpp"
#include "store/tables_pulls.hpp"

namespace brelk::daemon::threads {

using control::ErrorCode;
using control::Reply;
using pulls::write::WriteClass;

namespace {

// Without a `detail_want` hook the wish is only logged, so callers need not check for one.
void want(Hub& hub, State& st, const std::string& key, bool urgent) {
  if (st.gh.detail_want) return st.gh.detail_want(hub, key, urgent);
  log::linef("the detail of {} is not read again: this hub runs no pull request reads", key);
}

bool global(WriteClass c) {
  return c == WriteClass::rate_limit || c == WriteClass::offline || c == WriteClass::gh_login ||
         c == WriteClass::gh_missing;
}

// With no clock set, or one that reads below zero, this gives 0, so `published_at` is never
// negative.
std::int64_t wall(State& st) { return std::max<std::int64_t>(st.wall ? st.wall() : 0, 0); }

// Records the result on the thread and comment rows; a store failure is the failure to answer.
std::optional<Failure> record(Hub& hub, State& st, const WriteJob& job, const WriteResult& result) {
  auto store = writable(hub);
  if (!store) return store.error();
  // Null when the write succeeded; the branches below use it to tell a failure from a success.
  const auto* cls = std::get_if<WriteClass>(&result);
  std::int64_t since = 0;
  {
    store::TableTx tx(**store);
    // The cursor is read before any row changes, so a message that starts from `since` takes in
    // this write.
    auto cursor = tx.cursor(job.project.value);
    if (!cursor) return failed(hub, cursor.error());
    since = *cursor;
    auto thread = store::thread(tx, job.thread);
    if (!thread) return failed(hub, thread.error());
    // A thread whose row is gone leaves nothing to record. That is no failure: a waiting request
    // is still answered by the write's own result.
    if (!*thread) return std::nullopt;
    auto row = **thread;
    if (job.kind != WriteJob::Kind::comment) {
      if (cls) {
        // A failed resolve or unresolve leaves state and turn as they were; only the error text is
        // stored.
        row.gh.sync_error = std::string(pulls::write::text(*cls));
      } else {
        row.gh.sync_error.reset();
        if (job.kind == WriteJob::Kind::resolve) {
          row.state = "resolved";
        } else {
          // Reopened on GitHub whatever flag the answer carries: the user asked for it.
          row.state = "open";
          row.turn = "you";
          row.gen += 1;
        }
      }
      if (auto w = store::update_thread(tx, row); !w) return failed(hub, w.error());
    } else {
      auto comment = store::comment(tx, job.comment);
      if (!comment) return failed(hub, comment.error());
      // The comment's row may be gone by the time its write ends; then nothing is changed.
      if (*comment) {
        auto k = **comment;
        const auto* posted = std::get_if<pulls::write::Posted>(&result);
        if (cls) {
          // `pending` stays set, so the comment is still a draft after a failed write.
          k.gh.sync_error = std::string(pulls::write::text(*cls));
          if (auto w = store::update_comment(tx, k); !w) return failed(hub, w.error());
        } else if (posted) {
          k.pending = false;
          k.published_at = wall(st);
          k.gh.remote_id = posted->id;
          k.gh.remote_author = posted->author.login;
          k.gh.remote_kind = posted->author.kind == pulls::detail::Kind::bot ? "bot" : "person";
          k.gh.url = posted->url;
          // The division drops the remainder, so 1999 becomes 1. Even the largest unsigned 64-bit
          // value is about 1.8e16 after it, so the cast cannot turn negative.
          k.created_at = static_cast<std::int64_t>(std::min<std::uint64_t>(posted->created / 1000, INT64_MAX));
          k.gh.sync_error.reset();
          if (auto w = store::update_comment(tx, k); !w) return failed(hub, w.error());
          // The turn passes on only for an unresolved thread that is not already the reviewer's.
          // It shares the transaction with the comment, so the two rows change together or not at
          // all.
          if (!job.keep_turn && row.state != "resolved" && row.turn != "reviewer") {
            row.turn = "reviewer";
            if (auto w = store::update_thread(tx, row); !w) return failed(hub, w.error());
          }
        }
      }
    }
    if (tx.wrote()) {
      auto c = tx.commit();
      if (!c) return failed(hub, c.error());
      hub.note_write();
    }
  }
  // The block above has closed, so the transaction has ended before the hub is told and the
  // message goes out.
  after_tables(hub, std::nullopt);
  // Sent even when nothing was written: the cleared busy mark must reach the window.
  send_threads_changed(hub, st, job.project, since, {job.thread}, Deleted{});
  return std::nullopt;
}

}  // namespace

ErrorCode code_of(WriteClass c) {
  switch (c) {
    case WriteClass::locked: return ErrorCode::locked;
    case WriteClass::scope: return ErrorCode::scope;
    case WriteClass::forbidden: return ErrorCode::forbidden;
    case WriteClass::gone: return ErrorCode::gone;
    case WriteClass::read_only: return ErrorCode::read_only;
    case WriteClass::rate_limit: return ErrorCode::rate_limit;
    case WriteClass::offline: return ErrorCode::offline;
    case WriteClass::gh_login: return ErrorCode::gh_login;
    case WriteClass::gh_missing: return ErrorCode::gh_missing;
    case WriteClass::unknown: return ErrorCode::unknown;
    case WriteClass::error: return ErrorCode::error;
  }
  // Reached only by a value outside the listed classes; the switch has no default so that a
  // compiler can point out a class left unhandled.
  return ErrorCode::error;
}

void write_queue(Hub& hub, State& st, WriteJob job) {
  // The mark is set before the job is queued and the pump runs, because `gh_write_done` clears it:
  // set afterwards, it could outlast a write that had already ended. The ids are also read before
  // the job is moved from.
  if (job.kind == WriteJob::Kind::comment) st.comments_sending.insert(job.comment);
  else st.threads_writing.insert(job.thread);
  st.writes.push_back(std::move(job));
  if (st.gh.pump) st.gh.pump(hub);
}

void gh_write_done(Hub& hub, State& st, WriteJob job, const WriteResult& result) {
  const auto* cls = std::get_if<WriteClass>(&result);
  if (job.kind == WriteJob::Kind::comment) {
    st.comments_sending.erase(job.comment);
    if (cls && *cls == WriteClass::unknown) st.unsure_comments[job.comment] = job.key;
  } else {
    st.threads_writing.erase(job.thread);
  }
  // Recorded before the answer goes out, so that a store failure can still reach the waiting
  // request. If the write itself failed, its class is answered and the store failure is not.
  auto failure = record(hub, st, job, result);
  if (job.reply_to) {
    const auto [conn, id] = *job.reply_to;
    if (cls) {
      // The plain `error` class is sent without a code; the others carry theirs.
      const ErrorCode code = code_of(*cls);
      hub.send_to(conn, Reply::err(id, std::string(kNotTaken),
                                   code == ErrorCode::error ? std::nullopt : std::optional<ErrorCode>(code)));
    } else if (failure) {
      hub.send_to(conn, reply_err(id, *failure));
    } else {
      hub.send_to(conn, Reply::ok(id));
    }
  }
  // A set, so several writes to one pull request lead to a single read at the end.
  st.reread_after_writes.insert(job.key);
  if (cls && global(*cls)) {
    // GitHub cannot be reached at all: the queued writes would fail alike, so they end now.
    while (!st.writes.empty()) {
      // Each job leaves the queue before it is ended, since the nested call drains the rest
      // itself. With B and C queued when A fails as offline, A's call pops B, B's call pops C, and
      // C's call finds the queue empty and does the rereads. The outer loops then have nothing
      // left. Record and reply come before this loop, so the answers go out as A, B, C.
      auto next = std::move(st.writes.front());
      st.writes.pop_front();
      gh_write_done(hub, st, std::move(next), *cls);
    }
  }
  if (cls && *cls == WriteClass::gone) want(hub, st, job.key, true);
  if (cls && *cls == WriteClass::unknown) {
    // The back-off is lifted first so that it does not hold up the read asked for next.
    if (st.gh.lift_back_off) st.gh.lift_back_off(hub, job.key);
    want(hub, st, job.key, true);
  }
  if (st.writes.empty()) {
    // Taken out before the loop, so a key added while `want` runs cannot disturb the iteration.
    // The clear is needed because a moved-from set has no promised content; it also leaves nothing
    // for the outer calls of a drained queue to ask for again.
    auto keys = std::move(st.reread_after_writes);
    st.reread_after_writes.clear();
    for (const auto& k : keys) want(hub, st, k, true);
  }
}

// Works in three passes: drop the covered entries and collect the key's other ids, check those
// against their rows, then forget the ones that no longer wait. A store failure returns before the
// last pass, so unchecked entries stay.
std::optional<std::vector<std::pair<std::int64_t, store::ThreadRow>>> detail_unsure_of(
    Hub& hub, State& st, const std::string& key, const std::set<std::int64_t>& covered) {
  std::vector<std::int64_t> ids;
  for (auto it = st.unsure_comments.begin(); it != st.unsure_comments.end();) {
    if (it->second == key && covered.contains(it->first)) {
      it = st.unsure_comments.erase(it);
      continue;
    }
    if (it->second == key) ids.push_back(it->first);
    ++it;
  }
  std::vector<std::pair<std::int64_t, store::ThreadRow>> out;
  if (ids.empty()) return out;
  auto* store = hub.store();
  if (!store) return std::nullopt;
  std::set<std::int64_t> waiting;
  {
    store::TableTx tx(*store);
    for (auto id : ids) {
      auto c = store::comment(tx, id);
      if (!c) return after_tables(hub, c.error()), std::nullopt;
      const auto& k = *c;
      // Still waiting means pending, meant for GitHub and without a remote id; anything else is
      // settled and its entry is dropped below.
      if (!k || !k->pending || k->gh.visibility != "github" || k->gh.remote_id) continue;
      // Counted as waiting before the thread and pull request are checked: a comment on a detached
      // or read-only one stays unsure though it is not returned.
      waiting.insert(id);
      auto t = store::thread(tx, k->thread);
      if (!t) return after_tables(hub, t.error()), std::nullopt;
      if (!*t || !(*t)->gh.pull) continue;
      auto p = store::pull(tx, *(*t)->gh.pull);
      if (!p) return after_tables(hub, p.error()), std::nullopt;
      // One pair per comment, so a thread with two unsure comments appears twice.
      if (*p && !(*p)->detached_at && !is_read_only((*t)->gh.sync_error)) out.emplace_back(id, **t);
    }
  }
  for (auto id : ids)
    if (!waiting.contains(id)) st.unsure_comments.erase(id);
  return out;
}

void detail_mark_once(Hub& hub, State& st) {
  if (st.marked_once) return;
  // Set before the store is looked at, so a first call that fails is not repeated in this run.
  st.marked_once = true;
  auto* store = hub.store();
  if (!store) return;
  struct Left {
    store::CommentRow comment;
    std::string key;
    ProjectId project;
  };
  // Collected in one transaction and handled after it has closed, as each mark below opens a
  // transaction of its own.
  std::vector<Left> left;
  {
    store::TableTx tx(*store);
    auto drafts = store::tried_drafts(tx);
    if (!drafts) return after_tables(hub, drafts.error());
    for (const auto& k : *drafts) {
      auto t = store::thread(tx, k.thread);
      if (!t) return after_tables(hub, t.error());
      if (!*t || !(*t)->gh.pull) continue;
      auto p = store::pull(tx, *(*t)->gh.pull);
      if (!p) return after_tables(hub, p.error());
      if (!*p || (*p)->detached_at) continue;
      left.push_back(Left{k, (*p)->key, ProjectId{(*p)->project}});
    }
  }
  for (auto& l : left) {
    st.unsure_comments[l.comment.id] = l.key;
    // A draft that already has an error keeps it, yet it still counts as unsure and its detail is
    // still wanted.
    if (!l.comment.gh.sync_error) {
      auto w = writable(hub);
      if (w) {
        std::int64_t since = 0;
        std::optional<Failure> f;
        {
          store::TableTx tx(**w);
          auto cursor = tx.cursor(l.project.value);
          auto row = l.comment;
          row.gh.sync_error = "unknown";
          // The chain stops at the first failure, so the commit is reached only when both the
          // cursor and the update succeeded.
          if (!cursor) f = failed(hub, cursor.error());
          else if (auto u = store::update_comment(tx, row); !u) f = failed(hub, u.error());
          else if (auto c = tx.commit(); !c) f = failed(hub, c.error());
          if (cursor) since = *cursor;
        }
        if (!f) {
          after_tables(hub, std::nullopt);
          send_threads_changed(hub, st, l.project, since, {l.comment.thread}, Deleted{});
        } else {
          // A failed mark is only logged: the entry in `unsure_comments` stands, the detail is
          // still wanted and the next draft gets its turn.
          log::linef("a comment write left by an earlier run is not marked: {}", f->message);
        }
      }
    }
    want(hub, st, l.key, false);
  }
}

}  // namespace brelk::daemon::threads
