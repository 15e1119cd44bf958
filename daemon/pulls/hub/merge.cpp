/*
 * Merges one read of a GitHub pull request into the stored thread and comment rows. For each
 * review thread, and once for the conversation, merge_with turns the stored rows and the remote
 * comments into the inputs of gh::merge, has apply carry the resulting plan out on the comments,
 * and writes the thread row last and only if it differs. Threads missing from a complete read are
 * then retired. Places come either from a reader used during the merge or from place_all, run
 * ahead of it. Errors return at once with earlier writes still in the caller's transaction, and
 * the Change record gathers what was touched, deleted or confirmed.
 */
#include "daemon/pulls/hub/merge.hpp"

#include <algorithm>
#include <map>

#include "daemon/review/words.hpp"

namespace brelk::pulls::detail {

namespace gh = review::github;

using review::state_word;
using review::turn_word;

namespace {

std::string_view kind_word(Kind k) {
  switch (k) {
    case Kind::person: return "person";
    case Kind::team: return "team";
    case Kind::bot: return "bot";
  }
  return "person";
}

std::optional<std::string> verdict_word(const std::optional<Verdict>& v) {
  if (!v) return std::nullopt;
  switch (*v) {
    case Verdict::approved: return "approved";
    case Verdict::changes: return "changes";
    case Verdict::commented: return "commented";
    case Verdict::dismissed: return "dismissed";
    case Verdict::requested: return std::nullopt;  // a request is no review of its own
  }
  return std::nullopt;
}

// Rounds down: 1999 ms gives 1.
std::int64_t seconds(std::uint64_t ms) { return static_cast<std::int64_t>(std::min<std::uint64_t>(ms / 1000, INT64_MAX)); }

// The pointer leads into the given vector and holds only while that vector is unchanged.
const store::CommentRow* find(const std::vector<store::CommentRow>& rows, std::int64_t id) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const store::CommentRow& c) { return c.id == id; });
  return it == rows.end() ? nullptr : &*it;
}

}  // namespace

// retire writes both words. The second one remembers that the thread was already resolved before
// it became read-only, so that a thread coming back is not reopened wrongly.
bool read_only(const std::optional<std::string>& sync_error) {
  return sync_error && (*sync_error == "read-only" || *sync_error == "read-only-resolved");
}

store::NewComment public_comment(std::int64_t thread, const RemoteComment& remote,
                                 const std::optional<std::string>& viewer) {
  store::NewComment c;
  c.thread = thread;
  // The stored author is only "you" or "reviewer", judged against the viewer's login; the real
  // login is kept in remote_author.
  c.author = gh::author_of(remote.author.login, viewer) == review::Author::you ? "you" : "reviewer";
  c.body = remote.body;
  c.pending = false;
  c.created_at = seconds(remote.created);
  if (remote.edited) c.edited_at = seconds(*remote.edited);
  // A comment read from GitHub is already public, so its publishing time is its creation time.
  c.published_at = c.created_at;
  c.gh.visibility = "github";
  c.gh.remote_id = remote.id;
  c.gh.remote_author = remote.author.login;
  c.gh.remote_kind = std::string(kind_word(remote.author.kind));
  c.gh.verdict = verdict_word(remote.verdict);
  c.gh.url = remote.url;
  return c;
}

