#include "daemon/review/hub/checks.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "daemon/agents/hub/state.hpp"
#include "daemon/filesvc/file_hub.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/review/secrets.hpp"
#include "platform/log.hpp"
#include "protocol/text.hpp"

namespace brelk::daemon::threads {

using control::ErrorCode;

namespace {

bool live(const store::ThreadRow& t) {
  return !t.unlinked && (t.state == "pending" || t.state == "held" || t.state == "open" || t.reanchor);
}

review::ThreadAnchor anchor_of(const store::ThreadRow& t) {
  review::ThreadAnchor a;
  a.id = t.id;
  a.gen = t.gen;
  std::copy(t.anchor.begin(), t.anchor.end(), a.anchor.begin());
  a.context = review::Context::from_bytes(std::string_view(reinterpret_cast<const char*>(t.context.data()), t.context.size()))
                  .value_or(review::Context{});
  a.line = t.line;
  a.span = t.span;
  a.reanchor = t.reanchor;
  return a;
}

std::optional<std::pair<std::string, ProjectId>> root_of(Hub& hub, const FolderId& folder) {
  auto* table = folders_hub::table(hub);
  if (!table) return std::nullopt;
  auto it = table->folder_bodies().find(folder);
  if (it == table->folder_bodies().end()) return std::nullopt;
  return std::make_pair(it->second.path, it->second.project);
}

std::vector<Id> key_ids(const AnchorKey& key) { return {Id::of_folder(key.first)}; }

}  // namespace

std::optional<anchor::CheckWork> check_work(Hub& hub, State& st, const AnchorKey& key) {
  const Checks* entry = st.anchors.find(key);
  const std::set<std::int64_t> ids = entry ? entry->ids : std::set<std::int64_t>{};
  auto fail = [&](const Failure& f) -> std::optional<anchor::CheckWork> {
    log_failure("check", key_ids(key), f.code);
    st.anchors.drop_wish(key);
    return std::nullopt;
  };
  auto* store = hub.store();
  if (!store) return fail(Failure::of(ErrorCode::error, std::string(kStoreClosed)));
  std::vector<review::ThreadAnchor> anchors;
  std::int64_t epoch = 0;
  {
    store::TableTx tx(*store);
    auto rows = store::threads_of_file(tx, key.first, key.second);
    if (!rows) return fail(failed(hub, rows.error()));
    std::set<std::int64_t> seen;
    for (const auto& r : *rows)
      if (live(r)) {
        anchors.push_back(anchor_of(r));
        seen.insert(r.id);
      }
    auto extra = store::threads_by_ids(tx, std::vector<std::int64_t>(ids.begin(), ids.end()));
    if (!extra) return fail(failed(hub, extra.error()));
    for (const auto& r : *extra)
      if (r.folder == key.first && r.path == key.second && !r.unlinked && !seen.contains(r.id))
        anchors.push_back(anchor_of(r));
    auto e = tx.epoch();
    if (!e) return fail(failed(hub, e.error()));
    epoch = *e;
  }
  if (anchors.empty()) {
    st.anchors.remove(key);
    return std::nullopt;
  }
  auto job = st.anchors.send(key, epoch, hub.now());
  if (!job) return std::nullopt;
  auto root = root_of(hub, key.first);
  return anchor::CheckWork{std::move(anchors), *job, root && review::secrets::root_is_secret(root->first)};
}

namespace {

// The job that reads the file and re-anchors its threads, run on the folder's file worker.
std::function<std::any(const std::filesystem::path&)> check_run(std::string folder_root, std::string path,
                                                                 anchor::CheckWork work) {
  return [folder_root = std::move(folder_root), path = std::move(path), w = std::move(work)](const std::filesystem::path&) {
    return std::any(anchor::check(folder_root, path, w));
  };
}

std::optional<std::chrono::milliseconds> check_pause(Hub& hub) { return hub.hooks().anchor_check_delay; }

enum class Reads { Ready, NotYet, None };

// Whether the folder's files can be read now: a folder still being read waits, a missing or
// unreadable one takes no read.
Reads reads_of(Hub& hub, const std::string& root) {
  auto* table = folders_hub::table(hub);
  if (!table) return Reads::None;
  const auto state = table->state_of(root);
  if (std::holds_alternative<folder_state::Reading>(state.value)) return Reads::NotYet;
  if (std::holds_alternative<folder_state::Missing>(state.value) ||
      std::holds_alternative<folder_state::NotReadable>(state.value))
    return Reads::None;
  return Reads::Ready;
}

}  // namespace

void send_ready(Hub& hub, State& st) {
  if (!st.files) return;
  for (const auto& key : st.anchors.ready()) {
    auto root = root_of(hub, key.first);
    if (!root) {
      st.anchors.remove(key);
      continue;
    }
    if (st.busy.contains(key.first)) continue;  // wanted still; tried once the worker reports
    const Reads reads = reads_of(hub, root->first);
    if (reads == Reads::NotYet) continue;
    if (reads == Reads::None) {
      st.anchors.drop_wish(key);
      continue;
    }
    auto work = check_work(hub, st, key);
    if (!work) continue;
    const std::uint64_t number = work->number;
    filesvc::worker::Custom job;
    job.kind = filesvc::Kind::AnchorCheck;
    job.path = key.second;
    job.run = check_run(root->first, key.second, std::move(*work));
    // The file service gives a job its 4 s from `from`; a check may wait for its worker longer.
    const auto from = hub.now() + (st.check_deadline - filesvc::Deadlines::kDeadline);
    auto sent = filesvc_hub::send_job_from(hub, *st.files, 0, 0, key.first, root->first, std::move(job), from);
    if (!sent) {
      check_refused(hub, st, number, key.first, sent.error().full);
      continue;
    }
    st.check_jobs[*sent] = number;
  }
}

void check_refused(Hub&, State& st, std::uint64_t check, const FolderId& folder, bool full) {
  const auto record = st.anchors.find_sent(check);
  st.anchors.refused(check);
  if (full) {
    st.busy.insert(folder);
    return;
  }
  // A folder whose worker does not start is asked again by its next change or read.
  if (record) st.anchors.drop_wish(*record);
}

std::optional<filesvc::worker::Later> check_for_read(Hub& hub, State& st, const FolderId& folder,
                                                     const std::string& path) {
  const AnchorKey key{folder, path};
  const Checks* entry = st.anchors.find(key);
  if (!entry) return std::nullopt;
  if (entry->in_flight) {
    st.anchors.dropped(key);
    return std::nullopt;
  }
  auto root = root_of(hub, folder);
  if (!root) return std::nullopt;
  auto work = check_work(hub, st, key);
  if (!work) return std::nullopt;
  const std::uint64_t number = work->number;
  return filesvc::worker::Later{number, check_pause(hub), check_run(root->first, path, std::move(*work))};
}

void give_up(Hub& hub, State& st) {
  // An agent's create_threads call whose reads never came back is answered without them.
  std::vector<std::uint64_t> stale;
  for (const auto& [job, parked] : st.agent_creates)
    if (parked.at + st.give_up <= hub.now()) stale.push_back(job);
  for (auto job : stale) agent_reads_done(hub, st, job, nullptr);
  for (auto job : st.anchors.older_than(hub.now() - st.give_up)) {
    log::linef("a check job got no result in {} s",
               std::chrono::duration_cast<std::chrono::seconds>(st.give_up).count());
    if (auto record = st.anchors.done(job)) st.anchors.insert_ids(record->key, record->ids);
    std::erase_if(st.check_jobs, [&](const auto& kv) { return kv.second == job; });
  }
}

std::optional<Clock::duration> give_up_wait(Hub& hub, State& st) {
  auto oldest = st.anchors.oldest();
  for (const auto& [job, parked] : st.agent_creates)
    if (!oldest || parked.at < *oldest) oldest = parked.at;
  if (!oldest) return std::nullopt;
  auto left = *oldest + st.give_up - hub.now();
  return std::max<Clock::duration>(left, std::chrono::milliseconds(1));
}

store::TableResult<Plan> plan(store::TableTx& tx, const SentCheck& record, const std::optional<std::string>& new_path,
                              const std::vector<review::Placement>& placements) {
  Plan out;
  auto epoch = tx.epoch();
  if (!epoch) return std::unexpected(epoch.error());
  if (*epoch != record.epoch) {
    out.skipped = true;
    return out;
  }
  for (const auto& p : placements) {
    const std::int64_t id = std::visit([](const auto& x) { return x.id; }, p);
    const std::int64_t gen = std::visit([](const auto& x) { return x.gen; }, p);
    auto row = store::thread(tx, id);
    if (!row) return std::unexpected(row.error());
    if (!*row || (*row)->gen != gen || (*row)->folder != record.key.first || (*row)->path != record.key.second ||
        (!live(**row) && !record.ids.contains(id))) {
      out.skipped = true;
      continue;
    }
    store::ThreadRow copy = **row;
    if (new_path) copy.path = *new_path;
    if (auto* s = std::get_if<review::placement::Searched>(&p)) {
      copy.line = s->line;
      copy.outdated = s->lost;
    } else if (auto* a = std::get_if<review::placement::Again>(&p)) {
      copy.line = a->anchor.line;
      std::copy(a->anchor.anchor.begin(), a->anchor.anchor.end(), copy.anchor.begin());
      const std::string bytes = a->anchor.context.to_bytes();
      std::copy_n(bytes.begin(), std::min(bytes.size(), copy.context.size()), copy.context.begin());
      copy.snippet = a->anchor.snippet;
      copy.outdated = false;
      copy.reanchor = false;
    } else {
      copy.outdated = true;
    }
    if (copy != **row) {
      copy.gen = (*row)->gen + 1;
      out.rows.push_back(std::move(copy));
    }
  }
  return out;
}

void check_done(Hub& hub, State& st, std::uint64_t file_job, std::any result) {
  auto mapped = st.check_jobs.find(file_job);
  if (mapped == st.check_jobs.end()) return;
  const std::uint64_t job = mapped->second;
  st.check_jobs.erase(mapped);
  checked(hub, st, job, std::move(result));
}

void checked(Hub& hub, State& st, std::uint64_t job, std::any result) {
  auto* checked = std::any_cast<anchor::Checked>(&result);
  auto record = st.anchors.done(job);
  if (!record) return;
  if (!checked) {
    st.anchors.insert_ids(record->key, record->ids);
    if (record->wanted) st.anchors.dropped(record->key);
    return;
  }
  if (!checked->result) {
    const auto& f = checked->result.error();
    ErrorCode code = ErrorCode::error;
    if (f.errnum == ENOENT || f.errnum == ENOTDIR || f.errnum == ELOOP) code = ErrorCode::not_found;
    if (f.errnum == EPERM || f.errnum == EACCES) code = ErrorCode::not_readable;
    log_failure("check", key_ids(record->key), code);
  } else if (auto root = root_of(hub, record->key.first)) {
    auto write = [&]() -> Res<bool> {
      if (hub.store_broken()) return std::unexpected(Failure::of(ErrorCode::cannot_save, hub.cannot_save().reason));
      auto* store = hub.store();
      if (!store) return std::unexpected(Failure::of(ErrorCode::error, std::string(kStoreClosed)));
      store::TableTx tx(*store);
      auto since = tx.cursor(root->second.value);
      if (!since) return std::unexpected(failed(hub, since.error()));
      auto planned = plan(tx, *record, std::nullopt, *checked->result);
      if (!planned) return std::unexpected(failed(hub, planned.error()));
      std::set<std::int64_t> touched;
      for (const auto& row : planned->rows) {
        auto u = store::update_thread(tx, row);
        if (!u) return std::unexpected(failed(hub, u.error()));
        touched.insert(row.id);
      }
      if (!touched.empty()) {
        auto c = tx.commit();
        if (!c) return std::unexpected(failed(hub, c.error()));
        hub.note_write();
        after_tables(hub, std::nullopt);
        st.publish.push_back(Publish{root->second, *since, touched, Deleted{}});
      }
      return planned->skipped;
    };
    auto skipped = write();
    if (!skipped) log_failure("check", key_ids(record->key), skipped.error().code);
    else if (*skipped) st.anchors.dropped(record->key);
    flush_publish(hub, st);
  }
  if (!record->ids.empty()) {
    st.anchors.keep_ids(record->key, record->ids);
    pair_changed(hub, st, record->key, false);
  }
}

void pair_changed(Hub& hub, State& st, const AnchorKey& key, bool again) {
  auto* store = hub.store();
  if (!store) return log_failure("check", key_ids(key), ErrorCode::error);
  bool needs = false;
  {
    store::TableTx tx(*store);
    auto rows = store::threads_of_file(tx, key.first, key.second);
    if (!rows) {
      auto f = failed(hub, rows.error());
      return log_failure("check", key_ids(key), f.code);
    }
    for (const auto& r : *rows) needs = needs || live(r);
  }
  const bool was = st.anchors.contains(key);
  if (needs || st.anchors.has_ids(key)) {
    st.anchors.insert(key);
    if (again) st.anchors.dropped(key);
    if (!was && st.files) filesvc_hub::set_open(hub, *st.files);
  } else {
    st.anchors.remove(key);
    if (was && st.files) filesvc_hub::set_open(hub, *st.files);
  }
}

void forget_folders(State& st, const std::set<FolderId>& folders) {
  for (const auto& key : st.anchors.keys()) {
    if (folders.contains(key.first)) st.anchors.remove(key);
  }
}

void threads_moved(Hub& hub, State& st, const std::vector<AnchorKey>& to) {
  for (const auto& key : std::set<AnchorKey>(to.begin(), to.end())) pair_changed(hub, st, key, false);
}

void rebuild_anchors(Hub& hub, State& st) {
  std::vector<AnchorKey> keys;
  if (auto* store = hub.store()) {
    store::TableTx tx(*store);
    auto files = store::files_with_threads(tx);
    if (files) {
      for (auto& [folder, path] : *files)
        if (root_of(hub, folder)) keys.emplace_back(folder, path);
    } else {
      log_failure("check", {}, Failure::from(files.error()).code);
    }
  }
  st.anchors.rebuild(keys);
  st.check_jobs.clear();
  if (auto* store = hub.store()) st.moved_seen = store->last_moved();
  if (st.files) filesvc_hub::set_open(hub, *st.files);
}

void after_moves(Hub& hub, State& st) {
  auto* store = hub.store();
  if (!store || store->last_moved() == st.moved_seen) return;
  const auto moved = store->last_moved();
  if (hub.domains().agents) agents::state(hub).hidden.clear();
  rebuild_anchors(hub, st);
  st.moved_seen = moved;
  if (auto* table = folders_hub::table(hub)) {
    for (const auto& [project, body] : table->projects()) {
      store::TableTx tx(*store);
      auto epoch = tx.epoch();
      auto cursor = epoch ? tx.cursor(project.value) : std::unexpected(epoch.error());
      if (!cursor) {
        log_failure("threads.changed", {Id::project(project)}, failed(hub, cursor.error()).code);
        continue;
      }
      control::ev::ThreadsChanged e;
      e.project = project;
      e.epoch = static_cast<std::uint64_t>(std::max<std::int64_t>(*epoch, 0));
      e.cursor = static_cast<std::uint64_t>(std::max<std::int64_t>(*cursor, 0));
      hub.broadcast_quiet(control::Event{std::move(e)});
    }
  }
  if (moved && hub.replace_notice(Notice::store_corrupt(text::lossy_utf8(moved->filename().native()))))
    hub.broadcast_quiet(hub.notices_event());
}

void folder_changed(Hub& hub, State& st, const std::string& root) {
  auto* table = folders_hub::table(hub);
  if (!table) return;
  for (const auto& [project, folder] : table->folders_of(root)) st.anchors.request_folder(folder);
}

}  // namespace brelk::daemon::threads
