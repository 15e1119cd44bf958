// The end of a detail read: the back-offs of its failures, the stored detail of a success, the
// rows' list entries and thread counts it refreshes, and "pull.detail.changed".
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "daemon/agents/hub/services.hpp"
#include "daemon/agents/hub/state.hpp"
#include "daemon/filesvc/file_hub.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/pulls/hub/merge.hpp"
#include "daemon/pulls/hub/avatars_hub.hpp"
#include "daemon/pulls/hub/merge_reads.hpp"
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

// The root of a row's folder, none when the folder table does not know it.
std::optional<std::string> folder_root(Hub& hub, const FolderId& folder) {
  const auto* table = folders_hub::table(hub);
  if (!table) return std::nullopt;
  auto it = table->folder_bodies().find(folder);
  if (it == table->folder_bodies().end()) return std::nullopt;
  return it->second.path;
}

// A checkout on another branch than the pull request's head need not hold GitHub's lines where
// GitHub has them: its threads are placed by the text of the checked-out files.
bool places_by_text(Hub& hub, const store::PullRow& row) {
  if (!row.head) return false;
  const auto live = live_branch(hub, place_of(hub, row));
  return live && live->current && *live->current != *row.head;
}

using RunMerge = std::function<store::TableResult<pulls::detail::Change>(store::TableTx&, std::string_view repo)>;

// The detail's GitHub threads into one row's thread tables in one write, and the windows told
// from the cursor before it. The comments the read confirmed come back (none when it failed).
std::set<std::int64_t> merge_row(Hub& hub, const store::PullRow& row, const RunMerge& run) {
  const std::string repo = place_of(hub, row).found.value_or("");
  std::int64_t since = 0;
  pulls::detail::Change change;
  auto done = store_write(hub, [&](store::TableTx& tx) -> std::expected<void, store::TableWrite> {
    auto cursor = tx.cursor(row.project);
    if (!cursor) return std::unexpected(cursor.error());
    since = *cursor;
    auto merged = run(tx, repo);
    if (!merged) return std::unexpected(merged.error());
    change = std::move(*merged);
    return {};
  });
  if (!done) {
    log::line(fmt::format("the merge of a detail failed with the code {}", control::as_str(done.error().code)));
    return {};
  }
  if (change.changed) {
    // The threads and comments the merge deleted are no longer in the feed: the windows learn of
    // them from the event's "gone" lists alone.
    if (auto* st = threads_of(hub)) {
      threads::send_threads_changed(hub, *st, ProjectId{row.project}, since, change.touched,
                                    threads::Deleted{change.deleted_threads, change.deleted_comments});
    } else {
      agents::send_threads_changed(hub, ProjectId{row.project}, since);
    }
  }
  return std::move(change.covered);
}

// The merge with the files read here on the hub, each once: without a file worker to read them.
std::set<std::int64_t> merge_reading_here(Hub& hub, const store::PullRow& row, const pulls::detail::Detail& detail,
                                          const std::optional<std::string>& viewer) {
  const auto root = folder_root(hub, row.folder);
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
  return merge_row(hub, row, [&](store::TableTx& tx, std::string_view repo) {
    return pulls::detail::merge_tx(tx, row, detail, viewer, repo, reader, wall_now());
  });
}

// The comments a read confirmed leave the key's unsure comments; the count of the key's threads
// that still hold one (none without the review threads), none on a store failure.
std::optional<std::size_t> unsure_after(Hub& hub, const std::string& key, const std::set<std::int64_t>& covered) {
  const auto& follow = agents::state(hub).detail_unsure;
  if (!follow) return 0;
  return follow(hub, key, covered);
}

