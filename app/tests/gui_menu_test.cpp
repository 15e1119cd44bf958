// The app menu of the real window under Xvfb: the keys the main window sends change the
// accelerators the menu keeps, a body that does not read leaves the menu as it was, the items'
// actions keep their enabled and check states across a rebuild, an unknown item only prints
// its line, a terminal item reaches the main window only while it has the focus, and a picture
// of the open File menu. Driven through the control socket, read from the mirror.
#include <signal.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"

namespace brelk::app::testing {
namespace {

struct Started : StartedApp {
  explicit Started(const Install& install) : StartedApp(install, {{{"FAKE_DAEMON", "serve"}}, std::nullopt, {}}) {}

  json::Value control(const json::Value& line) { return ask(line, 30s); }
  // The accelerator of each custom item in the mirror's lines from `from` on.
  std::vector<std::pair<std::string, std::string>> accels(std::size_t from = 0) const {
    std::vector<std::pair<std::string, std::string>> out;
    auto all = lines();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].contains("menu") && all[i].contains("accel")) out.emplace_back(all[i]["menu"], all[i]["accel"]);
    }
    return out;
  }
  std::string accel_now(const std::string& id) const {
    std::string last = "?";
    for (const auto& [item, text] : accels()) {
      if (item == id) last = text;
    }
    return last;
  }
  std::size_t emitted(const std::string& name) const {
    std::size_t n = 0;
    for (auto& line : lines()) n += line.value("emit", "") == name;
    return n;
  }
  // Whether the last focus change the link told the daemon of is this one.
  bool focus_sent(bool on) const {
    std::optional<bool> last;
    for (auto line : json_lines(requests)) {
      if (line.value("req", "") == "window.focus") last = line.value("on", !on);
    }
    return last == on;
  }
};

const json::Value kOk{{"ok", nullptr}};
const json::Value kAck{{"ok", "ok"}};

fs::path screens() {
  const fs::path shots = fs::path(BRELK_BIN_DIR).parent_path() / "tests" / "screens";
  fs::create_directories(shots);
  return shots;
}

int sh(const std::string& command) { return std::system(command.c_str()); }

const std::string kMainWindow = "$(timeout 30 xdotool search --sync --onlyvisible --name '^Brelk$' | head -1)";

TEST(GuiMenu, KeysFromTheMainWindowChangeTheAcceleratorsAndABodyThatDoesNotReadChangesNothing) {
  Install install("gui_menu_keys", false);
  Started s(install);
  ASSERT_TRUE(mirror_shows_connection(s.mirror, "connected", 30s)) << s.app->err();
  ASSERT_TRUE(mirror_shows_page_start(s.mirror, 30s)) << s.app->err();
  // The first menu has the description's defaults, each one taken by the shell's parser.
  EXPECT_EQ(s.accels(), (std::vector<std::pair<std::string, std::string>>{
                            {"settings", "CmdOrCtrl+,"},
                            {"quit-and-stop", ""},
                            {"open-folder", "Alt+Shift+CmdOrCtrl+O"},
                            {"start-idea", "Alt+Shift+CmdOrCtrl+N"},
                            {"new-terminal", "CmdOrCtrl+T"},
                            {"close-terminal", ""},
                            {"save", "CmdOrCtrl+S"},
                            {"remove-project", "Alt+CmdOrCtrl+Backspace"},
                            {"toggle-sidebar", "CmdOrCtrl+1"},
                            {"toggle-main", "CmdOrCtrl+2"},
                            {"toggle-inspector", "CmdOrCtrl+3"},
                            {"focus-stage", "Shift+CmdOrCtrl+F12"},
                            {"toggle-comments", "Ctrl+CmdOrCtrl+["},
                            {"close-item", "CmdOrCtrl+W"},
                            {"whats-new", ""}}));

  ASSERT_EQ(s.control({{"invoke", "menu_keys"}, {"args", {{"keys", {{"toggle-main", "Alt+CmdOrCtrl+Y"}}}}}}), kAck);
  EXPECT_EQ(s.accel_now("toggle-main"), "Alt+CmdOrCtrl+KeyY");
  ASSERT_EQ(s.control({{"invoke", "menu_keys"}, {"args", {{"keys", {{"toggle-main", nullptr}}}}}}), kAck);
  EXPECT_EQ(s.accel_now("toggle-main"), "");
  EXPECT_EQ(s.accel_now("new-terminal"), "CmdOrCtrl+T");

  // Refused bodies answer their text and make no menu.
  const std::size_t before = s.lines().size();
  EXPECT_EQ(s.control({{"invoke", "menu_keys"}, {"args", {{"keys", {{"save", "CmdOrCtrl+W"}}}}}}),
            (json::Value{{"err", "save and close-item cannot both take cmd+KeyW"}}));
  EXPECT_EQ(s.control({{"invoke", "menu_keys"}, {"args", {{"keys", {{"save", 7}}}}}}),
            (json::Value{{"err", "save: the key is neither a text nor null"}}));
  EXPECT_EQ(s.control({{"invoke", "menu_keys"}, {"args", {{"keys", "ctrl+s"}}}}),
            (json::Value{{"err", "invalid args `keys` for command `menu_keys`: invalid type: string \"ctrl+s\", expected a map"}}));
  EXPECT_TRUE(s.accels(before).empty());
  EXPECT_EQ(s.accel_now("save"), "CmdOrCtrl+S");

  // Recording: no custom accelerators until it ends.
  ASSERT_EQ(s.control({{"invoke", "keys_record"}, {"window", "settings"}, {"args", {{"on", true}}}}), kAck);
  EXPECT_EQ(s.accel_now("save"), "");
  ASSERT_EQ(s.control({{"window", "settings"}, {"event", "blur"}}), kOk);
  ASSERT_TRUE(wait_until([&] { return s.accel_now("save") == "CmdOrCtrl+S"; }, 10s));
}

