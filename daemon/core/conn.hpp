#pragma once
// One window connection on run/ui.sock.
//
//   ConnContext            shared by every connection thread: the hub sender, the daemon's
//                          own binary, its user id and the adjustable values.
//   conn::serve(ctx, s, n) the body of thread "conn-<n>": checks the peer, reads the first frame
//                          (at most 4,096 bytes within 5 seconds), takes a bare stop request,
//                          checks the hello and the peer's binary (a refusal frame naming the
//                          daemon's binary for any other), then runs conn::after_hello.
//   conn::after_hello      the connection's Outbox and writer thread, the daemon's hello first,
//                          then every frame turned into a hub message.
//   conn::first_frame_limit / conn::kFirstFrameWait   the limits of the first frame.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "daemon/core/to_hub.hpp"
#include "platform/fd.hpp"
#include "platform/hooks.hpp"
#include "protocol/control.hpp"
#include "protocol/hello.hpp"

namespace brelk::daemon {

struct ConnContext {
  HubSender tx;
  std::filesystem::path daemon_binary;
  std::uint32_t uid = 0;
  Hooks hooks;
  std::shared_ptr<const control::Table> requests;  // the body readers of the request names
};

namespace conn {

inline constexpr std::chrono::seconds kFirstFrameWait{5};

void serve(const std::shared_ptr<const ConnContext>& ctx, Fd stream, std::uint64_t n);

// "Some(<pid>)" or "None".
std::string debug_pid(const std::optional<std::uint32_t>& pid);

}  // namespace conn
}  // namespace brelk::daemon
