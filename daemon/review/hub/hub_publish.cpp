// Publishing thread changes and reporting failed writes of the thread tables.
#include <fmt/format.h>

#include "daemon/agents/hub/state.hpp"
#include "daemon/review/hub/hub_threads.hpp"
#include "platform/log.hpp"

namespace brelk::daemon::threads {

// Called after a failed write and, with an empty failure, after a good commit, so both paths reach
// the notice check at the end. A failure is logged by its kind. The notices go out only when
// full_notice_changes says that they changed.
void after_tables(Hub& hub, const std::optional<store::TableWrite>& failure) {
  if (failure) {
    switch (failure->kind) {
      case store::TableWrite::Kind::Moved:
        log::linef("state.db was corrupt: the store moved it to {} and wrote each record again, with empty thread tables",
                   failure->moved_aside.string());
        break;
      case store::TableWrite::Kind::Full: log::line("a write of the thread tables failed: the disk is full"); break;
      case store::TableWrite::Kind::Other:
        log::linef("a write of the thread tables failed: {}", failure->error.text());
        break;
    }
  }
  if (hub.full_notice_changes()) hub.broadcast_quiet(hub.notices_event());
}

Failure failed(Hub& hub, const store::TableWrite& write) {
  after_tables(hub, write);
  return Failure::from(write);
}

// A Failure passes through without a log line here. Only a table write error goes on to the other
// overload, which logs it and refreshes the notices.
Failure failed(Hub& hub, const StepError& error) {
  if (auto* f = std::get_if<Failure>(&error)) return *f;
  return failed(hub, std::get<store::TableWrite>(error));
}

// Without the agents domain the delivery marks stay empty.
Marks marks(Hub& hub, const State& st) {
  Marks m;
  if (hub.domains().agents) m.delivery = agents::state(hub).delivery;
  m.comments_sending = st.comments_sending;
  m.threads_writing = st.threads_writing;
  return m;
}

void send_threads_changed(Hub& hub, State& st, ProjectId project, std::int64_t since,
                          const std::set<std::int64_t>& touched, const Deleted& deleted) {
  auto* store = hub.store();
  if (!store) return;
  std::expected<std::vector<control::ev::ThreadsChanged>, StepError> events;
  {
    store::TableTx tx(*store);
    events = events::changed(tx, project, since, touched, deleted, marks(hub, st));
  }
  if (!events) {
    if (auto* f = std::get_if<Failure>(&events.error())) {
      log_failure("threads.changed", {Id::project(project)}, f->code);
      return;
    }
    const auto& w = std::get<store::TableWrite>(events.error());
    log::linef("the event of the threads of project {} does not read: {}", project.value, w.text());
    after_tables(hub, w);
    return;
  }
  for (auto& e : *events) hub.broadcast_quiet(control::Event{std::move(e)});
}

// Reads the present cursor in a transaction of its own, which must close before
// send_threads_changed opens the next. When the cursor does not read, the error is reported and
// the event is still tried from 0.
void announce_threads(Hub& hub, State& st, ProjectId project, const std::vector<std::int64_t>& ids) {
  std::int64_t since = 0;
  if (auto* store = hub.store()) {
    store::TableTx tx(*store);
    auto c = tx.cursor(project.value);
    if (c) since = *c;
    else after_tables(hub, c.error());
  }
  send_threads_changed(hub, st, project, since, std::set<std::int64_t>(ids.begin(), ids.end()), Deleted{});
}

}  // namespace brelk::daemon::threads
