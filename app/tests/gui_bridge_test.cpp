// The event bridge through the real shell under Xvfb: a stand-in daemon serves ui.sock and
// pushes events (written with the protocol's records); the mirror shows the page events, their
// windows, the menu items and the launcher count.
#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"
#include "protocol/control_events.hpp"
#include "protocol/control_install.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::testing {
namespace {

const std::string kTerminal = "0123456789abcdef0123456789abcdef";

struct Bridge : ::testing::Test {
  static void SetUpTestSuite() {
    install = new Install("gui_bridge", false);
    dir = new TempDir();
    fs::create_directories(dir->path / "h");
    std::ofstream(dir->path / "push").close();
    ProjectList list;
    list.count = 2;
    app = new Program(install->app, {},
                      {{"HOME", (dir->path / "h").string()},
                       {"BRELK_TEST_MIRROR", (dir->path / "mirror").string()},
                       {"BRELK_TEST_CONTROL", (dir->path / "control").string()},
                       {"BRELK_TEST_ANSWERS", ""},
                       {"FAKE_DAEMON", "serve"},
                       {"FAKE_LIST", record::to_text(list)},
                       {"FAKE_PUSH", (dir->path / "push").string()}},
                      dir->path / "app");
  }
  static void TearDownTestSuite() {
    app->signal(SIGTERM);
    app->wait(30s);
    if (auto pid = read_lock_pid(data_of(dir->path / "h"))) ::kill(static_cast<pid_t>(*pid), SIGTERM);
    delete app;
    delete dir;
    delete install;
  }

  static std::vector<json::Value> mirror() { return json_lines(dir->path / "mirror"); }

  // Waits for the first page event of this name and answers its mirror line.
  static std::optional<json::Value> emitted(const std::string& name, std::chrono::milliseconds limit = 30s) {
    std::optional<json::Value> found;
    wait_until([&] {
      for (auto& line : mirror()) {
        if (line.value("emit", "") == name) {
          found = line;
          return true;
        }
      }
      return false;
    }, limit);
    return found;
  }

  // The last value the mirror shows for a menu item's enabled flag.
  static std::optional<bool> menu(const std::string& id) {
    std::optional<bool> last;
    for (auto& line : mirror()) {
      if (line.value("menu", "") == id && line.contains("enabled")) last = line["enabled"].get<bool>();
    }
    return last;
  }

  static void push(const control::Event& event) {
    std::ofstream(dir->path / "push", std::ios::app) << event.to_text() << "\n";
  }

  static json::Value control(const json::Value& line) {
    static std::optional<LineClient> client;
    if (!client) client = LineClient::connect(dir->path / "control", 30s);
    if (!client) return "no control socket";
    EXPECT_TRUE(client->send(line));
    auto answer = client->read(30s);
    return answer ? *answer : json::Value("no answer");
  }

  static void connected() {
    ASSERT_TRUE(mirror_shows_connection(dir->path / "mirror", "connected", 30s)) << app->err();
    ASSERT_TRUE(mirror_shows_page_start(dir->path / "mirror", 30s)) << app->err();
  }

  static Install* install;
  static TempDir* dir;
  static Program* app;
};

Install* Bridge::install = nullptr;
TempDir* Bridge::dir = nullptr;
Program* Bridge::app = nullptr;

TEST_F(Bridge, DaemonEventsBecomeTheirPageEventsWithTheirTargets) {
  connected();
  control::TerminalInfo info;
  info.id = *TerminalId::from_str(kTerminal);
  info.folder = "/work";
  info.running = true;
  info.opened_at = 5;
  push(control::Event{control::ev::TerminalOpened{info}});
  control::ev::ThreadsChanged threads;
  threads.project = ProjectId{7};
  threads.epoch = 2;
  threads.cursor = 9;
  threads.gone.threads = {4};
  push(control::Event{threads});
  push(control::Event{control::ev::SpecsChanged{ProjectId{7}, {"auth"}}});
  push(control::Event{control::ev::HoldsChanged{ProjectId{7}}});
  push(control::Event{control::ev::PullDetailChanged{ProjectId{7}, "p1"}});
  push(control::Event{control::ev::InstallChanged{"claude", control::SetupStatus::configured, "set"}});
  push(control::Event{control::ev::BriefChanged{ProjectId{7}}});

  auto terminal = emitted("brelk:terminal");
  ASSERT_TRUE(terminal) << app->err();
  EXPECT_EQ((*terminal)["to"], "main");
  const json::Value& t = (*terminal)["payload"];
  EXPECT_EQ(t["id"], kTerminal);
  EXPECT_TRUE(t["cause"].is_null());
  EXPECT_TRUE(t["project"].is_null());
  EXPECT_FALSE(t.contains("last_command"));
  EXPECT_FALSE(t.contains("at"));

  auto gone = emitted("brelk:threads");
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["payload"], (json::Value{{"project", 7}, {"epoch", 2}, {"cursor", 9}, {"threads", json::Value::array()},
                                             {"gone", {{"threads", {4}}, {"comments", json::Value::array()}}}}));

