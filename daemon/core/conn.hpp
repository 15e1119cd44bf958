#pragma once
// One window connection on run/ui.sock.
//
//   ConnContext            shared by every connection thread: the hub sender, the daemon's
//                          own binary, its user id and the adjustable values.
//   conn::admit(ctx, s, n) the accept loop's checks, before any thread or buffer is made: the
//                          peer's user id, and a place among the connections still waiting for
//                          their first frame (at most kMaxWaiting; the rest are closed at once).
//                          Connections made by a process that runs the installed brelk-app
//                          wait in places of their own, so that a flood from other programs
//                          never keeps a window out; the hello's sender is checked later all
//                          the same.
//   conn::serve(ctx, s, n, place)  the body of thread "conn-<n>": reads the first frame (at most
//                          4,096 bytes within 5 seconds), takes a bare stop request from any
//                          process of the user, checks the hello and the process that sent it
//                          (peer::window_app_refusal; a refusal frame naming the daemon's binary
//                          for any other), then runs conn::after_hello.
//   conn::after_hello      the connection's Outbox and writer thread, the daemon's hello first,
//                          then every frame turned into a hub message.
//   conn::first_frame_limit / conn::kFirstFrameWait   the limits of the first frame.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "daemon/core/to_hub.hpp"
#include "platform/fd.hpp"
#include "platform/hooks.hpp"
#include "protocol/control.hpp"
#include "protocol/hello.hpp"

namespace brelk::daemon {

// Accepted connections still waiting for their first frame.
class Waiting {
 public:
  bool enter(std::size_t limit) {
    std::size_t now = count_.load();
    do {
      if (now >= limit) return false;
    } while (!count_.compare_exchange_weak(now, now + 1));
    return true;
  }
  void leave() { count_.fetch_sub(1); }

 private:
  std::atomic<std::size_t> count_{0};
};

// One place among the waiting, given back once: at the first frame or at the end.
class WaitPlace {
 public:
  WaitPlace() = default;
  explicit WaitPlace(std::shared_ptr<Waiting> waiting) : waiting_(std::move(waiting)) {}
  WaitPlace(WaitPlace&&) noexcept = default;
  WaitPlace& operator=(WaitPlace&&) = delete;
  ~WaitPlace() { leave(); }
  void leave() {
    if (waiting_) std::exchange(waiting_, nullptr)->leave();
  }

 private:
  std::shared_ptr<Waiting> waiting_;
};

struct ConnContext {
  HubSender tx;
  std::filesystem::path daemon_binary;
  std::uint32_t uid = 0;
  Hooks hooks;
  std::shared_ptr<const control::Table> requests;  // the body readers of the request names
  std::shared_ptr<Waiting> waiting = std::make_shared<Waiting>();      // other programs
  std::shared_ptr<Waiting> waiting_app = std::make_shared<Waiting>();  // brelk-app connected
};

namespace conn {

inline constexpr std::chrono::seconds kFirstFrameWait{5};
inline constexpr std::size_t kMaxWaiting = 16;

// The place of an admitted connection; none when it was refused (and closed, with a log line).
std::optional<WaitPlace> admit(const ConnContext& ctx, int stream, std::uint64_t n);
void serve(const std::shared_ptr<const ConnContext>& ctx, Fd stream, std::uint64_t n,
           WaitPlace place);

// "Some(<pid>)" or "None".
std::string debug_pid(const std::optional<std::uint32_t>& pid);

}  // namespace conn
}  // namespace brelk::daemon
