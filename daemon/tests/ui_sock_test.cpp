// Window connections on run/ui.sock against the real daemon.
#include <gtest/gtest.h>

#include "daemon/tests/fixture.hpp"
#include "protocol/hello.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

// Speaks the window protocol to a daemon that each test starts in a fresh home, and checks frames,
// closed connections, log lines and exit codes. App connections go through the installed window
// app and pass the daemon's check, while a bare Peer connects as the test program and is used for
// refusals, first-frame limits and the stop request. window() reads the two opening frames, so the
// next frame a test reads answers its own request. Tests that stop the daemon wait for its exit
// first and then read what it left on the connection.
struct UiSock : ::testing::Test {
  Install install;
  TempDir home;
  // Declared last because it is built from the two members above; it is also destroyed first,
  // while its home folder still exists.
  Daemon daemon{install, home.path};

  // A window app past the hello and the first notices event.
  std::unique_ptr<App> window() {
    auto app = std::make_unique<App>(install, daemon.ui_sock());
    EXPECT_TRUE(app->send(hello_frame()));
    auto hello = app->read();
    EXPECT_TRUE(hello && hello->kind == Kind::Hello);
    // This event has to be taken off the connection here, or every later read would be one frame
    // behind its request.
    auto notices = app->read();
    EXPECT_TRUE(notices);
    if (notices) {
      EXPECT_EQ(notices->body, R"({"ev":"notices","list":[]})");
    }
    return app;
  }
};

TEST_F(UiSock, RequestsAreAnsweredAndBadControlFramesClose) {
  auto app = window();
  // The number 12 gets the same reply as the name "project.list", and "Layout.get" is unknown
  // because case counts in names. Requests that are refused leave the connection open, so all
  // cases share one window.
  struct Case {
    std::string body;
    std::string reply;
  } cases[] = {
      {R"({"id":7,"req":"project.list"})", R"({"ok":{"bands":[],"count":0,"projects":[]},"re":7})"},
      {R"({"id":7,"req":12})", R"({"ok":{"bands":[],"count":0,"projects":[]},"re":7})"},
      {R"({"id":7,"req":"git.diff","against":"base"})",
       R"({"code":"invalid","err":"a diff from the base does not exist any more","re":7})"},
      {R"({"id":7,"req":"no.such"})", R"({"err":"the daemon does not know this request","re":7})"},
      {R"({"id":8,"req":"Layout.get"})", R"({"err":"the daemon does not know this request","re":8})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(app->send(control(c.body)));
    auto reply = app->read();
    ASSERT_TRUE(reply) << c.body;
    EXPECT_EQ(reply->kind, Kind::Control);
    // Compared as text, so the order of the keys is part of what is checked.
    EXPECT_EQ(reply->body, c.reply) << c.body;
  }
  // Frames of other kinds are ignored; the connection still answers.
  ASSERT_TRUE(app->send(Frame{"", Kind::Output}));
  ASSERT_TRUE(app->send(control(R"({"id":9,"req":"terminal.list"})")));
  auto reply = app->read();
  ASSERT_TRUE(reply);
  // The next frame answers request 9, which shows that the Output frame got no reply of its own.
  EXPECT_EQ(json::parse(reply->body)->at("re"), 9);

  // A missing id, a negative id and text that is not JSON each end the connection, unlike an
  // unknown request name, so each case needs a new window.
  for (std::string bad : {R"({"req":"layout.get"})", R"({"id":-1,"req":"layout.get"})", "not json"}) {
    auto other = window();
    ASSERT_TRUE(other->send(control(bad)));
    EXPECT_TRUE(other->closed()) << bad;
  }
  EXPECT_TRUE(daemon.wait_log("a control frame is not valid, so the daemon closes the connection"));
}

TEST_F(UiSock, AWrongBinaryGetsTheRefusal) {
  // The test program is not brelk-app next to the daemon.
  Peer peer = connect_to(daemon.ui_sock());
  ASSERT_TRUE(peer.send(hello_frame()));
  auto frame = peer.read();
  ASSERT_TRUE(frame) << frame.error().message;
  EXPECT_EQ(frame->kind, Kind::Refusal);
  auto refusal = hello::Refusal::from_body(frame->body);
  ASSERT_TRUE(refusal);
  // The refusal names the daemon's program file; links are resolved on the expected side before
  // comparing.
  EXPECT_EQ(fs::path(refusal->daemon), fs::canonical(install.daemon));
  EXPECT_TRUE(peer.closed());
  EXPECT_TRUE(daemon.wait_log("refused the binary Some("));
}

TEST_F(UiSock, FirstFrameLimits) {
  // 4,096 bytes are read (and the peer is then judged); 4,097 close the connection.
  std::string body = hello_frame().body;
  // Spaces after the JSON keep the hello readable while bringing the body to exactly 4,096 bytes.
  // The hello itself has to be shorter than that, or the subtraction would wrap.
  body.append(4096 - body.size(), ' ');
  Peer fits = connect_to(daemon.ui_sock());
  ASSERT_TRUE(fits.send(Frame{body, Kind::Hello}));
  auto answer = fits.read();
  ASSERT_TRUE(answer);
  // A refusal means the frame was read and the program was judged; a frame over the limit gets no
  // answer at all.
  EXPECT_EQ(answer->kind, Kind::Refusal);

  Peer over = connect_to(daemon.ui_sock());
  ASSERT_TRUE(over.send(Frame{body + " ", Kind::Hello}));
  EXPECT_TRUE(over.closed());
  EXPECT_TRUE(daemon.wait_log("no first frame: frame body too large"));

  Peer wrong = connect_to(daemon.ui_sock());
  // A valid request is still not accepted as the first frame.
  ASSERT_TRUE(wrong.send(control(R"({"id":1,"req":"layout.get"})")));
  EXPECT_TRUE(wrong.closed());
  EXPECT_TRUE(daemon.wait_log("the first frame is Control, not a hello"));

  Peer unreadable = connect_to(daemon.ui_sock());
  // Valid JSON of the right kind, but without the protocol version.
  ASSERT_TRUE(unreadable.send(Frame{R"({"build":"dev","pid":1})", Kind::Hello}));
  EXPECT_TRUE(unreadable.closed());
  EXPECT_TRUE(daemon.wait_log("the hello does not read: a hello has no protocol version"));
}

TEST_F(UiSock, SilentPeerIsDroppedAfterFiveSeconds) {
  Peer silent = connect_to(daemon.ui_sock());
  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.closed(12s));
  // The clock starts after the connect, when the daemon may already be counting, so the lower
  // bound is 4.5 s and not 5 s.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 4500ms);
  EXPECT_TRUE(daemon.wait_log("no first frame within 5 s\n"));
}

