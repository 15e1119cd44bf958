// The window as a person sees it, under Xvfb with a session bus of its own (ctest starts this
// program through xvfb-run and dbus-run-session): the real brelk-app in its test mode, its test
// page loaded from the brelk: scheme, commands from the page and through the control socket,
// events and a channel burst reaching the page, a screenshot, a second start, and the end.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/tests/support.hpp"

namespace brelk::app::testing {
namespace {

// Runs one copy of the app for the whole suite and checks it from outside. SetUpTestSuite starts
// it with variables that name a mirror file, an answers file and a control socket; the tests send
// commands with control and read what the app did with mirrored. They share this one process, its
// mirror, which keeps the lines of earlier tests, and its two dialog answers. GoogleTest runs them
// in the order written unless told to shuffle, and the SIGTERM test has to stay last because it
// ends the app. The GuiAlone test at the end starts a copy of its own.
class GuiShell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    install = new Install("gui_shell", false);
    fs::create_directories(dir->path / "home");
    // One answer for an alert and one for a pick, no more: DialogsTakeTheTestAnswersInOrder asks
    // for each twice and counts on the second of each finding nothing left.
    std::ofstream(dir->path / "answers") << "{\"alert\":true}\n{\"pick\":\"/tmp\"}\n";
    env = {{"HOME", (dir->path / "home").string()},
           {"BRELK_TEST_MIRROR", (dir->path / "mirror").string()},
           {"BRELK_TEST_ANSWERS", (dir->path / "answers").string()},
           {"BRELK_TEST_CONTROL", (dir->path / "control").string()},
           {"FAKE_DAEMON", "text:"}};  // a daemon that never gets ready: no connection
    app = new Program(install->app, {}, env, dir->path / "app");
  }
  static void TearDownTestSuite() {
    // The program goes first: its mirror, answers and control socket lie in dir, and it was
    // started from install.
    delete app;
    delete install;
    delete dir;
  }

  // The first mirror line with this key (and, for reports, this "what"), waited for.
  static std::optional<json::Value> mirrored(const std::string& key, const std::string& what = "",
                                             std::chrono::milliseconds limit = 30s) {
    std::optional<json::Value> found;
    // Each try reads the mirror from its start, so a line written before the call counts too. With
    // several matches the earliest is returned, even when a later test wants a newer one.
    wait_until([&] {
      for (auto& line : json_lines(dir->path / "mirror")) {
        if (!line.contains(key)) continue;
        // An empty "what" skips this test before value() is called, so keys whose value is a text,
        // such as "menu", can be asked for as well.
        if (!what.empty() && line[key].value("what", "") != what) continue;
        found = line;
        return true;
      }
      return false;
    }, limit);
    return found;
  }

  // Sends one line and reads one answer, so lines and answers stay paired. A failure comes back as
  // a plain text, which equals none of the wanted {"ok": ...} or {"err": ...} objects, and the
  // caller's comparison then prints it.
  static json::Value control(const json::Value& line) {
    // Kept between calls, so the whole suite talks over one connection; a failed connect leaves it
    // empty and the next call tries again.
    static std::optional<LineClient> client;
    if (!client) client = LineClient::connect(dir->path / "control", 30s);
    if (!client) return "no control socket";
    EXPECT_TRUE(client->send(line));
    auto answer = client->read(30s);
    return answer ? *answer : json::Value("no answer");
  }

  static TempDir* dir;
  static Install* install;
  static Program* app;
  // Kept after the start because the second copy in ASecondStartBringsTheFirstWindowForward must
  // run with the same HOME.
  static std::map<std::string, std::string> env;
};

TempDir* GuiShell::dir = nullptr;
Install* GuiShell::install = nullptr;
Program* GuiShell::app = nullptr;
std::map<std::string, std::string> GuiShell::env;

