/*
 * Takes one pull request found by a read and folds it into the stored rows, the in-memory memos
 * under state(hub).pulls, and a set of projects to announce. apply updates the live rows that
 * share the found key, then passes a branch target to observe, which may insert rows for checkouts
 * that have none. Database changes go through store_write, one transaction per step, so an early
 * step stays committed when a later one fails. Neither apply nor observe broadcasts: they only
 * collect project ids, and the caller must hand that set to announce.
 */
#include "daemon/pulls/hub/results.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/pulls/hub/plug.hpp"
#include "daemon/pulls/url.hpp"
#include "daemon/review/hub/hub_threads.hpp"
#include "platform/log.hpp"
#include "protocol/control_events.hpp"
#include "store/tables_agents.hpp"
#include "store/tables_pulls.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::pulls_hub {

namespace fold = pulls::fold;
using control::ErrorCode;

// Seconds since the epoch, clamped so that a clock set before 1970 gives 0 and not a negative
// time.
std::int64_t wall_now() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(s, 0);
}

std::expected<void, Failure> store_write(Hub& hub,
                                         const std::function<std::expected<void, store::TableWrite>(store::TableTx&)>& work) {
  if (hub.store_broken()) return std::unexpected(Failure::of(ErrorCode::cannot_save, hub.cannot_save().text()));
  auto* store = hub.store();
  if (!store) return std::unexpected(Failure::of(ErrorCode::error, std::string(threads::kStoreClosed)));
  store::TableTx tx(*store);
  auto done = work(tx);
  // Commits only when the work succeeded and wrote something; work that changed nothing still
  // counts as success. A failed commit replaces the result, so it takes the same error path as
  // failed work.
  if (done && tx.wrote()) {
    hub.note_write();
    auto committed = tx.commit();
    if (!committed) done = std::unexpected(committed.error());
  }
  if (!done) return std::unexpected(threads::failed(hub, done.error()));
  threads::after_tables(hub, std::nullopt);
  return {};
}

// The strings are the store's own short forms, not the enum names: changes_requested becomes
// "changes" and review_required becomes "required". Without a review, s.review keeps its default.
store::PullStatus status_of(const fold::Found& f) {
  store::PullStatus s;
  switch (f.state) {
    case fold::State::draft: s.state = "draft"; break;
    case fold::State::open: s.state = "open"; break;
    case fold::State::merged: s.state = "merged"; break;
    case fold::State::closed: s.state = "closed"; break;
  }
  s.title = f.title;
  s.head = f.head;
  s.base = f.base;
  if (f.review) {
    switch (*f.review) {
      case fold::Review::approved: s.review = "approved"; break;
      case fold::Review::changes_requested: s.review = "changes"; break;
      case fold::Review::review_required: s.review = "required"; break;
    }
  }
  s.checks_total = f.checks_total;
  s.checks_failing = f.failing;
  s.checks_pending = f.pending;
  s.comments = f.comments;
  return s;
}

// Works on a copy and writes nothing back. A row with no memo, or whose memo has no overlay yet,
// is returned as stored.
store::PullRow overlay(Hub& hub, store::PullRow row) {
  const auto& rows = state(hub).pulls.rows;
  auto it = rows.find(row.id);
  if (it == rows.end() || !it->second.overlay) return row;
  const auto& s = it->second.overlay->first;
  row.state = s.state;
  row.title = s.title;
  row.head = s.head;
  row.base = s.base;
  row.review = s.review;
  row.checks_total = s.checks_total;
  row.checks_failing = s.checks_failing;
  row.checks_pending = s.checks_pending;
  row.comments = s.comments;
  return row;
}

void announce(Hub& hub, const std::set<std::int64_t>& projects) {
  for (const auto project : projects) {
    hub.broadcast_quiet(control::Event{control::ev::PullChanged{ProjectId{project}}});
  }
}

void announce_folder(Hub& hub, const FolderId& folder) {
  const auto* table = folders_hub::table(hub);
  if (!table) return;
  auto it = table->folder_bodies().find(folder);
  if (it != table->folder_bodies().end()) announce(hub, {it->second.project.value});
}

