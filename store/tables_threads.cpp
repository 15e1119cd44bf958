// Thread and comment rows: reading them, the basic writes and the reads.
#include <algorithm>

#include <fmt/format.h>

#include "store/tables_threads.hpp"

namespace brelk::store {

// thread_of reads these 32 columns by position, 0 to 31. A new column belongs at the end, with a
// matching read there; one put in the middle would shift every later read.
std::string thread_cols(std::string_view p) {
  return rows::cols(p, {"id", "project", "folder", "path", "line", "span", "anchor", "context",
                        "snippet", "outdated", "reanchor", "gen", "unlinked", "state", "turn",
                        "author", "created_at", "rev", "agent", "fixed_at", "kind", "origin",
                        "pull", "remote_id", "remote_total", "original_line", "side", "diff_hunk",
                        "sync_error", "merged_into", "title", "ungrouped_by_user"});
}

// Order shared with comment_of and identity_of, which read positions 0 to 22. The four identity
// columns stand last, from 19 on.
std::string comment_cols(std::string_view p) {
  return rows::cols(p, {"id", "thread", "author", "body", "pending", "created_at", "edited_at",
                        "published_at", "token", "rev", "visibility", "remote_id",
                        "remote_author", "remote_kind", "verdict", "url", "tried_at",
                        "sync_error", "agent_id", "identity_name", "identity_icon",
                        "identity_model", "identity_harness"});
}

// Each number is a position in thread_cols. The integer and text reads do not know the column
// names, so a swapped pair of the same type would go unnoticed.
sql::Result<ThreadRow> thread_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  ThreadRow t;
  t.id = r.i64(0);
  t.project = r.i64(1);
  t.folder = r.folder(2);
  t.path = r.text(3);
  t.line = r.u32(4);
  t.span = r.u32(5);
  // The template arguments are the fixed sizes of the two blobs, 16 and 384 bytes, and have to
  // agree with the types of the fields.
  t.anchor = r.bytes<16>(6);
  t.context = r.bytes<384>(7);
  t.snippet = r.opt_text(8);
  t.outdated = r.flag(9);
  t.reanchor = r.flag(10);
  t.gen = r.i64(11);
  t.unlinked = r.opt_text(12);
  t.state = r.text(13);
  t.turn = r.text(14);
  t.author = r.text(15);
  t.created_at = r.i64(16);
  t.rev = r.i64(17);
  t.agent = r.opt_i64(18);
  t.fixed_at = r.opt_i64(19);
  t.gh.kind = r.text(20);
  t.gh.origin = r.text(21);
  t.gh.pull = r.opt_i64(22);
  t.gh.remote_id = r.opt_text(23);
  t.gh.remote_total = r.opt_i64(24);
  t.gh.original_line = r.opt_u32(25);
  t.gh.side = r.opt_text(26);
  t.gh.diff_hunk = r.opt_text(27);
  t.gh.sync_error = r.opt_text(28);
  t.merged_into = r.opt_i64(29);
  t.title = r.opt_text(30);
  t.ungrouped_by_user = r.flag(31);
  // Errors are collected by the reader and looked at once here, so a half-filled row never leaves
  // the function.
  if (r.error) return std::unexpected(*r.error);
  return t;
}

namespace {
// The name decides: when it is NULL the comment has no identity and the icon, model and harness
// are not looked at. comment_row writes all four as NULL in that case.
std::optional<CommentIdentity> identity_of(rows::RowReader& r, const sql::Stmt& st) {
  if (st.is_null(19)) return std::nullopt;
  CommentIdentity id;
  id.name = r.text(19);
  id.icon = r.opt_text(20);
  id.model = r.opt_text(21);
  id.harness = r.opt_text(22);
  return id;
}
}  // namespace

