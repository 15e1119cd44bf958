// Bad peers on both sockets against the real daemon: silent floods, truncated frames, frames at
// the size limit, invalid UTF-8 in every text field and very deep JSON. After each, a fresh
// window and a fresh agent must still be served, and the daemon's memory must stay bounded.
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "daemon/tests/bad_peers_util.hpp"
#include "daemon/tests/fixture.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/hello.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kOnlyTwo =
    R"({"err":"agent.sock serves only the requests tool.call and hook.event"})";
// Bad traffic may cost the daemon some memory, but never this much more than it had at start.
constexpr std::size_t kMemorySlackKib = 256 * 1024;

std::string tool_call_body() {
  return R"({"req":"tool.call","tool":"list_agents","arguments":{},"caller":{"terminal":null,)"
         R"("start":{"given":"/tmp","real":"/tmp"},"from":"cwd"}})";
}

std::string unknown_hook_body() {
  return R"({"req":"hook.event","harness":"nobody","input":{},"at":1})";
}

bool is_reply(const Frame& frame, std::uint64_t id) {
  if (frame.kind != Kind::Control) return false;
  auto value = json::parse(frame.body);
  return value && value->is_object() && value->contains("re") && (*value)["re"] == id;
}

bool is_any_reply(const Frame& frame) {
  if (frame.kind != Kind::Control) return false;
  auto value = json::parse(frame.body);
  return value && value->is_object() && value->contains("re");
}

// True when the daemon closes the connection without answering: for a window no reply (events
// may come), for an agent no control frame at all (its hello may come).
bool closes_without_answer(Peer& peer, bool window, std::chrono::milliseconds limit = 5s) {
  auto end = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    auto frame = peer.read(left);
    if (!frame) return frame.error().kind != "timed-out";
    if (window ? is_any_reply(*frame) : frame->kind == Kind::Control) return false;
  }
}

// Under AddressSanitizer freed memory stays resident in its quarantine (256 MiB by default), so
// the daemon's resident memory would not show what it really holds. The daemon started next
// gets a small quarantine; its other options stay as they are.
struct SmallQuarantine {
  SmallQuarantine() {
    std::string options;
    if (const char* given = std::getenv("ASAN_OPTIONS")) options = given;
    if (options.find("quarantine_size_mb=") != std::string::npos) return;
    if (!options.empty()) options += ':';
    options += "quarantine_size_mb=16";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  }
};

struct BadPeers : ::testing::Test {
  SmallQuarantine quarantine;
  Install install;
  TempDir home;
  Daemon daemon{install, home.path};
  std::size_t start_kib = 0;

  void SetUp() override {
    // Writes into a relay that the daemon already closed must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_FALSE(daemon.ready_line().empty());
    expect_served("at start");
    start_kib = bad::rss_kib(daemon.pid()).value_or(0);
    ASSERT_GT(start_kib, 0u);
  }

  // A window app past its hello (the notices event may follow).
  std::unique_ptr<App> window() {
    auto app = std::make_unique<App>(install, daemon.ui_sock());
    EXPECT_TRUE(app->send(hello_frame()));
    auto hello = app->read();
    EXPECT_TRUE(hello && hello->kind == Kind::Hello);
    return app;
  }

  Peer agent() { return connect_to(daemon.agent_sock()); }

  // An agent connection past its hello.
  Peer agent_after_hello() {
    Peer peer = agent();
    EXPECT_TRUE(peer.send(hello_frame()));
    auto hello = peer.read();
    EXPECT_TRUE(hello && hello->kind == Kind::Hello);
    return peer;
  }

  // A fresh window completes its hello and gets the hub's reply to a request.
  void expect_window_served(const std::string& after) {
    SCOPED_TRACE("window served " + after);
    auto app = window();
    ASSERT_TRUE(app->send(control(R"({"id":4242,"req":"terminal.list"})")));
    for (;;) {
      auto frame = app->read();
      ASSERT_TRUE(frame) << frame.error().message;
      if (is_reply(*frame, 4242)) return;
    }
  }

