#pragma once
// The hub: the one thread that owns the daemon's state, fed by the ToHub channel.
//
// This is its first form: it keeps the window connections' outboxes and the notices, answers
// every request that no domain handles yet with the failure "the daemon does not do this yet"
// (code "not-supported"), answers tool calls the same way, and runs the stop sequence: tell the
// windows, remove run/ui.sock, close the store, let each connection drain (at most 1 s, and no
// later than 5.8 s after the stop began), log the summary and end the process with status 0.
//
//   Hub::handle(message)   applies one message; a stop cause when it asks the daemon to stop.
//   Hub::run(rx)           the loop of thread "hub"; never returns once a stop was handled.
//   Hub::finish_stop()     the end of the stop sequence; never returns.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "daemon/core/to_hub.hpp"
#include "platform/hooks.hpp"
#include "protocol/json.hpp"
#include "store/store.hpp"

namespace brelk::daemon {

class Hub {
 public:
  Hub(std::optional<store::Store> store, Hooks hooks, std::filesystem::path data_dir,
      std::filesystem::path ui_socket, std::filesystem::path daemon_binary,
      std::vector<json::Value> notices, HubSender tx);

  std::optional<StopCause> handle(ToHub message);
  [[noreturn]] void run(HubReceiver rx);
  void begin_stop(StopCause cause);
  [[noreturn]] void finish_stop();

 private:
  void broadcast(const std::string& body);
  std::string notices_body() const;

  std::optional<store::Store> store_;
  Hooks hooks_;
  std::filesystem::path data_dir_;
  std::filesystem::path ui_socket_;
  std::filesystem::path daemon_binary_;
  std::vector<json::Value> notices_;
  HubSender tx_;
  std::map<std::uint64_t, std::shared_ptr<Outbox>> outboxes_;
  bool stopping_ = false;
  std::optional<std::chrono::steady_clock::time_point> stop_began_;
};

}  // namespace brelk::daemon