sql::Result<CommentRow> comment_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  CommentRow c;
  c.id = r.i64(0);
  c.thread = r.i64(1);
  c.author = r.text(2);
  c.body = r.text(3);
  c.pending = r.flag(4);
  c.created_at = r.i64(5);
  c.edited_at = r.opt_i64(6);
  c.published_at = r.opt_i64(7);
  c.token = r.opt_text(8);
  c.rev = r.i64(9);
  c.gh.visibility = r.text(10);
  c.gh.remote_id = r.opt_text(11);
  c.gh.remote_author = r.opt_text(12);
  c.gh.remote_kind = r.opt_text(13);
  c.gh.verdict = r.opt_text(14);
  c.gh.url = r.opt_text(15);
  c.gh.tried_at = r.opt_i64(16);
  c.gh.sync_error = r.opt_text(17);
  c.agent_id = r.opt_i64(18);
  // Uses the same reader, so an error in the identity columns is caught by the check on the next
  // line.
  c.identity = identity_of(r, st);
  if (r.error) return std::unexpected(*r.error);
  return c;
}

// The length in bytes the text would have as a JSON string, without building it. For the letter a,
// a newline and a two-byte é the sum is 2 + 1 + 2 + 2 = 7.
std::uint64_t text_size(std::string_view text) {
  // Starts with the two enclosing quotes, so an empty text counts 2.
  std::uint64_t n = 2;
  // The bytes must be taken as unsigned. With a signed char, every byte from 0x80 up would be
  // negative, fall below 0x20 and count as 6.
  for (unsigned char ch : text) {
    switch (ch) {
      case '\b':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '"':
      case '\\':
        // These characters have a short escape of two bytes, a backslash and one more, so they
        // must be picked out before the general control rule below.
        n += 2;
        break;
      default:
        // Bytes of a character's UTF-8 form add up to its size; a control below 32 is \u00XX.
        n += ch < 0x20 ? 6 : 1;
    }
  }
  return n;
}

namespace {

// The clause is pasted into the SQL, so callers pass fixed text and bind their values to ?1, ?2
// and so on.
std::string select_threads(std::string_view where) {
  return fmt::format("SELECT {} FROM thread {}", thread_cols(), where);
}
std::string select_comments(std::string_view where) {
  return fmt::format("SELECT {} FROM comment {}", comment_cols(), where);
}

}  // namespace

// For callers that need the thread to exist: a missing row is an error, whereas thread() answers
// it with an empty optional.
sql::Result<ThreadRow> one_thread(sql::Db& db, std::int64_t id) {
  BRELK_TRY_SET(row, first(db, select_threads("WHERE id = ?1"), thread_of, id));
  if (!row) return std::unexpected(rows::no_rows());
  return std::move(*row);
}

// Drafts are included; the pending flag tells them apart.
sql::Result<std::vector<CommentRow>> comments_from(sql::Db& db, std::int64_t thread) {
  return collect(db, select_comments("WHERE thread = ?1 ORDER BY id"), comment_of, thread);
}

// The start id is inclusive, so to go on after thread 40 a caller passes 41. Held threads are left
// out, but threads merged into another one are listed.
sql::Result<std::vector<ThreadRow>> threads_from(sql::Db& db, std::int64_t project, std::int64_t start) {
  return collect(db, select_threads("WHERE project = ?1 AND state <> 'held' AND id >= ?2 ORDER BY id"),
                 thread_of, project, start);
}