// Carries the plan out in a fixed order: inserts, refreshes, publishes, deletes. `comments` are
// the rows as read before the merge, and the plan's indexes point into `remote`. Comment changes
// are written here, while the thread's new state, turn and outdated flag only go into the returned
// row, so that the caller can add its own columns and write once.
store::TableResult<store::ThreadRow> apply(store::TableTx& tx, const store::ThreadRow& thread,
                                           const std::vector<store::CommentRow>& comments, const Plan& plan,
                                           const std::vector<RemoteComment>& remote,
                                           const std::optional<std::string>& viewer, Change& change) {
  store::ThreadRow out = thread;
  for (const std::size_t i : plan.insert) {
    // An index outside the remote comments is skipped and does not fail the merge.
    if (i >= remote.size()) continue;
    auto r = store::insert_comment(tx, public_comment(thread.id, remote[i], viewer));
    if (!r) return std::unexpected(r.error());
    change.touch(thread.id);
  }
  // A refresh takes over body, edit time and author only. When GitHub gives no edit time, the
  // stored one is cleared.
  for (const auto& [id, i] : plan.refresh) {
    const auto* local = find(comments, id);
    if (!local || i >= remote.size()) continue;
    store::CommentRow k = *local;
    k.body = remote[i].body;
    k.edited_at = remote[i].edited ? std::optional<std::int64_t>(seconds(*remote[i].edited)) : std::nullopt;
    k.author = turn_word(gh::author_of(remote[i].author.login, viewer));
    auto r = store::update_comment(tx, k);
    if (!r) return std::unexpected(r.error());
    change.touch(thread.id);
  }
  // Publishing turns a stored comment into its GitHub counterpart in place: the row keeps its id
  // and its local body, and takes the remote identity and publishing time.
  for (const auto& [id, i] : plan.publish) {
    const auto* local = find(comments, id);
    if (!local || i >= remote.size()) continue;
    const store::NewComment built = public_comment(thread.id, remote[i], viewer);
    store::CommentRow k = *local;
    k.pending = false;
    k.published_at = built.published_at;
    // The freshly built GitHub columns carry no tried_at, so the stored one is saved across the
    // assignment; cover compares it later.
    const auto tried = k.gh.tried_at;
    k.gh = built.gh;
    k.gh.tried_at = tried;
    auto r = store::update_comment(tx, k);
    if (!r) return std::unexpected(r.error());
    change.touch(thread.id);
  }
  for (const std::int64_t id : plan.deletes) {
    auto r = store::delete_comment(tx, id);
    if (!r) return std::unexpected(r.error());
    change.deleted_comments.push_back(id);
    change.touch(thread.id);
  }
  if (plan.state) {
    out.state = state_word(*plan.state);
    // A plan that sets the state to open starts a new generation of the thread; resolving leaves
    // the number as it is.
    if (*plan.state == review::State::open) ++out.gen;
  }
  if (plan.turn) out.turn = turn_word(*plan.turn);
  if (plan.outdated) out.outdated = *plan.outdated;
  return out;
}

store::TableResult<void> retire(store::TableTx& tx, const store::ThreadRow& thread, Change& change) {
  // Read before the delete: the rows decide whether the thread may go, and their ids are reported
  // in the change record afterwards.
  auto comments = store::comments_of(tx, thread.id);
  if (!comments) return std::unexpected(comments.error());
  // Local comments and pending ones count as the user's own text; a single one is enough to keep
  // the thread.
  const bool holds_users = std::any_of(comments->begin(), comments->end(), [](const store::CommentRow& c) {
    return c.gh.visibility == "local" || c.pending;
  });
  if (holds_users) {
    // The user's unsent text is never dropped: the thread stays, resolved and read-only.
    store::ThreadRow t = thread;
    // Taken from the row as stored, because the next line overwrites the state. An open thread
    // gets "read-only", a resolved one "read-only-resolved".
    t.gh.sync_error = thread.state == "resolved" ? "read-only-resolved" : "read-only";
    t.state = "resolved";
    auto w = store::update_thread(tx, t);
    if (!w) return std::unexpected(w.error());
    change.touch(thread.id);
    return {};
  }
  auto d = store::delete_thread(tx, thread.id);
  if (!d) return std::unexpected(d.error());
  change.changed = true;
  change.deleted_threads.push_back(thread.id);
  for (const auto& c : *comments) change.deleted_comments.push_back(c.id);
  return {};
}

store::TableResult<void> retire_all(store::TableTx& tx, std::int64_t pull, Change& change) {
  auto rows = store::threads_of_pull(tx, pull);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& t : *rows) {
    // Retiring such a thread a second time would find it resolved and change "read-only" to
    // "read-only-resolved", losing the fact that it had been open.
    if (read_only(t.gh.sync_error)) continue;
    auto r = retire(tx, t, change);
    if (!r) return r;
  }
  return {};
}

