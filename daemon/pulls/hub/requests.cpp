// The window's pull request requests and the wire form of a row.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/pulls/hub/merge.hpp"
#include "daemon/pulls/hub/plug.hpp"
#include "daemon/pulls/hub/results.hpp"
#include "daemon/pulls/hub/thread_reads.hpp"
#include "daemon/agents/hub/services.hpp"
#include "daemon/agents/hub/state.hpp"
#include "daemon/review/hub/actions.hpp"
#include "daemon/review/hub/hub_threads.hpp"
#include "platform/log.hpp"
#include "protocol/control_pull.hpp"
#include "protocol/pull_detail.hpp"
#include "store/tables_agents.hpp"
#include "store/tables_pulls.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::pulls_hub {

namespace fold = pulls::fold;
using control::ErrorCode;
using control::Reply;

// Turns the id text of a request into a row id. An optional sign followed by decimal digits is
// accepted, so "+42" gives 42 and "-7" gives -7. Empty text, a bare sign, spaces or trailing
// letters give nullopt instead of a partly read number.
std::optional<std::int64_t> parse_pull_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // The character test is needed besides from_chars because a second sign would otherwise get
  // through: "+-5" leaves "-5" here, which fails on the minus. A bare "-" leaves nothing and fails
  // on the empty test.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Read with the sign so that the most negative value fits.
  const std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  // An overflow such as "9223372036854775808" arrives here as an error code and becomes nullopt,
  // so callers treat it like any other unusable id.
  if (ec != std::errc{} || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return v;
}

// Picks the checkout that a row is listed under. The repositories found below the row's folder are
// the candidates, and repo_of chooses among them with the known remote slugs and the live branch
// of each. Without a folder table or a body for the folder the candidate list stays empty.
ph::FolderRepo place_of(Hub& hub, const store::PullRow& row) {
  const auto* table = folders_hub::table(hub);
  std::vector<std::string> found;
  if (table) {
    auto it = table->folder_bodies().find(row.folder);
    if (it != table->folder_bodies().end()) found = found_in(hub, it->second.path);
  }
  auto repo = ph::repo_of(row, found, state(hub).pulls.known,
                          [&hub](const ph::FolderRepo& k) { return live_branch(hub, k); });
  if (repo) return *repo;
  // The folder is itself the checkout when no found repository holds the row.
  return ph::FolderRepo{std::nullopt, row.folder};
}

namespace {

// Narrows a stored count for the wire. Missing, negative and too large values become 0 and are not
// clamped: 4294967295 passes unchanged, while 4294967296 gives 0.
std::uint32_t u32_of(const std::optional<std::int64_t>& v) {
  if (!v || *v < 0 || *v > std::int64_t{0xffffffff}) return 0;
  return static_cast<std::uint32_t>(*v);
}

// Maps the failure class of a gh run to the problem a window shows. A new class needs a case here,
// since a value without one yields nullopt and the window then sees no problem.
std::optional<pulls::PullProblem> problem_of(pulls::failure::Class c) {
  using C = pulls::failure::Class;
  switch (c) {
    case C::gh_missing: return pulls::PullProblem::gh_missing;
    case C::gh_login: return pulls::PullProblem::gh_login;
    case C::rate_limit: return pulls::PullProblem::rate_limit;
    case C::offline: return pulls::PullProblem::offline;
    case C::not_found: return pulls::PullProblem::not_found;
    case C::error: return pulls::PullProblem::error;
  }
  return std::nullopt;
}

// A merge value without a case is sent as "other", so a new one reaches the window without its
// meaning until it is added here.
pulls::PullMerge merge_of(fold::Merge m) {
  switch (m) {
    case fold::Merge::conflicts: return pulls::PullMerge::conflicts;
    case fold::Merge::behind: return pulls::PullMerge::behind;
    case fold::Merge::blocked: return pulls::PullMerge::blocked;
    case fold::Merge::unstable: return pulls::PullMerge::unstable;
    case fold::Merge::clean: return pulls::PullMerge::clean;
  }
  return pulls::PullMerge::other;
}

// The wire calls changes_requested "changes"; the other states keep their names. A value without a
// case counts as requested, that is, as a reviewer who has not answered.
pulls::ReviewerState reviewer_of(fold::ReviewerState s) {
  switch (s) {
    case fold::ReviewerState::changes_requested: return pulls::ReviewerState::changes;
    case fold::ReviewerState::approved: return pulls::ReviewerState::approved;
    case fold::ReviewerState::commented: return pulls::ReviewerState::commented;
    case fold::ReviewerState::requested: return pulls::ReviewerState::requested;
  }
  return pulls::ReviewerState::requested;
}

}  // namespace