// Deletes one thread, settles the threads merged into it and leaves a thread_gone row behind. The
// order matters: members first, then the thread_gone row, which copies from the thread, and the
// thread itself last. An unknown id is an error before anything is written.
sql::Result<void> delete_thread_row(sql::Db& db, std::int64_t id) {
  BRELK_TRY_SET(project, db.one_int("SELECT project FROM thread WHERE id = ?1", id));
  if (!project) return std::unexpected(rows::no_rows());
  // The comparison yields 1 or 0, read back as an integer.
  BRELK_TRY_SET(held, db.one_int("SELECT state = 'held' FROM thread WHERE id = ?1", id));
  // The ids are gathered in full before the loop, because the loop deletes these rows or clears
  // the very column the query selects on.
  BRELK_TRY_SET(members, collect(db, "SELECT id FROM thread WHERE merged_into = ?1 ORDER BY id", int_of, id));
  for (auto m : members) {
    if (held.value_or(0) != 0) {
      // Members of a held thread go with it. The recursion also settles their own members and
      // gives each a thread_gone row.
      BRELK_TRY(delete_thread_row(db, m));
    } else {
      // Members of any other thread live on as threads of their own, opened again with the turn on
      // "you" and marked for reanchoring. Each takes its own revision, since each row changes.
      BRELK_TRY_SET(rev, threads::next_rev(db));
      BRELK_TRY(db.run("UPDATE thread SET merged_into = NULL, state = 'open', turn = 'you', reanchor = 1, "
                       "rev = ?1 WHERE id = ?2",
                       rev, m));
    }
  }
  // Taken after the members' revisions. Deleting thread 5 with members 7 and 9 takes one for 7,
  // one for 9, then this one for 5.
  BRELK_TRY_SET(gone, threads::next_rev(db));
  // Folder and path come from the thread row, so this has to run before the delete below. If the
  // id already has a thread_gone row, that row is overwritten with the new values.
  BRELK_TRY(db.run("INSERT INTO thread_gone (id, project, rev, folder, path) "
                   "SELECT ?1, ?2, ?3, folder, path FROM thread WHERE id = ?1 "
                   "ON CONFLICT (id) DO UPDATE SET project = excluded.project, rev = excluded.rev, "
                   "folder = excluded.folder, path = excluded.path",
                   id, *project, gone));
  return db.run("DELETE FROM thread WHERE id = ?1", id);
}

// The answer is put together from the input, the new id and the revision, without reading the row
// back. Fields the insert does not name, such as fixed_at, merged_into and title, therefore carry
// the defaults of ThreadRow.
TableResult<ThreadRow> insert_thread(TableTx& tx, const NewThread& n) {
  return tx.write([&](sql::Db& db) -> sql::Result<ThreadRow> {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    // The numbers ?1 to ?28 must match the binds below. agent_by_hand, at 19, is not among the
    // columns of thread_cols, so numbers here do not line up with the positions in thread_of.
    auto st = db.prepare(
        "INSERT INTO thread (project, folder, path, line, span, anchor, context, snippet, outdated, "
        "reanchor, gen, unlinked, state, turn, author, created_at, rev, agent, agent_by_hand, kind, "
        "origin, pull, remote_id, remote_total, original_line, side, diff_hunk, sync_error) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
        "?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28)");
    if (!st) return std::unexpected(st.error());
    // Fills parameters 1 to 5 in order; the numbered binds go on from 6.
    st->bind_all(n.project, n.folder.text(), n.path, std::int64_t{n.line}, std::int64_t{n.span});
    st->bind(6, blob_of(n.anchor)).bind(7, blob_of(n.context));
    st->bind(8, n.snippet).bind(9, n.outdated ? 1 : 0).bind(10, n.reanchor ? 1 : 0).bind(11, n.gen);
    st->bind(12, n.unlinked).bind(13, n.state).bind(14, n.turn).bind(15, n.author);
    // agent_by_hand is 1 exactly when the new thread comes with an agent.
    st->bind(16, n.created_at).bind(17, rev).bind(18, n.agent).bind(19, n.agent ? 1 : 0);
    st->bind(20, n.gh.kind).bind(21, n.gh.origin).bind(22, n.gh.pull).bind(23, n.gh.remote_id);
    st->bind(24, n.gh.remote_total);
    // Widened to a 64-bit integer for binding, with an absent line kept absent.
    st->bind(25, n.gh.original_line ? std::optional<std::int64_t>(*n.gh.original_line) : std::nullopt);
    st->bind(26, n.gh.side).bind(27, n.gh.diff_hunk).bind(28, n.gh.sync_error);
    BRELK_TRY(st->run());
    ThreadRow t;
    t.id = db.last_insert_rowid();
    t.project = n.project;
    t.folder = n.folder;
    t.path = n.path;
    t.line = n.line;
    t.span = n.span;
    t.anchor = n.anchor;
    t.context = n.context;
    t.snippet = n.snippet;
    t.outdated = n.outdated;
    t.reanchor = n.reanchor;
    t.gen = n.gen;
    t.unlinked = n.unlinked;
    t.state = n.state;
    t.turn = n.turn;
    t.author = n.author;
    t.created_at = n.created_at;
    t.rev = rev;
    t.agent = n.agent;
    t.gh = n.gh;
    return t;
  });
}