TEST_F(UiSock, OtherProtocolGetsTheHelloAndMayOnlyStop) {
  auto app = std::make_unique<App>(install, daemon.ui_sock());
  ASSERT_TRUE(app->send(hello_frame(2)));
  auto hello = app->read();
  ASSERT_TRUE(hello);
  // A window app with another protocol number still gets the daemon's hello, not a refusal.
  EXPECT_EQ(hello->kind, Kind::Hello);
  ASSERT_TRUE(app->send(control(R"({"id":1,"req":"layout.get"})")));
  EXPECT_TRUE(app->closed());
  EXPECT_TRUE(daemon.wait_log("protocol 2 and not 1: only the stop request counts"));

  // The first connection was closed by its layout request, so the stop needs a new one.
  auto stopper = std::make_unique<App>(install, daemon.ui_sock());
  ASSERT_TRUE(stopper->send(hello_frame(2)));
  ASSERT_TRUE(stopper->read());
  ASSERT_TRUE(stopper->send(Frame{"", Kind::Stop}));
  EXPECT_EQ(daemon.wait_exit(), 0);
}

TEST_F(UiSock, BareStopFromAnyPeerOfTheUserStopsTheDaemon) {
  auto app = window();
  Peer peer = connect_to(daemon.ui_sock());
  // The stop is the first and only frame here: it needs no hello and no window app.
  ASSERT_TRUE(peer.send(Frame{"", Kind::Stop}));
  EXPECT_EQ(daemon.wait_exit(), 0);
  // The window was told, and its connection drained and closed.
  auto stopping = app->read();
  ASSERT_TRUE(stopping);
  EXPECT_EQ(stopping->body, R"({"ev":"stopping","cause":"request"})");
  EXPECT_TRUE(app->closed());
  EXPECT_FALSE(fs::exists(fs::symlink_status(daemon.ui_sock())));
  // Only the window socket is removed; the agents' socket file stays in place.
  EXPECT_TRUE(fs::exists(fs::symlink_status(daemon.agent_sock())));
  EXPECT_TRUE(daemon.wait_log("the stop request (process Some("));
  EXPECT_TRUE(daemon.wait_log("the daemon stops: Request"));
}

