#pragma once
// `brelk hook <harness> [word] [--env name]... [--answer] [--reply json]`: one hook event of an
// agent harness passed to the daemon. Every step is bounded in time, nothing is ever written to
// standard error, and the command always exits 0; the harness sees only standard output (the
// daemon's answer, else the --reply text, else nothing).
//
//   hook::parse(args)         the arguments, or nothing when they are wrong or name no harness.
//   hook::at_of(t)            nanoseconds since the epoch: 0 before it, the largest value when
//                             the sum passes 64 bits.
//   hook::read_input(fd, d)   standard input up to its end: the text, or why nothing is sent
//                             (unreadable, larger than kMaxInput, or not done by `d`). A text
//                             too large is read on to its end (by `d`) so the writer never
//                             blocks on a full pipe.
//   hook::event(...)          the hook frame of an input, with the facts of this process.
//   hook::request(frame)      the bytes sent: this program's hello, then the hook frame; none
//                             when the frame's body is longer than kMaxFrame.
//   hook::read_reply(src)     the daemon's hello and reply frames; the "reply" text, or none.
//   hook::run(args, in, out)  the whole command.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/sock.hpp"
#include "platform/failure.hpp"
#include "protocol/frame.hpp"
#include "protocol/hook.hpp"
#include "protocol/json.hpp"

namespace brelk::hook {

using namespace std::chrono_literals;

inline constexpr std::size_t kMaxInput = 1'048'576;
inline constexpr std::size_t kMaxEnvNames = 16;
inline constexpr std::size_t kMaxFrame = 1'114'112;
inline constexpr std::uint32_t kMaxHello = 4'096;
inline constexpr std::uint32_t kMaxReply = 65'536;
inline constexpr std::chrono::milliseconds kInputLimit = 2s;
inline constexpr std::chrono::milliseconds kConnectLimit = 100ms;
inline constexpr std::chrono::milliseconds kWriteLimit = 200ms;
inline constexpr std::chrono::milliseconds kReplyLimit = 1500ms;
// How long the hook waits, without --answer, for the daemon's hello: the daemon learns who sent
// the event from the kernel (the socket's peer and its parents) when the connection comes, which
// needs the hook's process still there; it says hello only after that.
inline constexpr std::chrono::milliseconds kHelloLimit = 500ms;
inline constexpr std::string_view kLate = "the reply did not come in time";

// The socket of the hook command, every read bounded by the reply's deadline.
using Limited = sock::Timed;

struct Args {
  std::string harness;
  std::optional<std::string> word;
  std::vector<std::string> env;
  bool answer = false;
  std::optional<std::string> reply;
  bool operator==(const Args&) const = default;
};

std::optional<Args> parse(std::span<const std::string> args);

std::uint64_t at_of(std::chrono::system_clock::time_point t);

Result<std::string> read_input(int fd, std::chrono::steady_clock::time_point deadline);

HookFrame event(const Args& args, json::Value input, std::uint64_t at);

std::optional<std::string> request(const HookFrame& frame);

std::optional<std::string> read_reply(Source& from);

int run(std::span<const std::string> args, int in = 0, int out = 1);

}  // namespace brelk::hook
