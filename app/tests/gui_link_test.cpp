// The real brelk-app starting its daemon under Xvfb: the real brelk-daemon beside it, and the
// scripted stand-in for the daemon's refusals and silence. The states are read from the mirror
// ("brelk:connection" to every window).
#include <signal.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"

namespace brelk::app::testing {
namespace {

// The link states the app published, in order.
std::vector<json::Value> states(const fs::path& mirror) {
  std::vector<json::Value> out;
  for (auto& line : json_lines(mirror)) {
    if (line.value("emit", "") == "brelk:connection") out.push_back(line["payload"]);
  }
  return out;
}

bool reached(const fs::path& mirror, const json::Value& state, std::chrono::milliseconds limit) {
  return wait_until([&] {
    auto all = states(mirror);
    return std::find(all.begin(), all.end(), state) != all.end();
  }, limit);
}

struct Started {
  TempDir dir;
  fs::path home = dir.path / "h";
  fs::path mirror = dir.path / "mirror";
  std::unique_ptr<Program> app;

  Started(const Install& install, std::map<std::string, std::string> extra = {}) {
    fs::create_directories(home);
    extra["HOME"] = home.string();
    extra["BRELK_TEST_MIRROR"] = mirror.string();
    extra["BRELK_TEST_CONTROL"] = (dir.path / "control").string();
    extra["BRELK_TEST_ANSWERS"] = "";
    app = std::make_unique<Program>(install.app, std::vector<std::string>{}, extra, dir.path / "app");
  }
  ~Started() {
    // The daemon outlives the app by design; the tests end it.
    if (auto pid = read_lock_pid(data_of(home))) ::kill(static_cast<pid_t>(*pid), SIGTERM);
  }
};

TEST(GuiLink, TheAppStartsTheRealDaemonAndConnects) {
  Install install("gui_link_real", true);
  Started s(install);
  // The build age depends on which of the two programs was built last.
  ASSERT_TRUE(wait_until([&] {
    for (const auto& state : states(s.mirror)) {
      if (state.value("state", "") == "connected") return true;
    }
    return false;
  }, 60s))
      << s.app->err() << "\nstates: " << json::dump(json::Value(states(s.mirror)));
  EXPECT_EQ(states(s.mirror).front(), (json::Value{{"state", "starting"}}));
  auto pid = read_lock_pid(data_of(s.home));
  ASSERT_TRUE(pid);
  // The app ends on SIGTERM; its daemon keeps running.
  s.app->signal(SIGTERM);
  EXPECT_EQ(s.app->wait(30s), 0) << s.app->err();
  EXPECT_EQ(::kill(static_cast<pid_t>(*pid), 0), 0);
}

TEST(GuiLink, ADaemonThatNeverGetsReadyIsShownHung) {
  Install install("gui_link_silent", false);
  Started s(install, {{"FAKE_DAEMON", "text:"}});
  EXPECT_TRUE(reached(s.mirror, {{"state", "hung"}, {"pid", nullptr}}, 30s))
      << s.app->err() << "\nstates: " << json::dump(json::Value(states(s.mirror)));
  s.app->signal(SIGTERM);
  EXPECT_EQ(s.app->wait(30s), 0);
}

TEST(GuiLink, ARefusalOfTheDaemonIsShownWithItsFields) {
  Install install("gui_link_refusal", false);
  Started s(install, {{"FAKE_DAEMON", R"(exit:12:{"found":7,"known":6,"reason":"newer-schema"})"}});
  EXPECT_TRUE(reached(s.mirror, {{"state", "cannotStart"}, {"reason", "newerSchema"}, {"found", 7}, {"known", 6}}, 30s))
      << s.app->err() << "\nstates: " << json::dump(json::Value(states(s.mirror)));
  s.app->signal(SIGTERM);
  EXPECT_EQ(s.app->wait(30s), 0);
}

// The clipboard is read as another program reads it; what the fake daemon got is in its log.
std::string clipboard() {
  std::string out;
  FILE* pipe = ::popen("timeout 5 xclip -o -selection clipboard 2>/dev/null", "r");
  if (!pipe) return out;
  char chunk[256];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

TEST(GuiLink, CopyIdPutsTheConversationOnTheClipboardAndFocusReachesTheDaemon) {
  if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
  Install install("gui_link_serve", false);
  TempDir logs;
  const fs::path requests = logs.path / "requests";
  Started s(install, {{"FAKE_DAEMON", "serve"}, {"FAKE_CONVERSATION", "conv-41"}, {"FAKE_LOG", requests.string()}});
  ASSERT_TRUE(reached(s.mirror, {{"state", "connected"}, {"build", "unknown"}}, 30s))
      << s.app->err() << "\nstates: " << json::dump(json::Value(states(s.mirror)));
  auto control = LineClient::connect(s.dir.path / "control", 30s);
  ASSERT_TRUE(control);
  ASSERT_TRUE(control->send({{"invoke", "agent_copy_id"}, {"args", {{"agent", 41}}}, {"window", "main"}}));
  auto answer = control->read(30s);
  ASSERT_TRUE(answer) << s.app->err();
  EXPECT_EQ(*answer, (json::Value{{"ok", nullptr}}));
  EXPECT_EQ(clipboard(), "conv-41");
  ASSERT_TRUE(control->send({{"window", "main"}, {"event", "blur"}}));
  ASSERT_TRUE(control->read(30s));
  auto sent = [&](const json::Value& request) {
    for (auto line : json_lines(requests)) {
      line.erase("id");
      if (line == request) return true;
    }
    return false;
  };
  EXPECT_TRUE(wait_until([&] { return sent({{"req", "window.focus"}, {"on", false}}); }, 10s))
      << read_file(requests);
  EXPECT_TRUE(sent({{"req", "agent.conversation"}, {"agent", 41}}));
  s.app->signal(SIGTERM);
  EXPECT_EQ(s.app->wait(30s), 0);
}

}  // namespace
}  // namespace brelk::app::testing