// Writes only the columns named in the statement and answers the new revision; the rev inside the
// given row is ignored. Changes the caller made to project, author, created_at, kind, origin,
// pull, remote_id, merged_into or title are not stored.
TableResult<std::int64_t> update_thread(TableTx& tx, const ThreadRow& t) {
  return tx.write([&](sql::Db& db) -> sql::Result<std::int64_t> {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    auto st = db.prepare(
        "UPDATE thread SET folder = ?1, path = ?2, line = ?3, span = ?4, anchor = ?5, context = ?6, "
        "snippet = ?7, outdated = ?8, reanchor = ?9, gen = ?10, unlinked = ?11, state = ?12, turn = ?13, "
        "agent = ?14, fixed_at = ?15, remote_total = ?16, original_line = ?17, side = ?18, "
        "diff_hunk = ?19, sync_error = ?20, rev = ?21 WHERE id = ?22");
    if (!st) return std::unexpected(st.error());
    st->bind_all(t.folder.text(), t.path, std::int64_t{t.line}, std::int64_t{t.span});
    st->bind(5, blob_of(t.anchor)).bind(6, blob_of(t.context)).bind(7, t.snippet);
    st->bind(8, t.outdated ? 1 : 0).bind(9, t.reanchor ? 1 : 0).bind(10, t.gen).bind(11, t.unlinked);
    st->bind(12, t.state).bind(13, t.turn).bind(14, t.agent).bind(15, t.fixed_at);
    st->bind(16, t.gh.remote_total);
    st->bind(17, t.gh.original_line ? std::optional<std::int64_t>(*t.gh.original_line) : std::nullopt);
    st->bind(18, t.gh.side).bind(19, t.gh.diff_hunk).bind(20, t.gh.sync_error).bind(21, rev).bind(22, t.id);
    BRELK_TRY(st->run());
    // An update that matches no row is no error to SQLite, so the count is what reveals an unknown
    // id. It has to be read before another statement runs, hence ahead of set_group_state.
    if (db.changes() == 0) return std::unexpected(rows::no_rows());
    BRELK_TRY(set_group_state(db, t.id, t.state, t.turn, t.fixed_at));
    return rev;
  });
}

TableResult<void> delete_thread(TableTx& tx, std::int64_t id) {
  return tx.write([&](sql::Db& db) { return delete_thread_row(db, id); });
}

namespace {

// One comment row, without the mark of its thread.
sql::Result<CommentRow> comment_row(sql::Db& db, const NewComment& c) {
  BRELK_TRY_SET(rev, threads::next_rev(db));
  // A given time wins. Otherwise a draft gets none and a published comment takes its creation
  // time: created at 500 and not pending gives 500, the same comment as a draft gives NULL.
  std::optional<std::int64_t> published =
      c.published_at ? c.published_at : (c.pending ? std::nullopt : std::optional(c.created_at));
  auto st = db.prepare(
      "INSERT INTO comment (thread, author, body, pending, created_at, edited_at, published_at, token, "
      "rev, visibility, remote_id, remote_author, remote_kind, verdict, url, tried_at, sync_error, "
      "agent_id, identity_name, identity_icon, identity_model, identity_harness) VALUES (?1, ?2, ?3, "
      "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)");
  if (!st) return std::unexpected(st.error());
  // Covers parameters 1 to 18, ending with agent_id; the identity takes 19 to 22.
  st->bind_all(c.thread, c.author, c.body, c.pending ? 1 : 0, c.created_at, c.edited_at, published,
               c.token, rev, c.gh.visibility, c.gh.remote_id, c.gh.remote_author, c.gh.remote_kind,
               c.gh.verdict, c.gh.url, c.gh.tried_at, c.gh.sync_error, c.agent_id);
  if (c.identity) {
    st->bind(19, c.identity->name).bind(20, c.identity->icon).bind(21, c.identity->model);
    st->bind(22, c.identity->harness);
  } else {
    // All four are set to NULL, which identity_of reads back as no identity.
    for (int i = 19; i <= 22; ++i) st->bind(i, sql::Null{});
  }
  BRELK_TRY(st->run());
  CommentRow row;
  row.id = db.last_insert_rowid();
  row.thread = c.thread;
  row.author = c.author;
  row.body = c.body;
  row.pending = c.pending;
  row.created_at = c.created_at;
  row.edited_at = c.edited_at;
  // The derived time, not the one passed in, so the answer agrees with the stored row.
  row.published_at = published;
  row.token = c.token;
  row.rev = rev;
  row.gh = c.gh;
  row.agent_id = c.agent_id;
  row.identity = c.identity;
  return row;
}

}  // namespace