// The page made these calls itself while loading and wrote all the results into one report, so the
// test sends nothing and only reads that line.
TEST_F(GuiShell, ThePageLoadsAndItsCommandsGetTheirAnswers) {
  auto start = mirrored("report", "start");
  ASSERT_TRUE(start) << app->err();
  const json::Value& results = (*start)["report"]["results"];
  EXPECT_EQ(results["echo"], (json::Value{{"word", "hello"}}));
  // A command that fails hands its error over as an object; one that throws gives a text with "the
  // task failed: " in front.
  EXPECT_EQ(results["fail"], (json::Value{{"code", "failed"}, {"reason", "the test command fails"}}));
  EXPECT_EQ(results["thrown"], "the task failed: the test command throws");
  EXPECT_EQ(results["unknown"], "Command no_such_command not found");
  // A failing or throwing command failed only itself: the next call was answered.
  EXPECT_EQ(results["after"], (json::Value{{"word", "after"}}));
}

TEST_F(GuiShell, TheControlSocketRunsTheRealRouter) {
  struct Case {
    json::Value line;
    json::Value want;
  };
  // The order counts: the last echo follows four errors on the same connection and must still be
  // answered. It also names no window and is allowed, while the same command for "settings" is
  // refused.
  const std::vector<Case> cases = {
      {{{"invoke", "test_echo"}, {"args", {{"n", 1}}}, {"window", "main"}}, {{"ok", {{"n", 1}}}}},
      {{{"invoke", "test_fail"}, {"args", json::Value::object()}},
       {{"err", {{"code", "failed"}, {"reason", "the test command fails"}}}}},
      {{{"invoke", "test_throw"}}, {{"err", "the task failed: the test command throws"}}},
      {{{"invoke", "nope"}}, {{"err", "Command nope not found"}}},
      {{{"invoke", "test_echo"}, {"window", "settings"}}, {{"err", "Command test_echo not allowed by ACL"}}},
      {{{"invoke", "test_echo"}, {"args", {{"after", true}}}}, {{"ok", {{"after", true}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(control(c.line), c.want) << json::dump(c.line);
}

TEST_F(GuiShell, EventsReachThePageInOrder) {
  ASSERT_EQ(control({{"invoke", "test_emit"}, {"args", {{"count", 300}}}}), (json::Value{{"ok", nullptr}}));
  // The command's own answer does not show that the page got the events; only the page's report
  // does.
  auto report = mirrored("report", "events");
  ASSERT_TRUE(report);
  const json::Value& got = (*report)["report"]["got"];
  // Ends the test on a wrong count, so the loop below compares exactly the numbers 0 to 299 with
  // their places.
  ASSERT_EQ(got.size(), 300u);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["n"], i);
}

TEST_F(GuiShell, EventsSentWhileThePageLoadsWaitForIt) {
  // The link publishes its first states at start-up, while the main window's page may still
  // be loading (or before the window exists, when they are not for it): none of them may reach
  // the page before its scripts listen.
  auto report = mirrored("report", "connection");
  ASSERT_TRUE(report) << app->err();
  EXPECT_TRUE((*report)["report"]["first"].contains("state"));
  // Looks through all the app has written to its error output so far, so a failed send during an
  // earlier test shows here too.
  EXPECT_EQ(app->err().find("cannot send"), std::string::npos) << app->err();
}

TEST_F(GuiShell, AChannelBurstArrivesWholeAndInOrder) {
  ASSERT_EQ(control({{"invoke", "test_burst"}, {"args", {{"count", 3000}, {"size", 1500}}}}),
            (json::Value{{"ok", nullptr}}));
  // The burst is 3000 chunks of 1500 bytes, 4,500,000 bytes in all, and gets 60 s where other
  // reports get 30.
  auto report = mirrored("report", "burst", 60s);
  ASSERT_TRUE(report);
  // The three figures cover each other: the count alone would miss a cut chunk, the byte sum alone
  // a joined one, and neither would show two chunks that changed places.
  EXPECT_EQ((*report)["report"]["chunks"], 3000);
  EXPECT_EQ((*report)["report"]["bytes"], 3000 * 1500);
  EXPECT_EQ((*report)["report"]["inOrder"], true);
}

TEST_F(GuiShell, TheScreenShowsTheTestPage) {
  const fs::path shots = fs::path(BRELK_BIN_DIR).parent_path() / "tests" / "screens";
  fs::create_directories(shots);
  const fs::path shot = shots / "gui_shell_main.png";
  // A picture left by an earlier run must not pass for this one.
  fs::remove(shot);
  // The page's status box turns to "bridge ready" once its first commands were answered; its
  // blue (#174EA6) fills a large block, which the histogram of the screen shows.
  std::string histogram;
  // Joined with && so that a failed screenshot gives a status other than 0 instead of a histogram
  // of nothing.
  const std::string command = "import -window root " + shot.string() + " && convert " + shot.string() +
                              " -format %c histogram:info:- > " + (dir->path / "histogram").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  histogram = read_file(dir->path / "histogram");
  auto blue = histogram.find("#174EA6");
  ASSERT_NE(blue, std::string::npos) << "the screenshot " << shot << " shows no page";
  // The count stands at the start of the colour's line, so the search goes back from the colour to
  // the line break before it. For "  12345: (23,78,166) #174EA6" atol skips the blanks, stops at
  // the colon and gives 12345. On the first line there is no break before it, and the text is read
  // from 0.
  const std::size_t line = histogram.rfind('\n', blue);
  const long pixels = std::atol(histogram.c_str() + (line == std::string::npos ? 0 : line + 1));
  // A few pixels of the same blue do not count as the box; 5000 is a block of roughly 70 by 71.
  EXPECT_GT(pixels, 5000) << "the status box is too small in " << shot;
}

TEST_F(GuiShell, DialogsTakeTheTestAnswersInOrder) {
  const json::Value alert{{"title", "Stop the background process?"}, {"text", "Every terminal ends."}, {"button", "Stop"}};
  EXPECT_EQ(control({{"invoke", "test_alert"}, {"args", alert}}), (json::Value{{"ok", true}}));
  // The only alert answer is used up, so this one counts as not confirmed; the second pick below
  // gives null for the same reason.
  EXPECT_EQ(control({{"invoke", "test_alert"}, {"args", alert}}), (json::Value{{"ok", false}}));
  EXPECT_EQ(control({{"invoke", "test_pick"}, {"args", {{"start", "/home"}}}}), (json::Value{{"ok", "/tmp"}}));
  EXPECT_EQ(control({{"invoke", "test_pick"}, {"args", json::Value::object()}}), (json::Value{{"ok", nullptr}}));
  std::vector<json::Value> alerts;
  for (auto& line : json_lines(dir->path / "mirror")) {
    if (line.contains("alert")) alerts.push_back(line);
  }
  // Checked before the two are indexed. It holds only while no earlier test of the suite raises an
  // alert, since the whole mirror is read.
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0], (json::Value{{"alert", alert}, {"answer", true}}));
  EXPECT_EQ(alerts[1]["answer"], false);
}

TEST_F(GuiShell, MenuItemsChangeAndTheirEventsReachTheHandler) {
  EXPECT_EQ(control({{"invoke", "test_menu"}, {"args", {{"id", "save"}, {"enabled", false}}}}),
            (json::Value{{"ok", nullptr}}));
  EXPECT_EQ(control({{"invoke", "test_menu"}, {"args", {{"id", "appearance-dark"}, {"checked", true}}}}),
            (json::Value{{"ok", nullptr}}));
  // Waits for the first menu line only; both changes are then looked for in one reading of the
  // mirror, wherever they stand.
  EXPECT_TRUE(mirrored("menu"));
  const auto lines = json_lines(dir->path / "mirror");
  EXPECT_NE(std::find(lines.begin(), lines.end(), json::Value{{"menu", "save"}, {"enabled", false}}), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), json::Value{{"menu", "appearance-dark"}, {"checked", true}}),
            lines.end());
  // An id that no relay takes is named.
  EXPECT_EQ(control({{"menu", "no-such-item"}}), (json::Value{{"ok", nullptr}}));
  // Polled, since the text may reach the error output after the control socket has answered.
  EXPECT_TRUE(wait_until([] { return app->err().find("the menu event \"no-such-item\" has no handler") != std::string::npos; }, 10s))
      << app->err();
}

