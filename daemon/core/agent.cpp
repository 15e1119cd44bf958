#include "daemon/core/agent.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "daemon/core/intake.hpp"
#include "daemon/core/socket.hpp"
#include "platform/log.hpp"
#include "platform/peer.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "protocol/hello.hpp"

namespace brelk::daemon::agent {

namespace {

// Bytes of request bodies being read or parsed, over all connections. A body past kFreeBody is
// charged its announced size before its bytes are read, so that a peer can never make the daemon
// hold more than the budget in such bodies and the trees built from them, however many
// connections it opens. The whole size is taken at once: shares taken bit by bit could leave
// every body half read and waiting for the others.
class BodyBudget {
 public:
  explicit BodyBudget(std::uint64_t capacity) : capacity_(capacity) {}

  // False when `bytes` did not fit before `deadline`.
  bool take(std::uint64_t bytes, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return freed_.wait_until(lock, deadline, [&] { return used_ + bytes <= capacity_; }) &&
           (used_ += bytes, true);
  }
  void give(std::uint64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      used_ -= bytes;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t capacity_;
  std::uint64_t used_ = 0;
};

// A share of the budget, given back when it ends or at release().
class Charge {
 public:
  Charge() = default;
  Charge(BodyBudget& budget, std::uint64_t bytes) : budget_(&budget), bytes_(bytes) {}
  Charge(Charge&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
  Charge& operator=(Charge&& other) noexcept {
    if (this != &other) {
      release();
      budget_ = std::exchange(other.budget_, nullptr);
      bytes_ = other.bytes_;
    }
    return *this;
  }
  ~Charge() { release(); }
  void release() {
    if (budget_ != nullptr) std::exchange(budget_, nullptr)->give(bytes_);
  }

 private:
  BodyBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

struct Counters {
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> hooks{0};
  BodyBudget bodies{kBodyBudget};
};

// Gives bytes already read first, then those of the stream behind.
class Prefixed final : public Source {
 public:
  Prefixed(std::string_view prefix, Source& inner) : prefix_(prefix), inner_(inner) {}
  Result<std::size_t> read_some(char* data, std::size_t size) override {
    if (prefix_.empty()) return inner_.read_some(data, size);
    const std::size_t n = std::min(size, prefix_.size());
    std::copy_n(prefix_.data(), n, data);
    prefix_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view prefix_;
  Source& inner_;
};

struct Charged {
  Frame frame;
  Charge charge;
};

// The request frame, read only once its announced size fits the budget. Failure kind "crowded"
// when it did not fit before the deadline.
Result<Charged> read_request(Source& reader, BodyBudget& budget, Clock::time_point deadline) {
  char header[kHeaderBytes];
  if (auto got = read_exact(reader, header, kHeaderBytes); !got) return std::unexpected(got.error());
  std::uint64_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(header[i]);
  Charge charge;
  if (length > kFreeBody && length <= kMaxBody) {
    if (!budget.take(length, deadline)) {
      return fail("crowded", "request bodies of other connections fill the 64 MiB budget");
    }
    charge = Charge(budget, length);
  }
  Prefixed source(std::string_view(header, kHeaderBytes), reader);
  auto frame = read_frame_limited(source, kMaxBody);
  if (!frame) return std::unexpected(frame.error());
  return Charged{std::move(*frame), std::move(charge)};
}

// Whether the first JSON value of `body` can be a request, an object or its array form:
// anything else is refused without building a tree, however large.
bool starts_request(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const auto at = body.find_first_not_of(" \t\n\r");
  return at != std::string_view::npos && (body[at] == '{' || body[at] == '[');
}

class Limited final : public Source {
 public:
  Limited(Source& inner, int socket, Clock::time_point deadline)
      : inner_(inner), socket_(socket), deadline_(deadline) {}
  Result<std::size_t> read_some(char* data, std::size_t size) override {
    auto left = time_left(deadline_);
    if (left == Clock::duration::zero()) {
      return fail(std::string(io::kWouldBlock), "the read limit of 10 seconds passed");
    }
    (void)set_read_timeout(socket_, left);
    return inner_.read_some(data, size);
  }

 private:
  Source& inner_;
  int socket_;
  Clock::time_point deadline_;
};

void write_within(int socket, Clock::time_point deadline) {
  auto left = std::min<Clock::duration>(time_left(deadline), kWriteLimit);
  (void)set_write_timeout(socket, left);  // raised to 1 ms at least
}

bool write_hello(int socket, Clock::time_point deadline) {
  write_within(socket, deadline);
  FdSink sink(socket);
  return write_frame(sink, Hello::agent().to_frame()).has_value();
}

void write_answer(int socket, const ToolAnswer& answer) {
  write_within(socket, Clock::now() + kWriteLimit);
  FdSink sink(socket);
  (void)write_frame(sink, Frame{answer.to_body(), Kind::Control});
}

std::optional<ToolAnswer> ask_hub(const HubSender& tx, ToolCall call,
                                  std::vector<std::uint32_t> ancestors, std::vector<std::string> cwds,
                                  Clock::time_point read_at) {
  auto [reply, waiter] = oneshot<ToolAnswer>();
  if (!tx.send(msg::Ask{std::move(reply), std::move(call), std::move(ancestors), read_at, std::move(cwds)})) {
    return ToolAnswer::failure("Brelk is closing");
  }
  return waiter.wait();
}

void hook_connection(int socket, std::uint64_t n, const HubSender& tx, Counters& counters,
                     HookFrame frame, std::vector<std::uint32_t> ancestors, bool hello_written,
                     Charge charge) {
  if (counters.hooks.fetch_add(1) >= kMaxHooks) {
    counters.hooks.fetch_sub(1);
    log::linef("agent connection {}: more than 64 hook connections, so the daemon drops the event",
               n);
    return;
  }
  struct Release {
    Counters& c;
    ~Release() { c.hooks.fetch_sub(1); }
  } release{counters};

  if (!hello_written) hello_written = write_hello(socket, Clock::now() + kWriteLimit);
  auto mapped = intake::map_frame(std::move(frame));
  // The raw tree is gone or mapped; the hub's queue has its own bound.
  charge.release();
  if (!mapped) return;

  const harness::Harness* adapter = mapped->harness;
  bool wants_reply = mapped->raw && adapter->opening_note_reply(mapped->raw->input, "").has_value();

  msg::Hook hook;
  std::optional<ReplyWaiter<std::optional<std::string>>> waiter;
  if (wants_reply) {
    auto [s, w] = oneshot<std::optional<std::string>>();
    hook.reply.emplace(std::move(s));
    waiter.emplace(std::move(w));
  }
  hook.events = std::move(mapped->events);
  hook.harness = adapter;
  for (const auto& e : hook.events) {
    if (!e.conversation.empty()) {
      hook.session = e.conversation;
      break;
    }
  }
  hook.at = mapped->at;
  hook.ancestors = std::move(ancestors);
  for (auto pid : hook.ancestors) hook.starts.push_back(process::start_time(pid).value_or(0));
  hook.terminal = mapped->terminal;
  hook.values = std::move(mapped->values);
  bool queued = hook_gate::enqueue(tx, std::move(hook));
  if (!queued || !wants_reply) return;

  std::optional<std::string> note;
  if (auto got = waiter->wait_for(kNoteWait)) note = std::move(*got);
  if (!hello_written) return;
  std::optional<std::string> text;
  if (note) text = adapter->opening_note_reply(mapped->raw->input, *note);
  write_within(socket, Clock::now() + kWriteLimit);
  FdSink sink(socket);
  (void)write_frame(sink, HookReply{std::move(text)}.to_frame());
}

void connection(int socket, std::uint64_t n, const HubSender& tx, Clock::duration read_limit,
                Counters& counters, bool crowded) {
  auto read_fd = dup_cloexec(socket);
  if (!read_fd) return;
  std::vector<std::uint32_t> ancestors;
  if (auto peer = peer::peer_of(socket); peer && peer->pid) {
    ancestors = process::ancestors(*peer->pid, 32);
  }
  const auto deadline = Clock::now() + (crowded ? Clock::duration(kCrowdedLimit) : read_limit);
  FdSource raw(read_fd->get());
  BufferedSource buffered(raw);
  Limited reader(buffered, read_fd->get(), deadline);

  auto first = read_frame_limited(reader, kHelloLimit);
  if (!first) {
    log::linef("agent connection {}: no hello: {}", n, first.error().message);
    return;
  }
  auto hello = first->kind == Kind::Hello ? Hello::from_body(first->body)
                                          : Result<Hello>(fail("invalid-data", "not a hello"));
  if (!hello) {
    log::linef("agent connection {}: the first frame is not a hello", n);
    return;
  }
  bool hello_written = false;
  if (!crowded) hello_written = write_hello(socket, deadline);
  if (hello->protocol != kProtocolVersion) {
    log::linef("agent connection {}: protocol {} and not 1", n, hello->protocol);
    return;
  }
  auto charged = read_request(reader, counters.bodies, deadline);
  if (!charged) {
    log::linef("agent connection {}: no request: {}", n, charged.error().message);
    return;
  }
  Frame& frame = charged->frame;
  const auto read_at = Clock::now();
  auto request = frame.kind != Kind::Control ? Result<AgentRequest>(fail("invalid-data", "not a control frame"))
                 : !starts_request(frame.body)
                     ? Result<AgentRequest>(fail("invalid-data", "the request is neither an object nor an array"))
                     : AgentRequest::from_body(frame.body);
  frame.body = std::string();
  if (!request) {
    if (crowded) {
      log::linef("agent connection {}: more than 32 tool connections, so the daemon closes it", n);
      return;
    }
    log::linef("agent connection {}: {}", n, kOnlyTwo);
    write_answer(socket, ToolAnswer::failure(std::string(kOnlyTwo)));
    return;
  }
  if (auto* call = std::get_if<ToolCall>(&request->value)) {
    if (crowded) {
      log::linef("agent connection {}: more than 32 tool connections, so the daemon closes it", n);
      return;
    }
    charged->charge.release();
    // Where the caller and its ancestors really work, for the check of the start folder it names.
    std::vector<std::string> cwds;
    for (auto pid : ancestors) {
      auto cwd = process::cwd(pid);
      cwds.push_back(cwd ? cwd->string() : std::string());
    }
    auto answer = ask_hub(tx, std::move(*call), std::move(ancestors), std::move(cwds), read_at);
    if (!answer) {
      log::linef("agent connection {}: the hub gave no answer", n);
      return;
    }
    write_answer(socket, *answer);
    return;
  }
  // The frame's `parent` adds nothing: who sent a hook is what the kernel says of the socket's
  // peer and its ancestors, never a process the frame names.
  auto& hook = std::get<HookEvent>(request->value);
  hook_connection(socket, n, tx, counters, std::move(hook), std::move(ancestors), hello_written,
                  std::move(charged->charge));
}

struct Listener {
  Fd socket;
  HubSender tx;
  std::shared_ptr<Counters> counters = std::make_shared<Counters>();
  std::uint32_t uid = 0;
  Clock::duration read_limit = kReadLimit;
  AcceptFailures failures;
  std::uint64_t last = 0;

  void accept_loop() {
    for (;;) {
      auto stream = accept_on(socket.get());
      if (!stream) {
        failures.failed("an accept on agent.sock", stream.error());
        continue;
      }
      const std::uint64_t n = ++last;
      const std::size_t before = counters->open.fetch_add(1);
      if (before >= kMaxOpen) {
        counters->open.fetch_sub(1);
        log::linef("agent connection {}: more than 96 connections, so the daemon closes it", n);
        ::shutdown(stream->get(), SHUT_RDWR);
        continue;
      }
      const std::size_t hooks = counters->hooks.load();
      const std::size_t others = before > hooks ? before - hooks : 0;
      const bool crowded = others > kMaxCalm;
      auto uid_of = peer::uid_of(stream->get());
      if (!uid_of || *uid_of != uid) {
        if (!uid_of) {
          log::linef("agent connection {}: the peer check failed: {}", n, uid_of.error().message());
        } else {
          log::linef("agent connection {}: refused a peer with the user id {}", n, *uid_of);
        }
        ::shutdown(stream->get(), SHUT_RDWR);
        counters->open.fetch_sub(1);
        continue;
      }
      auto held = std::make_shared<Fd>(std::move(*stream));
      auto c = counters;
      auto started = thread::spawn(
          fmt::format("agent-{}", n), [held, n, tx = tx, limit = read_limit, c, crowded] {
            struct End {
              Fd& fd;
              Counters& c;
              ~End() {
                ::shutdown(fd.get(), SHUT_RDWR);
                c.open.fetch_sub(1);
                fd.reset();
              }
            } end{*held, *c};
            connection(held->get(), n, tx, limit, *c, crowded);
          });
      if (!started) {
        log::linef("cannot start the thread of agent connection {}: {}", n,
                   started.error().message());
        // The body never ran: release what it would have.
        if (held->valid()) {
          ::shutdown(held->get(), SHUT_RDWR);
          held->reset();
          counters->open.fetch_sub(1);
        }
        continue;
      }
      started->detach();
    }
  }
};

}  // namespace

SysResult<void> serve(Fd listener, HubSender tx, const Hooks& hooks, std::uint32_t uid) {
  auto state = std::make_shared<Listener>();
  state->socket = std::move(listener);
  state->tx = std::move(tx);
  state->uid = uid;
  if (hooks.read_limit) state->read_limit = *hooks.read_limit;
  auto started = thread::spawn("agent-accept", [state] { state->accept_loop(); });
  if (!started) return std::unexpected(started.error());
  started->detach();
  return {};
}

}  // namespace brelk::daemon::agent