// Builds the wire form from three layers: the stored row, the overlay put over it first, and the
// memo that the pump keeps between reads. Everything below must use `row` and not `stored`, or the
// window would get the older status. `stewards` is the caller's cache and is filled here.
pulls::Pull pull_wire(Hub& hub, const store::PullRow& stored, Stewards& stewards) {
  const store::PullRow row = overlay(hub, stored);
  const auto& p = state(hub).pulls;
  const ph::RowMemo* memo = nullptr;
  // A row that has no memo yet leaves the pointer null, so each use below tests it.
  if (auto it = p.rows.find(row.id); it != p.rows.end()) memo = &it->second;
  const bool unknown = row.state == "unknown";
  pulls::Pull w;
  w.id = std::to_string(row.id);
  w.key = row.key;
  w.url = row.url;
  // A row without a number is sent with 0, and a key that yields no slug leaves the repository
  // name unset.
  w.number = row.number().value_or(0);
  if (auto slug = ph::slug_of_key(row.key)) w.repo = slug->text();
  // Any source text other than "you" and "call" is sent as observed.
  w.source = row.source == "you"    ? pulls::PullSource::you
             : row.source == "call" ? pulls::PullSource::call
                                    : pulls::PullSource::observed;
  // The cache keeps a failed lookup too, as an empty entry. Ten rows of one steward whose agent
  // row is gone therefore cost one store read, not ten, and each is sent without a steward.
  if (row.steward) {
    auto it = stewards.find(*row.steward);
    if (it == stewards.end()) {
      std::optional<pulls::Steward> s;
      auto agent = store_read<std::optional<store::AgentRow>>(
          hub, [&](store::TableTx& tx) { return store::agent(tx, *row.steward); });
      if (agent && *agent) s = pulls::Steward{std::to_string((*agent)->id), (*agent)->name, (*agent)->harness};
      it = stewards.emplace(*row.steward, s).first;
    }
    w.steward = it->second;
  }
  using S = pulls::PullState;
  // A state text that is not listed becomes unknown on the wire, but the `unknown` flag above is
  // true only for the exact text "unknown"; the two tests can differ for such a row.
  w.state = row.state == "open"     ? S::open
            : row.state == "draft"  ? S::draft
            : row.state == "merged" ? S::merged
            : row.state == "closed" ? S::closed
                                    : S::unknown;
  // Title and branches are left out while the state is unknown, and so is the seen time further
  // down.
  if (!unknown) {
    w.title = row.title;
    w.head = row.head;
    w.base = row.base;
  }
  // Clamped before the cast, because -1 as an unsigned 64-bit value would be 18446744073709551615.
  w.added_at = static_cast<std::uint64_t>(std::max<std::int64_t>(row.added_at, 0));
  if (row.head) {
    const auto live = live_branch(hub, place_of(hub, row));
    // True only when the checkout's current branch is known and differs from the head. A branch
    // that cannot be told, or a checkout with no current branch, does not count as another branch.
    w.other_branch = live && live->current && *live->current != *row.head;
  }
  // The three tests exclude each other; any other review text leaves the field at its default.
  if (row.review == "approved") w.review = pulls::PullReview::approved;
  if (row.review == "changes") w.review = pulls::PullReview::changes;
  if (row.review == "required") w.review = pulls::PullReview::required;
  // The total decides whether checks are sent at all. With a total of 5 and no stored failing or
  // pending count, the window gets 5, 0, 0.
  if (row.checks_total) {
    w.checks = pulls::PullChecks{u32_of(row.checks_total), u32_of(row.checks_failing), u32_of(row.checks_pending)};
  }
  if (row.comments) w.comments = u32_of(row.comments);
  if (!unknown) {
    std::optional<std::int64_t> seen;
    if (row.seen_at && *row.seen_at >= 0) seen = row.seen_at;
    // The later of the stored and the remembered time wins: 100 stored and 130 remembered give
    // 130. With nothing stored, value_or makes the remembered time compare with itself. A negative
    // stored time was already dropped.
    if (memo && memo->seen) seen = std::max(seen.value_or(*memo->seen), *memo->seen);
    if (seen) w.seen_at = static_cast<std::uint64_t>(*seen);
  }
  // The row's own failure goes before the global state of gh, so a pull request that was not found
  // still says so while gh is offline.
  if (memo && memo->cls) {
    w.problem = problem_of(*memo->cls);
  } else if (p.global) {
    w.problem = problem_of(*p.global);
  }
  // Merged and closed rows get no threads, merge state or reviewers, even if the memo still holds
  // some from when they were open.
  if (memo && (row.state == "open" || row.state == "draft" || unknown)) {
    if (memo->threads) {
      w.threads = pulls::PullThreads{memo->threads->open, memo->threads->capped,
                                     static_cast<std::uint64_t>(std::max<std::int64_t>(memo->threads->seen_at, 0))};
    }
    w.threads_failed = memo->threads_failed;
    if (memo->merge) w.merge = merge_of(*memo->merge);
    // An empty reviewer list is sent as no list.
    if (memo->reviewers && !memo->reviewers->empty()) {
      std::vector<pulls::Reviewer> list;
      for (const auto& r : *memo->reviewers) list.push_back({r.login, reviewer_of(r.state)});
      w.reviewers = std::move(list);
    }
  }
  return w;
}