TEST_F(GuiShell, ASecondStartBringsTheFirstWindowForward) {
  // Window lines from the first start are in the mirror already; only those from this index on
  // belong to the second.
  auto before = json_lines(dir->path / "mirror").size();
  // The second copy has no test variables: it only activates the first and ends.
  Program second(install->app, {}, {{"HOME", env["HOME"]}, {"BRELK_TEST_MIRROR", ""}, {"BRELK_TEST_CONTROL", ""},
                                     {"BRELK_TEST_ANSWERS", ""}}, dir->path / "second");
  EXPECT_EQ(second.wait(30s), 0) << second.err();
  std::vector<json::Value> ops;
  wait_until([&] {
    // Every try goes through the lines again from the same index, so without this the same line
    // would be counted twice.
    ops.clear();
    auto lines = json_lines(dir->path / "mirror");
    for (std::size_t i = before; i < lines.size(); ++i) {
      if (lines[i].contains("window")) ops.push_back(lines[i]);
    }
    return ops.size() >= 3;
  }, 20s);
  // The wait ends at three or more, but exactly three are wanted: a fourth line seen by then fails
  // the test.
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0], (json::Value{{"window", "main"}, {"op", "show"}}));
  EXPECT_EQ(ops[1], (json::Value{{"window", "main"}, {"op", "restore"}}));
  EXPECT_EQ(ops[2], (json::Value{{"window", "main"}, {"op", "focus"}}));
}