void changed_all(Hub& hub) { announce(hub, ph::projects_with_rows(facts_of(hub))); }

namespace {

// A row with its new merge state and reviewers; whether either changed. The merge time rides
// along for the brief (it changes only with the state, which announces the row itself).
bool set_merge_and_reviewers(ph::RowMemo& memo, const fold::Found& found) {
  // The found time is in milliseconds and the memo keeps whole seconds: 1700000000999 becomes
  // 1700000000. A change here alone does not make the function return true.
  memo.merged_at = found.merged ? std::optional<std::int64_t>(*found.merged / 1000) : std::nullopt;
  bool changed = false;
  if (!found.merge) {
    changed = memo.merge.has_value();
    memo.merge.reset();
  } else {
    changed = memo.merge != found.merge;
    memo.merge = found.merge;
  }
  // Unset reviewers mean no read has filled them yet, so the first read counts as a change even
  // when it finds an empty list.
  if (!memo.reviewers || *memo.reviewers != found.reviewers) {
    memo.reviewers = found.reviewers;
    changed = true;
  }
  return changed;
}

// A checkout whose remotes are not in p.known counts as not owning the repository, so rehome
// passes over it.
bool owns_remote(const ph::Pulls& p, const ph::FolderRepo& checkout, const pulls::Slug& slug) {
  auto it = p.known.find(checkout);
  if (it == p.known.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const git::RemoteSlug& r) {
    return r.slug.owner == slug.owner && r.slug.name == slug.name;
  });
}

// A "call" row placed before its head was known moves to the checkout of its project that is
// on the found head branch (the smallest folder id when several are).
bool rehome(Hub& hub, const store::PullRow& row, const pulls::Slug& slug, const fold::Found& found,
            const ph::Facts& facts) {
  // Only an undetached "call" row with no stored head and no explicitly given folder may move.
  // Once a row has a head, later reads leave it where it is.
  if (row.head || row.source != "call" || row.folder_given || row.detached_at || found.head.empty()) return false;
  const auto& p = state(hub).pulls;
  std::optional<FolderId> kept;
  for (const auto& c : facts.checkouts) {
    if (c.project != row.project || c.making || !owns_remote(p, c.key(), slug)) continue;
    auto live = live_branch(hub, c.key());
    // The live branch wins over the listed one, which is used only when no live current branch is
    // known.
    auto branch = live && live->current ? live->current : listed_branch(hub, c.path);
    if (!branch || *branch != found.head) continue;
    // A row that already sits in a matching checkout stays there, even if another match with a
    // smaller id was seen first.
    if (c.folder == row.folder) return false;
    if (!kept || c.folder.bytes < kept->bytes) kept = c.folder;
  }
  if (!kept) return false;
  bool moved = false;
  auto done = store_write(hub, [&](store::TableTx& tx) -> std::expected<void, store::TableWrite> {
    auto m = store::rehome_pull(tx, row.id, *kept);
    if (!m) return std::unexpected(m.error());
    // When the store reports no move, the threads are left alone and the function returns false.
    moved = *m;
    if (!moved) return {};
    auto rows = store::threads_of_pull(tx, row.id);
    if (!rows) return std::unexpected(rows.error());
    // The row's threads follow it to the new folder in the same transaction. An error on one of
    // them fails the whole work, so the row's move is not committed either.
    for (auto t : *rows) {
      t.folder = *kept;
      if (auto u = store::update_thread(tx, t); !u) return std::unexpected(u.error());
    }
    return {};
  });
  return done && moved;
}

