// Starting and ending the real window app: its first argument (without a display), the menu,
// window and run events under Xvfb beside the stand-in daemon or the real one, driven through
// the control socket and read from the mirror: the Settings window's hooks, an unknown menu
// item, a command not built yet and a bad argument, closing the main window with and without
// unsaved documents, the end that keeps no unmoved frame, and a second start after the close
// (in the appearance the first chose).
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"
#include "protocol/hello.hpp"

namespace brelk::app::testing {
namespace {

fs::path screens() {
  const fs::path shots = fs::path(BRELK_BIN_DIR).parent_path() / "tests" / "screens";
  fs::create_directories(shots);
  return shots;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

struct Started {
  fs::path base;
  fs::path home;
  fs::path mirror = base / "mirror";
  fs::path requests = base / "requests";
  std::unique_ptr<Program> app;
  std::optional<LineClient> client;

  Started(const Install& install, fs::path dir, fs::path home_dir, std::map<std::string, std::string> extra,
          std::vector<std::string> args = {})
      : base(std::move(dir)), home(std::move(home_dir)) {
    fs::create_directories(base);
    fs::create_directories(home);
    extra["HOME"] = home.string();
    extra["BRELK_TEST_MIRROR"] = mirror.string();
    extra["BRELK_TEST_CONTROL"] = (base / "control").string();
    extra["BRELK_TEST_ANSWERS"] = "";
    extra["FAKE_LOG"] = requests.string();
    app = std::make_unique<Program>(install.app, std::move(args), extra, base / "app");
  }
  ~Started() {
    if (app) app->signal(SIGKILL);
  }

  std::vector<json::Value> lines() const { return json_lines(mirror); }
  bool state(const std::string& name) const { return mirror_shows_connection(mirror, name, 30s); }
  bool loaded() const { return mirror_shows_page_start(mirror, 30s); }
  json::Value control(const json::Value& line) {
    if (!client) client = LineClient::connect(base / "control", 30s);
    if (!client) return "no control socket";
    if (!client->send(line)) return "not sent";
    auto answer = client->read(30s);
    return answer ? *answer : json::Value("no answer");
  }
  std::vector<std::string> hooks() const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.contains("hook")) out.push_back(line["hook"].get<std::string>());
    }
    return out;
  }
  std::vector<std::string> main_ops() const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.value("window", "") == "main") out.push_back(line.value("op", ""));
    }
    return out;
  }
  std::size_t sent(const std::string& req, const std::string& name = "") const {
    std::size_t n = 0;
    for (auto& line : json_lines(requests)) {
      if (line.value("req", "") == req && (name.empty() || line.value("name", "") == name)) ++n;
    }
    return n;
  }
  bool err_has(const std::string& text) const {
    return wait_until([&] { return app->err().find(text) != std::string::npos; }, 10s);
  }
};

const json::Value kOk{{"ok", nullptr}};