namespace {

// A state, turn or author word that the code does not know is reported as this store error, which
// ends the merge.
store::TableWrite unknown_value() { return store::TableWrite::other(store::StoreError::not_json()); }

gh::Kind gh_kind(Kind k) {
  switch (k) {
    case Kind::person: return gh::Kind::person;
    case Kind::team: return gh::Kind::team;
    case Kind::bot: return gh::Kind::bot;
  }
  return gh::Kind::person;
}

}  // namespace

// The output keeps the order and length of the input, because the plan made from it points back
// into the RemoteComment vector by index.
std::vector<gh::Remote> remotes(const std::vector<RemoteComment>& comments) {
  std::vector<gh::Remote> out;
  out.reserve(comments.size());
  for (const auto& c : comments) {
    gh::Remote r;
    if (c.edited) r.edited = seconds(*c.edited);
    r.id = c.id;
    r.login = c.author.login;
    r.body = c.body;
    r.created = seconds(c.created);
    r.kind = gh_kind(c.author.kind);
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

// The path given here is the one inside the folder, not the thread's own repository path.
gh::PlaceInput place_input(const RemoteThread& t, const std::string& path) {
  gh::PlaceInput in;
  in.line = t.line;
  in.original_line = t.original_line;
  in.start_line = t.start_line;
  in.original_start_line = t.original_start_line;
  in.path = path;
  in.diff_hunk = t.hunk;
  in.left = t.left;
  in.file = t.file;
  return in;
}

// GitHub's placement moved to the one place of the checked-out file where all of its snippet
// lines stand; line 1 when there is none or more than one.
void place_on(gh::Place& p, const review::Lines& lines) {
  std::vector<std::string_view> snippet;
  if (p.snippet) {
    std::string_view rest = *p.snippet;
    // Splits at each newline and keeps empty lines: "a\nb" gives two lines, "a\n" gives "a" and an
    // empty one.
    for (;;) {
      const auto nl = rest.find('\n');
      snippet.push_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  std::optional<std::uint32_t> found;
  std::size_t matches = 0;
  if (!snippet.empty()) {
    for (const std::uint32_t c : lines.lines_with(p.anchor)) {
      bool all = true;
      for (std::size_t i = 0; i < snippet.size() && all; ++i) {
        const auto n = static_cast<std::uint32_t>(c + i);
        // A line past the end of the file has no text, so a snippet running over the end does not
        // match.
        const auto text = lines.text(n);
        all = text && review::line::line_form(n, *text) == review::line::form(snippet[i]);
      }
      if (all) {
        found = c;
        // A second match already makes the place ambiguous, so the search stops.
        if (++matches > 1) break;
      }
    }
  }
  if (matches == 1) {
    p.line = *found;
    // The span counts the lines after the first and cannot reach past the snippet: with three
    // snippet lines, a span of 5 becomes 2 and a span of 1 stays. One match implies a snippet that
    // is not empty, so the subtraction cannot wrap.
    p.span = std::min(static_cast<std::uint32_t>(snippet.size() - 1), p.span);
  } else {
    p.line = 1;
    p.span = 0;
  }
}

// Whether the checked-out file can move a thread: a file comment or one GitHub gives no place
// keeps GitHub's placement.
bool movable(const gh::Place& p, bool placeable) { return !p.file && placeable; }

// Where a review thread sits: GitHub's placement, moved on the checked-out file when a reader
// gives its lines.
gh::Place placed(const RemoteThread& t, const std::string& path, const Reader& reader) {
  gh::Place p = gh::place(place_input(t, path));
  if (!reader || !movable(p, t.placeable)) return p;
  if (const review::Lines* lines = reader(path)) place_on(p, *lines);
  return p;
}

}  // namespace

// The stored comments whose presence this read confirms.
void cover(Change& change, const std::vector<store::CommentRow>& comments, bool complete,
           const std::vector<RemoteComment>& remote) {
  if (complete) {
    for (const auto& c : comments) change.covered.insert(c.id);
    return;
  }
  // Without a known oldest time an incomplete read confirms nothing.
  const auto oldest = oldest_of(remote);
  if (!oldest) return;
  for (const auto& c : comments) {
    // The comparison is strict: a comment tried exactly kPublishWindow after the oldest is not
    // covered, nor is one that was never tried.
    if (c.gh.tried_at && *c.gh.tried_at > *oldest + gh::kPublishWindow) change.covered.insert(c.id);
  }
}

// The columns the merge keeps up to date; the others are set at insert.
bool differs(const store::ThreadRow& a, const store::ThreadRow& b) {
  // write_changed relies on this list. A column the merge starts to update must be added here too,
  // or a row differing only in it is not written.
  return a.path != b.path || a.line != b.line || a.span != b.span || a.anchor != b.anchor || a.snippet != b.snippet ||
         a.outdated != b.outdated || a.state != b.state || a.turn != b.turn || a.gen != b.gen ||
         a.gh.remote_total != b.gh.remote_total || a.gh.original_line != b.gh.original_line ||
         a.gh.side != b.gh.side || a.gh.diff_hunk != b.gh.diff_hunk || a.gh.sync_error != b.gh.sync_error;
}

store::TableResult<void> write_changed(store::TableTx& tx, const store::ThreadRow& next, const store::ThreadRow& row,
                                       Change& change) {
  // An unchanged thread is neither written nor marked touched by this step; comment changes have
  // already marked it in apply.
  if (!differs(next, row)) return {};
  auto w = store::update_thread(tx, next);
  if (!w) return std::unexpected(w.error());
  change.touch(row.id);
  return {};
}

// Merges one stored thread with GitHub's view of it: the plan, carried out, gives the new row.
store::TableResult<store::ThreadRow> merge_one(store::TableTx& tx, const store::ThreadRow& row,
                                               const std::vector<store::CommentRow>& comments,
                                               const gh::RemoteThread& remote,
                                               const std::vector<RemoteComment>& comments_remote,
                                               const gh::Ctx& ctx, Change& change) {
  // Comes before any comment is written, so a row with an unknown word fails without leaving this
  // thread half merged.
  auto have = have_of(row, comments);
  if (!have) return std::unexpected(have.error());
  const Plan plan = gh::merge(*have, remote, ctx);
  return apply(tx, row, comments, plan, comments_remote, ctx.viewer, change);
}

namespace {

store::TableResult<void> insert_with_comments(store::TableTx& tx, const store::NewThread& n,
                                              const std::vector<RemoteComment>& comments,
                                              const std::optional<std::string>& viewer, Change& change) {
  // The thread goes in first because its comments need the new id.
  auto t = store::insert_thread(tx, n);
  if (!t) return std::unexpected(t.error());
  std::vector<store::NewComment> rows;
  rows.reserve(comments.size());
  for (const auto& c : comments) rows.push_back(public_comment(t->id, c, viewer));
  auto k = store::insert_comments(tx, t->id, rows);
  if (!k) return std::unexpected(k.error());
  change.touch(t->id);
  return {};
}

}  // namespace

// Translates the stored words into the plan's types. One unknown word, on the thread or on one of
// its comments, fails the whole thread.
store::TableResult<gh::HaveThread> have_of(const store::ThreadRow& thread,
                                           const std::vector<store::CommentRow>& comments) {
  gh::HaveThread h;
  const auto st = review::state_of_word(thread.state);
  const auto tu = review::turn_of_word(thread.turn);
  if (!st || !tu) return std::unexpected(unknown_value());
  h.state = *st;
  h.turn = *tu;
  h.outdated = thread.outdated;
  for (const auto& c : comments) {
    const auto author = review::turn_of_word(c.author);
    if (!author) return std::unexpected(unknown_value());
    gh::Have have;
    have.edited = c.edited_at;
    have.tried_at = c.gh.tried_at;
    have.body = c.body;
    have.remote_id = c.gh.remote_id;
    have.remote_author = c.gh.remote_author;
    // The plan names stored comments by this id, and apply looks them up by it again.
    have.comment_id = c.id;
    have.github = c.gh.visibility == "github";
    have.pending = c.pending;
    have.author = *author;
    h.comments.push_back(std::move(have));
  }
  return h;
}

std::string folder_path(std::string_view repo, std::string_view path) {
  while (!repo.empty() && repo.back() == '/') repo.remove_suffix(1);
  // A repository at the folder's root adds nothing: "" and "/" both leave the path alone, while
  // "sub/" and "a.cpp" give "sub/a.cpp".
  if (repo.empty()) return std::string(path);
  std::string out(repo);
  out += '/';
  out += path;
  return out;
}

namespace {

// The columns a GitHub review thread takes from each read of it: where it sits and what GitHub
// says of it. A new thread and a merged one get the same.
template <class Row>
void set_read_columns(Row& row, const store::PullRow& pull, const RemoteThread& rt, const std::string& path,
                      const gh::Place& place) {
  // State, turn, outdated and generation are not set here: a new thread takes them at insert, a
  // merged one from its plan.
  row.project = pull.project;
  row.folder = pull.folder;
  row.path = path;
  row.line = place.line;
  row.span = place.span;
  row.anchor = place.anchor;
  row.snippet = place.snippet;
  row.gh.kind = rt.file ? "file" : "line";
  row.gh.origin = "github";
  row.gh.pull = pull.id;
  row.gh.remote_id = rt.id;
  // Clamped, since the remote count is unsigned and the column is signed.
  row.gh.remote_total = static_cast<std::int64_t>(std::min<std::uint64_t>(rt.total, INT64_MAX));
  row.gh.original_line = place.original_line;
  row.gh.side = rt.left ? "left" : "right";
  row.gh.diff_hunk = place.diff_hunk;
}

using PlaceOf = std::function<gh::Place(std::size_t index, const RemoteThread& t, const std::string& path)>;

// The body of both merge_tx forms, which differ only in `place_of`. The stored threads are read
// once at the start; the review threads, the conversation and the final sweep all work from that
// list.
store::TableResult<Change> merge_with(store::TableTx& tx, const store::PullRow& pull, const Detail& detail,
                                      const std::optional<std::string>& viewer, std::string_view repo,
                                      const PlaceOf& place_of, std::int64_t now) {
  Change change;
  auto stored = store::threads_of_pull(tx, pull.id);
  if (!stored) return std::unexpected(stored.error());
  std::map<std::string, const store::ThreadRow*> by_remote;
  const store::ThreadRow* conversation = nullptr;
  for (const auto& t : *stored) {
    if (t.gh.kind == "pull") {
      // The first row of kind "pull" is the conversation. Threads with neither that kind nor a
      // remote id are left out of the merge.
      if (!conversation) conversation = &t;
    } else if (t.gh.remote_id) {
      by_remote.emplace(*t.gh.remote_id, &t);
    }
  }
  std::set<std::string> seen;

  for (std::size_t index = 0; index < detail.threads.size(); ++index) {
    const RemoteThread& rt = detail.threads[index];
    // Recorded for new and stored threads alike, so that the sweep at the end can tell which
    // stored ones are gone.
    seen.insert(rt.id);
    gh::RemoteThread remote;
    remote.comments = remotes(rt.comments);
    remote.total = rt.total;
    remote.resolved = rt.resolved;
    remote.outdated = rt.outdated;
    gh::Ctx ctx;
    ctx.viewer = viewer;
    // Judged for each thread: with 20 comments read of a total of 30, the plan is told that the
    // list is incomplete.
    ctx.complete = !detail.partial && rt.comments.size() >= rt.total;
    const std::string path = folder_path(repo, rt.path);
    const gh::Place place = place_of(index, rt, path);

    auto it = by_remote.find(rt.id);
    if (it == by_remote.end()) {
      store::NewThread n;
      set_read_columns(n, pull, rt, path, place);
      n.outdated = rt.outdated;
      n.state = rt.resolved ? "resolved" : "open";
      n.turn = turn_word(gh::first_turn(remote, ctx));
      n.author = turn_word(gh::first_author(remote, viewer));
      // A thread that came without comments has no creation time to take, so it gets the time of
      // the merge.
      n.created_at = rt.comments.empty() ? now : seconds(rt.comments.front().created);
      auto done = insert_with_comments(tx, n, rt.comments, viewer, change);
      if (!done) return std::unexpected(done.error());
      continue;
    }
    const store::ThreadRow& row = *it->second;
    auto comments = store::comments_of(tx, row.id);
    if (!comments) return std::unexpected(comments.error());
    // A partial detail confirms no stored comment, not even by the time rule in cover.
    if (!detail.partial) cover(change, *comments, ctx.complete, rt.comments);
    auto merged = merge_one(tx, row, *comments, remote, rt.comments, ctx, change);
    if (!merged) return std::unexpected(merged.error());
    store::ThreadRow next = *merged;
    // Done after the plan, because merge_one returns the stored row's old place and path. The
    // comparison in write_changed then sees both the plan's changes and the new place.
    set_read_columns(next, pull, rt, path, place);
    // GitHub has the thread again, so the mark set by retire goes.
    if (read_only(next.gh.sync_error)) next.gh.sync_error.reset();
    auto w = write_changed(tx, next, row, change);
    if (!w) return std::unexpected(w.error());
  }

  // The conversation: plain comments and reviews in time order.
  std::vector<RemoteComment> talk = detail.comments;
  talk.insert(talk.end(), detail.reviews.begin(), detail.reviews.end());
  // Comments were put in before reviews and the sort is stable, so a comment stands before a
  // review of the same time. The plan's indexes refer to this sorted list, which is why `talk` is
  // also what merge_one and the insert receive.
  std::stable_sort(talk.begin(), talk.end(),
                   [](const RemoteComment& a, const RemoteComment& b) { return a.created < b.created; });
  gh::RemoteThread remote;
  remote.comments = remotes(talk);
  remote.total = talk.size();
  gh::Ctx ctx;
  ctx.viewer = viewer;
  // Both lists must be complete, since the conversation joins them: a review missing from the read
  // could not otherwise be told from a deleted one.
  ctx.complete = detail.comments_complete && detail.reviews_complete && !detail.partial;
  ctx.conversation = true;
  if (conversation) {
    const store::ThreadRow& row = *conversation;
    auto comments = store::comments_of(tx, row.id);
    if (!comments) return std::unexpected(comments.error());
    if (!detail.partial) cover(change, *comments, detail.comments_complete, talk);
    auto merged = merge_one(tx, row, *comments, remote, talk, ctx, change);
    if (!merged) return std::unexpected(merged.error());
    store::ThreadRow next = *merged;
    if (read_only(next.gh.sync_error)) {
      // Only the read-only mark had resolved it: it is open again.
      if (*next.gh.sync_error == "read-only" && next.state == "resolved") {
        next.state = "open";
        // The generation rises as it does in apply when a plan opens a thread. A
        // "read-only-resolved" thread loses its mark too but stays resolved.
        ++next.gen;
      }
      next.gh.sync_error.reset();
    }
    auto w = write_changed(tx, next, row, change);
    if (!w) return std::unexpected(w.error());
  } else if (!talk.empty()) {
    // Reached only with something to store: a pull request without comments or reviews gets no
    // conversation row. The path stays empty because the conversation belongs to no file.
    store::NewThread n;
    n.project = pull.project;
    n.folder = pull.folder;
    n.path = "";
    n.line = 1;
    n.span = 0;
    n.state = "open";
    n.turn = turn_word(gh::first_turn(remote, ctx));
    n.author = turn_word(gh::first_author(remote, viewer));
    n.created_at = seconds(talk.front().created);
    n.gh.kind = "pull";
    n.gh.origin = "github";
    n.gh.pull = pull.id;
    auto done = insert_with_comments(tx, n, talk, viewer, change);
    if (!done) return std::unexpected(done.error());
  }

  // Threads GitHub no longer has: only a complete read may say so.
  if (detail.threads_complete && !detail.partial && !stored->empty()) {
    // Walks the rows read at the start, so threads inserted by this merge are not looked at. The
    // conversation and threads without a remote id are not GitHub review threads that can be
    // missing, and read-only ones have been retired already.
    for (const auto& t : *stored) {
      if (t.gh.kind == "pull" || !t.gh.remote_id || seen.contains(*t.gh.remote_id) || read_only(t.gh.sync_error)) {
        continue;
      }
      auto r = retire(tx, t, change);
      if (!r) return std::unexpected(r.error());
    }
  }
  return change;
}

}  // namespace

store::TableResult<Change> merge_tx(store::TableTx& tx, const store::PullRow& pull, const Detail& detail,
                                    const std::optional<std::string>& viewer, std::string_view repo,
                                    const Reader& reader, std::int64_t now) {
  // Here the checked-out files are read while the transaction is open, through the caller's
  // reader.
  return merge_with(tx, pull, detail, viewer, repo,
                    [&](std::size_t, const RemoteThread& t, const std::string& path) { return placed(t, path, reader); },
                    now);
}

store::TableResult<Change> merge_tx(store::TableTx& tx, const store::PullRow& pull, const Detail& detail,
                                    const std::optional<std::string>& viewer, std::string_view repo,
                                    const Places& places, std::int64_t now) {
  // Here no file is read: the places are taken by index, in the order of the detail's threads.
  return merge_with(tx, pull, detail, viewer, repo,
                    [&](std::size_t index, const RemoteThread& t, const std::string& path) {
                      // Places made for another read of the pull request are not this thread's.
                      if (index < places.size() && places.size() == detail.threads.size()) return places[index];
                      // When the counts differ, each thread falls back to GitHub's own placement,
                      // not moved on the checked-out file.
                      return gh::place(place_input(t, path));
                    },
                    now);
}

// One item per thread in the detail's order, including those that cannot be moved; merge_tx
// matches places to threads by index and by count.
std::vector<PlaceItem> place_items(const Detail& detail, std::string_view repo) {
  std::vector<PlaceItem> items;
  items.reserve(detail.threads.size());
  for (const auto& t : detail.threads) items.push_back({place_input(t, folder_path(repo, t.path)), t.placeable});
  return items;
}

// Gives each item GitHub's placement first, then groups the movable ones by path and moves them
// file by file. The result has the order and length of `items`, whatever the order of the files.
Places place_all(const std::vector<PlaceItem>& items, const ReadLines& read) {
  Places out;
  out.reserve(items.size());
  // The keys are views into the paths held by `items`, which must stay unchanged while the map is
  // in use.
  std::map<std::string_view, std::vector<std::size_t>> by_path;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out.push_back(gh::place(items[i].input));
    if (read && movable(out.back(), items[i].placeable)) by_path[items[i].input.path].push_back(i);
  }
  // One file in memory at a time: a large pull request touches many large files.
  for (const auto& [path, indexes] : by_path) {
    const auto lines = read(std::string(path));
    // Without lines the threads of this file keep the placement they already have.
    if (!lines) continue;
    for (const std::size_t i : indexes) place_on(out[i], *lines);
  }
  return out;
}

std::optional<std::int64_t> oldest_of(const std::vector<RemoteComment>& remote) {
  if (remote.empty()) return std::nullopt;
  std::optional<std::int64_t> least;
  for (const auto& c : remote) {
    // Zero stands for a missing creation time. The real oldest is then unknown, so the answer is
    // none even when the other comments have times.
    if (c.created == 0) return std::nullopt;
    const std::int64_t s = seconds(c.created);
    // Compared in whole seconds: comments created at 5000 ms and 3999 ms give 3.
    if (!least || s < *least) least = s;
  }
  return least;
}

}  // namespace brelk::pulls::detail
