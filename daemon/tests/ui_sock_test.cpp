// Window connections on run/ui.sock against the real daemon.
#include <gtest/gtest.h>

#include "daemon/tests/fixture.hpp"
#include "protocol/hello.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

struct UiSock : ::testing::Test {
  Install install;
  TempDir home;
  Daemon daemon{install, home.path};

  // A window app past the hello and the first notices event.
  std::unique_ptr<App> window() {
    auto app = std::make_unique<App>(install, daemon.ui_sock());
    EXPECT_TRUE(app->send(hello_frame()));
    auto hello = app->read();
    EXPECT_TRUE(hello && hello->kind == Kind::Hello);
    auto notices = app->read();
    EXPECT_TRUE(notices);
    if (notices) EXPECT_EQ(notices->body, R"({"ev":"notices","list":[]})");
    return app;
  }
};

TEST_F(UiSock, RequestsAreAnsweredAndBadControlFramesClose) {
  auto app = window();
  struct Case {
    std::string body;
    std::string reply;
  } cases[] = {
      {R"({"id":7,"req":"layout.get"})",
       R"({"code":"not-supported","err":"the daemon does not do this yet","re":7})"},
      {R"({"id":7,"req":3})",
       R"({"code":"not-supported","err":"the daemon does not do this yet","re":7})"},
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
    EXPECT_EQ(reply->body, c.reply) << c.body;
  }
  // Frames of other kinds are ignored; the connection still answers.
  ASSERT_TRUE(app->send(Frame{"", Kind::Output}));
  ASSERT_TRUE(app->send(control(R"({"id":9,"req":"terminal.list"})")));
  auto reply = app->read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::parse(reply->body)->at("re"), 9);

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
  EXPECT_EQ(fs::path(refusal->daemon), fs::canonical(install.daemon));
  EXPECT_TRUE(peer.closed());
  EXPECT_TRUE(daemon.wait_log("refused the binary Some("));
}

TEST_F(UiSock, FirstFrameLimits) {
  // 4,096 bytes are read (and the peer is then judged); 4,097 close the connection.
  std::string body = hello_frame().body;
  body.append(4096 - body.size(), ' ');
  Peer fits = connect_to(daemon.ui_sock());
  ASSERT_TRUE(fits.send(Frame{body, Kind::Hello}));
  auto answer = fits.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, Kind::Refusal);

  Peer over = connect_to(daemon.ui_sock());
  ASSERT_TRUE(over.send(Frame{body + " ", Kind::Hello}));
  EXPECT_TRUE(over.closed());
  EXPECT_TRUE(daemon.wait_log("no first frame: frame body too large"));

  Peer wrong = connect_to(daemon.ui_sock());
  ASSERT_TRUE(wrong.send(control(R"({"id":1,"req":"layout.get"})")));
  EXPECT_TRUE(wrong.closed());
  EXPECT_TRUE(daemon.wait_log("the first frame is Control, not a hello"));

  Peer unreadable = connect_to(daemon.ui_sock());
  ASSERT_TRUE(unreadable.send(Frame{R"({"build":"dev","pid":1})", Kind::Hello}));
  EXPECT_TRUE(unreadable.closed());
  EXPECT_TRUE(daemon.wait_log("the hello does not read: a hello has no protocol version"));
}

TEST_F(UiSock, SilentPeerIsDroppedAfterFiveSeconds) {
  Peer silent = connect_to(daemon.ui_sock());
  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.closed(12s));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 4500ms);
  EXPECT_TRUE(daemon.wait_log("no first frame: "));
}

TEST_F(UiSock, OtherProtocolGetsTheHelloAndMayOnlyStop) {
  auto app = std::make_unique<App>(install, daemon.ui_sock());
  ASSERT_TRUE(app->send(hello_frame(2)));
  auto hello = app->read();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->kind, Kind::Hello);
  ASSERT_TRUE(app->send(control(R"({"id":1,"req":"layout.get"})")));
  EXPECT_TRUE(app->closed());
  EXPECT_TRUE(daemon.wait_log("protocol 2 and not 1: only the stop request counts"));

  auto stopper = std::make_unique<App>(install, daemon.ui_sock());
  ASSERT_TRUE(stopper->send(hello_frame(2)));
  ASSERT_TRUE(stopper->read());
  ASSERT_TRUE(stopper->send(Frame{"", Kind::Stop}));
  EXPECT_EQ(daemon.wait_exit(), 0);
}

TEST_F(UiSock, BareStopFromAnyPeerOfTheUserStopsTheDaemon) {
  auto app = window();
  Peer peer = connect_to(daemon.ui_sock());
  ASSERT_TRUE(peer.send(Frame{"", Kind::Stop}));
  EXPECT_EQ(daemon.wait_exit(), 0);
  // The window was told, and its connection drained and closed.
  auto stopping = app->read();
  ASSERT_TRUE(stopping);
  EXPECT_EQ(stopping->body, R"({"ev":"stopping","cause":"request"})");
  EXPECT_TRUE(app->closed());
  EXPECT_FALSE(fs::exists(fs::symlink_status(daemon.ui_sock())));
  EXPECT_TRUE(fs::exists(fs::symlink_status(daemon.agent_sock())));
  EXPECT_TRUE(daemon.wait_log("the stop request (process Some("));
  EXPECT_TRUE(daemon.wait_log("the daemon stops: Request"));
}

}  // namespace
}  // namespace brelk::e2e