TableResult<CommentRow> insert_comment(TableTx& tx, const NewComment& c) {
  return tx.write([&](sql::Db& db) -> sql::Result<CommentRow> {
    BRELK_TRY_SET(row, comment_row(db, c));
    // A draft leaves the thread unmarked; only a comment that is already published marks it.
    if (!c.pending) BRELK_TRY(mark_thread(db, c.thread));
    return row;
  });
}

// Inserts several comments of one thread and marks the thread at most once, after the last of
// them. An empty list writes nothing and marks nothing.
TableResult<void> insert_comments(TableTx& tx, std::int64_t thread, const std::vector<NewComment>& comments) {
  return tx.write([&](sql::Db& db) -> sql::Result<void> {
    bool published = false;
    for (const auto& c : comments) {
      // The single mark below goes to the given thread, so a comment of another thread would be
      // left without one.
      if (c.thread != thread) return std::unexpected(sql::Error{SQLITE_MISUSE, "a comment of another thread"});
      BRELK_TRY(comment_row(db, c));
      // One published comment in the list is enough for the mark; a list of drafts causes none.
      published = published || !c.pending;
    }
    if (published) BRELK_TRY(mark_thread(db, thread));
    return {};
  });
}

namespace {
// What an update or delete must know of a comment as it was before the change.
struct Stored {
  std::int64_t thread;
  bool pending;
};
// An unknown id is an error, so update_comment and delete_comment stop before they write.
sql::Result<Stored> stored_comment(sql::Db& db, std::int64_t id) {
  BRELK_TRY_SET(row, first(db, "SELECT thread, pending FROM comment WHERE id = ?1",
                           [](const sql::Stmt& st) -> sql::Result<Stored> {
                             rows::RowReader r(st);
                             Stored s{r.i64(0), r.flag(1)};
                             if (r.error) return std::unexpected(*r.error);
                             return s;
                           },
                           id));
  if (!row) return std::unexpected(rows::no_rows());
  return *row;
}
}  // namespace

// The thread, token, agent and identity of a comment are not written, whatever the given row
// holds. published_at is stored as given: the fallback to the creation time applies to new
// comments only.
TableResult<std::int64_t> update_comment(TableTx& tx, const CommentRow& k) {
  return tx.write([&](sql::Db& db) -> sql::Result<std::int64_t> {
    // Read before the update, because the old pending flag is gone afterwards.
    BRELK_TRY_SET(before, stored_comment(db, k.id));
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run(
        "UPDATE comment SET body = ?1, pending = ?2, edited_at = ?3, published_at = ?4, author = ?5, "
        "created_at = ?6, remote_id = ?7, remote_author = ?8, remote_kind = ?9, verdict = ?10, url = ?11, "
        "tried_at = ?12, sync_error = ?13, visibility = ?14, rev = ?15 WHERE id = ?16",
        k.body, k.pending ? 1 : 0, k.edited_at, k.published_at, k.author, k.created_at, k.gh.remote_id,
        k.gh.remote_author, k.gh.remote_kind, k.gh.verdict, k.gh.url, k.gh.tried_at, k.gh.sync_error,
        k.gh.visibility, rev, k.id));
    // Only a draft that stays a draft is passed over. Publishing a draft, editing a published
    // comment and turning one back into a draft all mark the thread. The thread is the stored one,
    // not the one in the given row.
    if (!(before.pending && k.pending)) BRELK_TRY(mark_thread(db, before.thread));
    return rev;
  });
}