// Hands the placing of the row's threads to its folder's file worker; false when it cannot go.
bool send_places(Hub& hub, const store::PullRow& row, const std::shared_ptr<const pulls::detail::Detail>& detail,
                 const std::optional<std::string>& viewer) {
  auto reads = state(hub).merge_reads;
  if (!reads || !reads->files || reads->waiting.size() >= kWaitingLimit) return false;
  const auto root = folder_root(hub, row.folder);
  if (!root) return false;
  auto items = pulls::detail::place_items(*detail, place_of(hub, row).found.value_or(""));
  filesvc::worker::Custom work;
  work.kind = filesvc::Kind::PullPlace;
  work.run = [items = std::move(items)](const std::filesystem::path& at) {
    return std::any(pulls::detail::place_all(items, [&](const std::string& path) -> std::optional<review::Lines> {
      auto lines = threads::anchor::read_lines(at, path);
      if (!lines) return std::nullopt;
      return std::move(lines->lines);
    }));
  };
  const auto from = hub.now() + (kPlaceDeadline - filesvc::Deadlines::kDeadline);
  auto sent = filesvc_hub::send_job_from(hub, *reads->files, 0, 0, row.folder, *root, std::move(work), from);
  if (!sent) return false;
  // An older read's places that are still out are let go when they come.
  if (auto old = reads->newest.find(row.id); old != reads->newest.end()) reads->waiting.erase(old->second);
  reads->newest[row.id] = *sent;
  reads->waiting[*sent] = MergeRead{row.id, row.key, row.folder, detail, viewer};
  return true;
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
  if (!viewer) {
    log::line("a detail read gave no login of the viewer: no merge");
  } else {
    // Each row merges now with GitHub's placement, or once its folder's file worker placed the
    // threads on the checked-out files; the hub thread never reads them itself when a worker can.
    std::shared_ptr<const pulls::detail::Detail> shared;
    auto reads = state(hub).merge_reads;
    // The rows as the list update left them (it may have moved one to another checkout).
    for (const auto& r : live_rows(hub, read.key)) {
      if (reads) {
        if (auto old = reads->newest.find(r.id); old != reads->newest.end()) {
          reads->waiting.erase(old->second);
          reads->newest.erase(old);
        }
      }
      std::set<std::int64_t> got;
      if (!places_by_text(hub, r)) {
        got = merge_row(hub, r, [&](store::TableTx& tx, std::string_view repo) {
          return pulls::detail::merge_tx(tx, r, detail, viewer, repo, pulls::detail::Reader{}, wall_now());
        });
      } else {
        if (!shared) shared = std::make_shared<const pulls::detail::Detail>(detail);
        if (send_places(hub, r, shared, viewer)) continue;
        got = merge_reading_here(hub, r, detail, viewer);
      }
      covered.insert(got.begin(), got.end());
    }
  }
  // What the read settles of the unsure comments, and the reads they still want.
  after_detail(hub, read.key, detail, covered, !rows.empty(), now);
  detail_announce(hub, read.key);
}

}  // namespace

void merge_read_done(Hub& hub, std::uint64_t job, std::any result) {
  auto reads = state(hub).merge_reads;
  if (!reads) return;
  auto it = reads->waiting.find(job);
  if (it == reads->waiting.end()) return;  // a newer read of the row took its place
  MergeRead m = std::move(it->second);
  reads->waiting.erase(it);
  if (auto n = reads->newest.find(m.row); n != reads->newest.end() && n->second == job) reads->newest.erase(n);
  // The row as it stands now: one detached or given another pull request meanwhile is left.
  auto row = store_read<std::optional<store::PullRow>>(hub, [&](store::TableTx& tx) { return store::pull(tx, m.row); });
  if (!row || !*row || (*row)->detached_at || (*row)->key != m.key) return;
  const auto* places = std::any_cast<pulls::detail::Places>(&result);
  // Places made on another folder's files are no places of this one: GitHub's stand.
  if ((*row)->folder != m.folder) places = nullptr;
  const store::PullRow& r = **row;
  auto covered = merge_row(hub, r, [&](store::TableTx& tx, std::string_view repo) {
    if (places) return pulls::detail::merge_tx(tx, r, *m.detail, m.viewer, repo, *places, wall_now());
    return pulls::detail::merge_tx(tx, r, *m.detail, m.viewer, repo, pulls::detail::Reader{}, wall_now());
  });
  (void)unsure_after(hub, m.key, covered);
}

void plug_merge_reads(Plugs& plugs, std::shared_ptr<filesvc_hub::FileHub> files) {
  if (!files) return;
  plugs.before_loop.push_back([files](Hub& hub) {
    auto reads = std::make_shared<MergeReads>();
    reads->files = files.get();
    state(hub).merge_reads = reads;
    // The places come back as Custom jobs of their own kind; the rest goes where it went.
    auto before = files->seams.custom_done;
    files->seams.custom_done = [before](Hub& h, std::uint64_t job, const filesvc::Open& open, std::any result,
                                        bool on_time) {
      if (open.kind != filesvc::Kind::PullPlace) {
        if (before) before(h, job, open, std::move(result), on_time);
        return;
      }
      // Late places still count: the row's newest read decides whether they are used.
      merge_read_done(h, job, std::move(result));
    };
  });
}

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
