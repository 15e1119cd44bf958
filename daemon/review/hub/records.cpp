/*
 * Stored rows become wire records here. The thread conversion turns its stored words into enums
 * first, then copies the columns and passes each row through the comment conversion, so one
 * unknown author word among the comments fails the whole thread. The merged reports are read
 * inside the caller's transaction and grouped by the thread they were merged into. There an
 * unknown author word drops just that report, while a failed store read ends the call.
 */
#include "daemon/review/hub/records.hpp"

#include <fmt/format.h>

namespace brelk::daemon::threads {

namespace {

// Clamps before the cast, because a plain cast would wrap: -1 would reach the wire as
// 18446744073709551615, here it is 0.
std::uint64_t nonneg(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }
// Keeps "no value" apart from zero: an empty merged_into stays empty, while -5 becomes 0.
std::optional<std::uint64_t> nonneg(const std::optional<std::int64_t>& v) {
  if (!v) return std::nullopt;
  return nonneg(*v);
}

std::optional<control::CommentIdentity> identity_of(const std::optional<store::CommentIdentity>& i) {
  if (!i) return std::nullopt;
  return control::CommentIdentity{i->name, i->icon, i->model, i->harness};
}

}  // namespace

Res<control::Comment> comment(const store::CommentRow& row) {
  auto author = author_of(row.author);
  if (!author) return std::unexpected(author.error());
  control::Comment c;
  c.id = nonneg(row.id);
  c.author = *author;
  c.body = row.body;
  c.pending = row.pending;
  c.created_at = nonneg(row.created_at);
  c.edited_at = nonneg(row.edited_at);
  c.token = row.token;
  c.rev = nonneg(row.rev);
  c.published_at = nonneg(row.published_at);
  c.agent_id = row.agent_id;
  c.identity = identity_of(row.identity);
  // Any other stored word leaves the record's default and is no error, unlike an unknown author
  // word.
  if (row.gh.visibility == "github") c.origin.visibility = control::Visibility::github;
  if (row.gh.remote_author) {
    // A missing or unknown remote_kind falls back to person, so the remote author's name still
    // reaches the window.
    control::ActorKind kind = control::ActorKind::person;
    if (row.gh.remote_kind == "team") kind = control::ActorKind::team;
    else if (row.gh.remote_kind == "bot") kind = control::ActorKind::bot;
    c.origin.github = control::GithubAuthor{*row.gh.remote_author, kind};
  }
  c.origin.verdict = row.gh.verdict;
  c.origin.url = row.gh.url;
  c.origin.sync_error = row.gh.sync_error;
  return c;
}

Res<control::Thread> thread(const store::ThreadRow& row, const std::vector<store::CommentRow>& comments,
                            const std::optional<std::string>& delivery) {
  auto state = state_of(row.state);
  if (!state) return std::unexpected(state.error());
  auto turn = turn_of(row.turn);
  if (!turn) return std::unexpected(turn.error());
  auto author = author_of(row.author);
  if (!author) return std::unexpected(author.error());
  control::Thread t;
  t.id = nonneg(row.id);
  t.project = ProjectId{row.project};
  t.folder = row.folder;
  t.path = row.path;
  t.line = row.line;
  t.span = row.span;
  t.snippet = row.snippet;
  t.outdated = row.outdated;
  t.unlinked = row.unlinked;
  t.state = *state;
  t.turn = *turn;
  t.author = *author;
  t.rev = nonneg(row.rev);
  for (const auto& c : comments) {
    auto wire = comment(c);
    if (!wire) return std::unexpected(wire.error());
    t.comments.push_back(std::move(*wire));
  }
  t.agent = row.agent;
  t.delivery = delivery;
  t.fixed_at = nonneg(row.fixed_at);
  t.title = row.title;
  t.merged_into = nonneg(row.merged_into);
  auto& o = t.origin;
  if (row.gh.origin == "github") o.origin = "github";
  if (row.gh.kind == "file") o.kind = control::ThreadKind::file;
  else if (row.gh.kind == "pull") o.kind = control::ThreadKind::pull;
  if (row.gh.pull) o.pull = fmt::format("{}", *row.gh.pull);
  o.original_line = row.gh.original_line;
  if (row.gh.side == "left") o.side = "left";
  o.diff_hunk = row.gh.diff_hunk;
  // The range is checked before narrowing to 32 bits: 4294967296 would otherwise turn into 0. A
  // total out of range is left unset.
  if (row.gh.remote_total && *row.gh.remote_total >= 0 && *row.gh.remote_total <= 4294967295LL)
    o.remote_total = static_cast<std::uint32_t>(*row.gh.remote_total);
  // One stored column feeds two wire fields: a read-only mark sets the flag, and its text is then
  // not sent as a sync error.
  if (is_read_only(row.gh.sync_error)) o.read_only = true;
  else o.sync_error = row.gh.sync_error;
  return t;
}

store::TableResult<MergedMap> merged_reports(store::TableTx& tx, std::int64_t project) {
  auto merged = store::merged_of_project(tx, project);
  if (!merged) return std::unexpected(merged.error());
  MergedMap out;
  for (const auto& m : *merged) {
    if (m.state == "held" || !m.merged_into) continue;
    auto comments = store::comments_of(tx, m.id);
    if (!comments) return std::unexpected(comments.error());
    // Points into `comments`, so it is valid for this pass of the loop only; the report takes
    // copies.
    const store::CommentRow* first = nullptr;
    for (const auto& c : *comments)
      if (!c.pending) {
        first = &c;
        break;
      }
    // A merged thread with nothing but pending comments has no report to show.
    if (!first) continue;
    auto author = author_of(first->author);
    if (!author) continue;
    control::MergedReport r;
    r.id = nonneg(m.id);
    r.folder = m.folder;
    r.path = m.path;
    r.line = m.line;
    r.span = m.span;
    r.outdated = m.outdated;
    r.unlinked = m.unlinked;
    r.identity = identity_of(first->identity);
    r.author = *author;
    r.body = first->body;
    r.created_at = nonneg(first->created_at);
    // The key is the raw stored id, not clamped. Chains are not followed: with 6 merged into 4 and
    // 4 into 2, the report of 6 stands under 4.
    out[*m.merged_into].push_back(std::move(r));
  }
  return out;
}

}  // namespace brelk::daemon::threads