// Lists a project's attached rows grouped by checkout. The entries are laid out first, each folder
// followed by the repositories found in it, and the sorted rows are then dealt into them, so both
// the folder order and the row order hold in the answer.
std::expected<pulls::ProjectPulls, Failure> pull_list(Hub& hub, ProjectId project) {
  const auto* table = folders_hub::table(hub);
  if (!table || table->has_project(project)) {
    return std::unexpected(Failure::of(ErrorCode::not_found, fmt::format("the daemon has no project {}", project.value)));
  }
  // A failed store read counts as no rows; the folders are still listed.
  auto rows = store_read<std::vector<store::PullRow>>(hub, [&](store::TableTx& tx) { return store::pulls_of(tx, project.value); })
                  .value_or(std::vector<store::PullRow>{});
  pulls::ProjectPulls out;
  for (const auto& f : table->folders_of_project(project)) {
    out.folders.push_back({f.id, std::nullopt, {}});
    auto body = table->folder_bodies().find(f.id);
    // A folder without a body has no path to search, so it keeps just its own entry.
    if (body == table->folder_bodies().end()) continue;
    for (const auto& found : found_in(hub, body->second.path)) out.folders.push_back({f.id, found, {}});
  }
  std::erase_if(rows, [](const store::PullRow& r) { return r.detached_at.has_value(); });
  // Newest first, and the higher id first among equal times: rows (time 50, id 3), (50, 7) and
  // (60, 1) come out as ids 1, 7, 3.
  std::stable_sort(rows.begin(), rows.end(), [](const store::PullRow& a, const store::PullRow& b) {
    return a.added_at != b.added_at ? a.added_at > b.added_at : a.id > b.id;
  });
  // One cache for the whole list, so rows with the same steward share a lookup.
  Stewards stewards;
  for (const auto& r : rows) {
    const auto place = place_of(hub, r);
    for (auto& entry : out.folders) {
      // Both parts must match: a place without a found repository belongs to the folder's own
      // entry. A row whose place has no entry is left out of the answer.
      if (entry.folder == place.folder && entry.repo == place.found) {
        entry.pulls.push_back(pull_wire(hub, r, stewards));
        break;
      }
    }
  }
  // Found repositories without pull requests are dropped, while a folder's own entry stays even
  // when empty.
  std::erase_if(out.folders, [](const pulls::FolderPulls& e) { return e.repo && e.pulls.empty(); });
  return out;
}

