// The stop sequence: tell the windows, end the shells (bounded), save what waits, remove
// run/ui.sock, close the store, let the connections drain, log the summary and exit with 0.
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "daemon/core/hub.hpp"
#include "platform/log.hpp"
#include "platform/sys_error.hpp"
#include "platform/thread.hpp"

namespace brelk::daemon {

namespace {

// Cuts the fraction off: 1.9 ms is logged as 1.
long long whole_ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Thread "stop": one "stop-<terminal>" thread per shell, then ShellsEnded.
void stop_all(HubSender tx, std::vector<Plugs::ShellStop> stops) {
  std::vector<std::thread> running;
  for (auto& [terminal, stop] : stops) {
    auto started = thread::spawn("stop-" + terminal, std::move(stop));
    if (!started) {
      log::linef("no thread to stop the shell of terminal {}: {}", terminal,
                 started.error().message());
      // A shell without a thread is skipped, so that the others still end and the message below is
      // still sent.
      continue;
    }
    running.push_back(std::move(*started));
  }
  // ShellsEnded may only follow once every started stop has returned. If one hangs, the message
  // does not come, and run_due() finishes the stop at the limit.
  for (auto& t : running) t.join();
  tx.send(msg::ShellsEnded{});
}

}  // namespace

// Sets stopping_ first, so that write_record() refuses new work from here on. In the usual case
// the shells end on another thread and the hub keeps taking messages; the other paths finish the
// stop within this call.
void Hub::begin_stop(StopCause cause) {
  stopping_ = true;
  if (plugs_.stop_services) plugs_.stop_services(*this);
  stop_began_ = now();
  log::linef("the daemon stops: {}", control::stop_cause_log(cause));
  broadcast_quiet({control::ev::Stopping{cause}});
  // A SIGTERM does not wait for the shells: they are closed here and the stop is finished at once.
  if (cause == StopCause::sigterm) {
    if (plugs_.close_shells) plugs_.close_shells(*this);
    finish_stop();
  }
  std::vector<Plugs::ShellStop> stops;
  if (plugs_.shell_stops) stops = plugs_.shell_stops(*this);
  // The list sits behind a shared pointer, so the lambda can be copied without copying the stops.
  auto started = thread::spawn(
      "stop", [tx = tx_, stops = std::make_shared<std::vector<Plugs::ShellStop>>(
                             std::move(stops))]() mutable { stop_all(tx, std::move(*stops)); });
  if (!started) {
    log::linef("no thread for the stop sequence, so the daemon closes each shell: {}",
               started.error().message());
    if (plugs_.close_shells) plugs_.close_shells(*this);
    finish_stop();
  }
  started->detach();
}

// A socket that is already gone counts as removed.
void Hub::remove_socket(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    log::linef("cannot delete {}: {}", path.native(), SysError{errno, {}}.message());
  }
}

// The order matters: finishing_ lets the last saves of before_records pass write_record(), and
// they need store_ still in place. Only then is the store taken out of the hub.
void Hub::finish_stop() {
  finishing_ = true;
  const auto t1 = now();
  const auto t0 = stop_began_.value_or(t1);
  // The drain gets what is left of 5800 ms, at most one second. If 5500 ms went to the shells and
  // 100 ms to the records, 200 ms remain; a quick stop gets the full second.
  const auto latest = t0 + std::chrono::milliseconds(5800);
  if (plugs_.before_records) plugs_.before_records(*this);

  std::optional<store::Store> store = std::move(store_);
  store_.reset();
  // One last try for held writes. A failure is logged and does not hold up the exit.
  if (store && store->waiting() > 0 && !store_broken_) {
    if (auto retried = store->retry(); !retried) {
      log::linef("the last write to state.db failed: {}", retried.error().text());
    }
    if (store->waiting() > 0) {
      log::linef("the daemon stops with {} changes that wait", store->waiting());
    }
  }
  // The socket goes while the store is still open. Once the store is closed, another daemon could
  // start on the same data, and a later unlink could hit its socket.
  remove_socket(ui_socket_);
  store.reset();
  const auto t2 = now();

  // All boxes are closed before the first wait, so the connections drain side by side under one
  // deadline.
  for (auto& [n, box] : outboxes_) box->close();
  // The drain is measured on the real clock: the writers run on it.
  const auto left = std::max(std::min(latest - t2, Clock::duration(std::chrono::seconds(1))),
                             Clock::duration::zero());
  const auto deadline = Clock::now() + left;
  std::string tail;
  for (auto& [n, box] : outboxes_) {
    if (!box->wait_done(deadline)) {
      tail = ", and a connection still had bytes to send";
      // The deadline is shared, so after one miss there is no time left to wait for the rest.
      break;
    }
  }
  const auto t3 = now();
  log::linef(
      "the daemon stopped in {} ms: the shells {} ms, the records and the lock {} ms, the "
      "connections {} ms{}",
      whole_ms(t3 - t0), whole_ms(t1 - t0), whole_ms(t2 - t1), whole_ms(t3 - t2), tail);
  // The exit function can be replaced and might return; the call after it makes sure that the
  // process ends.
  exit_(0);
  ::_exit(0);
}

}  // namespace brelk::daemon
