// The hub's construction, its notices and commit errors, and the plug table's helpers.
#include <unistd.h>

#include "daemon/core/hub.hpp"

namespace brelk::daemon {

CommitError CommitError::cannot_save(std::string reason) {
  CommitError e;
  e.kind = Kind::CannotSave;
  e.reason = std::move(reason);
  return e;
}
CommitError CommitError::closed() {
  CommitError e;
  e.kind = Kind::Closed;
  return e;
}
CommitError CommitError::stopping() {
  CommitError e;
  e.kind = Kind::Stopping;
  return e;
}
// Keeps the whole store error, so that text() can later give the store's own wording.
CommitError CommitError::of(store::StoreError error) {
  CommitError e;
  e.kind = Kind::Store;
  e.error = std::move(error);
  return e;
}
// Only CannotSave uses the reason: "disk full" gives "the daemon cannot save: disk full". The
// Store kind leaves the switch and takes its text from the stored error.
std::string CommitError::text() const {
  switch (kind) {
    case Kind::CannotSave:
      return "the daemon cannot save: " + reason;
    case Kind::Closed:
      return "the store is closed";
    case Kind::Stopping:
      return "the daemon is stopping";
    case Kind::Store:
      break;
  }
  return error.text();
}

// Wraps a function that returns a reply into a route that sends it to the asking connection. The
// name's number is the index in the table, so a second call for the same name replaces the first.
void Plugs::answer(control::Name name, Answer answer) {
  routes[static_cast<std::size_t>(name)] = [a = std::move(answer)](
                                               Hub& hub, std::uint64_t conn,
                                               control::Request& request) {
    hub.send_to(conn, a(hub, conn, request));
  };
}

// These three names match the cases of Hub::request(). A name added here without a case there
// would be answered by its default error.
Plugs Plugs::core() {
  Plugs plugs;
  for (auto name : {control::Name::LayoutGet, control::Name::RecordWrite,
                    control::Name::NoticeClose}) {
    plugs.answer(name, [](Hub& hub, std::uint64_t conn, control::Request& request) {
      return hub.request(conn, std::move(request));
    });
  }
  return plugs;
}


// An empty clock or exit function falls back to the real clock and to _exit.
Hub::Hub(HubInit init)
    : store_(std::move(init.store)),
      hooks_(std::move(init.hooks)),
      data_dir_(std::move(init.data_dir)),
      ui_socket_(std::move(init.ui_socket)),
      daemon_binary_(std::move(init.daemon_binary)),
      notices_(std::move(init.notices)),
      tx_(std::move(init.tx)),
      plugs_(std::move(init.plugs)),
      clock_(init.clock ? std::move(init.clock) : std::function<Clock::time_point()>(&Clock::now)),
      exit_(init.exit ? std::move(init.exit) : std::function<void(int)>([](int c) { ::_exit(c); })) {
  // Writes already waiting at the start are thus first retried one full span later, not on the
  // first turn.
  last_write_at_ = now();
}

Clock::duration Hub::write_retry_span() const {
  return hooks_.write_retry.value_or(std::chrono::seconds(10));
}
// Shorter than the 5800 ms that finish_stop() counts from the same start, so shells that use up
// the whole limit still leave about 300 ms for the rest.
Clock::duration Hub::stop_limit_span() const {
  return hooks_.stop_limit.value_or(std::chrono::milliseconds(5500));
}

}  // namespace brelk::daemon