namespace {

Reply failure_reply(std::uint64_t id, const Failure& f) { return threads::reply_err(id, f); }

// The one answer for an id that does not parse, a row that does not exist and a change that the
// store found nothing to do for.
const Failure kNoPull = Failure::of(ErrorCode::not_found, "no such pull request");

// Flattens the outcomes into one: bad text, a failed read (outer optional empty) and an absent row
// (inner optional empty) all give nullopt. The row may belong to any project and may be detached.
std::optional<store::PullRow> row_of_text(Hub& hub, std::string_view text) {
  const auto id = parse_pull_id(text);
  if (!id) return std::nullopt;
  auto row = store_read<std::optional<store::PullRow>>(hub, [&](store::TableTx& tx) { return store::pull(tx, *id); });
  if (!row || !*row) return std::nullopt;
  return **row;
}

// The row of a detail request: the id must name a row of the project.
std::expected<store::PullRow, Failure> detail_row(Hub& hub, ProjectId project, std::string_view text) {
  const auto* table = folders_hub::table(hub);
  if (!table || table->has_project(project)) {
    return std::unexpected(Failure::of(ErrorCode::error, fmt::format("the daemon has no project {}", project.value)));
  }
  auto row = row_of_text(hub, text);
  // A row of another project gets the same answer as a missing one. Detached rows pass, so each
  // caller tests detached_at itself.
  if (!row || row->project != project.value) {
    return std::unexpected(Failure::of(ErrorCode::not_found, "the project has no such pull request"));
  }
  return *row;
}

}  // namespace

// The common end of a change to a row: everything the project reads becomes due now and its
// windows are told. Call it after the store write has succeeded, since it reads the row again and
// announces what is stored.
void pulls_changed(Hub& hub, std::int64_t project, std::int64_t id) {
  auto& p = state(hub).pulls;
  const ph::Time now = clock_now(hub);
  p.pump = true;
  // This loop only reaches targets that `projects` already lists for the project. The row's
  // repository and the pull request itself are made due by name below, because a row that was just
  // attached need not be listed yet.
  for (const auto& [target, projects] : p.projects) {
    if (std::find(projects.begin(), projects.end(), project) != projects.end()) p.schedule.make_due(target, now);
  }
  auto row = store_read<std::optional<store::PullRow>>(hub, [&](store::TableTx& tx) { return store::pull(tx, id); });
  if (row && *row) {
    if (auto slug = ph::slug_of_key((*row)->key)) p.schedule.make_due(ph::Target{ph::RepoTarget{slug->owner, slug->name}}, now);
  }
  p.schedule.make_due(ph::Target{ph::PullTarget{id}}, now);
  announce(hub, {project});
}

