/*
 * Passes one event from standard input to the daemon's socket and prints the answer, if there is
 * one. run() notes the time and parses the arguments, then deliver() reads the input, builds the
 * bytes, connects, writes them and waits for a hello or a reply. A failure at any of these steps
 * becomes an empty result, which sends run() to the --reply text or to silence.
 */
#include "cli/hook.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>

#include "cli/env.hpp"
#include "cli/io.hpp"
#include "cli/sock.hpp"
#include "protocol/hello.hpp"
#include "protocol/paths.hpp"

namespace brelk::hook {

namespace {

using Steady = std::chrono::steady_clock;

// The line printed on standard output; a failed write changes nothing for the harness.
void print_line(int out, const std::string& text) {
  FdSink sink(out);
  (void)cli::write_all(sink, text + "\n");
}

// The answer of the daemon, when it was asked for and came in time.
std::optional<std::string> deliver(const Args& args, std::uint64_t at, int in) {
  auto text = read_input(in, Steady::now() + kInputLimit);
  if (!text) return std::nullopt;
  auto input = json::parse(*text);
  if (!input) return std::nullopt;
  std::optional<std::string> bytes;
  try {
    // An exception from building the frame has to stop here, since run() has no handler and the
    // command must still exit 0.
    bytes = request(event(args, std::move(*input), at));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!bytes) return std::nullopt;

  const auto path = paths::agent_socket_path();
  if (!path) return std::nullopt;
  auto fd = sock::connect(path->native(), kConnectLimit);
  if (!fd) return std::nullopt;
  // Each stage starts its own deadline, so the limits add up: with --answer 2 s, 100 ms, 200 ms
  // and 1500 ms make 3.8 s.
  sock::Timed writer(fd->get(), Steady::now() + kWriteLimit, "the event was not written in time");
  if (!cli::write_all(writer, *bytes)) return std::nullopt;
  if (!args.answer) {
    // The hello's content does not matter; the read only keeps this process and its socket open
    // until the daemon has spoken or the limit passes.
    Limited hello(fd->get(), Steady::now() + kHelloLimit, std::string(kLate));
    (void)read_frame_limited(hello, kMaxHello);
    return std::nullopt;
  }
  Limited reader(fd->get(), Steady::now() + kReplyLimit, std::string(kLate));
  return read_reply(reader);
}

}  // namespace

std::optional<Args> parse(std::span<const std::string> args) {
  if (args.empty()) return std::nullopt;
  Args out;
  out.harness = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--answer") {
      out.answer = true;
    } else if (a == "--reply" || a == "--env") {
      // The next argument is taken as the value whatever it looks like, so "--env --answer"
      // forwards a variable named "--answer". A repeated --env adds a name, while a repeated
      // --reply replaces the text.
      if (i + 1 == args.size()) return std::nullopt;
      if (a == "--reply") {
        out.reply = args[++i];
      } else {
        out.env.push_back(args[++i]);
      }
    } else if (a.size() > 1 && a.starts_with("--")) {
      return std::nullopt;
    } else if (out.word) {
      return std::nullopt;
    } else {
      out.word = a;
    }
  }
  return out;
}

std::uint64_t at_of(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  if (since < system_clock::duration::zero()) return 0;
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs).count();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const auto s = static_cast<std::uint64_t>(secs.count());
  // The bound is divided instead of multiplying s, which could wrap. With s = 18446744073, nanos =
  // 0 still fits, but nanos = 709551616 lowers the quotient to 18446744072 and gives kMax.
  if (s > (kMax - static_cast<std::uint64_t>(nanos)) / 1'000'000'000ULL) return kMax;
  return s * 1'000'000'000ULL + static_cast<std::uint64_t>(nanos);
}

Result<std::string> read_input(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string kept;
  bool over = false;
  char chunk[65536];
  for (;;) {
    const auto left = deadline - Steady::now();
    // Checked on every pass, so a writer that sends a few bytes at a time cannot stretch the
    // deadline.
    if (left <= Steady::duration::zero()) return fail("timed-out", "standard input did not end in time");
    pollfd p{fd, POLLIN, 0};
    // Rounded up, because 0.3 ms cut down to 0 would make poll return at once and the loop spin
    // until the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (p.revents & POLLNVAL)) return fail("io", "standard input cannot be read");
    if (ready == 0) continue;
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return fail("io", "standard input cannot be read");
    if (got == 0) break;
    if (!over) {
      // One byte past the limit is let in to tell a full input from an oversized one: with
      // 1,048,000 bytes kept, room is 577, and only the 577th sets over.
      const std::size_t room = kMaxInput + 1 - kept.size();
      kept.append(chunk, std::min(room, static_cast<std::size_t>(got)));
      over = kept.size() > kMaxInput;
      if (over) kept = std::string();  // the rest is read and dropped
    }
  }
  if (over) return fail("too-large", "the event is larger than 1 MiB");
  return kept;
}

HookFrame event(const Args& args, json::Value input, std::uint64_t at) {
  HookFrame f;
  f.harness = args.harness;
  f.word = args.word;
  f.input = std::move(input);
  f.terminal = env::text("BRELK_TERMINAL_ID");
  f.env = env::forwarded(args.env, kMaxEnvNames);
  f.parent = static_cast<std::uint32_t>(::getppid());
  f.at = at;
  return f;
}

std::optional<std::string> request(const HookFrame& frame) {
  Frame hook = frame.to_frame();
  if (hook.body.size() > kMaxFrame) return std::nullopt;
  StringSink out;
  // Room for both headers, the hook body and 256 bytes for the hello's body, so the string need
  // not regrow while the frames are written.
  out.bytes.reserve(2 * kHeaderBytes + hook.body.size() + 256);
  if (!write_frame(out, Hello::agent().to_frame()) || !write_frame(out, hook)) return std::nullopt;
  return std::move(out.bytes);
}

// The order is fixed: a hello first, then a control frame. Both reads draw on the one deadline
// deliver() gave the source, so a slow hello leaves less time for the reply.
std::optional<std::string> read_reply(Source& from) {
  auto hello = read_frame_limited(from, kMaxHello);
  if (!hello || hello->kind != Kind::Hello) return std::nullopt;
  auto reply = read_frame_limited(from, kMaxReply);
  if (!reply || reply->kind != Kind::Control) return std::nullopt;
  auto body = json::parse(reply->body);
  if (!body || !body->is_object()) return std::nullopt;
  const auto text = body->find("reply");
  if (text == body->end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

int run(std::span<const std::string> args, int in, int out) {
  // The time of the event, taken before anything else.
  const std::uint64_t at = at_of(std::chrono::system_clock::now());
  const auto parsed = parse(args);
  if (!parsed) return 0;
  const auto answer = deliver(*parsed, at, in);
  // An empty reply text still counts as an answer and prints a bare line end; --reply is used only
  // when there was no answer at all.
  if (answer) {
    print_line(out, *answer);
  } else if (parsed->reply) {
    print_line(out, *parsed->reply);
  }
  return 0;
}

}  // namespace brelk::hook