TableResult<void> delete_comment(TableTx& tx, std::int64_t id) {
  return tx.write([&](sql::Db& db) -> sql::Result<void> {
    // The thread id has to be fetched first, since after the delete nothing would tell which
    // thread to mark.
    BRELK_TRY_SET(before, stored_comment(db, id));
    BRELK_TRY(db.run("DELETE FROM comment WHERE id = ?1", id));
    // A draft too: a window that received it through the feed learns that it is gone when it
    // reads the thread again.
    return mark_thread(db, before.thread);
  });
}

// Sets the agent together with agent_by_hand, which update_thread leaves alone. Passing no agent
// clears the agent and sets the flag to 0.
TableResult<std::int64_t> set_thread_agent(TableTx& tx, std::int64_t thread, std::optional<std::int64_t> agent) {
  return tx.write([&](sql::Db& db) -> sql::Result<std::int64_t> {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run("UPDATE thread SET agent = ?1, agent_by_hand = ?2, rev = ?3 WHERE id = ?4", agent,
                     agent ? 1 : 0, rev, thread));
    return rev;
  });
}

// Reads.

TableResult<std::optional<ThreadRow>> thread(TableTx& tx, std::int64_t id) {
  return tx.read([&](sql::Db& db) { return first(db, select_threads("WHERE id = ?1"), thread_of, id); });
}

TableResult<std::optional<CommentRow>> comment(TableTx& tx, std::int64_t id) {
  return tx.read([&](sql::Db& db) { return first(db, select_comments("WHERE id = ?1"), comment_of, id); });
}

TableResult<std::vector<CommentRow>> comments_of(TableTx& tx, std::int64_t thread) {
  return tx.read([&](sql::Db& db) { return comments_from(db, thread); });
}

TableResult<std::optional<CommentRow>> comment_by_token(TableTx& tx, const std::string& token) {
  return tx.read([&](sql::Db& db) { return first(db, select_comments("WHERE token = ?1"), comment_of, token); });
}

// The result is sorted by id, not in the order asked for. Unknown ids are skipped and a repeated
// id yields its row each time: asking for 9, 4, 4 and a missing 77 gives 4, 4, 9.
TableResult<std::vector<ThreadRow>> threads_by_ids(TableTx& tx, const std::vector<std::int64_t>& ids) {
  return tx.read([&](sql::Db& db) -> sql::Result<std::vector<ThreadRow>> {
    std::vector<ThreadRow> out;
    for (auto id : ids) {
      BRELK_TRY_SET(row, first(db, select_threads("WHERE id = ?1"), thread_of, id));
      if (row) out.push_back(std::move(*row));
    }
    std::stable_sort(out.begin(), out.end(), [](const ThreadRow& a, const ThreadRow& b) { return a.id < b.id; });
    return out;
  });
}

// Picks the thread of kind 'pull' among those tied to the pull request; the others come only from
// threads_of_pull.
TableResult<std::optional<ThreadRow>> conversation_of(TableTx& tx, std::int64_t pull) {
  return tx.read([&](sql::Db& db) {
    return first(db, select_threads("WHERE pull = ?1 AND kind = 'pull'"), thread_of, pull);
  });
}

// Every thread of the pull request, whatever its kind or state, held ones included.
TableResult<std::vector<ThreadRow>> threads_of_pull(TableTx& tx, std::int64_t pull) {
  return tx.read([&](sql::Db& db) { return collect(db, select_threads("WHERE pull = ?1 ORDER BY id"), thread_of, pull); });
}

