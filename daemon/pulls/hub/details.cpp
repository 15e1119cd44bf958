// The end of a detail read: the back-offs of its failures, the stored detail of a success, the
// rows' list entries and thread counts it refreshes, and "pull.detail.changed".
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "daemon/agents/hub/services.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/pulls/hub/merge.hpp"
#include "daemon/pulls/hub/avatars_hub.hpp"
#include "daemon/pulls/hub/plug.hpp"
#include "daemon/review/hub/anchor_read.hpp"
#include "daemon/pulls/hub/results.hpp"
#include "daemon/pulls/hub/thread_reads.hpp"
#include "platform/log.hpp"
#include "protocol/control_events.hpp"
#include "store/tables_pulls.hpp"

namespace brelk::daemon::pulls_hub {

namespace {

using pulls::failure::Class;
namespace schedule = pulls::schedule;

// The store's bound on a stored detail body.
constexpr std::size_t kStoredBodyLimit = 1048576;

enum Problem : std::uint8_t { too_large = 6 };

std::vector<store::PullRow> live_rows(Hub& hub, const std::string& key) {
  return store_read<std::vector<store::PullRow>>(hub, [&](store::TableTx& tx) { return store::live_pulls_of_key(tx, key); })
      .value_or(std::vector<store::PullRow>{});
}

void set_global(Hub& hub, std::optional<Class> c) {
  auto& p = state(hub).pulls;
  if (p.global == c) return;
  p.global = c;
  changed_all(hub);
}

// A read too large for its cap or for the store: the small query next, then a long wait.
void too_large_done(Hub& hub, const ph::DetailRead& read, ph::Time now) {
  auto& d = state(hub).pulls.details;
  if (!read.small) {
    d.small.insert(read.key);
    d.urgent.insert(read.key);
    d.due[read.key] = now;
    return;
  }
  d.problems[read.key] = too_large;
  d.not_before[read.key] = schedule::add(now, 900000);
  detail_announce(hub, read.key);
}

void failed_done(Hub& hub, const ph::DetailRead& read, Class c, ph::Time now) {
  auto& p = state(hub).pulls;
  auto& d = p.details;
  log::line(fmt::format("a detail read failed with the class {}", pulls::failure::text(c)));
  switch (c) {
    case Class::gh_missing:
    case Class::gh_login:
    case Class::rate_limit:
    case Class::offline:
      p.schedule.pause_for(c, now);
      set_global(hub, c);
      if (c == Class::gh_missing) p.gh.reset();
      break;
    case Class::not_found: d.not_before[read.key] = schedule::add(now, 900000); break;
    case Class::error: {
      const std::uint32_t k = d.errors[read.key];
      d.errors[read.key] = k == std::numeric_limits<std::uint32_t>::max() ? k : k + 1;
      d.not_before[read.key] = schedule::add(now, k == 0 ? 300000 : 900000);
      break;
    }
  }
  d.problems[read.key] = static_cast<std::uint8_t>(c);
  detail_announce(hub, read.key);
}

// The detail's GitHub threads into one row's thread tables, placed on the lines of the checkout
// that holds the row (each file read once), and the windows told. The stored comments the read
// confirmed join `covered`.
void merge_row(Hub& hub, std::set<std::int64_t>& covered, const store::PullRow& row, const pulls::detail::Detail& detail,
               const std::optional<std::string>& viewer) {
  auto* store = hub.store();
  if (!store) return;
  std::optional<std::string> root;
  if (const auto* table = folders_hub::table(hub)) {
    if (auto it = table->folder_bodies().find(row.folder); it != table->folder_bodies().end()) root = it->second.path;
  }
  const std::string repo = place_of(hub, row).found.value_or("");
  std::map<std::string, std::optional<review::Lines>> read;
  pulls::detail::Reader reader;
  if (root) {
    reader = [&](const std::string& path) -> const review::Lines* {
      auto [it, fresh] = read.try_emplace(path);
      if (fresh) {
        auto lines = threads::anchor::read_lines(*root, path);
        if (lines) it->second.emplace(std::move(lines->lines));
      }
      return it->second ? &*it->second : nullptr;
    };
  }
  std::int64_t since = 0;
  bool changed = false;
  auto done = store_write(hub, [&](store::TableTx& tx) -> std::expected<void, store::TableWrite> {
    // The windows get the merged threads from the cursor before these writes.
    auto cursor = tx.cursor(row.project);
    if (!cursor) return std::unexpected(cursor.error());
    since = *cursor;
    auto change = pulls::detail::merge_tx(tx, row, detail, viewer, repo, reader, wall_now());
    if (!change) return std::unexpected(change.error());
    changed = change->changed;
    covered.insert(change->covered.begin(), change->covered.end());
    return {};
  });
  if (!done) {
    log::line(fmt::format("the GitHub threads of pull request {} were not merged: {}", row.id, done.error().message));
    return;
  }
  if (changed) agents::send_threads_changed(hub, ProjectId{row.project}, since);
}

void success_done(Hub& hub, const ph::DetailRead& read, const pulls::detail::Detail& detail, ph::Time now) {
  auto& p = state(hub).pulls;
  auto& d = p.details;
  const std::string body = pulls::detail::to_json(detail.body);
  if (body.size() > kStoredBodyLimit) {
    // The store would refuse it: the stored detail stays as it was.
    too_large_done(hub, read, now);
    return;
  }
  d.problems.erase(read.key);
  d.errors.erase(read.key);
  d.not_before.erase(read.key);
  d.small.erase(read.key);
  set_global(hub, std::nullopt);
  auto stored = store_read<std::optional<store::DetailRow>>(hub, [&](store::TableTx& tx) { return store::detail(tx, read.key); });
  const bool has_row = stored && *stored;
  std::optional<std::string> viewer = detail.viewer;
  if (!viewer && has_row) viewer = (*stored)->viewer;
  const std::int64_t wall = wall_now();
  if (!(has_row && detail.partial) && hub.store()) {
    store::DetailRow row;
    row.key = read.key;
    row.node = detail.id;
    row.viewer = viewer;
    row.body = body;
    if (detail.updated) row.updated_at = static_cast<std::int64_t>(std::min<std::uint64_t>(*detail.updated, INT64_MAX));
    row.comments = detail.summary.comments;
    row.unresolved = detail.open;
    row.fetched_at = wall;
    (void)store_write(hub, [&](store::TableTx& tx) { return store::detail_put(tx, row); });
  }
  learn_avatars(hub, detail.body.avatars);
  const auto rows = live_rows(hub, read.key);
  if (!rows.empty()) {
    std::set<std::int64_t> announced;
    apply(hub, ph::Target{ph::PullTarget{rows.front().id}}, detail.summary, now, announced);
    for (const auto& r : rows) {
      auto& memo = p.rows[r.id];
      const ph::ThreadsMemo threads{wall, detail.open, detail.body.more.threads};
      if (!memo.threads || memo.threads->open != threads.open || memo.threads->capped != threads.capped ||
          memo.threads_failed) {
        announced.insert(r.project);
      }
      memo.threads = threads;
      memo.threads_failed = false;
    }
    announce(hub, announced);
  }
  std::set<std::int64_t> covered;
  for (const auto& r : live_rows(hub, read.key)) merge_row(hub, covered, r, detail, viewer);
  after_detail(hub, read.key, detail, covered, !rows.empty(), now);
  detail_announce(hub, read.key);
}

}  // namespace

void detail_announce(Hub& hub, const std::string& key) {
  for (const auto& r : live_rows(hub, key)) {
    hub.broadcast_quiet(control::Event{control::ev::PullDetailChanged{ProjectId{r.project}, std::to_string(r.id)}});
  }
}

void detail_done(Hub& hub, const ph::DetailRead& read, const pulls::worker::Outcome& outcome, ph::Time now) {
  namespace out = pulls::worker::outcome;
  auto& p = state(hub).pulls;
  if (const auto* f = std::get_if<out::Failed>(&outcome)) {
    failed_done(hub, read, f->cls, now);
  } else if (std::holds_alternative<out::TooLarge>(outcome)) {
    too_large_done(hub, read, now);
  } else if (const auto* ok = std::get_if<out::Detail>(&outcome)) {
    success_done(hub, read, ok->detail, now);
  } else {
    failed_done(hub, read, Class::error, now);
  }
  // A reason to read it again came while it ran: read again unless this read already saw it.
  auto& d = p.details;
  if (d.again.erase(read.key)) {
    if (auto seen = d.seen.find(read.key); seen != d.seen.end()) {
      const auto [updated, comments] = seen->second;
      auto row = store_read<std::optional<store::DetailRow>>(hub, [&](store::TableTx& tx) { return store::detail(tx, read.key); });
      const bool same = row && *row && (!updated || (*row)->updated_at == updated) &&
                        (*row)->comments == static_cast<std::int64_t>(comments);
      if (!same) p.detail_want(read.key, d.urgent.contains(read.key), now);
    }
  }
  p.pump = true;
}

}  // namespace brelk::daemon::pulls_hub