TEST(GuiMenu, ActionsKeepTheirStatesAcrossARebuildAndClicksGoWhereTheyBelong) {
  Install install("gui_menu_states", false);
  Started s(install);
  ASSERT_TRUE(mirror_shows_connection(s.mirror, "connected", 30s)) << s.app->err();
  ASSERT_TRUE(mirror_shows_page_start(s.mirror, 30s)) << s.app->err();

  auto actions = s.control({{"menu_actions", true}});
  ASSERT_TRUE(actions.contains("ok")) << actions;
  EXPECT_EQ(actions["ok"]["save"], (json::Value{{"enabled", false}}));
  EXPECT_EQ(actions["ok"]["toggle-main"], (json::Value{{"enabled", true}}));
  EXPECT_TRUE(actions["ok"].contains("edit-copy"));
  EXPECT_FALSE(actions["ok"].contains("hide"));

  ASSERT_EQ(s.control({{"invoke", "test_menu"}, {"args", {{"id", "save"}, {"enabled", true}}}}), kOk);
  ASSERT_EQ(s.control({{"invoke", "test_menu"}, {"args", {{"id", "quit-and-stop"}, {"enabled", false}}}}), kOk);
  ASSERT_EQ(s.control({{"invoke", "test_menu"}, {"args", {{"id", "appearance-light"}, {"checked", true}}}}), kOk);
  ASSERT_EQ(s.control({{"invoke", "menu_keys"}, {"args", {{"keys", {{"save", "Alt+CmdOrCtrl+Y"}}}}}}), kAck);
  ASSERT_EQ(s.accel_now("save"), "Alt+CmdOrCtrl+KeyY");  // rebuilt
  actions = s.control({{"menu_actions", true}});
  EXPECT_EQ(actions["ok"]["save"], (json::Value{{"enabled", true}}));
  EXPECT_EQ(actions["ok"]["quit-and-stop"], (json::Value{{"enabled", false}}));
  EXPECT_EQ(actions["ok"]["appearance-light"], (json::Value{{"enabled", true}, {"checked", true}}));

  // An unknown item prints its line and does nothing else.
  std::size_t before = s.lines().size();
  ASSERT_EQ(s.control({{"menu", "no-such-item"}}), kOk);
  EXPECT_TRUE(wait_until([&] { return s.app->err().find("brelk: the menu event \"no-such-item\" has no handler\n") !=
                                      std::string::npos; }, 10s)) << s.app->err();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(s.lines().size(), before);

  // A terminal item reaches the main window while it has the focus, and only then.
  // The focus under Xvfb, with no window manager, can come and go once more as the window settles:
  // the item is given again, with the focus again, until it reaches the window.
  ASSERT_TRUE(wait_until([&] {
    if (sh("w=" + kMainWindow + " && [ -n \"$w\" ] && xdotool windowfocus --sync $w") != 0) return false;
    if (!wait_until([&] { return s.focus_sent(true); }, 2s)) return false;
    if (s.control({{"menu", "new-terminal"}}) != kOk) return false;
    return wait_until([&] { return s.emitted("brelk:new-terminal") >= 1; }, 1s);
  }, 20s)) << s.app->err() << read_file(s.requests);
  const std::size_t reached = s.emitted("brelk:new-terminal");
  // Another program's window takes the focus.
  if (std::system("command -v xmessage >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmessage is not installed";
  Program other("/usr/bin/xmessage", {"-title", "elsewhere", "-geometry", "+0+0", "elsewhere"}, {}, s.dir.path / "other");
  ASSERT_EQ(sh("w=$(timeout 30 xdotool search --sync --onlyvisible --name '^elsewhere$' | head -1) && [ -n \"$w\" ] && "
               "xdotool windowfocus --sync $w"), 0);
  ASSERT_TRUE(wait_until([&] { return s.focus_sent(false); }, 10s)) << read_file(s.requests);
  ASSERT_EQ(s.control({{"menu", "new-terminal"}}), kOk);
  ASSERT_EQ(s.control({{"menu", "close-terminal"}}), kOk);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(s.emitted("brelk:new-terminal"), reached);
  EXPECT_EQ(s.emitted("brelk:close-terminal"), 0u);
  other.signal(SIGKILL);
}

TEST(GuiMenu, APictureOfTheOpenFileMenu) {
  Install install("gui_menu_picture", false);
  Started s(install);
  ASSERT_TRUE(mirror_shows_connection(s.mirror, "connected", 30s)) << s.app->err();
  ASSERT_TRUE(mirror_shows_page_start(s.mirror, 30s)) << s.app->err();
  ASSERT_EQ(sh("w=" + kMainWindow + " && [ -n \"$w\" ]"), 0);
  ASSERT_EQ(s.control({{"open_menu", "File"}}), kOk);
  std::this_thread::sleep_for(1s);
  const fs::path shot = screens() / "gui_menu_file.png";
  ASSERT_EQ(sh("import -window root " + shot.string()), 0);
  EXPECT_TRUE(fs::exists(shot));
}

}  // namespace
}  // namespace brelk::app::testing