// Direct members only; a member's own members are not followed.
TableResult<std::vector<ThreadRow>> merged_children(TableTx& tx, std::int64_t head) {
  return tx.read([&](sql::Db& db) {
    return collect(db, select_threads("WHERE merged_into = ?1 ORDER BY id"), thread_of, head);
  });
}

TableResult<std::vector<ThreadRow>> merged_of_project(TableTx& tx, std::int64_t project) {
  return tx.read([&](sql::Db& db) {
    return collect(db, select_threads("WHERE project = ?1 AND merged_into IS NOT NULL ORDER BY id"), thread_of,
                   project);
  });
}

// Any id is accepted from 0 up, so this is the whole list of threads_from, with its rule of
// leaving held threads out.
TableResult<std::vector<ThreadRow>> threads_of_project(TableTx& tx, std::int64_t project) {
  return tx.read([&](sql::Db& db) { return threads_from(db, project, 0); });
}

// Leaves out held threads and those merged into another.
TableResult<std::vector<ThreadRow>> threads_of_agent(TableTx& tx, std::int64_t agent) {
  return tx.read([&](sql::Db& db) {
    return collect(db, select_threads("WHERE agent = ?1 AND state <> 'held' AND merged_into IS NULL ORDER BY id"),
                   thread_of, agent);
  });
}

// Local threads of one file that are not resolved; held ones are included, unlike in the project
// and agent lists.
TableResult<std::vector<ThreadRow>> threads_of_file(TableTx& tx, const FolderId& folder, const std::string& path) {
  return tx.read([&](sql::Db& db) {
    return collect(db,
                   select_threads("WHERE folder = ?1 AND path = ?2 AND state <> 'resolved' AND origin = 'local' "
                                  "ORDER BY id"),
                   thread_of, folder.text(), path);
  });
}

// No filter on state, so resolved threads are included, unlike in threads_of_file.
TableResult<std::vector<ThreadRow>> threads_of_folder(TableTx& tx, const FolderId& folder) {
  return tx.read([&](sql::Db& db) {
    return collect(db, select_threads("WHERE folder = ?1 AND origin = 'local' ORDER BY id"), thread_of,
                   folder.text());
  });
}

// Each folder and path comes once, however many threads it has. A resolved thread counts only
// while its reanchor flag is set, and an unlinked thread never does.
TableResult<std::vector<std::pair<FolderId, std::string>>> files_with_threads(TableTx& tx) {
  return tx.read([&](sql::Db& db) {
    return collect(db,
                   "SELECT DISTINCT folder, path FROM thread WHERE unlinked IS NULL AND origin = 'local' AND "
                   "(state IN ('pending', 'held', 'open') OR reanchor = 1) ORDER BY folder, path",
                   [](const sql::Stmt& st) -> sql::Result<std::pair<FolderId, std::string>> {
                     rows::RowReader r(st);
                     auto f = r.folder(0);
                     auto p = r.text(1);
                     if (r.error) return std::unexpected(*r.error);
                     return std::pair{f, std::move(p)};
                   });
  });
}

// One entry per comment, drafts included, ordered by thread so that the comments of a thread stand
// together. A thread without comments yields no entry, because of the inner join.
TableResult<std::vector<TriageComment>> triage_comments(TableTx& tx) {
  return tx.read([&](sql::Db& db) {
    return collect(db,
                   "SELECT t.project, t.id, t.state, t.turn, c.pending, c.created_at, c.published_at FROM "
                   "comment c JOIN thread t ON t.id = c.thread WHERE t.state <> 'held' AND t.merged_into IS "
                   "NULL ORDER BY t.id, c.id",
                   [](const sql::Stmt& st) -> sql::Result<TriageComment> {
                     rows::RowReader r(st);
                     // Filled by position, so the selected columns, these reads and the fields of
                     // TriageComment must keep one order.
                     TriageComment c{r.i64(0), r.i64(1), r.text(2), r.text(3), r.flag(4), r.i64(5), r.opt_i64(6)};
                     if (r.error) return std::unexpected(*r.error);
                     return c;
                   });
  });
}

}  // namespace brelk::store
