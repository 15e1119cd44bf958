// The agent socket against the real daemon: hellos, requests, limits and the hook path.
#include <gtest/gtest.h>

#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/hello.hpp"
#include "protocol/tool_messages.hpp"
#include "tests/peers.hpp"

namespace brelk::e2e {
namespace {

struct AgentSock : ::testing::Test {
  Install install;
  TempDir home;
  Daemon daemon{install, home.path};

  Peer agent() { return connect_to(daemon.agent_sock()); }
};

std::string tool_call_body() {
  return R"({"req":"tool.call","tool":"list_threads","arguments":{},"caller":{"terminal":null,)"
         R"("start":{"given":"/tmp","real":"/tmp"},"from":"cwd"}})";
}

std::string frames_bytes(const std::vector<Frame>& frames) {
  StringSink sink;
  for (const auto& f : frames) EXPECT_TRUE(write_frame(sink, f));
  return sink.bytes;
}

std::string hook_body(const std::string& harness) {
  return R"({"req":"hook.event","harness":")" + harness + R"(","input":{},"at":1})";
}

TEST_F(AgentSock, HelloThenOneRequest) {
  fs::current_path("/tmp");  // the caller works where it says it started
  struct Case {
    Frame request;
    std::string answer;
  } cases[] = {
      // No project holds /tmp, where the caller started.
      {control(tool_call_body()), ToolAnswer::result(agent_text::fill("E3", {{"folder", "/tmp"}}), true).to_body()},
      {Frame{"abc", Kind::Input},
       R"({"err":"agent.sock serves only the requests tool.call and hook.event"})"},
      {control(R"({"req":"other"})"),
       R"({"err":"agent.sock serves only the requests tool.call and hook.event"})"},
  };
  for (const auto& c : cases) {
    Peer peer = agent();
    ASSERT_TRUE(peer.send(hello_frame()));
    ASSERT_TRUE(peer.send(c.request));
    auto hello = peer.read();
    ASSERT_TRUE(hello) << hello.error().message;
    EXPECT_EQ(hello->kind, Kind::Hello);
    EXPECT_TRUE(Hello::from_body(hello->body));
    auto answer = peer.read();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, c.answer);
    EXPECT_TRUE(peer.closed());
  }
}

TEST_F(AgentSock, OtherProtocolAndMissingHelloClose) {
  Peer two = agent();
  ASSERT_TRUE(two.send(hello_frame(2)));
  auto hello = two.read();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->kind, Kind::Hello);
  EXPECT_TRUE(two.closed());
  EXPECT_TRUE(daemon.wait_log("protocol 2 and not 1"));

  Peer stop = agent();
  ASSERT_TRUE(stop.send(Frame{"", Kind::Stop}));
  EXPECT_TRUE(stop.closed());
  EXPECT_TRUE(daemon.wait_log("the first frame is not a hello"));

  Peer big = agent();
  ASSERT_TRUE(big.send(Frame{std::string(4097, ' '), Kind::Hello}));
  EXPECT_TRUE(big.closed());
  EXPECT_TRUE(daemon.wait_log("no hello: frame body too large"));
}

TEST_F(AgentSock, HookFrameOfAnUnknownHarnessGetsNoReply) {
  Peer peer = agent();
  ASSERT_TRUE(peer.send(hello_frame()));
  ASSERT_TRUE(peer.send(control(hook_body("nobody"))));
  auto hello = peer.read();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->kind, Kind::Hello);
  EXPECT_TRUE(peer.closed());
  EXPECT_TRUE(daemon.wait_log("a hook frame names a harness that Brelk does not know"));
}

TEST_F(AgentSock, CrowdedConnectionsCloseToolCallsButTakeHooks) {
  // 32 silent connections are open (not hooks), so the next ones are crowded.
  std::vector<Peer> idle;
  for (int i = 0; i < 32; ++i) idle.push_back(agent());
  for (auto& p : idle) ASSERT_TRUE(p.send(hello_frame()));
  for (auto& p : idle) ASSERT_TRUE(p.read());  // each got its hello, so each is counted

  Peer tool = agent();
  ASSERT_TRUE(tool.send(hello_frame()));
  ASSERT_TRUE(tool.send(control(tool_call_body())));
  EXPECT_TRUE(tool.closed());  // no hello, no answer
  EXPECT_TRUE(daemon.wait_log("agent connection 33: more than 32 tool connections, so the "
                              "daemon closes it"));

  Peer hook = agent();
  ASSERT_TRUE(hook.send(hello_frame()));
  ASSERT_TRUE(hook.send(control(hook_body("nobody"))));
  auto hello = hook.read();
  ASSERT_TRUE(hello) << hello.error().message;  // the hello comes after the request
  EXPECT_EQ(hello->kind, Kind::Hello);
  EXPECT_TRUE(hook.closed());

  // A crowded connection that says nothing is dropped after 0.3 s.
  Peer slow = agent();
  EXPECT_TRUE(slow.closed(5s));
  EXPECT_TRUE(daemon.wait_log("agent connection 35: no hello within 0.3 s\n"));
}

