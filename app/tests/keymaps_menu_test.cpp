// The menu's key overrides: checking the keys that the main window sends for the custom items,
// on the system keys of either platform, and the accelerators that the menu then shows.
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/keymaps/menu_keys.hpp"

namespace brelk::app::keymaps {
namespace {

// The custom items of the app menu with their default accelerators, in the menu's order.
const std::vector<MenuItem> kItems = {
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
    {"whats-new", ""},
};

// The system keys of both platforms.
const std::vector<std::span<const KeyRow>> kTables = {mac, linux};

json::Value j(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

struct Outcome {
  std::expected<bool, std::string> answer;
  std::string err;
};

Outcome set_noting(MenuKeys& keys, std::string_view given) {
  ::testing::internal::CaptureStderr();
  auto answer = keys.set(j(given), kItems);
  return {std::move(answer), ::testing::internal::GetCapturedStderr()};
}

TEST(MenuKeys, WithoutOverridesTheDefaultsShowInAcceleratorForm) {
  const auto shown = effective({}, kItems);
  EXPECT_EQ(shown.size(), kItems.size());
  EXPECT_EQ(shown.at("settings"), "CmdOrCtrl+Comma");
  EXPECT_EQ(shown.at("open-folder"), "Alt+Shift+CmdOrCtrl+KeyO");
  EXPECT_EQ(shown.at("toggle-comments"), "Ctrl+CmdOrCtrl+BracketLeft");
  EXPECT_EQ(shown.at("toggle-sidebar"), "CmdOrCtrl+Digit1");
  EXPECT_EQ(shown.at("quit-and-stop"), "");
  // A default that does not parse stays as it is.
  EXPECT_EQ(effective({}, std::vector<MenuItem>{{"odd", "Cmd+Plus"}}).at("odd"), "Cmd+Plus");
  const MenuKeys keys;
  EXPECT_EQ(keys.accelerator("save", "CmdOrCtrl+S"), "CmdOrCtrl+S");
}

TEST(MenuKeys, OverridesReplaceOrRemoveTheDefaults) {
  for (const auto table : kTables) {
    MenuKeys keys{table};
    const auto done = set_noting(keys, R"({"new-terminal":null,"save":"","close-item":"alt+cmd+y","whats-new":"F1"})");
    EXPECT_EQ(done.answer, true);
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(keys.keys, (Overrides{{"close-item", "Alt+CmdOrCtrl+KeyY"},
                                    {"new-terminal", std::nullopt},
                                    {"save", std::nullopt},
                                    {"whats-new", "F1"}}));
    EXPECT_EQ(keys.accelerator("new-terminal", "CmdOrCtrl+T"), "");
    EXPECT_EQ(keys.accelerator("close-item", "CmdOrCtrl+W"), "Alt+CmdOrCtrl+KeyY");
    EXPECT_EQ(keys.accelerator("toggle-main", "CmdOrCtrl+2"), "CmdOrCtrl+2");
    const auto shown = effective(keys.keys, kItems);
    EXPECT_EQ(shown.at("new-terminal"), "");
    EXPECT_EQ(shown.at("whats-new"), "F1");
    EXPECT_EQ(shown.at("toggle-main"), "CmdOrCtrl+Digit2");
  }
}

TEST(MenuKeys, EachRefusalLeavesTheOverridesAsTheyWere) {
  struct Case {
    std::string keys;
    std::string mac;    // the answer on the macOS table
    std::string linux;  // and on the Linux table ("": accepted)
  };
  const std::vector<Case> cases = {
      {R"({"new-terminal":"cmd+KeyT","close-item":"cmd+KeyT"})", "new-terminal and close-item cannot both take cmd+KeyT",
       "new-terminal and close-item cannot both take cmd+KeyT"},
      // An override may clash with another item's default.
      {R"({"toggle-main":"CmdOrCtrl+S"})", "toggle-main and save cannot both take cmd+KeyS",
       "toggle-main and save cannot both take cmd+KeyS"},
      {R"({"save":"KeyS"})", "save: KeyS would take a typing key", "save: KeyS would take a typing key"},
      {R"({"save":"Shift+S"})", "save: shift+KeyS would take a typing key", "save: shift+KeyS would take a typing key"},
      {R"({"save":"Shift+Space"})", "save: shift+Space would take a typing key",
       "save: shift+Space would take a typing key"},
      {R"({"save":"cmd+KeyC"})", "save: cmd+KeyC is a system key", "save: cmd+KeyC is a system key"},
      {R"({"save":"Ctrl+Up"})", "save: the accelerator \"Ctrl+Up\" has a key outside the closed list",
       "save: the accelerator \"Ctrl+Up\" has a key outside the closed list"},
      {R"({"save":"Ctrl+ArrowUp"})", "save: ctrl+ArrowUp is a system key", "save: ctrl+ArrowUp is a system key"},
      {R"({"save":"Alt+F4"})", "", "save: alt+F4 is a system key"},
      {R"({"save":"Alt+CmdOrCtrl+T"})", "", "save: alt+cmd+KeyT is a system key"},
      {R"({"save":"Super+L"})", "", ""},
      {R"({"save":"Ctrl+L"})", "", "save: ctrl+KeyL is a system key"},
      {R"({"save":"Alt+Cmd+D"})", "save: alt+cmd+KeyD is a system key", ""},
      {R"({"save":"F11"})", "save: F11 is a system key", "save: F11 is a system key"},
      {R"({"save":"Ctrl+Alt+Shift+Cmd+Q"})", "", ""},
      {R"({"save":7})", "save: the key is neither a text nor null", "save: the key is neither a text nor null"},
      {R"({"save":["cmd+KeyS"]})", "save: the key is neither a text nor null",
       "save: the key is neither a text nor null"},
      {R"({"save":"Cmd+Cmd+S"})", "save: the accelerator \"Cmd+Cmd+S\" repeats a modifier",
       "save: the accelerator \"Cmd+Cmd+S\" repeats a modifier"},
      // The first refusal in byte order of the ids is the answer.
      {R"({"toggle-main":"KeyM","close-item":"Alt+Tab2"})",
       "close-item: the accelerator \"Alt+Tab2\" has a key outside the closed list",
       "close-item: the accelerator \"Alt+Tab2\" has a key outside the closed list"},
  };
  for (const auto table : kTables) {
    const bool on_mac = table.data() == std::data(mac);
    for (const auto& c : cases) {
      MenuKeys keys{table};
      ASSERT_EQ(keys.set(j(R"({"new-terminal":"F9","close-terminal":"F10"})"), kItems), true);
      const Overrides before = keys.keys;
      const auto done = keys.set(j(c.keys), kItems);
      const std::string& expected = on_mac ? c.mac : c.linux;
      if (expected.empty()) {
        EXPECT_TRUE(done) << c.keys << ": " << done.error();
        EXPECT_EQ(keys.keys.size(), 1u) << c.keys;
      } else {
        EXPECT_EQ(done, std::unexpected(expected)) << c.keys << (on_mac ? " (mac)" : " (linux)");
        EXPECT_EQ(keys.keys, before) << c.keys;
      }
    }
  }
}

TEST(MenuKeys, SettingsIsIgnoredAndAnUnknownIdIsALine) {
  for (const auto table : kTables) {
    MenuKeys keys{table};
    auto done = set_noting(keys, R"({"settings":"KeyS","Save":"F5","appearance-dark":"F6","toggle-main":"F7"})");
    EXPECT_EQ(done.answer, true);
    EXPECT_EQ(done.err,
              "brelk: keymaps: menu_keys ignores \"Save\": it is not a custom item of the menu\n"
              "brelk: keymaps: menu_keys ignores \"appearance-dark\": it is not a custom item of the menu\n");
    EXPECT_EQ(keys.keys, (Overrides{{"toggle-main", "F7"}}));
    // Settings keeps its default, even when an override names something else for it.
    done = set_noting(keys, R"({"settings":null})");
    EXPECT_EQ(done.answer, true);  // toggle-main went back to its default
    EXPECT_EQ(done.err, "");
    EXPECT_TRUE(keys.keys.empty());
    EXPECT_EQ(keys.set(j("[]"), kItems), std::unexpected(std::string("the keys of the menu are not an object")));
  }
}

TEST(MenuKeys, TheAnswerIsWhetherTheMenuMustBeRebuilt) {
  MenuKeys keys;
  // A key equal to the default changes nothing that the menu shows.
  EXPECT_EQ(keys.set(j(R"({"save":"Cmd+S"})"), kItems), false);
  EXPECT_EQ(keys.keys, (Overrides{{"save", "CmdOrCtrl+KeyS"}}));
  EXPECT_EQ(keys.set(j(R"({})"), kItems), false);
  EXPECT_EQ(keys.set(j(R"({"save":"F5"})"), kItems), true);
  EXPECT_EQ(keys.set(j(R"({"save":"F5"})"), kItems), false);
  // While a key is recorded the keys are stored but no rebuild is asked for, and the menu shows
  // no custom accelerator at all.
  keys.recording = true;
  EXPECT_EQ(keys.set(j(R"({"save":"F6"})"), kItems), false);
  EXPECT_EQ(keys.keys, (Overrides{{"save", "F6"}}));
  EXPECT_EQ(keys.accelerator("save", "CmdOrCtrl+S"), "");
  EXPECT_EQ(keys.accelerator("close-item", "CmdOrCtrl+W"), "");
  keys.recording = false;
  EXPECT_EQ(keys.accelerator("save", "CmdOrCtrl+S"), "F6");
  EXPECT_EQ(keys.accelerator("close-item", "CmdOrCtrl+W"), "CmdOrCtrl+W");
}

}  // namespace
}  // namespace brelk::app::keymaps
