// agent.sock's tool calls against a hub that the test plays: calls the hub never answers, and a
// hub that stops taking calls. The callers are separate processes (tests/peers.hpp), each a
// process tree of its own; the test's own calls come from the test process.
#include "daemon/core/agent.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/core/socket.hpp"
#include "daemon/core/tests/rig.hpp"
#include "platform/peer.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/frame.hpp"
#include "protocol/hello.hpp"
#include "protocol/tool_messages.hpp"
#include "tests/peers.hpp"

namespace brelk::daemon {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The hub's side of the channel: calls of `stuck_tool` are begun and never answered; every
// other call is answered "served". While `stalled`, nothing is taken.
class FakeHub {
 public:
  explicit FakeHub(HubReceiver rx) : rx_(std::move(rx)), thread_([this] { run(); }) {}
  ~FakeHub() {
    done_ = true;
    thread_.join();
  }
  std::atomic<bool> stalled{false};
  std::string stuck_tool = "list_threads";

  int taken() const { return taken_; }
  // The messages that waited while the hub was stalled, taken now without answering.
  std::vector<msg::Ask> drain() {
    std::vector<msg::Ask> out;
    while (auto m = rx_.try_recv()) {
      if (auto* ask = std::get_if<msg::Ask>(&*m)) out.push_back(std::move(*ask));
    }
    return out;
  }

 private:
  void run() {
    while (!done_) {
      if (stalled) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      auto m = rx_.recv_for(20ms);
      if (!m) continue;
      auto* ask = std::get_if<msg::Ask>(&*m);
      if (!ask) continue;
      ++taken_;
      // As the hub does: a call whose caller gave up is not started.
      if (!ask->reply.begin()) continue;
      if (ask->call.tool == stuck_tool) {
        held_.push_back(std::move(ask->reply));
      } else {
        ask->reply.send(ToolAnswer::result("served", false));
      }
    }
  }
  HubReceiver rx_;
  std::atomic<bool> done_{false};
  std::atomic<int> taken_{0};
  std::vector<ReplySender<ToolAnswer>> held_;
  std::thread thread_;
};

std::string frame_bytes(const std::vector<Frame>& frames) {
  StringSink sink;
  for (const auto& f : frames) EXPECT_TRUE(write_frame(sink, f));
  return sink.bytes;
}

std::string call_bytes(const std::string& tool) {
  ToolCall c;
  c.tool = tool;
  c.arguments = json::Value::object();
  c.caller.start = StartWire{"/tmp", "/tmp"};
  return frame_bytes({Hello::agent().to_frame(), AgentRequest{c}.to_frame()});
}

struct AgentRig {
  fs::path dir = rig::temp_folder("brelk-agent");
  fs::path sock = dir / "agent.sock";
  std::unique_ptr<FakeHub> hub;

  AgentRig() {
    auto [tx, rx] = channel<ToHub>();
    hub = std::make_unique<FakeHub>(std::move(rx));
    auto listener = listen_unix(sock);
    EXPECT_TRUE(listener);
    EXPECT_TRUE(agent::serve(std::move(*listener), tx, Hooks{}, peer::own_uid()));
  }
  ~AgentRig() { fs::remove_all(dir); }

  // One call from this process: the answer's body, or why there is none.
  std::string call(const std::string& tool) const {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "no connection";
    (void)set_read_timeout(fd.get(), 15s);
    FdSink sink(fd.get());
    ToolCall c;
    c.tool = tool;
    c.arguments = json::Value::object();
    c.caller.start = StartWire{"/tmp", "/tmp"};
    if (!write_frame(sink, Hello::agent().to_frame()) || !write_frame(sink, AgentRequest{c}.to_frame())) {
      return "not sent";
    }
    FdSource source(fd.get());
    auto theirs = read_frame_limited(source, kHelloLimit);
    if (!theirs || theirs->kind != Kind::Hello || !Hello::from_body(theirs->body)) return "no hello";
    auto answer = read_frame_limited(source, kMaxBody);
    if (!answer) return "no answer";
    auto read = ToolAnswer::from_body(answer->body);
    return read ? read->to_body() : "unreadable";
  }
};

const std::string kE2 = ToolAnswer::result(agent_text::fill("E2", {}), true).to_body();

// What each connection of `peers` received: its hello, then the answer's body ("" for none).
std::vector<std::string> answers(const testing::Peers& peers, int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) {
    auto frames = peers.received(i);
    if (frames.size() != 2 || frames[0].kind != Kind::Hello || !Hello::from_body(frames[0].body)) {
      out.push_back("");
      continue;
    }
    auto read = ToolAnswer::from_body(frames[1].body);
    out.push_back(read ? read->to_body() : "unreadable");
  }
  return out;
}