TEST(GuiStart, OnlyAWholeFirstVersionArgumentPrintsTheBuildWithoutADisplay) {
  TempDir dir;
  const std::map<std::string, std::string> headless{
      {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", ""}, {"HOME", dir.path.string()}};
  {
    Program version(BRELK_APP_BIN, {"--version"}, headless, dir.path / "version");
    EXPECT_EQ(version.wait(10s), 0) << version.err();
    EXPECT_EQ(read_file(dir.path / "version.out"), "brelk-app " + BuildId::current().text() + "\n");
  }
  // Any other first argument starts the app, which needs a display here.
  int k = 0;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version=1"}, {"--versio"}, {"--VERSION"}, {"x", "--version"}}) {
    const fs::path out = dir.path / ("other" + std::to_string(k++));
    Program other(BRELK_APP_BIN, args, headless, out);
    const auto status = other.wait(20s);
    ASSERT_TRUE(status) << args[0];
    EXPECT_NE(*status, 0) << args[0] << ": " << other.err();
    EXPECT_EQ(read_file(out.string() + ".out").find("brelk-app "), std::string::npos) << args[0];
  }
}

TEST(GuiStart, ASetupStepThatFailsEndsTheAppWithItsTextBeforeAnyWindow) {
  Install install("gui_start_nohome", false);
  TempDir dir;
  Program app(install.app, {},
              {{"HOME", ""}, {"BRELK_TEST_MIRROR", (dir.path / "mirror").string()}, {"BRELK_TEST_CONTROL", ""},
               {"BRELK_TEST_ANSWERS", ""}},
              dir.path / "app");
  EXPECT_EQ(app.wait(30s), 1) << app.err();
  EXPECT_NE(app.err().find("brelk: Brelk cannot start: HOME is not set\n"), std::string::npos) << app.err();
  for (auto& line : json_lines(dir.path / "mirror")) EXPECT_FALSE(line.contains("window")) << json::dump(line);
}

TEST(GuiStart, MenuAndSettingsEventsReachTheirHandlersAndCommandsAnswerInTheirShapes) {
  Install install("gui_start_events", false);
  TempDir dir;
  Started s(install, dir.path / "a", dir.path / "h", {{"FAKE_DAEMON", "serve"}}, {"--version-not"});
  ASSERT_TRUE(s.state("connected")) << s.app->err();
  ASSERT_TRUE(s.loaded()) << s.app->err();

  ASSERT_EQ(s.control({{"menu", "no-such-item"}}), kOk);
  EXPECT_TRUE(s.err_has("brelk: the menu event \"no-such-item\" has no handler\n")) << s.app->err();
  ASSERT_EQ(s.control({{"menu", "settings"}}), kOk);
  for (const char* event : {"moved", "focus", "blur", "close", "destroyed"}) {
    ASSERT_EQ(s.control({{"window", "settings"}, {"event", event}}), kOk) << event;
  }
  // The menu item opens the Settings window; of its events only the loss of the focus is a hook
  // of the test build still (the real window may lose the focus too).
  ASSERT_TRUE(wait_until([&] { return s.hooks().size() >= 2; }, 10s));
  for (const auto& hook : s.hooks()) EXPECT_EQ(hook, "settings_left");
  bool created = false;
  for (auto& line : s.lines()) created = created || (line.value("window", "") == "settings" && line.value("op", "") == "create");
  EXPECT_TRUE(created);
  EXPECT_EQ(s.app->err().find("the menu event \"settings\" has no handler"), std::string::npos) << s.app->err();

  // Commands reach the daemon through their bodies; a bad argument reaches no daemon.
  EXPECT_EQ(s.control({{"invoke", "viewed_list"}, {"args", {{"project", 1}, {"folder", std::string(32, 'a')}}}}),
            (json::Value{{"ok", nullptr}}));
  EXPECT_EQ(s.control({{"invoke", "terminal_seen"}, {"args", {{"terminal", std::string(32, 'a')}}}, {"window", "main"}}),
            (json::Value{{"ok", nullptr}}));
  EXPECT_EQ(s.sent("viewed.list"), 1u);
  EXPECT_EQ(s.sent("terminal.seen"), 1u);
  EXPECT_EQ(s.control({{"invoke", "file_read"}, {"args", {{"project", 1}, {"folder", std::string(32, 'a')}}}}),
            (json::Value{{"err", "invalid args `path` for command `file_read`: command file_read missing required key path"}}));
  EXPECT_EQ(s.control({{"invoke", "agent_rename"}, {"args", {{"agent", 1.0}, {"name", "n"}}}})["err"].get<std::string>().substr(0, 47),
            "invalid args `agent` for command `agent_rename`");
  EXPECT_EQ(s.sent("files.read"), 0u);
  EXPECT_EQ(s.sent("agent.rename"), 0u);
  // The Settings window's client may call what the main window's does.
  EXPECT_EQ(s.control({{"invoke", "open_whats_new"}, {"window", "settings"}}), kOk);
  EXPECT_EQ(s.control({{"invoke", "test_echo"}, {"window", "settings"}}),
            (json::Value{{"err", "Command test_echo not allowed by ACL"}}));

  // The main window as it shows under Xvfb.
  ASSERT_TRUE(wait_until([] { return !main_window().empty(); }, 10s));
  std::this_thread::sleep_for(1s);
  const fs::path shot = screens() / "gui_start_main.png";
  fs::remove(shot);
  ASSERT_EQ(std::system(("import -window root " + shot.string()).c_str()), 0);
  EXPECT_TRUE(fs::exists(shot));
}

TEST(GuiStart, ClosingTheMainWindowQuitsAndTheEndKeepsOnlyAMovedFrame) {
  Install install("gui_start_close", false);
  TempDir dir;
  {
    Started s(install, dir.path / "a", dir.path / "h", {{"FAKE_DAEMON", "serve"}});
    ASSERT_TRUE(s.state("connected")) << s.app->err();
    ASSERT_TRUE(wait_until([] { return !main_window().empty(); }, 10s));
    std::this_thread::sleep_for(1500ms);  // past the timers' settling of the show's frame
    EXPECT_EQ(s.sent("record.write", "window"), 0u) << "the show's default frame is not kept";
    ASSERT_EQ(s.control({{"window", "main"}, {"event", "close"}}), kOk);
    EXPECT_EQ(s.app->wait(30s), 0) << s.app->err();
    EXPECT_EQ(s.sent("record.write", "window"), 0u) << "an unmoved default frame is not kept at the end";
  }
  {
    Started s(install, dir.path / "b", dir.path / "h2", {{"FAKE_DAEMON", "serve"}});
    ASSERT_TRUE(s.state("connected")) << s.app->err();
    ASSERT_TRUE(wait_until([] { return !main_window().empty(); }, 10s));
    const std::string id = main_window();
    std::this_thread::sleep_for(1500ms);
    const std::size_t before = s.sent("record.write", "window");
    EXPECT_EQ(before, 0u);
    ASSERT_EQ(std::system(("xdotool windowmove " + id + " 50 60").c_str()), 0);
    // Closed before the timers keep the move: the end keeps it (at the exit request, and once
    // more when the app ends).
    ASSERT_EQ(s.control({{"window", "main"}, {"event", "close"}}), kOk);
    EXPECT_EQ(s.app->wait(30s), 0) << s.app->err();
    EXPECT_GT(s.sent("record.write", "window"), before) << s.app->err();
  }
}

TEST(GuiStart, UnsavedDocumentsHoldTheCloseAndBringTheWindowBack) {
  Install install("gui_start_unsaved", false);
  TempDir dir;
  Started s(install, dir.path / "a", dir.path / "h", {{"FAKE_DAEMON", "serve"}});
  ASSERT_TRUE(s.state("connected")) << s.app->err();
  ASSERT_TRUE(s.loaded()) << s.app->err();
  ASSERT_EQ(s.control({{"invoke", "editor_state"}, {"args", {{"canSave", true}, {"dirty", 1}}}}), kOk);
  ASSERT_EQ(s.control({{"window", "main"}, {"event", "close"}}), kOk);
  ASSERT_TRUE(wait_until([&] {
    for (auto& line : s.lines()) {
      if (line.value("emit", "") == "brelk:quit-asked") return true;
    }
    return false;
  }, 30s)) << s.app->err();
  const auto ops = s.main_ops();
  ASSERT_GE(ops.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(ops.end() - 4, ops.end()),
            (std::vector<std::string>{"hide", "show", "restore", "focus"}));
  EXPECT_FALSE(s.app->wait(500ms));
  EXPECT_EQ(s.control({{"invoke", "connection_get"}})["ok"]["state"]["state"], "connected");
  ASSERT_EQ(s.control({{"invoke", "quit_confirmed"}, {"args", {{"stop", false}}}}), kOk);
  EXPECT_EQ(s.app->wait(30s), 0) << s.app->err();
}

TEST(GuiStart, AfterTheCloseTheDaemonRunsOnAndASecondStartOpensTheWindowAgain) {
  Install install("gui_start_again", true);
  TempDir dir;
  const fs::path home = dir.path / "h";
  std::optional<std::uint32_t> daemon;
  {
    Started s(install, dir.path / "a", home, {});
    ASSERT_TRUE(s.state("connected")) << s.app->err();
    daemon = read_lock_pid(data_of(home));
    ASSERT_TRUE(daemon);
    ASSERT_EQ(s.control({{"window", "main"}, {"event", "close"}}), kOk);
    EXPECT_EQ(s.app->wait(30s), 0) << s.app->err();
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(alive(static_cast<pid_t>(*daemon))) << "the daemon keeps running";
  {
    Started s(install, dir.path / "b", home, {});
    ASSERT_TRUE(s.state("connected")) << s.app->err();
    EXPECT_EQ(read_lock_pid(data_of(home)), daemon) << "the same daemon";
    EXPECT_TRUE(wait_until([] { return !main_window().empty(); }, 10s)) << s.app->err();
    s.app->signal(SIGTERM);
    EXPECT_EQ(s.app->wait(30s), 0) << s.app->err();
  }
  ::kill(static_cast<pid_t>(*daemon), SIGTERM);
}

// The real daemon sends its events (its notices) as soon as a window connects, before its reply
// to the layout that the start waits for: the reply still comes in time, so the second start
// opens the main window in the appearance that the first one chose.
TEST(GuiStart, ASecondStartBesideTheRealDaemonOpensTheMainWindowInTheKeptAppearance) {
  Install install("gui_start_kept_look", true);
  TempDir dir;
  const fs::path home = dir.path / "h";
  // The daemon outlives each window; it ends with the test, whatever fails first.
  struct Stop {
    fs::path home;
    ~Stop() {
      if (auto pid = read_lock_pid(data_of(home))) ::kill(static_cast<pid_t>(*pid), SIGTERM);
    }
  } stop{home};
  {
    Started s(install, dir.path / "a", home, {});
    ASSERT_TRUE(s.state("connected")) << s.app->err();
    ASSERT_TRUE(read_lock_pid(data_of(home)));
    ASSERT_TRUE(wait_until([] { return !main_window().empty(); }, 10s)) << s.app->err();
    ASSERT_EQ(s.control({{"invoke", "appearance_set"}, {"window", "settings"}, {"args", {{"choice", "dark"}}}}), kOk);
    ASSERT_EQ(s.control({{"window", "main"}, {"event", "close"}}), kOk);
    EXPECT_EQ(s.app->wait(30s), 0) << s.app->err();
  }
  std::this_thread::sleep_for(500ms);
  {
    Started s(install, dir.path / "b", home, {});
    ASSERT_TRUE(s.state("connected")) << s.app->err();
    json::Value created;
    ASSERT_TRUE(wait_until([&] {
      for (auto& line : s.lines()) {
        if (line.value("window", "") == "main" && line.value("op", "") == "create") created = line;
      }
      return !created.is_null();
    }, 30s)) << s.app->err();
    EXPECT_EQ(created.value("theme", ""), "dark") << created.dump();
    s.app->signal(SIGTERM);
    EXPECT_EQ(s.app->wait(30s), 0) << s.app->err();
  }
}

}  // namespace
}  // namespace brelk::app::testing
