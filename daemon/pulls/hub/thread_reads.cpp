// The review threads' GitHub writes run by the pump, the one-thread reads and what a read settles
// of the comments whose write may or may not have reached GitHub.
#include "daemon/pulls/hub/thread_reads.hpp"

#include <fmt/format.h>

#include "daemon/pulls/hub/merge.hpp"
#include "daemon/pulls/hub/plug.hpp"
#include "daemon/pulls/hub/results.hpp"
#include "daemon/review/hub/hub_steps.hpp"
#include "daemon/review/hub/writes.hpp"
#include "platform/log.hpp"
#include "store/tables_pulls.hpp"

namespace brelk::daemon::pulls_hub {

namespace {

using pulls::failure::Class;

void set_global(Hub& hub, std::optional<Class> c) {
  auto& p = state(hub).pulls;
  if (p.global == c) return;
  p.global = c;
  changed_all(hub);
}

// The comments of the key that the reads settled are no longer unsure.
void settle(threads::State& st, const std::string& key, const std::set<std::int64_t>& covered) {
  std::erase_if(st.unsure_comments, [&](const auto& e) { return e.second == key && covered.contains(e.first); });
}

// Merges the read into one live row in a transaction of its own; the covered comments join
// `covered`. A failure is logged and leaves `covered` as it was.
void merge_into(Hub& hub, threads::State& st, const store::PullRow& row, const pulls::hub::ThreadReadRun& read,
                const std::optional<pulls::detail::Present>& present, const std::optional<std::string>& viewer,
                std::set<std::int64_t>& covered) {
  auto store = threads::writable(hub);
  if (!store) {
    log::line(fmt::format("the merge of a thread read failed with the code {}", control::as_str(store.error().code)));
    return;
  }
  std::int64_t since = 0;
  pulls::detail::Change change;
  std::optional<threads::Failure> failure;
  {
    store::TableTx tx(**store);
    auto cursor = tx.cursor(row.project);
    if (!cursor) {
      failure = threads::failed(hub, cursor.error());
    } else {
      since = *cursor;
      auto merged = pulls::detail::merge_thread_tx(tx, row, read.thread, present, viewer);
      if (!merged) {
        failure = threads::failed(hub, merged.error());
      } else {
        change = std::move(*merged);
        if (change.changed) {
          if (auto c = tx.commit(); !c) failure = threads::failed(hub, c.error());
          else hub.note_write();
        }
      }
    }
  }
  if (failure) {
    log::line(fmt::format("the merge of a thread read failed with the code {}", control::as_str(failure->code)));
    return;
  }
  covered.insert(change.covered.begin(), change.covered.end());
  if (!change.changed) return;
  threads::after_tables(hub, std::nullopt);
  threads::send_threads_changed(hub, st, ProjectId{row.project}, since, change.touched,
                                threads::Deleted{change.deleted_threads, change.deleted_comments});
}

}  // namespace

threads::State* threads_of(Hub& hub) { return hub.domains().threads.get(); }

void lend_gh(Hub& hub) {
  auto* st = threads_of(hub);
  if (!st) return;
  st->gh.pump = [](Hub& h) { state(h).pulls.pump = true; };
  st->gh.detail_want = [](Hub& h, const std::string& key, bool urgent) {
    state(h).pulls.detail_want(key, urgent, clock_now(h));
  };
  st->gh.lift_back_off = [](Hub& h, const std::string& key) { state(h).pulls.details.not_before.erase(key); };
}

void thread_read_done(Hub& hub, const pulls::hub::ThreadReadRun& read, const pulls::worker::Outcome& outcome,
                      pulls::hub::Time now) {
  namespace out = pulls::worker::outcome;
  auto& p = state(hub).pulls;
  p.pump = true;
  const auto* thread = std::get_if<out::Thread>(&outcome);
  if (!thread) {
    const auto* f = std::get_if<out::Failed>(&outcome);
    const Class c = f ? f->cls : Class::error;
    log::line(fmt::format("a thread read failed with the class {}", pulls::failure::text(c)));
    if (c == Class::gh_missing || c == Class::gh_login || c == Class::rate_limit || c == Class::offline) {
      // GitHub cannot be read at all: every read waits, as after a failed detail read.
      p.schedule.pause_for(c, now);
      set_global(hub, c);
      if (c == Class::gh_missing) p.gh.reset();
    }
    return;
  }
  auto* st = threads_of(hub);
  if (!st) return;
  auto stored = store_read<std::optional<store::DetailRow>>(hub, [&](store::TableTx& tx) { return store::detail(tx, read.key); });
  if (!stored || !*stored || !(*stored)->viewer) {
    log::line("a thread read has no login of the viewer: no merge");
    return;
  }
  const auto viewer = (*stored)->viewer;
  std::optional<pulls::detail::Present> present;
  if (const auto* got = std::get_if<pulls::detail::Present>(&thread->read)) present = *got;
  const auto rows = store_read<std::vector<store::PullRow>>(
                        hub, [&](store::TableTx& tx) { return store::live_pulls_of_key(tx, read.key); })
                        .value_or(std::vector<store::PullRow>{});
  std::set<std::int64_t> covered;
  for (const auto& row : rows) merge_into(hub, *st, row, read, present, viewer, covered);
  settle(*st, read.key, covered);
}

void after_detail(Hub& hub, const std::string& key, const pulls::detail::Detail& detail,
                  const std::set<std::int64_t>& covered, bool rows, pulls::hub::Time now) {
  auto* st = threads_of(hub);
  if (!st) return;
  settle(*st, key, covered);
  auto& p = state(hub).pulls;
  if (!detail.partial) {
    // An unsure comment on a thread this read did not return: that thread is read on its own.
    std::set<std::string> returned;
    for (const auto& t : detail.threads) returned.insert(t.id);
    const auto unsure = threads::detail_unsure_of(hub, *st, key);
    if (unsure) {
      for (const auto& [comment, thread] : *unsure) {
        if (thread.gh.kind == "pull" || !thread.gh.remote_id || returned.contains(*thread.gh.remote_id)) continue;
        p.thread_read_want(key, *thread.gh.remote_id);
      }
    }
    if (!p.thread_reads.empty()) p.pump = true;
    return;
  }
  if (!rows) return;
  // A partial read settles nothing: the unsure comments want another one.
  const auto unsure = threads::detail_unsure_of(hub, *st, key);
  if (!unsure || !unsure->empty()) p.detail_want(key, false, now);
}

}  // namespace brelk::daemon::pulls_hub
