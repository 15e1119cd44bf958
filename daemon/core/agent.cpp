#include "daemon/core/agent.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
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
#include "protocol/tool_messages.hpp"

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

// The process tree that a connection counts in (agent.hpp): its top process, named by pid and
// start time so that a pid used again is another tree. {0, 0}: the one tree of the peers that
// cannot be told apart.
struct Tree {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;
  auto operator<=>(const Tree&) const = default;
};

// `roots`: the daemon and its ancestors, nearest first.
Tree tree_of(std::optional<std::uint32_t> pid, const std::vector<std::uint32_t>& roots) {
  if (!pid || *pid == 0) return {};
  const auto chain = process::ancestors(*pid, 32);
  if (chain.empty()) return {};
  // A peer that has already ended leaves no ancestry to read.
  if (chain.size() == 1 && !process::parent_of(*pid)) return {};
  std::uint32_t top = chain.back();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (std::find(roots.begin(), roots.end(), chain[i]) != roots.end()) {
      top = chain[i == 0 ? 0 : i - 1];
      break;
    }
  }
  auto start = process::start_time(top);
  if (!start) return {};
  return {top, *start};
}

// The open connections and the hook connections among them, per tree.
class Places {
 public:
  enum class Admission { full, calm, crowded };

  Admission admit(const Tree& tree) {
    std::lock_guard lock(mutex_);
    auto& count = trees_[tree];
    if (count.open >= kMaxTreeOpen) return Admission::full;
    const std::size_t others = count.open > count.hooks ? count.open - count.hooks : 0;
    ++count.open;
    return others > kMaxCalm ? Admission::crowded : Admission::calm;
  }
  void hook(const Tree& tree) {
    std::lock_guard lock(mutex_);
    ++trees_[tree].hooks;
  }
  void leave(const Tree& tree, bool hook) {
    std::lock_guard lock(mutex_);
    auto it = trees_.find(tree);
    if (it == trees_.end()) return;
    if (it->second.open > 0) --it->second.open;
    if (hook && it->second.hooks > 0) --it->second.hooks;
    if (it->second.open == 0) trees_.erase(it);
  }

 private:
  struct Count {
    std::size_t open = 0;
    std::size_t hooks = 0;
  };
  std::mutex mutex_;
  std::map<Tree, Count> trees_;
};

// One connection's place in its tree, given back when it ends.
class Place {
 public:
  Place(Places& places, Tree tree) : places_(places), tree_(tree) {}
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() { places_.leave(tree_, hook_); }
  void hook() {
    if (hook_) return;
    hook_ = true;
    places_.hook(tree_);
  }

 private:
  Places& places_;
  Tree tree_;
  bool hook_ = false;
};

// Shared by the accept loop and every connection; they live as long as the accept loop, that
// is for the life of the process.
struct Counters {
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> hooks{0};
  std::atomic<std::size_t> waiting{0};  // tool calls sent to the hub and not yet taken by it
  BodyBudget bodies{kBodyBudget};
  Places places;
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

// A span as a log line gives it: whole seconds, or tenths ("2 s", "0.3 s").
std::string seconds_text(Clock::duration span) {
  const auto tenths = (std::chrono::duration_cast<std::chrono::milliseconds>(span).count() + 50) / 100;
  if (tenths % 10 == 0) return fmt::format("{} s", tenths / 10);
  return fmt::format("{}.{} s", tenths / 10, tenths % 10);
}

class Limited final : public Source {
 public:
  Limited(Source& inner, int socket, Clock::time_point deadline, std::string_view passed)
      : inner_(inner), socket_(socket), deadline_(deadline), passed_(passed) {}
  Result<std::size_t> read_some(char* data, std::size_t size) override {
    auto left = time_left(deadline_);
    if (left == Clock::duration::zero()) return fail(std::string(io::kWouldBlock), std::string(passed_));
    (void)set_read_timeout(socket_, left);
    return inner_.read_some(data, size);
  }
  void until(Clock::time_point deadline, std::string_view passed) {
    deadline_ = deadline;
    passed_ = passed;
  }

