// The app menu over a fake builder: its custom items and their defaults, the keys that the
// main window sends, recording a key, the states that survive a rebuild, a rebuild asked for
// while one is made, and failures that keep the menu in place.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/menu/menu.hpp"

namespace brelk::app::menu {
namespace {

// Keeps what it is asked to make and install; fails on demand.
class FakeBuilder final : public MenuBuilder {
 public:
  struct FakeMade final : Made {
    Bar bar;
  };
  bool accepts(std::string_view accelerator) const override { return !refused.contains(std::string(accelerator)); }
  Result<std::unique_ptr<Made>> make(const Bar& bar) override {
    ++makes;
    if (during_make) during_make(bar);
    if (fail_make) return fail("error", "no menu today");
    auto made = std::make_unique<FakeMade>();
    made->bar = bar;
    return std::unique_ptr<Made>(std::move(made));
  }
  Result<void> install(std::unique_ptr<Made> made) override {
    if (fail_install) return fail("error", "the bar is taken");
    installs.push_back(static_cast<FakeMade&>(*made).bar);
    return {};
  }
  Result<void> enable(std::string_view id, bool enabled) override {
    calls.push_back(std::string(id) + (enabled ? " on" : " off"));
    return {};
  }
  Result<void> check(std::string_view id, bool checked) override {
    calls.push_back(std::string(id) + (checked ? " checked" : " unchecked"));
    return {};
  }

  std::set<std::string> refused;
  std::function<void(const Bar&)> during_make;
  bool fail_make = false;
  bool fail_install = false;
  int makes = 0;
  std::vector<Bar> installs;
  std::vector<std::string> calls;
};

const Node* find(const Bar& bar, std::string_view id) {
  std::function<const Node*(const std::vector<Node>&)> in = [&](const std::vector<Node>& nodes) -> const Node* {
    for (const auto& n : nodes) {
      if ((n.type == Node::Type::item || n.type == Node::Type::check) && n.id == id) return &n;
      if (const Node* deeper = in(n.children)) return deeper;
    }
    return nullptr;
  };
  return in(bar);
}

std::string accel(const Bar& bar, std::string_view id) {
  const Node* n = find(bar, id);
  EXPECT_NE(n, nullptr) << id;
  return n ? n->accelerator : "?";
}

json::Value j(std::string_view text) { return *json::parse(text); }

struct Rig {
  std::shared_ptr<MenuMemory> memory = std::make_shared<MenuMemory>();
  FakeBuilder builder;
  MemoryEffects effects;
  Menu menu{memory, builder, Menu::Threads{[] { return true; }, [](Job) -> Result<void> { return {}; }}, &effects};
  Rig() { EXPECT_TRUE(menu.build()); }
  const Bar& shown() const { return builder.installs.back(); }
};

TEST(Menu, CustomItemsTheirDefaultsAndTheFirstMenu) {
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& item : items()) listed.emplace_back(item.id, item.accelerator);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"settings", "CmdOrCtrl+,"},          {"quit-and-stop", ""},
      {"open-folder", "Alt+Shift+CmdOrCtrl+O"}, {"start-idea", "Alt+Shift+CmdOrCtrl+N"},
      {"new-terminal", "CmdOrCtrl+T"},      {"close-terminal", ""},
      {"save", "CmdOrCtrl+S"},              {"remove-project", "Alt+CmdOrCtrl+Backspace"},
      {"toggle-sidebar", "CmdOrCtrl+1"},    {"toggle-main", "CmdOrCtrl+2"},
      {"toggle-inspector", "CmdOrCtrl+3"},  {"focus-stage", "Shift+CmdOrCtrl+F12"},
      {"toggle-comments", "Ctrl+CmdOrCtrl+["}, {"close-item", "CmdOrCtrl+W"},
      {"whats-new", ""}};
  EXPECT_EQ(listed, expected);

  Rig rig;
  const Bar& bar = rig.shown();
  ASSERT_EQ(bar.size(), 6u);
  std::vector<std::string> titles;
  for (const auto& m : bar) titles.push_back(m.label);
  EXPECT_EQ(titles, (std::vector<std::string>{"Brelk", "File", "Edit", "View", "Window", "Help"}));
  // The labels end in the one character of an ellipsis.
  EXPECT_EQ(find(bar, "settings")->label, "Settings\u2026");
  EXPECT_EQ(find(bar, "open-folder")->label, "Open Folder\u2026");
  EXPECT_EQ(find(bar, "whats-new")->label, "What's New\u2026");
  for (const auto& [id, accelerator] : expected) {
    const bool off = id == "open-folder" || id == "new-terminal" || id == "close-terminal" || id == "save" ||
                     id == "remove-project";
    EXPECT_EQ(find(bar, id)->enabled, !off) << id;
    EXPECT_EQ(accel(bar, id), accelerator) << id;
  }
  // Check items are inside the Appearance submenu, enabled and unchecked; they are not custom items.
  for (const char* id : {"appearance-system", "appearance-light", "appearance-dark"}) {
    ASSERT_NE(find(bar, id), nullptr) << id;
    EXPECT_EQ(find(bar, id)->type, Node::Type::check);
    EXPECT_TRUE(find(bar, id)->enabled);
    EXPECT_FALSE(find(bar, id)->checked);
  }
  // The mirror gets each custom item's accelerator.
  const auto lines = rig.effects.lines();
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_EQ(lines[0], R"({"menu":"settings","accel":"CmdOrCtrl+,"})");
  EXPECT_EQ(lines[1], R"({"menu":"quit-and-stop","accel":""})");
}