TEST_F(AgentSock, OneProcessTreeHoldsAtMostFortyEightPlaces) {
  std::vector<Peer> open;
  for (int i = 0; i < 32; ++i) open.push_back(agent());
  for (auto& p : open) ASSERT_TRUE(p.send(hello_frame()));
  for (auto& p : open) ASSERT_TRUE(p.read());
  // Crowded connections hold their place for 0.3 s: connect the rest in one go.
  for (int i = 32; i < 49; ++i) open.push_back(agent());
  EXPECT_TRUE(daemon.wait_log("agent connection 49: more than 48 connections of one process tree, so "
                              "the daemon closes it"));
  EXPECT_TRUE(open.back().closed(2s));
}

TEST_F(AgentSock, NinetySeventhConnectionIsClosedAtOnce) {
  // Three trees hold 32 places each, past their hellos: the two of separate processes and this one.
  const std::string hello = frames_bytes({hello_frame()});
  testing::Peers a(daemon.agent_sock(), 32, hello, {"--wait-first"});
  testing::Peers b(daemon.agent_sock(), 32, hello, {"--wait-first"});
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  std::vector<Peer> open;
  for (int i = 0; i < 32; ++i) open.push_back(agent());
  for (auto& p : open) ASSERT_TRUE(p.send(hello_frame()));
  for (auto& p : open) ASSERT_TRUE(p.read());
  open.push_back(agent());
  EXPECT_TRUE(daemon.wait_log("agent connection 97: more than 96 connections, so the daemon "
                              "closes it"));
  EXPECT_TRUE(open.back().closed(2s));
}

// A silent peer is dropped at its deadline, and its line says which deadline it let pass, not
// the system's text of the read that timed out. The hello comes well before the 10 s in which
// a hello and its request may come.
TEST_F(AgentSock, SilentPeersAreDroppedAndLoggedWithTheirDeadline) {
  struct Case {
    std::string what;
    fs::path socket;
    std::vector<Frame> sent;
    std::string line;
  } cases[] = {
      {"agent.sock, nothing", daemon.agent_sock(), {}, "agent connection 1: no hello within 2 s\n"},
      {"agent.sock, a hello only", daemon.agent_sock(), {hello_frame()}, "agent connection 2: no request within 10 s\n"},
      {"ui.sock, nothing", daemon.ui_sock(), {}, "connection 1: no first frame within 5 s\n"},
  };
  for (const auto& c : cases) {
    Peer silent = connect_to(c.socket);
    for (const auto& f : c.sent) ASSERT_TRUE(silent.send(f)) << c.what;
    EXPECT_TRUE(silent.closed(30s)) << c.what;
    EXPECT_TRUE(daemon.wait_log(c.line)) << c.what << "\n" << daemon.log();
  }
  EXPECT_EQ(daemon.log().find("temporarily unavailable"), std::string::npos) << daemon.log();
}

TEST_F(AgentSock, FloodsOfSilentConnectionsFromAnotherProcessLeaveAgentsServed) {
  fs::current_path("/tmp");  // the caller works where it says it started
  const std::string e3 = ToolAnswer::result(agent_text::fill("E3", {{"folder", "/tmp"}}), true).to_body();
  // Silent before the hello, and silent after it; closed connections are opened again at once.
  for (const std::string& bytes : {std::string(), frames_bytes({hello_frame()})}) {
    SCOPED_TRACE(bytes.empty() ? "silent" : "silent after the hello");
    testing::Peers flood(daemon.agent_sock(), 120, bytes, {"--renew"});
    ASSERT_TRUE(flood.ready());
    // Past the first deadline of the flood's connections, so that it renews what it held.
    const auto end = std::chrono::steady_clock::now() + 3s;
    int served = 0;
    while (std::chrono::steady_clock::now() < end) {
      Peer peer = agent();
      ASSERT_TRUE(peer.send(hello_frame()));
      ASSERT_TRUE(peer.send(control(tool_call_body())));
      auto hello = peer.read(2s);
      ASSERT_TRUE(hello) << "call " << served << ": " << hello.error().message;
      ASSERT_EQ(hello->kind, Kind::Hello);
      auto answer = peer.read(5s);
      ASSERT_TRUE(answer) << "call " << served << ": " << answer.error().message;
      EXPECT_EQ(answer->body, e3);
      ++served;
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(flood.finish(10s));
    EXPECT_GT(flood.renewed(), 0);
    EXPECT_GT(served, 5);
  }
}

}  // namespace
}  // namespace brelk::e2e