TEST_F(GuiShell, SigtermEndsTheLoopAndLaterWaitsEnd) {
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(30s), 0) << app->err();
  // The mirror is a file and can still be read when the process is gone. Its "after" line holds
  // what three calls gave once the loop had ended: each came back with a refusal or false and none
  // hung.
  auto after = mirrored("after", "", 5s);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["after"], (json::Value{{"post_main", "the main loop of Brelk has ended"},
                                            {"alert", false},
                                            {"on_main", "the main thread of Brelk did not answer"}}));
}

}  // namespace
}  // namespace brelk::app::testing

namespace brelk::app::testing {
namespace {

// Needs a process of its own, since the bus address is read from the environment it starts with.
// The address names a socket in the fresh directory that nobody made, so no bus can be reached.
TEST(GuiAlone, WithoutASessionBusTheAppRunsAloneAndSaysSo) {
  TempDir dir;
  Install install("gui_alone", false);
  fs::create_directories(dir.path / "home");
  Program app(install.app, {},
              {{"HOME", (dir.path / "home").string()},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path / "no-bus").string()},
               {"BRELK_TEST_CONTROL", (dir.path / "control").string()},
               {"BRELK_TEST_MIRROR", ""},
               {"BRELK_TEST_ANSWERS", ""},
               {"FAKE_DAEMON", "text:"}},
              dir.path / "app");
  auto client = LineClient::connect(dir.path / "control", 30s);
  ASSERT_TRUE(client) << app.err();
  // An answered command shows that the app really works without the bus, and the error output is
  // read only after that.
  ASSERT_TRUE(client->send({{"invoke", "test_echo"}, {"args", {{"alone", true}}}}));
  EXPECT_EQ(client->read(30s), (json::Value{{"ok", {{"alone", true}}}}));
  const std::string err = app.err();
  const std::string line = "brelk: there is no session bus, so this copy of Brelk runs alone: ";
  ASSERT_NE(err.find(line), std::string::npos) << err;
  // The second search starts one character after the first hit, so npos here means the line stands
  // there exactly once.
  EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << "said more than once: " << err;
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(30s), 0);
}

}  // namespace
}  // namespace brelk::app::testing
