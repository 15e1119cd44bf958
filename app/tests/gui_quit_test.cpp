// Quitting the real window under Xvfb: the quit gate of unsaved documents, quit-and-stop with
// and without a daemon to stop, a real alert answered with Escape, the relays of the menu, the
// appearance items and the end's flush. Driven through the control socket, read from the mirror.
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"

namespace brelk::app::testing {
namespace {

struct Started : StartedApp {
  Started(const Install& install, std::map<std::string, std::string> extra, const std::string& answers = "")
      : StartedApp(install, {std::move(extra), answers.empty() ? std::nullopt : std::optional(answers), {}}) {}

  json::Value control(const json::Value& line) { return ask(line, 30s); }
  std::vector<json::Value> emitted(const std::string& name) const {
    std::vector<json::Value> out;
    for (auto& line : lines()) {
      if (line.value("emit", "") == name) out.push_back(line);
    }
    return out;
  }
  bool sent_stop() const {
    for (auto& line : json_lines(requests)) {
      if (line.contains("stop")) return true;
    }
    return false;
  }
};

const json::Value kOk{{"ok", nullptr}};

TEST(GuiQuit, UnsavedDocumentsHoldTheQuitUntilThePageConfirms) {
  Install install("gui_quit_gate", false);
  Started s(install, {{"FAKE_DAEMON", "serve"}});
  ASSERT_TRUE(s.state("connected")) << s.app->err();
  ASSERT_TRUE(s.loaded()) << s.app->err();
  ASSERT_EQ(s.control({{"invoke", "editor_state"}, {"args", {{"canSave", true}, {"dirty", 2}}}}), kOk);
  ASSERT_EQ(s.control({{"run", "exit-requested"}}), kOk);
  ASSERT_TRUE(wait_until([&] { return !s.emitted("brelk:quit-asked").empty(); }, 30s)) << s.app->err();
  EXPECT_EQ(s.emitted("brelk:quit-asked").front()["payload"], (json::Value{{"stop", false}}));
  std::vector<std::string> ops;
  for (auto& line : s.lines()) {
    if (line.value("window", "") == "main" && line.contains("op")) ops.push_back(line.value("op", ""));
  }
  EXPECT_EQ(ops, (std::vector<std::string>{"create", "show", "restore", "focus"}));
  // Held: the app still answers.
  EXPECT_EQ(s.control({{"invoke", "connection_get"}})["ok"]["state"]["state"], "connected");
  EXPECT_FALSE(s.app->wait(0ms));
  ASSERT_EQ(s.control({{"invoke", "quit_confirmed"}, {"args", {{"stop", false}}}}), kOk);
  EXPECT_EQ(s.app->wait(30s), 0) << s.app->err();
}

TEST(GuiQuit, QuitAndStopWithoutALiveDaemonQuitsWithoutAsking) {
  Install install("gui_quit_nodaemon", false);
  Started s(install, {{"FAKE_DAEMON", "text:"}}, "{\"alert\":true}\n");
  ASSERT_TRUE(s.state("hung")) << s.app->err();
  // A moved frame is kept: its write waits for an answer that does not come.
  ASSERT_TRUE(wait_until([] { return !main_window().empty(); }, 10s)) << s.app->err();
  // Twice: whichever frame the window first reports, the last one differs from it.
  for (const char* at : {" 40 50", " 60 70"}) {
    ASSERT_EQ(std::system(("xdotool windowmove " + main_window() + at).c_str()), 0);
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_EQ(s.control({{"menu", "quit-and-stop"}}), kOk);
  EXPECT_EQ(s.app->wait(30s), 0) << s.app->err();
  for (auto& line : s.lines()) EXPECT_FALSE(line.contains("alert")) << json::dump(line);
  // Nothing answered the window record's write before the quit.
  EXPECT_NE(s.app->err().find("brelk: the background process did not answer each write before the quit\n"),
            std::string::npos)
      << s.app->err();
}

TEST(GuiQuit, QuitAndStopDeclinedKeepsTheAppAndConfirmedStopsTheDaemon) {
  Install install("gui_quit_stop", false);
  Started s(install, {{"FAKE_DAEMON", "serve"}}, "{\"alert\":false}\n{\"alert\":true}\n");
  ASSERT_TRUE(s.state("connected")) << s.app->err();
  ASSERT_EQ(s.control({{"menu", "quit-and-stop"}}), kOk);
  ASSERT_TRUE(wait_until([&] {
    for (auto& line : s.lines()) {
      if (line.contains("alert")) return true;
    }
    return false;
  }, 30s));
  EXPECT_FALSE(s.sent_stop());
  EXPECT_EQ(s.control({{"invoke", "connection_get"}})["ok"]["state"]["state"], "connected");
  // No other copy refuses this window: its stop does not apply, and asks nothing.
  EXPECT_EQ(s.control({{"invoke", "daemon_stop_other"}}), (json::Value{{"err", "the action does not apply now"}}));
  ASSERT_EQ(s.control({{"invoke", "menu_item"}, {"args", {{"id", "quit-and-stop"}}}}), kOk);
  EXPECT_EQ(s.app->wait(30s), 0) << s.app->err();
  EXPECT_TRUE(s.sent_stop());
  EXPECT_TRUE(s.state("stopping"));
}

TEST(GuiQuit, ARealAlertAnsweredWithEscapeIsDeclined) {
  Install install("gui_quit_escape", false);
  Started s(install, {{"FAKE_DAEMON", "serve"}});  // no answers: the real dialog shows
  ASSERT_TRUE(s.state("connected")) << s.app->err();
  ASSERT_TRUE(s.loaded()) << s.app->err();
  ASSERT_EQ(s.control({{"menu", "quit-and-stop"}}), kOk);
  const fs::path shots = fs::path(BRELK_BIN_DIR).parent_path() / "tests" / "screens";
  fs::create_directories(shots);
  const std::string find = "timeout 30 xdotool search --sync --onlyvisible --name 'Quit Brelk and stop all terminals' | tail -1";
  std::string command = "w=$(" + find + ") && [ -n \"$w\" ] && import -window root " + (shots / "gui_quit_alert.png").string() +
                        " && xdotool windowfocus --sync $w key Escape";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_TRUE(wait_until([&] {
    for (auto& line : s.lines()) {
      if (line.contains("alert")) return true;
    }
    return false;
  }, 30s));
  for (auto& line : s.lines()) {
    if (line.contains("alert")) EXPECT_EQ(line["answer"], false);
  }
  EXPECT_FALSE(s.sent_stop());
  EXPECT_FALSE(s.app->wait(0ms));
}

TEST(GuiQuit, MenuRelaysAndAppearanceItems) {
  Install install("gui_quit_relays", false);
  Started s(install, {{"FAKE_DAEMON", "serve"}});
  ASSERT_TRUE(s.state("connected")) << s.app->err();
  ASSERT_TRUE(s.loaded()) << s.app->err();
  // Nothing to save: ⌘S sends nothing; an unknown box id is named in quotes.
  ASSERT_EQ(s.control({{"menu", "save"}}), kOk);
  ASSERT_EQ(s.control({{"invoke", "menu_item"}, {"args", {{"id", "foo"}}}}), kOk);
  EXPECT_TRUE(s.emitted("brelk:save").empty());
  EXPECT_NE(s.app->err().find("brelk: the box of commands asked for the menu item \"foo\", which it cannot run\n"),
            std::string::npos)
      << s.app->err();
  // The kept choice starts as system: choosing it again only sets the check marks.
  ASSERT_EQ(s.control({{"menu", "appearance-system"}}), kOk);
  EXPECT_TRUE(s.emitted("brelk:appearance").empty());
  ASSERT_EQ(s.control({{"invoke", "appearance_set"}, {"window", "settings"}, {"args", {{"choice", "dark"}}}}), kOk);
  ASSERT_EQ(s.emitted("brelk:appearance").size(), 1u);
  EXPECT_EQ(s.emitted("brelk:appearance").front()["payload"], (json::Value{{"choice", "dark"}, {"appearance", "dark"}}));
  const fs::path shot = fs::path(BRELK_BIN_DIR).parent_path() / "tests" / "screens" / "gui_quit_dark.png";
  fs::create_directories(shot.parent_path());
  ASSERT_EQ(std::system(("import -window root " + shot.string()).c_str()), 0);
  ASSERT_EQ(s.control({{"menu", "appearance-dark"}}), kOk);  // the same as the command: no second event
  EXPECT_EQ(s.emitted("brelk:appearance").size(), 1u);
  std::vector<json::Value> checks;
  for (auto& line : s.lines()) {
    if (line.contains("menu") && line.contains("checked")) checks.push_back(line);
  }
  ASSERT_GE(checks.size(), 3u);
  EXPECT_EQ(checks.back(), (json::Value{{"menu", "appearance-dark"}, {"checked", true}}));
  s.app->signal(SIGTERM);
  EXPECT_EQ(s.app->wait(30s), 0) << s.app->err();
}

}  // namespace
}  // namespace brelk::app::testing
