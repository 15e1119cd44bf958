// The window-state commands through the real window under Xvfb, driven through the control
// socket and read from the mirror: the kept records, the keymaps and the lists against the real
// daemon in a temp HOME, and a quit-and-stop whose stop times out against the stand-in daemon.
#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"

namespace brelk::app::testing {
namespace {

struct Started : StartedApp {
  Started(const Install& install, std::map<std::string, std::string> extra, const std::string& answers = "")
      : StartedApp(install, {std::move(extra), answers, {}}) {}

  json::Value control(const json::Value& line) { return ask(line, 60s); }
  json::Value invoke(const std::string& name, json::Value args = json::Value::object(), const std::string& window = "main") {
    return control({{"invoke", name}, {"window", window}, {"args", std::move(args)}});
  }
  std::vector<json::Value> emitted(const std::string& name) const {
    std::vector<json::Value> out;
    for (auto& line : lines()) {
      if (line.value("emit", "") == name) out.push_back(line);
    }
    return out;
  }
  // How often the main window was asked to take the focus.
  std::size_t main_focused() const {
    std::size_t n = 0;
    for (auto& line : lines()) n += line.value("window", "") == "main" && line.value("op", "") == "focus";
    return n;
  }
  bool sent_stop() const {
    for (auto& line : json_lines(requests)) {
      if (line.contains("stop")) return true;
    }
    return false;
  }
};

json::Value ok(json::Value v) { return json::Value{{"ok", std::move(v)}}; }
json::Value err(json::Value v) { return json::Value{{"err", std::move(v)}}; }

TEST(GuiWindowState, KeptRecordsKeymapsAndListsAgainstTheRealDaemon) {
  Install install("gui_window_state_real", true);
  Started s(install, {});
  ASSERT_TRUE(s.state("connected")) << s.app->err();
  ASSERT_TRUE(s.loaded()) << s.app->err();

  // Record writes: the names the page may use, the size limit in both forms.
  EXPECT_EQ(s.invoke("record_write", {{"name", "view"}, {"body", {{"tab", "files"}}}}), ok("saved"));
  EXPECT_EQ(s.invoke("record_write", {{"name", "keymaps"}, {"body", 1}}), err(R"(the UI writes no record "keymaps")"));
  const json::Value over{{"s", std::string(65'536, 'x')}};
  const std::string too_large = "the body is 65544 bytes, over the limit of 65536 bytes";
  EXPECT_EQ(s.invoke("record_write", {{"name", "view"}, {"body", over}}),
            err(json::Value{{"code", "too-large"}, {"message", too_large}}));
  EXPECT_EQ(s.invoke("write_layout", {{"body", over}}), err(too_large));
  EXPECT_EQ(s.invoke("write_layout", {{"body", {{"split", 0.5}}}}), ok("saved"));
  EXPECT_EQ(s.invoke("write_open_items", {{"body", json::Value::array({"a"})}}), ok("saved"));
  const json::Value state = s.invoke("read_state");
  ASSERT_TRUE(state.contains("ok")) << state;
  EXPECT_EQ(state["ok"]["layout"], (json::Value{{"split", 0.5}}));
  EXPECT_EQ(state["ok"]["openItems"], json::Value::array({"a"}));

  // Keymaps: the event to the windows, the daemon's answer, a newer version refused.
  const json::Value mine{{"v", 1}, {"active", "vscode"}, {"copies", json::Value::array()}};
  EXPECT_EQ(s.invoke("keymaps_write", {{"body", mine}}, "settings"), ok("ok"));
  const auto keymaps = s.emitted("brelk:keymaps");
  ASSERT_EQ(keymaps.size(), 1u);
  EXPECT_EQ(keymaps.front()["payload"], mine);
  EXPECT_EQ(s.invoke("keymaps_read"), ok(mine));
  EXPECT_EQ(s.invoke("keymaps_write", {{"body", {{"v", 2}}}}, "settings"), err("the body is of a newer version"));
  EXPECT_EQ(s.emitted("brelk:keymaps").size(), 1u);

  // The lists and the settings.
  const std::size_t projects = s.emitted("brelk:projects").size();
  EXPECT_EQ(s.invoke("project_list"), ok("ok"));
  EXPECT_TRUE(wait_until([&] { return s.emitted("brelk:projects").size() > projects; }, 10s));
  EXPECT_EQ(s.invoke("terminal_list"), ok(json::Value::array()));
  const json::Value settings = s.invoke("settings_read", json::Value::object(), "settings");
  ASSERT_TRUE(settings.contains("ok")) << settings;
  EXPECT_EQ(settings["ok"]["section"], "general");
  EXPECT_EQ(settings["ok"]["choice"], "system");
  EXPECT_TRUE(settings["ok"]["shells"].is_array());
  EXPECT_TRUE(settings["ok"]["settings"].is_object());

  // The settings written: kept, told to the window, saved; a bad value is refused with its text.
  json::Value next = settings["ok"]["settings"];
  next["terminal_scrollback"] = 2000u;
  const std::size_t told = s.emitted("brelk:settings").size();
  EXPECT_EQ(s.invoke("settings_write", {{"body", next}}, "settings"), ok("saved"));
  EXPECT_TRUE(wait_until([&] { return s.emitted("brelk:settings").size() == told + 1; }, 10s));
  EXPECT_EQ(s.emitted("brelk:settings").back()["payload"]["settings"]["terminal_scrollback"], 2000);
  next["interface_size"] = 40u;
  EXPECT_EQ(s.invoke("settings_write", {{"body", next}}, "settings"), err("the interface size is not an integer from 12 to 16"));
  EXPECT_EQ(s.invoke("settings_read", json::Value::object(), "settings")["ok"]["settings"]["terminal_scrollback"], 2000);
  EXPECT_EQ(s.invoke("settings_read", json::Value::object(), "settings")["ok"]["settings"]["interface_size"], settings["ok"]["settings"]["interface_size"]);

  // The layout bodies as the pane code reads them.
  const json::Value layout = s.invoke("layout_get");
  ASSERT_TRUE(layout.contains("ok")) << layout;
  EXPECT_EQ(layout["ok"]["choice"], "system");
  EXPECT_TRUE(layout["ok"]["unreadable"].is_array()) << layout;
  EXPECT_TRUE(layout["ok"].contains("panes")) << layout;

  // The daemon's refusals reach the page as texts; a value it gives back is dropped.
  const std::string unknown_terminal = "0123456789abcdef0123456789abcdef";
  const json::Value resized =
      s.invoke("terminal_resize", {{"terminal", unknown_terminal}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(resized.contains("err")) << resized;
  EXPECT_TRUE(resized["err"].is_string()) << resized;
  const json::Value attached = s.invoke("terminal_attach", {{"terminal", unknown_terminal}, {"channel", 3}});
  ASSERT_TRUE(attached.contains("err")) << attached;
  EXPECT_TRUE(attached["err"].is_string()) << attached;
  EXPECT_EQ(s.invoke("terminal_detach", {{"terminal", unknown_terminal}, {"token", 9}}), ok(nullptr));
  EXPECT_EQ(s.invoke("terminal_ack", {{"terminal", unknown_terminal}, {"offset", 9}}), ok(nullptr));
  EXPECT_EQ(s.invoke("notice_close", {{"notice", "store-corrupt"}}), ok(nullptr));
  EXPECT_EQ(s.invoke("notice_close", {{"notice", "diskFull"}}), err("the notice \"diskFull\" has no \u2715"));
  // No other copy refuses this window: nothing to stop there, and no alert.
  EXPECT_EQ(s.invoke("daemon_stop_other"), err("the action does not apply now"));
}

TEST(GuiWindowState, AfterAStopThatTimedOutTheNextQuitAsksAgain) {
  Install install("gui_window_state_stop", false);
  Started s(install, {{"FAKE_DAEMON", "serve"}, {"FAKE_STOP", "ignore"}}, "{\"alert\":true}\n");
  ASSERT_TRUE(s.state("connected")) << s.app->err();
  ASSERT_TRUE(s.loaded()) << s.app->err();
  ASSERT_EQ(s.invoke("editor_state", {{"canSave", true}, {"dirty", 2}}), ok(nullptr));
  ASSERT_EQ(s.control({{"menu", "quit-and-stop"}}), ok(nullptr));
  ASSERT_TRUE(wait_until([&] { return s.emitted("brelk:quit-asked").size() == 1; }, 30s)) << s.app->err();
  EXPECT_EQ(s.emitted("brelk:quit-asked").back()["payload"], (json::Value{{"stop", true}}));
  // The user drops the edits and confirms the stop; the daemon does not stop in time.
  ASSERT_EQ(s.invoke("quit_confirmed", {{"stop", true}}), ok(nullptr));
  const std::size_t focused = s.main_focused();
  ASSERT_TRUE(wait_until([&] { return s.sent_stop(); }, 30s)) << s.app->err();
  ASSERT_TRUE(s.state("stopTimeout", 40s)) << s.app->err();
  // The window comes forward once the stop has timed out, and the answer goes with it: the
  // state reaches the mirror a moment before that, so the quit waits for the window.
  ASSERT_TRUE(wait_until([&] { return s.main_focused() > focused; }, 30s)) << s.app->err();
  EXPECT_FALSE(s.app->wait(0ms));
  // The window stays with its edits: a quit now asks again instead of losing them.
  ASSERT_EQ(s.control({{"run", "exit-requested"}}), ok(nullptr));
  ASSERT_TRUE(wait_until([&] { return s.emitted("brelk:quit-asked").size() == 2; }, 30s)) << s.app->err();
  EXPECT_EQ(s.emitted("brelk:quit-asked").back()["payload"], (json::Value{{"stop", false}}));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(s.app->wait(0ms)) << "the quit was held";
  ASSERT_EQ(s.invoke("quit_confirmed", {{"stop", false}}), ok(nullptr));
  EXPECT_EQ(s.app->wait(30s), 0) << s.app->err();
}

}  // namespace
}  // namespace brelk::app::testing