// Narrows the checkouts in steps: those matching the target's path, then those whose project has
// no row for the key and which pulls::link::admit accepts, then the placements chosen by
// project_of. Each placement is written separately.
void observe(Hub& hub, const ph::BranchTarget& target, const std::string& key, const store::PullStatus& status,
             const fold::Found& found, std::int64_t wall, ph::Time now, std::set<std::int64_t>& announce_set) {
  auto& p = state(hub).pulls;
  const ph::Facts facts = facts_of(hub);
  std::vector<pulls::link::FolderFact<std::size_t, std::int64_t>> ff;
  for (std::size_t i = 0; i < facts.checkouts.size(); ++i) {
    const auto& c = facts.checkouts[i];
    // The index i is the candidate's key and is later used to look up facts.checkouts again, so
    // facts must not change within this function.
    ff.push_back({c.path, i, c.project, !c.making});
  }
  auto found_in_path = pulls::link::candidates(ff, target.path);
  std::vector<pulls::link::Candidate<std::size_t, std::int64_t>> admitted;
  for (const auto& cand : found_in_path) {
    auto has = store_read<std::optional<store::PullRow>>(
        hub, [&](store::TableTx& tx) { return store::pull_of_key(tx, cand.project, key); });
    if (has && *has) continue;
    const auto& c = facts.checkouts[cand.key];
    pulls::link::Facts lf;
    lf.branch = target.branch;
    if (auto live = live_branch(hub, c.key()); live && live->current) lf.excluded = live->default_branch;
    if (auto it = p.known.find(c.key()); it != p.known.end()) {
      for (const auto& r : it->second) lf.head_owners.push_back(r.slug.owner);
    }
    // The link time goes from seconds to milliseconds with saturation: 1700000000 becomes
    // 1700000000000, a negative time becomes 0, and a value too large to multiply becomes the
    // maximum instead of overflowing.
    lf.earliest = std::max<std::int64_t>(c.linked, 0) > std::numeric_limits<std::int64_t>::max() / 1000
                      ? std::numeric_limits<std::int64_t>::max()
                      : std::max<std::int64_t>(c.linked, 0) * 1000;
    if (pulls::link::admit(found, lf)) admitted.push_back(cand);
  }
  if (admitted.empty()) return;
  // The latest create command of an agent within the hour, in a project of these checkouts.
  std::optional<ph::OpenerMark> mark;
  for (const auto& m : p.marks) {
    // A mark expires exactly at kMarkAge. Of the remaining ones the latest wins, and on equal
    // times the one later in p.marks.
    if (now >= pulls::schedule::add(m.at, ph::kMarkAge)) continue;
    const bool here = std::any_of(found_in_path.begin(), found_in_path.end(),
                                  [&](const auto& c) { return c.project == m.project; });
    if (here && (!mark || m.at >= mark->at)) mark = m;
  }
  std::optional<pulls::link::Candidate<std::size_t, std::int64_t>> preferred;
  if (mark) preferred = pulls::link::Candidate<std::size_t, std::int64_t>{0, mark->project};
  const auto placements = pulls::link::project_of(admitted, preferred);
  for (const auto& place : placements) {
    const auto& c = facts.checkouts[place.key];
    store::NewPull np;
    np.project = c.project;
    np.folder = c.folder;
    np.key = key;
    np.url = fmt::format("https://{}/{}/{}/pull/{}", kGithubHost, target.owner, target.name, found.number);
    np.source = "observed";
    np.added_at = wall;
    if (place.preferred && mark) np.steward = mark->agent;
    std::optional<store::PullAttach> attached;
    // The insert and its first status share one transaction, so a new row is never committed
    // without its status.
    auto done = store_write(hub, [&](store::TableTx& tx) -> std::expected<void, store::TableWrite> {
      auto a = store::attach_checked(tx, np, kRowLimit);
      if (!a) return std::unexpected(a.error());
      attached = *a;
      if (a->kind == store::PullAttach::Kind::Inserted && a->row) {
        if (auto s = store::set_pull_status(tx, a->row->id, status, wall); !s) return std::unexpected(s.error());
      }
      return {};
    });
    // A failed write ends the loop. Placements already handled keep their rows and stay in
    // announce_set.
    if (!done) return;
    if (attached->kind == store::PullAttach::Kind::Full) {
      log::line("a project holds the limit of pull request rows: the observation adds none");
      continue;
    }
    // Only a row inserted just now gets a memo and an announcement; other outcomes leave the
    // in-memory state untouched.
    if (attached->kind != store::PullAttach::Kind::Inserted || !attached->row) continue;
    auto& memo = p.rows[attached->row->id];
    memo.seen = wall;
    memo.overlay = std::pair{status, wall};
    set_merge_and_reviewers(memo, found);
    // The project's marks are used up here, so that they cannot credit the same agent with a pull
    // request observed later.
    if (place.preferred) std::erase_if(p.marks, [&](const ph::OpenerMark& m) { return m.project == c.project; });
    announce_set.insert(c.project);
  }
}

}  // namespace