TEST(Menu, KeysOfOurOwnAreShownAfterOneRebuildAndARefusalKeepsTheMenu) {
  Rig rig;
  auto sent = rig.menu.menu_keys(j(R"({"new-terminal":null,"save":"alt+cmd+s","toggle-main":"Alt+CmdOrCtrl+Y"})"));
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_EQ(rig.builder.installs.size(), 2u);
  EXPECT_EQ(accel(rig.shown(), "new-terminal"), "");
  EXPECT_EQ(accel(rig.shown(), "save"), "Alt+CmdOrCtrl+KeyS");
  EXPECT_EQ(accel(rig.shown(), "toggle-main"), "Alt+CmdOrCtrl+KeyY");
  EXPECT_EQ(accel(rig.shown(), "close-item"), "CmdOrCtrl+W");
  const auto shown = keymaps::effective(rig.memory->snapshot().keys.keys, items());
  EXPECT_EQ(shown.at("new-terminal"), "");
  EXPECT_EQ(shown.at("save"), "Alt+CmdOrCtrl+KeyS");

  // The same keys again change nothing and make nothing.
  ASSERT_TRUE(rig.menu.menu_keys(j(R"({"new-terminal":null,"save":"alt+cmd+s","toggle-main":"Alt+CmdOrCtrl+Y"})")));
  EXPECT_EQ(rig.builder.makes, 2);

  // Two items on one stroke: refused as a whole; the menu and the stored keys stay.
  auto refused = rig.menu.menu_keys(j(R"({"save":"CmdOrCtrl+W"})"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("cannot both take"), std::string::npos) << refused.error();
  EXPECT_EQ(rig.builder.makes, 2);
  EXPECT_EQ(accel(rig.shown(), "save"), "Alt+CmdOrCtrl+KeyS");

  // An accelerator the shell's parser refuses is dropped; the item stays.
  rig.builder.refused.insert("Alt+CmdOrCtrl+F9");
  ASSERT_TRUE(rig.menu.menu_keys(j(R"({"save":"Alt+CmdOrCtrl+F9"})")));
  ASSERT_NE(find(rig.shown(), "save"), nullptr);
  EXPECT_EQ(accel(rig.shown(), "save"), "");
}

TEST(Menu, RecordingTwiceRebuildsOnceWithoutCustomAcceleratorsAndKeysWaitForItsEnd) {
  Rig rig;
  rig.menu.keys_record(true);
  rig.menu.keys_record(true);
  ASSERT_EQ(rig.builder.makes, 2);
  for (const auto& item : items()) EXPECT_EQ(accel(rig.shown(), item.id), "") << item.id;
  const Node* undo = &rig.shown()[2].children[0];
  EXPECT_EQ(undo->type, Node::Type::predefined);  // the platform items keep theirs

  // Keys sent while recording are kept, answered "ok" and shown only once the recording ends.
  ASSERT_TRUE(rig.menu.menu_keys(j(R"({"new-terminal":"Alt+CmdOrCtrl+Y"})")));
  EXPECT_EQ(rig.builder.makes, 2);
  rig.menu.settings_left();  // the Settings window lost the focus
  ASSERT_EQ(rig.builder.makes, 3);
  EXPECT_EQ(accel(rig.shown(), "new-terminal"), "Alt+CmdOrCtrl+KeyY");
  EXPECT_EQ(accel(rig.shown(), "save"), "CmdOrCtrl+S");
  rig.menu.settings_left();  // nothing recorded: nothing made
  rig.menu.keys_record(false);
  EXPECT_EQ(rig.builder.makes, 3);

  rig.menu.keys_record(true);
  rig.menu.keys_record(false);
  EXPECT_EQ(rig.builder.makes, 5);
  EXPECT_EQ(accel(rig.shown(), "save"), "CmdOrCtrl+S");
}

TEST(Menu, ARebuildBegunWhileRecordingNeverInstallsAfterTheOneThatEndedIt) {
  Rig rig;
  // While the recording menu is being made, the recording ends (its rebuild is asked for then).
  rig.builder.during_make = [&](const Bar& bar) {
    if (accel(bar, "save").empty()) rig.menu.keys_record(false);
  };
  rig.menu.keys_record(true);
  ASSERT_GE(rig.builder.installs.size(), 3u);
  EXPECT_EQ(accel(rig.builder.installs[1], "save"), "");
  EXPECT_EQ(accel(rig.shown(), "save"), "CmdOrCtrl+S");  // the last one installed is the one that ended it
  EXPECT_FALSE(rig.memory->snapshot().keys.recording);
}

TEST(Menu, StatesSurviveARebuildAndOnesSetWhileItIsMadeAreGivenToTheNewMenu) {
  Rig rig;
  rig.menu.set_enabled("save", true);
  rig.menu.set_checks({{"appearance-dark", true}});
  EXPECT_EQ(rig.builder.calls, (std::vector<std::string>{"save on", "appearance-dark checked"}));
  // An item the menu does not hold is only remembered.
  rig.menu.set_enabled("no-such-item", true);
  EXPECT_EQ(rig.builder.calls.size(), 2u);

  // Another part of the app sets a state while the menu is made.
  rig.builder.calls.clear();
  rig.builder.during_make = [&](const Bar&) {
    rig.memory->store_enabled("new-terminal", true);
    rig.memory->store_checks({{"appearance-dark", false}, {"appearance-light", true}});
  };
  rig.menu.keys_record(true);
  EXPECT_TRUE(find(rig.shown(), "save")->enabled);
  EXPECT_TRUE(find(rig.shown(), "appearance-dark")->checked);  // made from the first copy
  EXPECT_EQ(rig.builder.calls, (std::vector<std::string>{"new-terminal on", "appearance-light checked",
                                                         "appearance-dark unchecked"}));
  rig.builder.during_make = nullptr;
  rig.menu.keys_record(false);
  EXPECT_TRUE(find(rig.shown(), "new-terminal")->enabled);
  EXPECT_TRUE(find(rig.shown(), "appearance-light")->checked);
  EXPECT_FALSE(find(rig.shown(), "appearance-dark")->checked);
}

TEST(Menu, AFailedBuildOrInstallKeepsThePreviousMenu) {
  Rig rig;
  ASSERT_TRUE(rig.menu.menu_keys(j(R"({"save":"Alt+CmdOrCtrl+S"})")));
  for (bool at_install : {false, true}) {
    const std::size_t before = rig.builder.installs.size();
    const std::size_t lines = rig.effects.lines().size();
    rig.builder.fail_make = !at_install;
    rig.builder.fail_install = at_install;
    ::testing::internal::CaptureStderr();
    rig.menu.keys_record(true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, at_install ? "brelk: cannot set the rebuilt menu: the bar is taken\n"
                              : "brelk: cannot rebuild the menu: no menu today\n");
    EXPECT_EQ(rig.builder.installs.size(), before);
    EXPECT_EQ(accel(*rig.menu.installed(), "save"), "Alt+CmdOrCtrl+KeyS");
    EXPECT_EQ(rig.effects.lines().size(), lines);
    rig.builder.fail_make = rig.builder.fail_install = false;
    rig.menu.keys_record(false);
  }
}

TEST(Menu, WithoutAMenuStatesAreRememberedAndAChecksLineIsPrinted) {
  auto memory = std::make_shared<MenuMemory>();
  FakeBuilder builder;
  Menu menu(memory, builder, Menu::Threads{[] { return true; }, [](Job) -> Result<void> { return {}; }});
  ::testing::internal::CaptureStderr();
  menu.set_enabled("save", true);
  menu.set_checks({{"appearance-light", true}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "brelk: the app has no menu, so it sets no check\n");
  EXPECT_TRUE(builder.calls.empty());
  ASSERT_TRUE(menu.build());
  EXPECT_TRUE(find(*menu.installed(), "save")->enabled);
  EXPECT_TRUE(find(*menu.installed(), "appearance-light")->checked);
}

TEST(Menu, ARebuildAskedForOnAnotherThreadRunsOnTheMainThreadFromItsOwnSnapshot) {
  auto memory = std::make_shared<MenuMemory>();
  FakeBuilder builder;
  std::vector<Job> posted;
  bool main = false;
  Menu menu(memory, builder, Menu::Threads{[&] { return main; }, [&](Job job) -> Result<void> {
                                             posted.push_back(std::move(job));
                                             return {};
                                           }});
  main = true;
  ASSERT_TRUE(menu.build());
  main = false;
  menu.keys_record(true);  // from another thread: posted, nothing made yet
  EXPECT_EQ(builder.makes, 1);
  ASSERT_EQ(posted.size(), 1u);
  memory->set_recording(false);  // ended before the posted rebuild runs
  main = true;
  posted[0]();
  EXPECT_EQ(accel(builder.installs.back(), "save"), "CmdOrCtrl+S");
}

}  // namespace
}  // namespace brelk::app::menu