bool no_connection_threads(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int n = 0;
    for (const auto& t : fs::directory_iterator("/proc/self/task")) {
      std::ifstream in(t.path() / "comm");
      std::string comm;
      std::getline(in, comm);
      n += comm.starts_with("agent-") && comm != "agent-accept";
    }
    if (n == 0) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

TEST(AgentCalls, CallsTheHubNeverAnswersGetE2AtTheirLimitAndGiveTheirPlacesBack) {
  AgentRig rig;
  // Two waves of two trees with 32 calls each: 128 calls that the hub begins and never answers.
  for (int wave = 0; wave < 2; ++wave) {
    SCOPED_TRACE(wave);
    testing::Peers a(rig.sock, 32, call_bytes("list_threads"));
    testing::Peers b(rig.sock, 32, call_bytes("list_threads"));
    ASSERT_TRUE(a.ready());
    ASSERT_TRUE(b.ready());
    // Each connection ends after its answer, so the script ends.
    EXPECT_TRUE(a.ended(20s));
    EXPECT_TRUE(b.ended(20s));
    for (const auto* peers : {&a, &b}) {
      for (const auto& answer : answers(*peers, 32)) EXPECT_EQ(answer, kE2);
    }
    EXPECT_TRUE(no_connection_threads(5s));
  }
  EXPECT_EQ(rig.hub->taken(), 128);
  // agent.sock still answers.
  EXPECT_EQ(rig.call("get_threads"), ToolAnswer::result("served", false).to_body());
}

TEST(AgentCalls, AHubThatTakesNoCallsHoldsAtMostNinetySixAndStartsNoneWhoseCallerLeft) {
  AgentRig rig;
  rig.hub->stalled = true;
  {
    // 96 calls fill the places of three trees; each caller gets E2 at its limit.
    std::vector<std::unique_ptr<testing::Peers>> wave;
    for (int i = 0; i < 3; ++i) wave.push_back(std::make_unique<testing::Peers>(rig.sock, 32, call_bytes("claim_tasks")));
    for (auto& p : wave) ASSERT_TRUE(p->ready());
    for (auto& p : wave) EXPECT_TRUE(p->ended(20s));
    for (auto& p : wave) {
      for (const auto& answer : answers(*p, 32)) EXPECT_EQ(answer, kE2);
    }
  }
  {
    // The calls of gone callers still wait for the hub: the next ones get E2 without joining them.
    testing::Peers more(rig.sock, 32, call_bytes("claim_tasks"));
    ASSERT_TRUE(more.ready());
    EXPECT_TRUE(more.ended(20s));
    for (const auto& answer : answers(more, 32)) EXPECT_EQ(answer, kE2);
  }
  EXPECT_TRUE(no_connection_threads(5s));
  auto waiting = rig.hub->drain();
  EXPECT_LE(waiting.size(), agent::kMaxWaitingCalls);
  EXPECT_GT(waiting.size(), 0u);
  for (auto& ask : waiting) EXPECT_FALSE(ask.reply.begin()) << "a call whose caller left would start";
  waiting.clear();

  rig.hub->stalled = false;
  EXPECT_EQ(rig.call("get_threads"), ToolAnswer::result("served", false).to_body());
}

}  // namespace
}  // namespace brelk::daemon