  // A fresh agent gets its hello before it asks, and an answer to a tool call. Connections
  // that the daemon has not let go of yet may leave a new one crowded for a moment (no early
  // hello), so it tries again for a while.
  void expect_agent_served(const std::string& after) {
    SCOPED_TRACE("agent served " + after);
    auto end = Clock::now() + 5s;
    for (;;) {
      Peer peer = agent();
      ASSERT_TRUE(peer.send(hello_frame()));
      auto hello = peer.read(300ms);
      if (!hello) {
        ASSERT_LT(Clock::now(), end) << "no agent connection got its hello";
        continue;
      }
      ASSERT_EQ(hello->kind, Kind::Hello);
      EXPECT_TRUE(Hello::from_body(hello->body));
      ASSERT_TRUE(peer.send(control(tool_call_body())));
      auto answer = peer.read();
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_TRUE(ToolAnswer::from_body(answer->body)) << answer->body;
      EXPECT_NE(answer->body, kOnlyTwo);
      return;
    }
  }

  // A crowded agent's hook frame still gets the hello, after its request.
  void expect_hook_served(const std::string& after) {
    SCOPED_TRACE("hook served " + after);
    Peer peer = agent();
    ASSERT_TRUE(peer.send(hello_frame()));
    ASSERT_TRUE(peer.send(control(unknown_hook_body())));
    auto hello = peer.read();
    ASSERT_TRUE(hello) << hello.error().message;
    EXPECT_EQ(hello->kind, Kind::Hello);
    EXPECT_TRUE(closes_without_answer(peer, false));
  }

  void expect_memory_bounded(const std::string& after) {
    auto now = bad::rss_kib(daemon.pid());
    ASSERT_TRUE(now) << "the daemon is gone " << after;
    EXPECT_LT(*now, start_kib + kMemorySlackKib)
        << after << ": resident " << *now << " KiB, at start " << start_kib << " KiB";
  }

  void expect_served(const std::string& after) {
    ASSERT_FALSE(daemon.wait_exit(0ms)) << "the daemon ended " << after << "\n" << daemon.err();
    expect_window_served(after);
    expect_agent_served(after);
    if (start_kib > 0) expect_memory_bounded(after);
  }
};

TEST_F(BadPeers, SilentFloodsOnBothSockets) {
  // 96 agent connections of this process that say nothing: 48 get a place, the first 32 of them
  // hold it until their hello deadline (2 s), the crowded rest are let go after 0.3 s, and the
  // connections past the 48 of one process tree are closed at once.
  std::vector<Peer> agents;
  for (int i = 0; i < 96; ++i) agents.push_back(agent());
  std::vector<Peer> windows;
  for (int i = 0; i < 96; ++i) windows.push_back(connect_to(daemon.ui_sock()));
  for (std::size_t i = 32; i < agents.size(); ++i) {
    EXPECT_TRUE(agents[i].closed(3s)) << "silent crowded agent connection " << i + 1;
  }
  // Meanwhile 32 silent agents and 96 silent windows are held: a window is served, and an
  // agent on the path that crowding leaves open (a hook frame) too.
  expect_window_served("beside 96 silent windows and 32 silent agents");
  expect_hook_served("beside 32 silent agents");
  expect_memory_bounded("with the silent floods held");

  agents.clear();
  windows.clear();
  expect_served("after the silent floods went away");
}

