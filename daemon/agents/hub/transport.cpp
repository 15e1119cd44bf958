/*
 * Delivers messages to running agents and counts the hook events on their way to the hub. A
 * harness adapter chooses the transport; a socket message is then written on the caller's thread,
 * while a command runs on its own thread and reports a late failure through the hub's channel.
 * Failures travel as texts, and an empty optional means none is known so far. The two counters are
 * shared by the whole process: each hook that enqueue accepts has to be matched by one call of
 * taken, or the queue looks fuller than it is.
 */
#include "daemon/agents/hub/transport.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "daemon/agents/runner.hpp"
#include "daemon/core/intake.hpp"
#include "harness/registry.hpp"
#include "platform/fd.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "protocol/agent_channel.hpp"

extern char** environ;

namespace brelk::daemon::agents {
namespace runner = ::brelk::agents::runner;
namespace {

std::atomic<std::uint64_t> kQueued{0};
// Counts the drops caused by a full queue, not those caused by a hub that is gone.
std::atomic<std::uint64_t> kDropped{0};

std::string error_text(int e) { return std::strerror(e); }

// A missing socket file or one nobody listens on is told apart from a slow reader: with a send
// time limit set, a connect or send that runs out of time fails with EAGAIN.
std::string io_failure(int e) {
  if (e == ENOENT || e == ECONNREFUSED) return "dead socket: " + error_text(e);
  if (e == EAGAIN || e == ETIMEDOUT) return std::string(kNoAnswer);
  return error_text(e);
}

bool set_send_limit(int fd, std::chrono::nanoseconds left) {
  if (left <= std::chrono::nanoseconds::zero()) return false;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  // A zero timeval would switch the limit off, so 400 ns is rounded up to 1 microsecond. A full
  // 200 ms becomes 0 s and 200000 microseconds.
  if (us == 0) us = 1;
  timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

std::optional<std::string> send_frame(const std::string& path, const std::string& bytes) {
  sockaddr_un addr{};
  // The size must stay below that of sun_path so that a terminating zero from the zeroed struct
  // remains.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return std::string(kPathTooLong);
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a socket is refused as not being a socket.
  if (::lstat(path.c_str(), &st) != 0) return io_failure(errno);
  if (!S_ISSOCK(st.st_mode)) return std::string(kNotSocket);
  if (st.st_uid != ::getuid()) return std::string(kNotOurs);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());

  Fd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!fd) return error_text(errno);
  // The send time limit bounds a connect to a listener whose backlog is full too.
  auto deadline = std::chrono::steady_clock::now() + kSocketBound;
  // Recomputed before each blocking call, so connect and all partial sends share one budget: after
  // 150 ms, 50 ms remain.
  auto left = [&] { return deadline - std::chrono::steady_clock::now(); };
  if (!set_send_limit(fd.get(), left())) return std::string(kNoAnswer);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return io_failure(errno);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!set_send_limit(fd.get(), left())) return std::string(kNoAnswer);
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE could end the
    // daemon. A send may take just part of the bytes, hence the loop.
    auto n = ::send(fd.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // All bytes are handed to the kernel; whether the harness read them is not known here.
  return std::nullopt;
}

runner::Pairs daemon_env() {
  runner::Pairs out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view pair = *e;
    // Splits at the first equals sign: "A=b=c" gives A and "b=c". Entries without a name or
    // without the sign are left out.
    auto eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
  }
  return out;
}

}  // namespace

std::optional<harness::Transport> transport_of(const Live& live, std::string_view message) {
  auto adapter = harness::registry::lookup(live.harness);
  if (!adapter || !live.conversation) return std::nullopt;
  auto id = harness::ConversationId::make(*live.conversation);
  if (!id) return std::nullopt;
  harness::Context context;
  // Having no stored context is not a failure; the adapter then gets an empty one.
  if (auto values = Contexts::get(live.harness, *live.conversation)) {
    for (const auto& [k, v] : *values) context.set(k, v);
  }
  return (*adapter)->send(*id, context, message);
}

std::string frame(const harness::SocketTransport& socket, std::string_view message) {
  channel::Auth auth;
  auth.token = socket.token;
  channel::User user;
  user.session = socket.session;
  user.message.content = std::string(message);
  return record::to_text(auth) + "\n" + record::to_text(user) + "\n";
}