// The window's records: written, read back through layout.get, refused, too large; notices.
TEST_F(UiSock, RecordsAreWrittenAndReadBackThroughTheLayout) {
  auto app = window();
  // Sends one request and takes the next frame as its reply. The return type is spelled out
  // because the two returns differ in type.
  auto ask = [&](const std::string& body) -> json::Value {
    EXPECT_TRUE(app->send(control(body)));
    auto reply = app->read();
    EXPECT_TRUE(reply) << body;
    if (!reply) return nullptr;
    return *json::parse(reply->body);
  };
  EXPECT_EQ(ask(R"({"id":1,"req":"record.write","name":"layout","body":"{\"a\":1}"})"),
            json::parse(R"({"ok":"saved","re":1})").value());
  // 65,534 letters and two quotes make 65,536 bytes, exactly the limit.
  const std::string fits = "\"" + std::string(65'534, 'x') + "\"";
  // Dumping escapes the quotes, so the request carries more bytes than the body; the limit counts
  // the body after unescaping.
  EXPECT_EQ(ask(R"({"id":2,"req":"record.write","name":"view","body":)" +
                json::dump(json::Value(fits)) + "}"),
            json::parse(R"({"ok":"saved","re":2})").value());

  struct Refused {
    std::string body;
    std::string reply;
  } refused[] = {
      {R"({"id":3,"req":"record.write","name":"install","body":"{}"})",
       R"({"err":"the daemon has no record \"install\"","re":3})"},
      {R"({"id":3,"req":"record.write","name":"panes:4","body":"{}"})",
       R"({"err":"the daemon has no record \"panes:4\"","re":3})"},
      {R"({"id":3,"req":"record.write","name":"settings","body":)" +
           json::dump(json::Value(fits + " ")) + "}",
       R"({"code":"too-large","err":"the body is longer than 65536 bytes","re":3})"},
      {R"({"id":3,"req":"notice.close","notice":"disk-full"})",
       R"({"err":"the notice \"disk-full\" has no ✕","re":3})"},
      {R"({"id":3,"req":"notice.close","notice":"store-corrupt"})", R"({"ok":null,"re":3})"},
  };
  for (const auto& c : refused) {
    // Parsed values are compared, so key order does not matter here. The "settings" body is one
    // byte over, 65,537, and is refused.
    EXPECT_EQ(ask(c.body), json::parse(c.reply).value()) << c.body;
  }

  auto layout = ask(R"({"id":4,"req":"layout.get"})");
  ASSERT_TRUE(layout.contains("ok")) << layout.dump();
  const auto& ok = layout["ok"];
  EXPECT_EQ(ok["layout"], "{\"a\":1}");
  EXPECT_EQ(ok["view"], fits);
  // "window" was never written and reads as null, while "settings" is not part of the answer at
  // all.
  EXPECT_TRUE(ok["window"].is_null());
  EXPECT_FALSE(ok.contains("settings"));
  ASSERT_TRUE(ok["harnesses"].is_array());
  EXPECT_EQ(ok["harnesses"][0]["id"], "claude");

  // The records outlive the daemon.
  ASSERT_TRUE(app->send(Frame{"", Kind::Stop}));
  // The first daemon has to be gone before a second one starts on the same home.
  EXPECT_EQ(daemon.wait_exit(), 0);
  EXPECT_TRUE(daemon.wait_log("the daemon stopped in "));
  Daemon again(install, home.path);
  // window() is tied to the fixture's own daemon, so the hello and the notices event are read by
  // hand here.
  auto next = std::make_unique<App>(install, again.ui_sock());
  ASSERT_TRUE(next->send(hello_frame()));
  ASSERT_TRUE(next->read());
  ASSERT_TRUE(next->read());
  ASSERT_TRUE(next->send(control(R"({"id":5,"req":"layout.get"})")));
  auto reply = next->read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::parse(reply->body)->at("ok").at("layout"), "{\"a\":1}");
}

TEST_F(UiSock, SigtermTellsTheWindowAndEndsWithZero) {
  auto app = window();
  daemon.terminate();
  EXPECT_EQ(daemon.wait_exit(), 0);
  auto stopping = app->read();
  ASSERT_TRUE(stopping);
  // The cause tells the signal apart from a stop asked for over the socket, which says "request".
  EXPECT_EQ(stopping->body, R"({"ev":"stopping","cause":"sigterm"})");
  EXPECT_TRUE(app->closed());
  EXPECT_FALSE(fs::exists(fs::symlink_status(daemon.ui_sock())));
  EXPECT_TRUE(daemon.wait_log("the daemon stops: Sigterm"));
  EXPECT_TRUE(daemon.wait_log("the connections "));
}

}  // namespace
}  // namespace brelk::e2e
