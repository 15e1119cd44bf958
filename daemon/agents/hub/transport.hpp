#pragma once
// How a message reaches a running agent: the harness's way (transport_of) and carrying the
// message along it (run_transport), and the bounded queue of hook events towards the hub.
//
//   transport_of(live, message)   none when the harness is not in the registry, the agent has
//                  no (valid) conversation; else the adapter's answer to `send`, with the hook
//                  context of the conversation (Contexts). "None" is the absence of a transport.
//   run_transport(t, message, landing, tx)   nothing when the message went out (or a command
//                  thread started), else the failure text:
//                  socket: the path must be a socket of the daemon's user that fits sun_path;
//                  the whole exchange (connect included) is bounded by 200 ms, so a hung
//                  harness never holds the hub longer; a bounded socket refuses a frame longer
//                  than its limit without connecting.
//                  command: thread "transport-cmd" runs it (run_command, 30 s, 2 s grace); a
//                  failure is logged and, with a landing, sent back as msg::CommandFailed.
//                  refusal: its text.
//   frame(socket, message)        the two JSON lines written to a socket.
//   run_command(argv, message, limit, grace)   the program with the message as its last
//                  argument, in HOME (else "/"), with the daemon's whole environment.
//   enqueue(tx, hook)             true when the hook was dropped: 4,096 already wait (logged at
//                  the first drop and every 1,000th) or the hub is gone. taken() is what the hub
//                  calls for each hook it takes off its channel.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/agents/live.hpp"
#include "daemon/core/to_hub.hpp"
#include "harness/types.hpp"

namespace brelk::daemon::agents {

inline constexpr auto kSocketBound = std::chrono::milliseconds(200);
inline constexpr auto kCommandLimit = std::chrono::seconds(30);
inline constexpr auto kCommandGrace = std::chrono::seconds(2);
inline constexpr std::size_t kCommandOutputCap = 4096;
inline constexpr std::uint64_t kHookQueueBound = 4096;

inline constexpr std::string_view kFrameTooLong = "the frame is longer than the channel of the harness reads";
inline constexpr std::string_view kCommandEmpty = "the command is empty";
inline constexpr std::string_view kNotSocket = "the channel of the harness is not a socket";
inline constexpr std::string_view kNotOurs = "the channel of the harness belongs to another user";
inline constexpr std::string_view kPathTooLong = "the path of the channel of the harness is too long";
inline constexpr std::string_view kNoAnswer = "the channel of the harness does not answer in time";

// Where a delivery lands: what the caller undoes when a command transport fails later.
struct Landing {
  ProjectId project;
  std::int64_t agent = -1;
  std::vector<std::int64_t> threads;  // review threads the message carries
  std::vector<std::int64_t> holds;    // task holds the message carries
  std::uint64_t message = 0;          // the caller's message number
};

// What msg::CommandFailed carries in its `landing`.
struct CommandFailure {
  Landing landing;
  std::string failure;
};

std::optional<harness::Transport> transport_of(const Live& live, std::string_view message);
std::string frame(const harness::SocketTransport& socket, std::string_view message);
std::optional<std::string> run_transport(const harness::Transport& transport, std::string_view message,
                                         std::optional<Landing> landing, const HubSender& tx);
std::optional<std::string> run_command(const std::vector<std::string>& argv, std::string_view message,
                                       std::chrono::nanoseconds limit, std::chrono::nanoseconds grace);
// Whether the transport takes messages only while the agent is idle.
bool idle_only(const harness::Transport& transport);

bool enqueue(const HubSender& tx, msg::Hook hook);
void taken();
std::uint64_t queued();
std::uint64_t dropped();
// Tests: both counters back to 0.
void reset_queue();

}  // namespace brelk::daemon::agents
