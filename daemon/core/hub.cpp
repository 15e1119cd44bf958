/*
 * Applies messages from the channel one after another and keeps the map of connection outboxes
 * that they change. The loop in run hands each message to handle, and a stop cause that comes back
 * leads to begin_stop. That announces the stop to every connection and goes straight on to
 * finish_stop, which saves waiting records, removes the socket, closes the store, lets the
 * connections drain and ends the process. The outboxes and the stop state have no lock here, so
 * they rely on being touched from the hub's thread.
 */
#include "daemon/core/hub.hpp"

#include <unistd.h>

#include <cerrno>

#include "daemon/core/link.hpp"
#include "platform/log.hpp"
#include "platform/sys_error.hpp"
#include "platform/thread.hpp"

namespace brelk::daemon {

using Clock = std::chrono::steady_clock;

std::string_view debug_name(StopCause cause) {
  return cause == StopCause::Request ? "Request" : "Sigterm";
}
std::string_view wire_name(StopCause cause) {
  return cause == StopCause::Request ? "request" : "sigterm";
}

namespace {
// Joins the lambdas in handle into one visitor. None of them is a catch-all, so a new message type
// without its own lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Drops the fraction: three parts of 1.6 ms log as 1 ms each while their 4.8 ms total logs as 4
// ms.
long long whole_ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
}  // namespace

Hub::Hub(std::optional<store::Store> store, Hooks hooks, std::filesystem::path data_dir,
         std::filesystem::path ui_socket, std::filesystem::path daemon_binary,
         std::vector<json::Value> notices, HubSender tx)
    : store_(std::move(store)),
      hooks_(std::move(hooks)),
      data_dir_(std::move(data_dir)),
      ui_socket_(std::move(ui_socket)),
      daemon_binary_(std::move(daemon_binary)),
      notices_(std::move(notices)),
      tx_(std::move(tx)) {}

// The ordered type writes keys as inserted, so "ev" leads. Each notice is dumped and parsed again
// to turn it into that type.
std::string Hub::notices_body() const {
  json::Ordered body = json::Ordered::object();
  body["ev"] = "notices";
  json::Ordered list = json::Ordered::array();
  for (const auto& n : notices_) list.push_back(json::Ordered::parse(n.dump()));
  body["list"] = std::move(list);
  return body.dump(-1, ' ', false, json::Ordered::error_handler_t::replace);
}

void Hub::broadcast(const std::string& body) {
  auto frame = event_frame(body);
  if (!frame) return;
  for (auto& [n, box] : outboxes_) box->push_frame(*frame);
}

std::optional<StopCause> Hub::handle(ToHub message) {
  return std::visit(
      Overloaded{
          [&](msg::Connected& m) -> std::optional<StopCause> {
            // Pushed before the outbox joins the map, so no broadcast can get ahead of the
            // notices; the next line moves the outbox away.
            if (auto frame = event_frame(notices_body())) m.outbox->push_frame(std::move(*frame));
            outboxes_[m.conn] = std::move(m.outbox);
            link::keep(data_dir_, daemon_binary_);
            return std::nullopt;
          },
          [&](msg::Request& m) -> std::optional<StopCause> {
            // The connection may have gone while its request was queued. find avoids the empty
            // entry that [] would insert.
            auto it = outboxes_.find(m.conn);
            if (it != outboxes_.end()) {
              it->second->push_frame(reply_err(m.request.id, kNotYet, "not-supported"));
            }
            return std::nullopt;
          },
          [&](msg::Input&) -> std::optional<StopCause> {
            // No terminal exists yet, so input has nowhere to go.
            return std::nullopt;
          },
          [&](msg::Disconnected& m) -> std::optional<StopCause> {
            outboxes_.erase(m.conn);
            return std::nullopt;
          },
          [&](msg::Stop& m) -> std::optional<StopCause> {
            // A repeated stop yields no cause, so begin_stop runs once and its start time stands.
            if (stopping_) return std::nullopt;
            return m.cause;
          },
          [&](msg::Ask& m) -> std::optional<StopCause> {
            m.reply.send(ToolAnswer::failure(std::string(kNotYet)));
            return std::nullopt;
          },
          [&](msg::Hook&) -> std::optional<StopCause> { return std::nullopt; },
      },
      message);
}

void Hub::run(HubReceiver rx) {
  for (;;) {
    auto message = rx.recv();
    if (!message) continue;  // cannot happen: the hub keeps a sender of its own
    std::optional<StopCause> stop;
    bool ok = thread::run_guarded([&] { stop = handle(std::move(*message)); });
    (void)ok;
    // Runs outside the guard, and only when handle returned a cause; it does not come back.
    if (stop) begin_stop(*stop);
  }
}

void Hub::begin_stop(StopCause cause) {
  stopping_ = true;
  stop_began_ = Clock::now();
  log::linef("the daemon stops: {}", debug_name(cause));
  json::Ordered body = json::Ordered::object();
  body["ev"] = "stopping";
  body["cause"] = std::string(wire_name(cause));
  broadcast(body.dump());
  // No shell runs yet, so there is nothing to wait for before the records are saved.
  finish_stop();
}

void Hub::finish_stop() {
  const auto t1 = Clock::now();
  // Without a recorded start the shells' part counts as 0 ms.
  const auto t0 = stop_began_.value_or(t1);
  const auto latest = t0 + std::chrono::milliseconds(5800);
  if (store_) {
    if (store_->waiting() > 0) {
      if (auto retried = store_->retry(); !retried) {
        log::linef("the last write to state.db failed: {}", retried.error().text());
      }
      // Asked again because the retry may leave changes behind; the stop goes on regardless.
      if (store_->waiting() > 0) {
        log::linef("the daemon stops with {} changes that wait", store_->waiting());
      }
    }
  }
  if (::unlink(ui_socket_.c_str()) != 0 && errno != ENOENT) {
    log::linef("cannot delete {}: {}", ui_socket_.native(), SysError{errno, {}}.message());
  }
  // Closed by hand because _exit runs no destructors, and before t2 so its time counts with the
  // records.
  store_.reset();
  const auto t2 = Clock::now();
  // Every outbox is closed before the first wait, so all of them share one deadline.
  for (auto& [n, box] : outboxes_) box->close();
  // One second from t2, but not past 5.8 s from the start: t2 at 0.2 s gives 1.2 s, 5.5 s gives
  // 5.8 s, and 6 s gives 6 s, which leaves no time.
  auto deadline = std::max(std::min(latest, t2 + std::chrono::seconds(1)), t2);
  std::string tail;
  for (auto& [n, box] : outboxes_) {
    if (!box->wait_done(deadline)) {
      tail = ", and a connection still had bytes to send";
      break;
    }
  }
  const auto t3 = Clock::now();
  log::linef(
      "the daemon stopped in {} ms: the shells {} ms, the records and the lock {} ms, the "
      "connections {} ms{}",
      whole_ms(t3 - t0), whole_ms(t1 - t0), whole_ms(t2 - t1), whole_ms(t3 - t2), tail);
  ::_exit(0);
}

}  // namespace brelk::daemon