void apply(Hub& hub, const ph::Target& target, const fold::Found& found, ph::Time now,
           std::set<std::int64_t>& announce_set) {
  auto& p = state(hub).pulls;
  const std::int64_t wall = wall_now();
  std::optional<pulls::Slug> slug;
  if (const auto* b = std::get_if<ph::BranchTarget>(&target)) {
    slug = pulls::Slug{b->owner, b->name};
  } else if (const auto* t = std::get_if<ph::PullTarget>(&target)) {
    // A pull target carries only a row id, so the repository comes from the stored key. If the row
    // is gone or cannot be read, there is no slug and apply does nothing.
    auto row = store_read<std::optional<store::PullRow>>(hub, [&](store::TableTx& tx) { return store::pull(tx, t->id); });
    if (row && *row) slug = ph::slug_of_key((*row)->key);
  }
  if (!slug) return;
  const std::string key = slug->key(found.number);
  const store::PullStatus status = status_of(found);
  // A failed read is treated as no rows, and a branch target still goes on to observe.
  auto rows = store_read<std::vector<store::PullRow>>(hub, [&](store::TableTx& tx) { return store::live_pulls_of_key(tx, key); });
  const ph::Facts facts = rows && !rows->empty() ? facts_of(hub) : ph::Facts{};
  for (const auto& row : rows.value_or(std::vector<store::PullRow>{})) {
    auto& memo = p.rows[row.id];
    // The memo is set before the store write, so overlay shows the new status even when that write
    // fails.
    memo.seen = wall;
    memo.overlay = std::pair{status, wall};
    bool changed = rehome(hub, row, *slug, found, facts);
    std::optional<store::PullRow> written;
    auto done = store_write(hub, [&](store::TableTx& tx) -> std::expected<void, store::TableWrite> {
      auto s = store::set_pull_status(tx, row.id, status, wall);
      if (!s) return std::unexpected(s.error());
      written = *s;
      return {};
    });
    changed = changed || (done && written);
    // The detail is read again when the list shows it moved since the stored one.
    auto d = store_read<std::optional<store::DetailRow>>(hub, [&](store::TableTx& tx) { return store::detail(tx, key); });
    const std::optional<std::int64_t> updated =
        found.updated ? std::optional<std::int64_t>(*found.updated / 1000) : std::nullopt;
    p.details.seen[key] = {updated, found.comments};
    // With no stored detail, one is requested only while the pull request is draft or open. With
    // one, a differing comment count or update time requests it again; if the read gave no update
    // time, the count alone decides. Stored 4 comments at 1700000000 against 4 found at
    // 1700000000500 ms compare equal, so nothing is requested.
    if (!d || !*d) {
      if (found.state == fold::State::draft || found.state == fold::State::open) p.detail_want(key, false, now);
    } else if (!((*d)->comments == static_cast<std::int64_t>(found.comments) && (!updated || (*d)->updated_at == updated))) {
      p.detail_want(key, false, now);
    }
    // The call stands first because || would skip it when changed is already true, and the memo
    // would keep its old merge state and reviewers.
    changed = set_merge_and_reviewers(memo, found) || changed;
    if (changed) announce_set.insert(row.project);
  }
  // Runs after the loop and for branch targets only; projects that already hold a row for the key
  // are skipped there.
  if (const auto* b = std::get_if<ph::BranchTarget>(&target)) observe(hub, *b, key, status, found, wall, now, announce_set);
}

}  // namespace brelk::daemon::pulls_hub