namespace {

Reply detach(Hub& hub, std::uint64_t rid, const pulls::PullDetach& body) {
  auto row = row_of_text(hub, body.pull);
  if (!row) return failure_reply(rid, kNoPull);
  // Set inside the write, because finding nothing to detach is not a store error: the write
  // succeeds and the request is then answered with kNoPull.
  bool detached = false;
  auto done = store_write(hub, [&](store::TableTx& tx) -> std::expected<void, store::TableWrite> {
    auto d = store::detach_pull(tx, row->id, wall_now());
    if (!d) return std::unexpected(d.error());
    detached = *d;
    return {};
  });
  if (!done) return failure_reply(rid, done.error());
  if (!detached) return failure_reply(rid, kNoPull);
  // A pull request no longer followed takes its GitHub threads out of service, in a write of
  // their own: when that write fails, the detach still stands.
  std::int64_t since = 0;
  ::brelk::pulls::detail::Change change;
  // The cursor is read before the threads are retired, so `since` marks the point just before
  // these changes and the event can cover all of them.
  auto retired = store_write(hub, [&](store::TableTx& tx) -> std::expected<void, store::TableWrite> {
    auto cursor = tx.cursor(row->project);
    if (!cursor) return std::unexpected(cursor.error());
    since = *cursor;
    return ::brelk::pulls::detail::retire_all(tx, row->id, change);
  });
  if (!retired) {
    log::line(fmt::format("the detach of a pull request failed with the code {}", control::as_str(retired.error().code)));
  } else if (change.changed) {
    // With the threads' state at hand the event names the touched and deleted items; otherwise it
    // carries just the project and the cursor.
    if (auto* st = threads_of(hub)) {
      threads::send_threads_changed(hub, *st, ProjectId{row->project}, since, change.touched,
                                    threads::Deleted{change.deleted_threads, change.deleted_comments});
    } else {
      agents::send_threads_changed(hub, ProjectId{row->project}, since);
    }
  }
  // Runs even if retiring the threads failed, because the row is detached by then.
  pulls_changed(hub, row->project, row->id);
  return Reply::ok(rid, nullptr);
}

// Undoes a detach, unless another project holds the same pull request. That test comes before the
// write, so a refused request changes nothing. The answer carries the row as the store gives it
// back.
Reply attach(Hub& hub, std::uint64_t rid, const pulls::PullAttach& body) {
  auto row = row_of_text(hub, body.pull);
  if (!row) return failure_reply(rid, kNoPull);
  auto held = store_read<std::optional<std::int64_t>>(
      hub, [&](store::TableTx& tx) { return store::held_elsewhere(tx, row->project, row->folder, row->key); });
  if (held && *held) {
    return failure_reply(rid, Failure::of(ErrorCode::held, "another project holds this pull request"));
  }
  std::optional<store::PullRow> back;
  auto done = store_write(hub, [&](store::TableTx& tx) -> std::expected<void, store::TableWrite> {
    auto u = store::undo_detach(tx, row->id);
    if (!u) return std::unexpected(u.error());
    back = *u;
    return {};
  });
  if (!done) return failure_reply(rid, done.error());
  if (!back) return failure_reply(rid, kNoPull);
  pulls_changed(hub, back->project, back->id);
  auto& p = state(hub).pulls;
  // The entry goes before the want so that an earlier hold on the key does not delay it. The
  // urgent spacing still applies: if the last read started 5 s ago, the next one waits about 10 s
  // more.
  p.details.not_before.erase(back->key);
  p.detail_want(back->key, true, clock_now(hub));
  Stewards stewards;
  return Reply::ok_record(rid, pull_wire(hub, *back, stewards));
}

// Asks for new reads and answers at once; the results reach the window later through
// announcements. A detached row is answered with success but nothing is read for it.
Reply refresh(Hub& hub, std::uint64_t rid, const control::req::PullRefresh& body) {
  auto row = detail_row(hub, body.project, body.pull);
  if (!row) return failure_reply(rid, row.error());
  if (!row->detached_at) {
    auto& p = state(hub).pulls;
    // Forgets the last failure, so a detail request made before the new read ends does not show
    // the old problem again.
    p.details.problems.erase(row->key);
    p.details.not_before.erase(row->key);
    p.detail_want(row->key, true, clock_now(hub));
    pulls_changed(hub, row->project, row->id);
  }
  return Reply::ok(rid, nullptr);
}

// Answers from the store without waiting for gh. Unless the request asks for cached data or the
// row is detached, it also wants a fresh read. Unlike refresh it keeps the recorded problem, so
// the window sees the stored detail together with the reason why it may be old.
Reply detail(Hub& hub, std::uint64_t rid, const control::req::PullDetail& body) {
  auto row = detail_row(hub, body.project, body.pull);
  if (!row) return failure_reply(rid, row.error());
  auto& p = state(hub).pulls;
  if (!row->detached_at && !body.cached) {
    p.details.not_before.erase(row->key);
    p.detail_want(row->key, true, clock_now(hub));
  }
  std::optional<pulls::StoredDetail> stored;
  std::optional<std::uint64_t> conversation;
  if (auto* store = hub.store()) {
    store::TableTx tx(*store);
    auto d = store::detail(tx, row->key);
    // The conversation is read only if the detail read worked. The other arm is an empty result of
    // the same type, which the test below never reports because it looks at `d` first.
    auto c = d ? store::conversation_of(tx, row->id) : decltype(store::conversation_of(tx, row->id)){};
    if (!d || !c) {
      // A failed read is reported to the hub but does not fail the request: the answer goes out
      // without a stored detail or conversation.
      threads::after_tables(hub, !d ? d.error() : c.error());
    } else {
      if (*d) {
        stored = pulls::StoredDetail{(*d)->body, static_cast<std::uint64_t>(std::max<std::int64_t>((*d)->fetched_at, 0)),
                                     (*d)->viewer};
      }
      if (*c) conversation = static_cast<std::uint64_t>((*c)->id);
    }
  }
  std::optional<pulls::DetailProblem> problem;
  const auto& sched = p.schedule;
  // The key's own problem goes before the shared pause, and a pause counts only until its resume
  // time.
  if (auto known = p.details.problems.find(row->key); known != p.details.problems.end()) {
    problem = static_cast<pulls::DetailProblem>(known->second);
  } else if (const auto pause = sched.pause(); pause && clock_now(hub) < sched.resume_at()) {
    // The cast goes by number, so the pause's values and those of DetailProblem must stay aligned;
    // renumbering one of them alone would show the wrong problem.
    problem = static_cast<pulls::DetailProblem>(static_cast<std::uint8_t>(*pause));
  }
  return Reply::ok_record(rid, pulls::PullDetail::assemble(std::to_string(row->id), stored ? &*stored : nullptr,
                                                           conversation, problem));
}

// A comment on the pull request's conversation, made as "comment.create" makes one; the
// conversation thread is made on the first comment. It sends nothing to GitHub by itself.
Reply comment(Hub& hub, std::uint64_t rid, const control::req::PullComment& body) {
  auto row = detail_row(hub, body.project, body.pull);
  if (!row) return failure_reply(rid, row.error());
  // Every test that needs no transaction comes first, so a refused comment leaves the store
  // untouched.
  if (row->detached_at) return failure_reply(rid, Failure::of(ErrorCode::read_only, "the pull request is detached"));
  if (auto c = review::rules::check_body(body.body); c != review::rules::TextCheck::ok) {
    return failure_reply(rid, threads::text_failure(c, "body"));
  }
  if (auto t = threads::check_token(body.token); !t) return failure_reply(rid, t.error());
  if (hub.store_broken()) return failure_reply(rid, Failure::of(ErrorCode::cannot_save, hub.cannot_save().text()));
  auto* store = hub.store();
  if (!store) return failure_reply(rid, Failure::of(ErrorCode::error, std::string(threads::kStoreClosed)));
  const std::int64_t wall = wall_now();
  std::optional<std::int64_t> since;
  // Holds a placeholder error because the real result is made inside the block below and read
  // after it; each path that gets past the block has replaced it.
  threads::Step<threads::Change> change = std::unexpected(threads::StepError{Failure::of(ErrorCode::error, "")});
  bool wrote = false;
  {
    // The transaction ends before the threads' event reads the store.
    store::TableTx tx(*store);
    // Read before any insert, so that the event sent after the commit covers a newly made thread
    // as well as the comment.
    auto cursor = tx.cursor(row->project);
    if (!cursor) return failure_reply(rid, threads::failed(hub, threads::StepError{cursor.error()}));
    since = *cursor;
    auto conversation = store::conversation_of(tx, row->id);
    if (!conversation) return failure_reply(rid, threads::failed(hub, threads::StepError{conversation.error()}));
    std::int64_t thread = 0;
    bool made = false;
    if (*conversation) {
      thread = (*conversation)->id;
    } else {
      store::NewThread n;
      n.project = row->project;
      n.folder = row->folder;
      n.path = "";
      n.line = 1;
      n.span = 0;
      n.state = "open";
      n.turn = "reviewer";
      n.author = "you";
      n.created_at = wall;
      n.gh.kind = "pull";
      n.gh.origin = "github";
      n.gh.pull = row->id;
      auto inserted = store::insert_thread(tx, n);
      if (!inserted) return failure_reply(rid, threads::failed(hub, threads::StepError{inserted.error()}));
      thread = inserted->id;
      made = true;
    }
    // Uses the same transaction as the insert above. If the comment is refused, the function
    // returns before the commit, so no empty conversation thread is saved.
    change = threads::comment_create_tx(tx, ProjectId{row->project}, thread, body.body, body.token,
                                        body.visibility == "github", wall);
    if (!change) return failure_reply(rid, threads::failed(hub, change.error()));
    // A new thread alone is reason enough to commit. When neither part wrote anything, there is no
    // commit and no event, but the reply is still sent.
    wrote = made || change->wrote;
    if (wrote) {
      hub.note_write();
      if (auto c = tx.commit(); !c) return failure_reply(rid, threads::failed(hub, c.error()));
    }
  }
  if (wrote) {
    threads::after_tables(hub, std::nullopt);
    // The hook may be unset. `since` has a value here, because `wrote` can only become true after
    // the cursor was read.
    if (auto& publish = agents::state(hub).threads_changed) publish(hub, ProjectId{row->project}, *since);
  }
  if (!change->reply) return failure_reply(rid, Failure::of(ErrorCode::error, "the comment was not made"));
  return Reply::ok_record(rid, *change->reply);
}

}  // namespace