 private:
  Source& inner_;
  int socket_;
  Clock::time_point deadline_;
  std::string_view passed_;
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

ToolAnswer e2() { return ToolAnswer::result(agent_text::fill("E2", {}), true); }

// What became of a tool call sent to the hub: the answer to write, and when it is not the
// hub's own, the connection's log text.
struct Asked {
  std::optional<ToolAnswer> answer;
  std::string miss;
};

// Until the hub takes the message, the call holds its place among the waiting calls and its
// body's share of the budget.
class Waiting {
 public:
  Waiting(Counters& counters, Charge charge) : counters_(counters), charge_(std::move(charge)) {}
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting() { counters_.waiting.fetch_sub(1); }

 private:
  Counters& counters_;
  Charge charge_;
};

Asked ask_hub(const HubSender& tx, Counters& counters, ToolCall call, std::vector<std::uint32_t> ancestors,
              std::vector<std::string> cwds, Clock::time_point read_at, Charge charge) {
  if (counters.waiting.fetch_add(1) >= kMaxWaitingCalls) {
    counters.waiting.fetch_sub(1);
    return {e2(), "more than 96 tool calls wait for the hub, so the daemon answers E2"};
  }
  auto hold = std::make_shared<Waiting>(counters, std::move(charge));
  const std::string tool = call.tool;
  const auto limit = call_limit(tool);
  auto [reply, waiter] = oneshot<ToolAnswer>();
  if (!tx.send(msg::Ask{std::move(reply), std::move(call), std::move(ancestors), read_at, std::move(cwds), std::move(hold)})) {
    return {ToolAnswer::failure("Brelk is closing"), {}};
  }
  auto got = waiter.wait_until(read_at + limit);
  const auto ms = limit.count();
  switch (got.how) {
    case Waited::answered:
      return {std::move(got.value), {}};
    case Waited::dropped:
      return {std::nullopt, "the hub gave no answer"};
    case Waited::late:
      return {e2(), fmt::format("the tool call passed its limit of {} ms, so the daemon answers E2", ms)};
    case Waited::late_begun:
      // Begun on the hub, the call may still apply: without an answer the tool server tells
      // the agent so.
      if (changes_state(tool)) {
        return {std::nullopt,
                fmt::format("the tool call passed its limit of {} ms while the hub worked on it, so the "
                            "daemon closes it",
                            ms)};
      }
      return {e2(), fmt::format("the tool call passed its limit of {} ms, so the daemon answers E2", ms)};
  }
  return {std::nullopt, "the hub gave no answer"};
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
                Counters& counters, Place& place, bool crowded) {
  auto read_fd = dup_cloexec(socket);
  if (!read_fd) return;
  std::vector<std::uint32_t> ancestors;
  if (auto peer = peer::peer_of(socket); peer && peer->pid) {
    ancestors = process::ancestors(*peer->pid, 32);
  }
  const auto began = Clock::now();
  const auto deadline = began + (crowded ? Clock::duration(kCrowdedLimit) : read_limit);
  FdSource raw(read_fd->get());
  BufferedSource buffered(raw);
  // A connection that stays silent gives its place back soon: the hello comes first, at once.

  const auto hello_by = std::min<Clock::time_point>(deadline, began + kHelloWait);
  Limited reader(buffered, read_fd->get(), hello_by, "the hello did not come in time");

  auto first = read_frame_limited(reader, kHelloLimit);
  if (!first) {
    // A peer that said nothing in time is logged with its deadline, not the system's text of
    // the read that timed out.
    if (first.error().kind == io::kWouldBlock) {
      log::linef("agent connection {}: no hello within {}", n, seconds_text(hello_by - began));
    } else {
      log::linef("agent connection {}: no hello: {}", n, first.error().message);
    }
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
  reader.until(deadline, "the read limit passed");
  auto charged = read_request(reader, counters.bodies, deadline);
  if (!charged) {
    if (charged.error().kind == io::kWouldBlock) {
      log::linef("agent connection {}: no request within {}", n, seconds_text(deadline - began));
    } else {
      log::linef("agent connection {}: no request: {}", n, charged.error().message);
    }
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
  if (std::holds_alternative<HookEvent>(request->value)) place.hook();
  if (auto* call = std::get_if<ToolCall>(&request->value)) {
    if (crowded) {
      log::linef("agent connection {}: more than 32 tool connections, so the daemon closes it", n);
      return;
    }
    // Where the caller and its ancestors really work, for the check of the start folder it names.
    std::vector<std::string> cwds;
    for (auto pid : ancestors) {
      auto cwd = process::cwd(pid);
      cwds.push_back(cwd ? cwd->string() : std::string());
    }
    auto asked = ask_hub(tx, counters, std::move(*call), std::move(ancestors), std::move(cwds), read_at,
                         std::move(charged->charge));
    if (!asked.miss.empty()) log::linef("agent connection {}: {}", n, asked.miss);
    if (asked.answer) write_answer(socket, *asked.answer);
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
  std::vector<std::uint32_t> roots;  // the daemon and its ancestors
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
      auto peer = peer::credentials(stream->get());
      if (!peer || peer->uid != uid) {
        if (!peer) {
          log::linef("agent connection {}: the peer check failed: {}", n, peer.error().message());
        } else {
          log::linef("agent connection {}: refused a peer with the user id {}", n, peer->uid);
        }
        ::shutdown(stream->get(), SHUT_RDWR);
        counters->open.fetch_sub(1);
        continue;
      }
      const Tree tree = tree_of(peer->pid, roots);
      const auto admission = counters->places.admit(tree);
      if (admission == Places::Admission::full) {
        log::linef("agent connection {}: more than 48 connections of one process tree, so the daemon closes it", n);
        ::shutdown(stream->get(), SHUT_RDWR);
        counters->open.fetch_sub(1);
        continue;
      }
      const bool crowded = admission == Places::Admission::crowded;
      auto place = std::make_shared<Place>(counters->places, tree);
      auto held = std::make_shared<Fd>(std::move(*stream));
      auto c = counters;
      auto started = thread::spawn(
          fmt::format("agent-{}", n), [held, place, n, tx = tx, limit = read_limit, c, crowded] {
            struct End {
              Fd& fd;
              Counters& c;
              ~End() {
                ::shutdown(fd.get(), SHUT_RDWR);
                c.open.fetch_sub(1);
                fd.reset();
              }
            } end{*held, *c};
            connection(held->get(), n, tx, limit, *c, *place, crowded);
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

std::chrono::milliseconds call_limit(std::string_view tool) {
  using std::chrono::seconds;
  seconds own{5};
  if (tool == "claim_tasks") own = seconds(4);
  if (tool == "attach_pull_request") own = seconds(8);
  if (tool == "attach_folder") own = seconds(9);
  if (tool == "attach_spec") own = seconds(10);
  if (tool == "lsp") own = seconds(15);
  return std::min<std::chrono::milliseconds>(own + kAnswerGrace, kCallCeiling);
}

bool changes_state(std::string_view tool) {
  return tool != "list_threads" && tool != "get_threads" && tool != "lsp";
}

SysResult<void> serve(Fd listener, HubSender tx, const Hooks& hooks, std::uint32_t uid) {
  auto state = std::make_shared<Listener>();
  state->socket = std::move(listener);
  state->tx = std::move(tx);
  state->uid = uid;
  state->roots = process::ancestors(static_cast<std::uint32_t>(::getpid()), 32);
  if (hooks.read_limit) state->read_limit = *hooks.read_limit;
  auto started = thread::spawn("agent-accept", [state] { state->accept_loop(); });
  if (!started) return std::unexpected(started.error());
  started->detach();
  return {};
}

}  // namespace brelk::daemon::agent