// A refusal counts as not idle-only.
bool idle_only(const harness::Transport& transport) {
  if (auto* s = std::get_if<harness::SocketTransport>(&transport)) return s->idle_only;
  if (auto* c = std::get_if<harness::CommandTransport>(&transport)) return c->idle_only;
  return false;
}

std::optional<std::string> run_transport(const harness::Transport& transport, std::string_view message,
                                         std::optional<Landing> landing, const HubSender& tx) {
  if (auto* s = std::get_if<harness::SocketTransport>(&transport)) {
    auto bytes = frame(*s, message);
    // The limit applies to the whole frame, including the auth line and the line breaks, not just
    // the message.
    if (s->limit && bytes.size() > *s->limit) return std::string(kFrameTooLong);
    return send_frame(s->path, bytes);
  }
  if (auto* c = std::get_if<harness::CommandTransport>(&transport)) {
    if (c->argv.empty()) return std::string(kCommandEmpty);
    // The thread outlives this call, so it owns copies of the arguments and the text instead of
    // the caller's views.
    auto started = thread::spawn(
        "transport-cmd", [argv = c->argv, text = std::string(message), landing = std::move(landing),
                          tx]() mutable {
          auto failure = run_command(argv, text, kCommandLimit, kCommandGrace);
          if (!failure) return;
          log::linef("a command transport failed: {}", *failure);
          if (landing) {
            tx.send(msg::CommandFailed{std::any(CommandFailure{std::move(*landing), *failure})});
          }
        });
    // A thread that did not start is reported to the caller directly; no CommandFailed follows for
    // it.
    if (!started) return started.error().message();
    started->detach();
    return std::nullopt;
  }
  return std::get<harness::Refusal>(transport).text;
}

// Blocks until the program ends or its limits stop it, which is why run_transport calls it on a
// separate thread.
std::optional<std::string> run_command(const std::vector<std::string>& argv, std::string_view message,
                                       std::chrono::nanoseconds limit, std::chrono::nanoseconds grace) {
  if (argv.empty()) return std::string(kCommandEmpty);
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  // The message is one argument, however many words it has: {"p", "-m"} with "hi there" runs p
  // with "-m" and "hi there".
  args.emplace_back(message);
  const char* home = std::getenv("HOME");
  std::filesystem::path cwd = home && *home ? home : "/";
  runner::RunLimits limits{kCommandOutputCap, kCommandOutputCap, limit, grace};
  auto ran = runner::run_process_until(argv[0], std::move(args), daemon_env(), cwd, limits,
                                       runner::new_slot(), std::nullopt, nullptr);
  if (std::holds_alternative<runner::ran::RanTooLong>(ran)) return "the command ran too long";
  if (std::holds_alternative<runner::ran::NotThere>(ran)) return "the command is not there";
  if (std::holds_alternative<runner::ran::DidNotStart>(ran)) return "the command did not start";
  if (std::holds_alternative<runner::ran::WroteTooMuch>(ran)) return "the command wrote too much";
  // std::get throws on another alternative, so the other outcomes have to be handled above.
  const auto& done = std::get<runner::ran::Finished>(ran);
  if (!done.code) return "the command ended on a signal";
  if (*done.code != 0) return "the command exited with code " + std::to_string(*done.code);
  return std::nullopt;
}

bool enqueue(const HubSender& tx, msg::Hook hook) {
  // Counting first reserves a place, so two threads cannot both take the last one, and the hub
  // cannot take a hook before it is counted. The old value decides: 4095 is accepted, 4096 is
  // dropped. Both failure paths give the place back.
  auto before = kQueued.fetch_add(1);
  if (before < kHookQueueBound) {
    if (tx.send(ToHub{std::move(hook)})) return false;
    kQueued.fetch_sub(1);
    return true;
  }
  kQueued.fetch_sub(1);
  auto n = kDropped.fetch_add(1) + 1;
  if (n == 1 || n % 1000 == 0) log::linef("the hook queue is full: {} events dropped so far", n);
  return true;
}

// Stops at zero. The counter is unsigned, so a plain subtraction after reset_queue, with hooks
// still in the channel, would wrap to a huge number and make enqueue drop everything. A failed
// exchange reloads v and tries again.
void taken() {
  auto v = kQueued.load();
  while (v > 0 && !kQueued.compare_exchange_weak(v, v - 1)) {
  }
}
std::uint64_t queued() { return kQueued.load(); }
std::uint64_t dropped() { return kDropped.load(); }
void reset_queue() {
  kQueued = 0;
  kDropped = 0;
}

}  // namespace brelk::daemon::agents