// Registers one handler for each pull request command. Each first takes the typed body, and a
// request that does not carry it is answered with an error before any state is touched. The
// handlers ignore their second argument.
void plug_requests(Plugs& plugs) {
  plugs.answer(control::Name::PullDetach, [](Hub& hub, std::uint64_t, control::Request& r) {
    const auto* b = r.req.get<pulls::PullDetach>();
    if (!b) return Reply::err(r.id, "the request has no body");
    return detach(hub, r.id, *b);
  });
  plugs.answer(control::Name::PullAttach, [](Hub& hub, std::uint64_t, control::Request& r) {
    const auto* b = r.req.get<pulls::PullAttach>();
    if (!b) return Reply::err(r.id, "the request has no body");
    return attach(hub, r.id, *b);
  });
  plugs.answer(control::Name::PullList, [](Hub& hub, std::uint64_t, control::Request& r) {
    const auto* b = r.req.get<control::req::PullList>();
    if (!b) return Reply::err(r.id, "the request has no body");
    auto list = pull_list(hub, b->project);
    // Listing returns data or a failure instead of a reply, so the conversion that the other
    // handlers leave to their functions happens here.
    if (!list) return failure_reply(r.id, list.error());
    return Reply::ok_record(r.id, *list);
  });
  plugs.answer(control::Name::PullDetail, [](Hub& hub, std::uint64_t, control::Request& r) {
    const auto* b = r.req.get<control::req::PullDetail>();
    if (!b) return Reply::err(r.id, "the request has no body");
    return detail(hub, r.id, *b);
  });
  plugs.answer(control::Name::PullRefresh, [](Hub& hub, std::uint64_t, control::Request& r) {
    const auto* b = r.req.get<control::req::PullRefresh>();
    if (!b) return Reply::err(r.id, "the request has no body");
    return refresh(hub, r.id, *b);
  });
  plugs.answer(control::Name::PullComment, [](Hub& hub, std::uint64_t, control::Request& r) {
    const auto* b = r.req.get<control::req::PullComment>();
    if (!b) return Reply::err(r.id, "the request has no body");
    return comment(hub, r.id, *b);
  });
}

}  // namespace brelk::daemon::pulls_hub
