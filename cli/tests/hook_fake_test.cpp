// `brelk hook` run as a harness runs it, against the fake agent.sock in each of its modes: it
// stays silent on stderr, exits 0, ends within its bounds, prints the fallback on every failure,
// and the daemon side receives exactly the hello and the hook frame.
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/tests/run.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/hello.hpp"

namespace brelk::clitest {
namespace {

constexpr std::string_view kInput = " {\"b\":{\"z\":1,\"a\":2},\"a\":[3]}\n";

Spawn hook(const fs::path& home, std::vector<std::string> args) {
  Spawn s;
  s.args = {"hook"};
  s.args.insert(s.args.end(), args.begin(), args.end());
  s.set = {{"HOME", home.string()}, {"BRELK_TERMINAL_ID", "term-1"}, {"BH_X", "1"}};
  s.input = std::string(kInput);
  return s;
}

const std::vector<std::string> kAsk = {"claude", "Stop", "--env", "BH_X", "--answer", "--reply", "{}"};

// The bytes that `brelk hook` with kAsk sends, the clock of the event taken from what came.
void expect_sent(const std::string& got, pid_t brelk) {
  const auto frames = frames_of(got);
  ASSERT_EQ(frames.size(), 2u) << got;
  auto request = AgentRequest::from_body(frames[1].body);
  ASSERT_TRUE(request) << request.error().message;
  ASSERT_TRUE(std::holds_alternative<HookFrame>(request->value));
  const std::uint64_t at = std::get<HookFrame>(request->value).at;
  Hello hello = Hello::agent();
  hello.pid = static_cast<std::uint32_t>(brelk);
  StringSink want;
  ASSERT_TRUE(write_frame(want, hello.to_frame()));
  const std::string body =
      "{\"at\":" + std::to_string(at) +
      ",\"env\":[[\"BH_X\",\"1\"]],\"harness\":\"claude\",\"input\":{\"a\":[3],\"b\":{\"a\":2,"
      "\"z\":1}},\"parent\":" + std::to_string(::getpid()) +
      ",\"req\":\"hook.event\",\"terminal\":\"term-1\",\"word\":\"Stop\"}";
  ASSERT_TRUE(write_frame(want, Frame{body, Kind::Control}));
  EXPECT_EQ(got, want.bytes);
}

TEST(HookFake, EachModeOfTheDaemon) {
  Home home;
  const Frame hello = Hello::agent().to_frame();
  Hello two_hello = Hello::agent();
  two_hello.protocol = 2;
  const Frame reply{R"({"reply":"{\"decision\":\"go\"}"})", Kind::Control};
  struct Case {
    std::string mode;
    std::vector<std::string> steps;
    std::string out;
    std::chrono::milliseconds at_least;
  };
  const std::vector<Case> cases = {
      {"answer", {"read", "read", send_step(home.path, "a", {hello, reply})}, "{\"decision\":\"go\"}\n", 0ms},
      {"silent", {"drain"}, "{}\n", 1500ms},
      {"other protocol", {"read", "read", send_step(home.path, "b", {two_hello.to_frame()})}, "{}\n", 0ms},
      {"close after the call", {"read", "read"}, "{}\n", 0ms},
      {"err answer", {"read", "read", send_step(home.path, "c", {hello, ToolAnswer::failure("no").to_frame()})},
       "{}\n", 0ms},
      {"late answer", {"read", "read", "sleep=1.6", send_step(home.path, "d", {hello, reply})}, "{}\n", 1500ms},
      {"answer of the wrong kind", {"read", "read", send_step(home.path, "e", {hello, Frame{reply.body, Kind::Hello}})},
       "{}\n", 0ms},
      {"reply null", {"read", "read", send_step(home.path, "f", {hello, Frame{R"({"reply":null})", Kind::Control}})},
       "{}\n", 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeSock fake(home.path, c.steps);
    const Ran r = run(hook(home.path, kAsk));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_GE(r.took, c.at_least);
    EXPECT_LT(r.took, c.at_least + 1500ms);  // bounded: 0.1 s connect, 0.2 s write, 1.5 s read
    auto got = fake.received(1);
    ASSERT_TRUE(got);
    expect_sent(*got, r.pid);
  }
}

TEST(HookFake, NoDaemonGivesTheFallbackWithinTheConnectBound) {
  struct Case {
    std::string mode;
    std::vector<std::string> fake;  // empty: no socket file at all
    std::chrono::milliseconds at_least;
  };
  const Case cases[] = {
      {"no socket", {}, 0ms},
      {"stale socket", {"--stale"}, 0ms},
      {"full backlog", {"--full"}, 100ms},  // the connect waits its 100 ms, and no longer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Home home;
    std::optional<FakeSock> fake;
    if (!c.fake.empty()) fake.emplace(home.path, c.fake);
    const Ran r = run(hook(home.path, kAsk));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "{}\n");
    EXPECT_GE(r.took, c.at_least);
    EXPECT_LT(r.took, 1s);
  }
}

// Without --answer the hook stays only until the daemon's hello (so that its process is still
// there while the daemon looks at who sent it), never for the reply, and not long for a hello
// that does not come.
TEST(HookFake, WithoutAnswerOnlyTheHelloIsAwaited) {
  Home home;
  const Frame hello = Hello::agent().to_frame();
  struct Case {
    std::string mode;
    std::vector<std::string> steps;
    std::chrono::milliseconds at_least, below;
  };
  const std::vector<Case> cases = {
      {"hello late, then the reply", {"read", "read", "sleep=0.3", send_step(home.path, "h", {hello}), "sleep=1",
                                      send_step(home.path, "r", {Frame{R"({"reply":"x"})", Kind::Control}})},
       300ms, 900ms},
      {"no hello", {"read", "read", "sleep=2"}, 500ms, 1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeSock fake(home.path, c.steps);
    const Ran r = run(hook(home.path, {"claude", "--reply", "fallback"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "fallback\n");
    EXPECT_GE(r.took, c.at_least);
    EXPECT_LT(r.took, c.below);
    EXPECT_TRUE(fake.received(1));
  }
}

TEST(HookFake, NothingIsSentForABadEventOrWrongArguments) {
  Home home;
  FakeSock fake(home.path, {"drain"});
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"not json", {"claude", "--reply", "R"}, "{\"a\":", "R\n"},
      {"empty input", {"claude", "--reply", "R"}, "", "R\n"},
      {"too large", {"claude", "--reply", "R"}, "\"" + std::string(1'048'575, 'x') + "\"", "R\n"},
      {"input left open (bounded at 2 s)", {"claude", "--reply", "R"}, std::nullopt, "R\n"},
      {"wrong option beats the fallback", {"claude", "--reply", "{}", "--x"}, "{}", ""},
      {"two words", {"claude", "a", "b", "--reply", "R"}, "{}", ""},
      {"no harness", {}, "{}", ""},
      {"no fallback", {"claude"}, "{", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spawn s = hook(home.path, c.args);
    s.input = c.input;
    const Ran r = run(s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_LT(r.took, 4s);
  }
  // Exactly 1 MiB is sent: the one connection of this test.
  Spawn s = hook(home.path, {"claude"});
  s.input = "\"" + std::string(1'048'574, 'x') + "\"";
  EXPECT_EQ(run(s).status, 0);
  auto got = fake.received(1);
  ASSERT_TRUE(got);
  EXPECT_NE(got->find(std::string(1'048'574, 'x')), std::string::npos);
  EXPECT_FALSE(fake.received(2, 300ms));
}

TEST(HookFake, TheSocketPathLimitIs103Bytes) {
  // HOME padded so that its agent.sock path is exactly 103 bytes, then 104.
  Home base;
  const std::string suffix = "/.local/share/com.quenor.brelk/run/agent.sock";
  const Frame hello = Hello::agent().to_frame();
  const std::string send =
      send_step(base.path, "ok", {hello, Frame{R"({"reply":"used"})", Kind::Control}});
  for (const std::size_t total : {std::size_t{103}, std::size_t{104}}) {
    SCOPED_TRACE(total);
    const std::size_t pad = total - suffix.size() - base.path.string().size() - 1;
    const fs::path home = base.path / std::string(pad, 'h');
    ASSERT_EQ((home.string() + suffix).size(), total);
    const Spawn s = hook(home, {"claude", "--answer", "--reply", "fallback"});
    if (total == 103) {
      FakeSock fake(home, {"read", "read", send});
      EXPECT_EQ(run(s).out, "used\n");
    } else {
      EXPECT_EQ(run(s).out, "fallback\n");
    }
  }
}

}  // namespace
}  // namespace brelk::clitest