TEST_F(BadPeers, TruncatedFrames) {
  using bad::header;
  struct Case {
    const char* what;
    bool window;       // ui.sock through the relay, else agent.sock
    bool after_hello;  // sent once the hellos are exchanged
    std::string bytes;
  } cases[] = {
      {"a window's header cut short", true, false, std::string("\0\0", 2)},
      {"a window's hello cut short", true, false,
       header(100, Kind::Hello) + R"({"protocol":1,"bu)"},
      {"a window's hello header only", true, false, header(60, Kind::Hello)},
      {"a control header cut short", true, true, std::string("\0\0\1", 3)},
      {"a control body cut short", true, true, header(100, Kind::Control) + R"({"id":5,"re)"},
      {"a 16 MiB control body cut short", true, true,
       header(kMaxBody, Kind::Control) + std::string(100'000, ' ')},
      {"an input body cut short", true, true, header(40, Kind::Input) + "0123456789"},
      {"an agent's header cut short", false, false, std::string("\0\0\0", 3)},
      {"an agent's hello cut short", false, false, header(80, Kind::Hello) + R"({"proto)"},
      {"an agent's request header cut short", false, true, std::string("\0", 1)},
      {"an agent's request cut short", false, true,
       header(200, Kind::Control) + R"({"req":"tool.call","tool":")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<App> app;
    Peer peer;
    Peer* target = nullptr;
    if (c.window) {
      app = c.after_hello ? window() : std::make_unique<App>(install, daemon.ui_sock());
      target = app.get();
    } else {
      peer = c.after_hello ? agent_after_hello() : agent();
      target = &peer;
    }
    ASSERT_TRUE(target->send_raw(c.bytes));
    // The peer goes away in the middle of the frame.
    if (c.window) {
      app->close_output();
    } else {
      ::shutdown(peer.in_fd(), SHUT_WR);
    }
    EXPECT_TRUE(closes_without_answer(*target, c.window));
    expect_served(std::string("after ") + c.what);
  }
  // An end in the middle of a frame after the hello is an ordinary end, not a failure.
  EXPECT_EQ(daemon.log().find(": closed: "), std::string::npos) << daemon.log();
}

TEST_F(BadPeers, FramesAtTheSizeLimit) {
  using bad::header;
  // First frames announcing 16 MiB are refused after their header, on both sockets.
  Peer big_first = connect_to(daemon.ui_sock());
  ASSERT_TRUE(big_first.send_raw(header(kMaxBody, Kind::Hello)));
  EXPECT_TRUE(big_first.closed(2s));
  EXPECT_TRUE(daemon.wait_log("no first frame: frame body too large"));
  Peer big_hello = agent();
  ASSERT_TRUE(big_hello.send_raw(header(kMaxBody, Kind::Hello)));
  EXPECT_TRUE(closes_without_answer(big_hello, false, 2s));

  // Frames announcing 16 MiB whose body never comes or trickles in stall only their own
  // connection.
  auto silent_window = window();
  ASSERT_TRUE(silent_window->send_raw(header(kMaxBody, Kind::Control)));
  auto slow_window = window();
  ASSERT_TRUE(slow_window->send_raw(header(kMaxBody, Kind::Control) + R"({"id":9,"req":")"));
  Peer silent_agent = agent_after_hello();
  ASSERT_TRUE(silent_agent.send_raw(header(kMaxBody, Kind::Control)));
  Peer slow_agent = agent_after_hello();
  ASSERT_TRUE(slow_agent.send_raw(header(kMaxBody, Kind::Control) + R"({"req":"tool.call")"));
  expect_served("beside four frames of 16 MiB waiting for their bodies");
  ASSERT_TRUE(slow_window->send_raw(std::string(65'536, 'x')));
  ASSERT_TRUE(slow_agent.send_raw(std::string(65'536, ' ')));
  expect_served("beside two bodies of 16 MiB trickling in");

  // A whole body of exactly 16 MiB is read and answered.
  {
    std::string head = R"({"id":51,"req":"no.such","pad":")";
    std::string body = head + std::string(kMaxBody - head.size() - 2, 'p') + "\"}";
    ASSERT_EQ(body.size(), kMaxBody);
    auto app = window();
    ASSERT_TRUE(app->send(control(body)));
    for (;;) {
      auto frame = app->read();
      ASSERT_TRUE(frame) << frame.error().message;
      if (!is_reply(*frame, 51)) continue;
      EXPECT_EQ(frame->body, R"({"err":"the daemon does not know this request","re":51})");
      break;
    }
  }
  {
    std::string head = R"({"req":"tool.call","tool":"list_agents","arguments":{"pad":")";
    std::string tail = R"("},"caller":{"terminal":null,"start":{"given":"/tmp","real":"/tmp"},)"
                       R"("from":"cwd"}})";
    std::string body = head + std::string(kMaxBody - head.size() - tail.size(), 'p') + tail;
    ASSERT_EQ(body.size(), kMaxBody);
    Peer peer = agent_after_hello();
    ASSERT_TRUE(peer.send(control(body)));
    auto answer = peer.read();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(ToolAnswer::from_body(answer->body)) << answer->body;
    EXPECT_NE(answer->body, kOnlyTwo);
  }
  {
    // Frames of 16 MiB that carry no request: a kind that the daemon does not know is ignored
    // and the connection goes on; terminal input for no terminal must harm nothing else.
    auto app = window();
    ASSERT_TRUE(app->send(Frame{std::string(kMaxBody, 'u'), Kind{9}}));
    ASSERT_TRUE(app->send(control(R"({"id":52,"req":"terminal.list"})")));
    for (;;) {
      auto frame = app->read();
      ASSERT_TRUE(frame) << frame.error().message;
      if (is_reply(*frame, 52)) break;
    }
    auto input = window();
    (void)input->send(Frame{std::string(kMaxBody, 'i'), Kind::Input});
    expect_served("beside terminal input of 16 MiB");
  }
  expect_served("after bodies of 16 MiB");

  // One byte more is refused after the header: the connection closes without an answer.
  auto over_window = window();
  ASSERT_TRUE(over_window->send_raw(header(kMaxBody + 1, Kind::Control)));
  EXPECT_TRUE(closes_without_answer(*over_window, true));
  EXPECT_TRUE(daemon.wait_log(": closed: frame body too large"));
  Peer over_agent = agent_after_hello();
  ASSERT_TRUE(over_agent.send_raw(header(kMaxBody + 1, Kind::Control)));
  EXPECT_TRUE(closes_without_answer(over_agent, false));
  EXPECT_TRUE(daemon.wait_log(": no request: frame body too large"));
  expect_served("after bodies over 16 MiB");
}

// A header announces a large body; the reader must not hold the announced size for a peer that
// sends only a few bytes of it.
TEST_F(BadPeers, AnnouncedBodiesHoldNoMemory) {
  using bad::header;
  // 32 agents (the most that are not crowded, so each keeps its place for 10 s) and 16 windows
  // each announce a 16 MiB request and send no more of it: 10 bytes each must not make the
  // daemon hold 16 MiB for each of them.
  std::vector<Peer> agents;
  for (int i = 0; i < 32; ++i) agents.push_back(agent_after_hello());
  for (auto& peer : agents) ASSERT_TRUE(peer.send_raw(header(kMaxBody, Kind::Control) + "{"));
  std::vector<std::unique_ptr<App>> windows;
  for (int i = 0; i < 16; ++i) windows.push_back(window());
  for (auto& app : windows) ASSERT_TRUE(app->send_raw(header(kMaxBody, Kind::Control) + "{"));
  expect_window_served("beside 48 announced bodies");
  expect_hook_served("beside 32 announced bodies");
  expect_memory_bounded("with 48 bodies of 16 MiB announced");
  agents.clear();
  windows.clear();
  expect_served("after the announced bodies went away");
}

// Invalid UTF-8, raw and as escapes of lone surrogates.
const std::vector<std::string>& bad_texts() {
  static const std::vector<std::string> texts{
      "\xff",          "a\xc3(",          "\xc0\x80",  "\xed\xa0\x80",
      "\xf4\x90\x80\x80", "\xe2\x82", R"(\ud800)", R"(x\udc00)",
  };
  return texts;
}

TEST_F(BadPeers, InvalidUtf8InEveryTextField) {
  struct Template {
    const char* what;
    std::string text;  // each "@" is one text field
    std::string good;  // what the other fields hold, and what makes the body sound
  };
  // Hellos: a sound one is answered with the daemon's hello, a bad one closes the connection.
  const Template hellos[] = {
      {"hello build", R"({"protocol":1,"build":"@","pid":1})", "dev"},
      {"hello build commit", R"({"protocol":1,"build":{"commit":"@","time":1},"pid":1})", "ok"},
      {"hello keys and other fields", R"({"protocol":1,"build":"dev","pid":1,"@":"@","x":["@"]})",
       "ok"},
  };
  // Window requests: a sound one gets a reply, a bad one is not JSON and closes the connection.
  const Template requests[] = {
      {"request name", R"({"id":31,"req":"@"})", "no.such"},
      {"request string fields",
       R"({"id":31,"req":"git.diff","against":"@","path":"@","@":1,"x":{"y":["@"]}})", "ok"},
  };
  // Agent requests: a sound tool call reaches the hub, a sound hook frame of an unknown harness
  // gets no answer, a bad one gets the answer that only two requests are served.
  const Template agent_requests[] = {
      {"tool call fields",
       R"({"req":"tool.call","tool":"@","arguments":{"@":"@"},"caller":{"terminal":"@",)"
       R"("start":{"given":"@","real":"@"},"from":"cwd","harness":"@","env":[["@","@"]]}})",
       "ok"},
      {"hook frame fields",
       R"({"req":"hook.event","harness":"nobody@","word":"@","input":{"@":"@"},"terminal":"@",)"
       R"("env":[["@","@"]],"at":1})",
       "ok"},
  };

  for (const auto& t : hellos) {
    for (std::size_t field = 0; field < bad::markers(t.text); ++field) {
      for (const auto& text : bad_texts()) {
        const std::string body = bad::fill(t.text, field, text, t.good);
        SCOPED_TRACE(std::string(t.what) + " " + std::to_string(field) + ": " + body);
        App app(install, daemon.ui_sock());
        ASSERT_TRUE(app.send(Frame{body, Kind::Hello}));
        EXPECT_TRUE(app.closed(5s));
        Peer peer = agent();
        ASSERT_TRUE(peer.send(Frame{body, Kind::Hello}));
        EXPECT_TRUE(peer.closed(5s));
      }
    }
    const std::string sound = bad::fill(t.text, 99, "", t.good);
    SCOPED_TRACE(sound);
    App app(install, daemon.ui_sock());
    ASSERT_TRUE(app.send(Frame{sound, Kind::Hello}));
    auto hello = app.read();
    ASSERT_TRUE(hello) << hello.error().message;
    EXPECT_EQ(hello->kind, Kind::Hello);
    Peer peer = agent();
    ASSERT_TRUE(peer.send(Frame{sound, Kind::Hello}));
    hello = peer.read();
    ASSERT_TRUE(hello) << hello.error().message;
    EXPECT_EQ(hello->kind, Kind::Hello);
  }
  EXPECT_TRUE(daemon.wait_log("the hello does not read: "));
  EXPECT_TRUE(daemon.wait_log("the first frame is not a hello"));
  expect_served("after hellos with invalid UTF-8");

  for (const auto& t : requests) {
    for (std::size_t field = 0; field < bad::markers(t.text); ++field) {
      for (const auto& text : bad_texts()) {
        const std::string body = bad::fill(t.text, field, text, t.good);
        SCOPED_TRACE(std::string(t.what) + " " + std::to_string(field) + ": " + body);
        auto app = window();
        ASSERT_TRUE(app->send(control(body)));
        EXPECT_TRUE(closes_without_answer(*app, true));
      }
    }
    const std::string sound = bad::fill(t.text, 99, "", t.good);
    SCOPED_TRACE(sound);
    auto app = window();
    ASSERT_TRUE(app->send(control(sound)));
    for (;;) {
      auto frame = app->read();
      ASSERT_TRUE(frame) << frame.error().message;
      if (is_reply(*frame, 31)) break;
    }
  }
  EXPECT_TRUE(daemon.wait_log("a control frame is not valid, so the daemon closes the connection"));
  expect_served("after requests with invalid UTF-8");

  for (const auto& t : agent_requests) {
    for (std::size_t field = 0; field < bad::markers(t.text); ++field) {
      for (const auto& text : bad_texts()) {
        const std::string body = bad::fill(t.text, field, text, t.good);
        SCOPED_TRACE(std::string(t.what) + " " + std::to_string(field) + ": " + body);
        Peer peer = agent_after_hello();
        ASSERT_TRUE(peer.send(control(body)));
        auto answer = peer.read();
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(answer->body, kOnlyTwo);
        EXPECT_TRUE(peer.closed());
      }
    }
    const std::string sound = bad::fill(t.text, 99, "", t.good);
    SCOPED_TRACE(sound);
    Peer peer = agent_after_hello();
    ASSERT_TRUE(peer.send(control(sound)));
    auto answer = peer.read();
    if (answer) {
      EXPECT_NE(answer->body, kOnlyTwo);  // a hook frame is not answered at all
    }
    EXPECT_TRUE(peer.closed());
  }
  expect_served("after agent requests with invalid UTF-8");
}

TEST_F(BadPeers, JsonNestedOneHundredThousandDeep) {
  const std::string arrays = bad::nested(100'000);
  const std::string objects = bad::nested(100'000, true);
  // Deep hellos: within the first frame's 4,096 bytes they do not read; deeper ones are too large.
  const std::string hellos[] = {
      R"({"protocol":1,"build":"dev","pid":1,"x":)" + bad::nested(1'000) + "}",
      R"({"protocol":1,"build":"dev","pid":1,"x":)" + bad::nested(600, true) + "}",
      R"({"protocol":1,"build":"dev","pid":1,"x":)" + arrays + "}",
  };
  for (const auto& body : hellos) {
    SCOPED_TRACE(body.size());
    // The daemon may close before a hello over 4,096 bytes is all written.
    App app(install, daemon.ui_sock());
    (void)app.send(Frame{body, Kind::Hello});
    EXPECT_TRUE(app.closed(5s));
    Peer peer = agent();
    (void)peer.send(Frame{body, Kind::Hello});
    EXPECT_TRUE(peer.closed(5s));
  }
  expect_served("after deep hellos");

  // A window request that deep is not JSON to the daemon: the connection closes.
  for (const auto& deep : {arrays, objects}) {
    for (const std::string& body : {R"({"id":61,"req":"terminal.list","x":)" + deep + "}", deep}) {
      auto app = window();
      ASSERT_TRUE(app->send(control(body)));
      EXPECT_TRUE(closes_without_answer(*app, true));
    }
  }
  expect_served("after deep window requests");

  // An agent request that deep gets the answer that only two requests are served.
  for (const auto& deep : {arrays, objects}) {
    const std::string bodies[] = {
        R"({"req":"tool.call","tool":"list_agents","arguments":)" + deep +
            R"(,"caller":{"terminal":null,"start":{"given":"/tmp","real":"/tmp"},"from":"cwd"}})",
        R"({"req":"hook.event","harness":"claude","input":)" + deep + R"(,"at":1})",
        deep,
    };
    for (const auto& body : bodies) {
      Peer peer = agent_after_hello();
      ASSERT_TRUE(peer.send(control(body)));
      auto answer = peer.read();
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(answer->body, kOnlyTwo);
    }
  }
  expect_served("after deep agent requests");
}

}  // namespace
}  // namespace brelk::e2e
