// The menu relays, the appearance flows and the quit gate on the fake shell.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/relays/relays.hpp"
#include "app/shell/fake_shell.hpp"
#include "protocol/text.hpp"

namespace brelk::app::relays {
namespace {

// Runs the menu relays and the quit gate against a FakeShell, then looks at what the shell
// delivered, which calls it got, what went to stderr and how often the exit callback ran. Each
// test builds its own Fixture, so no state passes between tests. The editor and kept objects are
// shared with the App, so a test can set can_save or dirty and the next relay acts on it.
struct Fixture {
  FakeShell shell;
  std::shared_ptr<bridge::EditorState> editor = std::make_shared<bridge::EditorState>();
  std::shared_ptr<kept::Kept> kept = std::make_shared<kept::Kept>(std::make_shared<std::optional<link::Link>>());
  int exits = 0;
  // Members are initialised in the order they are declared, so app has to stay below shell, editor
  // and kept, which it is built from. The callback counts exits in place of ending the process,
  // and it holds this, so a Fixture must not be copied or moved.
  std::shared_ptr<App> app = std::make_shared<App>(App{shell, kept->link(), editor, kept, [this] { ++exits; }, {}, {}, {}});

  std::vector<std::string> events() {
    // Settling comes first, so that deliveries still under way are in the list before it is read.
    shell.settle();
    std::vector<std::string> out;
    for (auto& d : shell.delivered()) {
      // Only events are kept, in the form "main event brelk:save null"; other deliveries are left
      // out.
      if (d.find(" event ") != std::string::npos) out.push_back(d);
    }
    return out;
  }
};

// Catches only what is written while run executes. GoogleTest allows one stderr capture at a time,
// so calls must not be nested.
std::string stderr_of(const std::function<void()>& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

TEST(Relays, CloseWithTheSettingsWindowFocusedClosesItAndSendsNothing) {
  Fixture f;
  f.shell.add_window("main");
  f.shell.add_window("settings");
  ASSERT_TRUE(f.shell.window_focus("main"));
  // The second call moves the focus from main to settings, and that decides what close_item does.
  ASSERT_TRUE(f.shell.window_focus("settings"));
  close_item(*f.app);
  EXPECT_TRUE(f.events().empty());
  auto calls = f.shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "close settings"), calls.end());
  EXPECT_EQ(f.shell.window_exists("settings"), false);
}

TEST(Relays, SaveNeedsFocusAndSomethingToSave) {
  Fixture f;
  f.shell.add_window("main");
  ASSERT_TRUE(f.shell.window_focus("main"));
  // The main window has the focus, but can_save is not set yet, so nothing is sent.
  save_menu(*f.app);
  EXPECT_TRUE(f.events().empty());
  f.editor->can_save = true;
  save_menu(*f.app);
  EXPECT_EQ(f.events(), (std::vector<std::string>{"main event brelk:save null"}));
}

TEST(Relays, WithoutAMainWindowTheItemsSayWhatTheyDoNot) {
  Fixture f;
  EXPECT_EQ(stderr_of([&] { shell_menu(*f.app, "toggle-sidebar"); }),
            "brelk: the main window is missing, so the View item toggle-sidebar does nothing\n");
  EXPECT_EQ(stderr_of([&] { save_menu(*f.app); }), "brelk: the main window is missing, so ⌘S saves nothing\n");
  EXPECT_EQ(stderr_of([&] { open_whats_new(*f.app); }), "brelk: the main window is missing, so What's New does not open\n");
  // This id is refused for being unknown, with a text that does not mention the missing window.
  EXPECT_EQ(stderr_of([&] { menu_item(f.app, "foo"); }),
            "brelk: the box of commands asked for the menu item \"foo\", which it cannot run\n");
  EXPECT_TRUE(f.events().empty());
}

// The seven actions that the page's keys run through menu_item, each as its menu item does; the
// ids of other items are no business of the command's.
TEST(Relays, TheBoxOfCommandsRunsTheSevenItemsOfTheKeys) {
  Fixture f;
  f.shell.add_window("main");
  ASSERT_TRUE(f.shell.window_focus("main"));
  // Without this the save item would send no event and the list below would be one short.
  f.editor->can_save = true;
  menu_item(f.app, "save");
  // With main focused the item becomes an event for the page, where a focused settings window
  // would be closed instead.
  menu_item(f.app, "close-item");
  EXPECT_EQ(f.events(), (std::vector<std::string>{"main event brelk:save null", "main event brelk:close-item null"}));
  menu_item(f.app, "appearance-dark");
  EXPECT_EQ(f.kept->choice(), look::Choice::dark);
  menu_item(f.app, "appearance-light");
  EXPECT_EQ(f.kept->choice(), look::Choice::light);
  menu_item(f.app, "appearance-system");
  EXPECT_EQ(f.kept->choice(), look::Choice::system);
  // No document is unsaved here, so the quit gate does not hold and the exit callback runs at
  // once.
  menu_item(f.app, "quit");
  EXPECT_EQ(f.exits, 1);
  for (std::string_view id : {"new-terminal", "settings", "start-idea", "toggle-sidebar", "a \"quoted\" id"}) {
    // The number of events is taken before and after, which shows that a refused id writes its
    // line to stderr and sends nothing.
    const std::string before = std::to_string(f.events().size());
    EXPECT_EQ(stderr_of([&] { menu_item(f.app, id); }),
              "brelk: the box of commands asked for the menu item " + text::quoted(id) + ", which it cannot run\n")
        << id;
    EXPECT_EQ(std::to_string(f.events().size()), before) << id;
  }
  EXPECT_EQ(stderr_of([&] { menu_item(f.app, "a \"b\""); }),
            "brelk: the box of commands asked for the menu item \"a \\\"b\\\"\", which it cannot run\n");
}

TEST(Relays, AppearanceChoicesAndTheirEvents) {
  Fixture f;
  f.shell.add_window("main");
  f.shell.add_window("settings");
  // The current choice again: the check marks only.
  EXPECT_TRUE(appearance_menu(*f.app, "appearance-system"));
  EXPECT_TRUE(f.events().empty());
  EXPECT_TRUE(appearance_menu(*f.app, "appearance-dark"));
  EXPECT_EQ(f.kept->choice(), look::Choice::dark);
  const std::string payload = "{\"choice\":\"dark\",\"appearance\":\"dark\"}";
  // Both open windows get the same payload, main first.
  EXPECT_EQ(f.events(), (std::vector<std::string>{"main event brelk:appearance " + payload,
                                                  "settings event brelk:appearance " + payload}));
  // False tells the caller that the id is not one of the appearance items.
  EXPECT_FALSE(appearance_menu(*f.app, "save"));
}

TEST(Quit, TheGateHoldsUnsavedDocumentsOnceUntilConfirmed) {
  Fixture f;
  f.shell.add_window("main");
  EXPECT_FALSE(quit_gate(f.app, false));  // nothing unsaved
  f.editor->dirty = 1;
  // True means the quit is held; the main window is then asked about it.
  EXPECT_TRUE(quit_gate(f.app, false));
  EXPECT_EQ(f.events(), (std::vector<std::string>{"main event brelk:quit-asked {\"stop\":false}"}));
  // Confirming runs the exit callback and leaves one pass for the gate. The document stays dirty,
  // so the next gate call gives false by that pass alone, and the one after it holds again.
  quit_confirmed(f.app, false);
  EXPECT_EQ(f.exits, 1);
  EXPECT_FALSE(quit_gate(f.app, false));  // the confirmation counts once
  EXPECT_TRUE(quit_gate(f.app, false));
}

}  // namespace
}  // namespace brelk::app::relays