  // The spec and hold events keep their own names, without "brelk:".
  auto specs = emitted("specs-changed");
  ASSERT_TRUE(specs);
  EXPECT_EQ((*specs)["to"], "main");
  auto holds = emitted("holds-changed");
  ASSERT_TRUE(holds);
  EXPECT_EQ((*holds)["to"], "main");

  auto detail = emitted("brelk:pull-detail");
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["payload"], (json::Value{{"project", 7}, {"pull", "p1"}}));
  auto brief = emitted("brelk:brief-changed");
  ASSERT_TRUE(brief);
  EXPECT_EQ((*brief)["payload"], (json::Value{{"project", 7}}));

  // No Settings window is open: its "brelk:install" is dropped, the main window's state goes.
  auto state = emitted("brelk:install-state");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["payload"], (json::Value{{"harness", "claude"}, {"status", "configured"}}));
  for (auto& line : mirror()) EXPECT_NE(line.value("emit", ""), "brelk:install") << json::dump(line);
  // Every main-window event went to the main window alone; the connection to every window.
  for (auto& line : mirror()) {
    if (!line.contains("emit")) continue;
    EXPECT_EQ(line["to"], line["emit"] == "brelk:connection" ? "*" : "main") << json::dump(line);
  }
}

TEST_F(Bridge, ProjectsSetTheCountAndTheMenuGatesFollowTheLinkAndThePage) {
  connected();
  // The list the page asks for once it runs: the one that comes with the connection may come
  // before the main window is made, when there is no page yet to hear it.
  ASSERT_TRUE(wait_until([] { return !main_window().empty(); }, 10s)) << app->err();
  ASSERT_EQ(control({{"invoke", "project_list"}}), (json::Value{{"ok", "ok"}}));
  auto projects = emitted("brelk:projects");
  ASSERT_TRUE(projects) << app->err();
  EXPECT_EQ((*projects)["payload"]["count"], 2);
  EXPECT_TRUE(wait_until([] {
    for (auto& line : mirror()) {
      if (line.contains("badge") && line["badge"] == 2) return true;
    }
    return false;
  }, 10s));
  // Connected and listed: "open-folder" is on; the terminal items wait for panes.
  EXPECT_TRUE(wait_until([] { return menu("open-folder") == true; }, 10s));
  EXPECT_EQ(menu("quit-and-stop"), true);
  EXPECT_EQ(control({{"invoke", "terminal_menu"}, {"args", {{"newTerminal", true}, {"closeTerminal", true}}}}),
            (json::Value{{"ok", nullptr}}));
  EXPECT_EQ(control({{"invoke", "remove_project_menu"}, {"args", {{"enabled", true}}}}), (json::Value{{"ok", nullptr}}));
  EXPECT_TRUE(wait_until([] { return menu("remove-project") == true; }, 10s));
  EXPECT_EQ(menu("new-terminal"), false);  // no panes flag yet, whatever the page said
  EXPECT_EQ(menu("close-terminal"), false);
  EXPECT_EQ(control({{"invoke", "editor_state"}, {"args", {{"canSave", false}, {"dirty", 3}}}}),
            (json::Value{{"ok", nullptr}}));
  EXPECT_TRUE(wait_until([] { return menu("save") == false; }, 10s));
  // Nothing unsaved again, so that the end of the suite is not held by the quit gate.
  EXPECT_EQ(control({{"invoke", "editor_state"}, {"args", {{"canSave", false}, {"dirty", 0}}}}),
            (json::Value{{"ok", nullptr}}));
  EXPECT_EQ(control({{"invoke", "terminal_menu"}, {"args", {{"newTerminal", "yes"}}}}),
            (json::Value{{"err", "invalid args `newTerminal` for command `terminal_menu`: invalid type: string \"yes\", "
                                 "expected a boolean"}}));
}

TEST_F(Bridge, NoticesReachThePageTheKeptRecordsAndConnectionGet) {
  connected();
  push(control::Event{control::ev::Notices{{control::Notice::disk_full(), control::Notice::store_corrupt("store.db")}}});
  auto notices = emitted("brelk:notices");
  ASSERT_TRUE(notices) << app->err();
  const json::Value want = json::Value::array({{{"kind", "diskFull"}}, {{"kind", "storeCorrupt"}, {"name", "store.db"}}});
  EXPECT_EQ((*notices)["payload"], want);
  // A full disk holds the kept writes back: the page hears that they wait.
  auto waiting = emitted("brelk:waiting");
  ASSERT_TRUE(waiting);
  EXPECT_EQ((*waiting)["payload"], (json::Value{{"waiting", true}}));
  auto now = control({{"invoke", "connection_get"}});
  ASSERT_TRUE(now.contains("ok")) << json::dump(now);
  EXPECT_EQ(now["ok"]["state"]["state"], "connected");
  EXPECT_EQ(now["ok"]["notices"], want);
  EXPECT_EQ(now["ok"]["log"], (data_of(dir->path / "h") / "logs" / "daemon.log").string());
}

}  // namespace
}  // namespace brelk::app::testing
