// The Settings window on the fake shell: where it opens, how it fits its tab, what it remembers
// in a run, what it tells the windows, and its commands through the router with their readers.
// The codecs first: the shell has a Frame of its own, which their unqualified Frame must not see.
#include "app/codec/codec.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/table.hpp"
#include "app/relays/relays.hpp"
#include "app/settings/fonts.hpp"
#include "app/settings_window/window.hpp"
#include "app/shell/fake_shell.hpp"
#include "app/tests/support.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::settings::commands {
namespace {

using Pos = std::pair<std::int32_t, std::int32_t>;

// The kept records' writes, answered "saved".
class Writes final : public kept::Port {
 public:
  // Gives the bodies written to one record, oldest first. They are copied under the lock, so the
  // result stays valid while later writes grow the list.
  std::vector<std::string> of(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& [n, body] : writes_) {
      if (n == name) out.push_back(body);
    }
    return out;
  }
  std::optional<control::LayoutBodies> layout(std::chrono::milliseconds) override { return std::nullopt; }
  std::vector<control::Notice> notices() override { return {}; }
  // Notes the write and fills the reply before handing it back, so whoever waits on it finds the
  // answer already there. The last argument plays no part in this fake.
  kept::Reply write_dropping(const std::string& name, std::string body, std::optional<std::string>) override {
    auto reply = std::make_shared<link::Answer<link::WriteAnswer>>();
    std::lock_guard lock(mutex_);
    writes_.emplace_back(name, std::move(body));
    reply->put(link::WriteAnswer(codec::WriteResult::saved));
    return reply;
  }
  std::string data_folder() override { return "/data/brelk"; }
  std::uint64_t connection() override { return 1; }
  std::optional<link::WriteAnswer> wait(link::Answer<link::WriteAnswer>& answer, std::chrono::milliseconds,
                                        bool& closed) override {
    // A wait of zero is enough because write_dropping has put the answer already; the caller's own
    // time limit is ignored and no test is held up.
    return answer.wait_for(std::chrono::milliseconds(0), closed);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> writes_;
};

// The order of the members matters: the shell takes the mirror's address, the window takes the
// shell and the kept records, and the router takes the pool. C++ builds them from top to bottom
// and destroys them in reverse, so what is borrowed outlives its borrower.
struct Fixture {
  MemoryEffects mirror;
  FakeShell shell{&mirror};
  std::shared_ptr<Writes> writes = std::make_shared<Writes>();
  std::shared_ptr<kept::Kept> kept = std::make_shared<kept::Kept>(writes, "/home/u");
  std::shared_ptr<Window> window =
      std::make_shared<Window>(Window{shell, std::make_shared<SettingsWindow>(), kept});
  Pool pool{"settings-test"};
  Router router{pool, app::commands::table()};

  Fixture() {
    // Both groups of commands go into the one router, so a test reaches them by name in the same
    // way, through call().
    add_settings_commands(router, window);
    auto app = std::make_shared<relays::App>(relays::App{shell, kept->link(), nullptr, kept, [] {}, {}, {}, {}, false, {}, {}, {}, {}, {}});
    relays::add_relay_commands(router, app);
  }

  // A command as a page calls it: on the main thread, from the window `from`.
  Answer call(const std::string& command, json::Value args = json::Value::object(), const std::string& from = "settings") {
    // The promise lives in this frame and the lambdas hold it by reference; that holds because
    // get() keeps the frame alive until the answer is set. Call this from the test's thread: on
    // the main thread it would block the very thread that has to run the command. A command that
    // gives no answer hangs the test.
    std::promise<Answer> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(shell.post_main([&] {
      router.invoke(Invocation{from, command, std::move(args)}, [&answer](Answer a) { answer.set_value(std::move(a)); });
    }));
    return future.get();
  }
  std::string section() {
    // The state is shared with commands that run on another thread, so it is read under its own
    // mutex, as in place().
    std::lock_guard lock(window->state->mutex);
    return window->state->section;
  }
  std::optional<Pos> place() {
    std::lock_guard lock(window->state->mutex);
    return window->state->place;
  }
  std::vector<std::string> events() {
    // Waits for the shell to finish what is under way, so an event still on its way is not taken
    // for one that was not sent. The list runs from the fixture's start and is not cleared between
    // steps.
    shell.settle();
    std::vector<std::string> out;
    for (auto& d : shell.delivered()) {
      if (d.find(" event ") != std::string::npos) out.push_back(d);
    }
    return out;
  }
  // The main-thread calls that act on windows (not the reads).
  std::vector<std::string> acts() {
    std::vector<std::string> out;
    for (auto& c : shell.calls()) {
      // Each word ends in a space, so it matches a whole verb at the start of a call. The result
      // keeps the order of the calls, which some tests compare.
      for (const char* word : {"create ", "show ", "restore ", "focus ", "frame ", "hide "}) {
        if (c.starts_with(word)) out.push_back(c);
      }
    }
    return out;
  }
  std::vector<std::string> mirror_of(std::string_view key) {
    std::vector<std::string> out;
    for (auto& line : mirror.lines()) {
      // Looks for the key in quotes anywhere in the line, so it finds a value such as "create"
      // under op as well as a key such as "menu".
      if (line.find("\"" + std::string(key) + "\"") != std::string::npos) out.push_back(line);
    }
    return out;
  }
};

std::string stderr_of(const std::function<void()>& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

TEST(SettingsWindow, TheFirstOpenCentresOnTheMainWindowAndNeverAboveItsTop) {
  struct Case {
    Geometry main;
    Pos at;
  };
  // Half the difference in size is added to the main window's corner: 100 + (1280 - 880) / 2 = 300
  // and 50 + (800 - 720) / 2 = 90. Only the vertical offset is held at zero or more; the narrow
  // window gives 400 + (680 - 880) / 2 = 300. In the odd case both halves are 0.5 and become 1.
  const std::vector<Case> cases = {
      {{Pos{100, 50}, 1280, 800}, {300, 90}},
      // 600 tall: (600 - 720) / 2 would start the window above the main window's top.
      {{Pos{100, 50}, 1280, 600}, {300, 50}},
      // Odd halves round away from zero.
      {{Pos{0, 0}, 881, 721}, {1, 1}},
      // A main window narrower than the Settings window: it sticks out on both sides.
      {{Pos{400, 10}, 680, 900}, {300, 100}},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, as an open window left from the last one would be brought
    // forward instead of placed.
    Fixture f;
    f.shell.add_window("main");
    f.shell.set_geometry("main", c.main);
    open(*f.window);
    EXPECT_EQ(f.shell.geometry("settings"), (Geometry{c.at, 880, 720})) << c.main.height;
  }
}

TEST(SettingsWindow, WithoutAMainWindowTheShellPlacesItInTheKeptTheme) {
  Fixture f;
  // Set before the window opens, so the theme has to come from the kept choice at creation.
  f.kept->set_choice(look::Choice::dark);
  open(*f.window);
  // The line carries no position, which leaves the placing to the shell: (1920 - 880) / 2 = 520
  // and (1080 - 720) / 2 = 180.
  EXPECT_EQ(f.mirror_of("create"),
            (std::vector<std::string>{R"({"window":"settings","op":"create","width":880,"height":720,"theme":"dark","show":true})"}));
  // The fake shell centres a window that has no place on its 1920x1080 monitor.
  EXPECT_EQ(f.shell.geometry("settings"), (Geometry{Pos{520, 180}, 880, 720}));
  EXPECT_EQ(f.shell.window_focused("settings"), true);
}

TEST(SettingsWindow, AMovedWindowOpensAgainWhereItWasAndCloseFocusesTheMainWindow) {
  Fixture f;
  f.shell.add_window("main");
  f.shell.set_geometry("main", {Pos{100, 50}, 1280, 800});
  open(*f.window);
  ASSERT_EQ(f.shell.geometry("settings")->position, (Pos{300, 90}));
  // The height changes to 700 as well, to show that only the place is remembered: the window opens
  // again 720 tall.
  f.shell.set_geometry("settings", {Pos{12, 34}, 880, 700});
  moved(*f.window);
  EXPECT_EQ(f.place(), (Pos{12, 34}));

  // The window is gone before closed() runs, and closed() then hands the focus to the main window.
  f.shell.remove_window("settings");
  closed(f.shell);
  EXPECT_EQ(f.shell.window_focused("main"), true);
  // The main window moved meanwhile: the remembered place wins all the same.
  f.shell.set_geometry("main", {Pos{500, 500}, 1280, 800});
  open(*f.window);
  EXPECT_EQ(f.shell.geometry("settings"), (Geometry{Pos{12, 34}, 880, 720}));
  EXPECT_EQ(f.shell.window_focused("main"), false);

  // Open again while it is open: show, restore and focus it, in this order, and make nothing.
  const std::size_t before = f.acts().size();
  open(*f.window);
  const auto acts = f.acts();
  // The list of acts covers the whole test, so the part before the second open is cut off. No
  // "create" may appear in the rest.
  EXPECT_EQ(std::vector<std::string>(acts.begin() + static_cast<std::ptrdiff_t>(before), acts.end()),
            (std::vector<std::string>{"show settings", "restore settings", "focus settings"}));
}

TEST(SettingsWindow, MovedWithoutAWindowOrAPlaceRemembersNothingAndClosedWithoutMainDoesNothing) {
  Fixture f;
  moved(*f.window);
  EXPECT_EQ(f.place(), std::nullopt);
  f.shell.add_window("settings");
  f.shell.set_geometry("settings", {std::nullopt, 880, 720});  // a desktop that does not tell
  moved(*f.window);
  // A window without a known position must leave the place empty; storing a made-up corner such as
  // 0, 0 would send the next open there instead of centring it.
  EXPECT_EQ(f.place(), std::nullopt);
  EXPECT_EQ(stderr_of([&] { closed(f.shell); }), "");
  EXPECT_TRUE(f.acts().empty());
}

TEST(SettingsWindow, OpenAtTellsAnOpenWindowItsSectionAndBringsItForward) {
  Fixture f;
  f.shell.add_window("main");
  // Closed: the section is kept for the new window, and nobody hears of it.
  open_at(*f.window, Section::keyboard);
  EXPECT_EQ(f.section(), "keyboard");
  EXPECT_TRUE(f.events().empty());
  ASSERT_EQ(f.shell.window_exists("settings"), true);

  // Takes the focus away from the Settings window, so that finding it focused later proves open_at
  // brought it back.
  ASSERT_TRUE(f.shell.window_focus("main"));
  open_at(*f.window, Section::harnesses);
  EXPECT_EQ(f.section(), "harnesses");
  // This is the full list since the start: one event, for the second call, and none for the first,
  // which opened the window.
  EXPECT_EQ(f.events(), (std::vector<std::string>{"settings event brelk:settings-section \"harnesses\""}));
  EXPECT_EQ(f.shell.window_focused("settings"), true);
  const auto acts = f.acts();
  // Guards the iterator arithmetic below, which would step before the beginning if there were
  // fewer than three acts.
  ASSERT_GE(acts.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(acts.end() - 3, acts.end()),
            (std::vector<std::string>{"show settings", "restore settings", "focus settings"}));
}

TEST(SettingsWindow, FitKeepsTheTopLeftCornerWithinTheMonitorsBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<Monitor> monitor;
    double asked;
    std::uint32_t height;
  };
  // The most is the monitor's height less 120, so 900 gives 780, and the least is 240. At 300 tall
  // the most would be 180, and the least wins. A height that is not finite counts as 720, not as
  // the most, even for plus infinity. 612.4 is rounded to 612.
  const std::vector<Case> cases = {
      {Monitor{0, 0, 1440, 900}, 100, 240},
      {Monitor{0, 0, 1440, 900}, 5000, 780},
      {Monitor{0, 0, 1440, 900}, 612.4, 612},
      {Monitor{0, 0, 1440, 900}, nan, 720},
      {Monitor{0, 0, 1440, 900}, inf, 720},
      {Monitor{0, 0, 1440, 900}, -inf, 720},
      // A monitor shorter than the least height plus its margin: the least height still.
      {Monitor{0, 0, 800, 300}, 5000, 240},
      // No monitor: the description's height is the most.
      {std::nullopt, 5000, 720},
      {std::nullopt, 300, 300},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.shell.set_monitor(c.monitor);
    f.shell.add_window("settings");
    // The starting height of 500 is not among the expected ones, so a fit that did nothing fails
    // in each case.
    f.shell.set_geometry("settings", {Pos{30, 40}, 880, 500});
    settings_fit(f.shell, "settings", c.asked);
    EXPECT_EQ(f.shell.geometry("settings"), (Geometry{Pos{30, 40}, 880, c.height})) << c.asked;
  }
}

TEST(SettingsWindow, FitOfAWindowThatIsNotThereDoesNothing) {
  Fixture f;
  // The window may be closed before its page's request is handled, so a missing one is passed over
  // without a message.
  EXPECT_EQ(stderr_of([&] { settings_fit(f.shell, "settings", 500); }), "");
  EXPECT_TRUE(f.acts().empty());
}

TEST(SettingsWindow, CommandsFitTheCallingWindowAndKeepTheSection) {
  Fixture f;
  f.shell.set_monitor(Monitor{0, 0, 1440, 900});
  f.shell.add_window("main");
  f.shell.add_window("settings");
  f.shell.set_geometry("settings", {Pos{30, 40}, 880, 500});
  // The arguments name no window: the command acts on the one that called, here "settings" by
  // default. 5000 is cut to 900 - 120 = 780, and the main window keeps its frame.
  EXPECT_EQ(f.call("settings_fit", {{"height", 5000}}), Answer(nullptr));
  EXPECT_EQ(f.shell.geometry("settings"), (Geometry{Pos{30, 40}, 880, 780}));
  EXPECT_EQ(f.shell.geometry("main"), (Geometry{Pos{0, 0}, 1280, 800}));

  EXPECT_EQ(f.call("settings_section", {{"section", "keyboard"}}), Answer(nullptr));
  EXPECT_EQ(f.section(), "keyboard");
  EXPECT_TRUE(f.events().empty()) << "the page that picked the tab is told nothing";
  // A window opened later starts on it.
  EXPECT_EQ(f.call("open_settings", {{"section", "appearance"}}, "main"), Answer(nullptr));
  EXPECT_EQ(f.section(), "appearance");
  // The window is already open here, so open_settings takes the path that sends the section as an
  // event. It is the only event in the test, as settings_section sent none.
  EXPECT_EQ(f.events(), (std::vector<std::string>{"settings event brelk:settings-section \"appearance\""}));
}

TEST(SettingsWindow, BadArgumentsFailWithTheReadersTextAndChangeNothing) {
  Fixture f;
  f.shell.add_window("settings");
  f.shell.set_geometry("settings", {Pos{30, 40}, 880, 500});
  struct Case {
    std::string command;
    json::Value args;
    std::string error;
  };
  // The cases cover the ways an argument can fail: a wrong type, a missing key and a word outside
  // the set. Words are case-sensitive, so "Keyboard" and "Dark" are unknown variants, and the text
  // lists the accepted ones in order.
  const std::vector<Case> cases = {
      {"settings_fit", {{"height", "tall"}},
       "invalid args `height` for command `settings_fit`: invalid type: string \"tall\", expected f64"},
      {"settings_fit", json::Value::object(),
       "invalid args `height` for command `settings_fit`: command settings_fit missing required key height"},
      {"settings_section", {{"section", "Keyboard"}},
       "invalid args `section` for command `settings_section`: unknown variant `Keyboard`, expected one of "
       "`general`, `appearance`, `keyboard`, `harnesses`"},
      {"settings_section", {{"section", 2}},
       "invalid args `section` for command `settings_section`: invalid type: integer `2`, expected variant identifier"},
      {"open_settings", {{"section", "shortcuts"}},
       "invalid args `section` for command `open_settings`: unknown variant `shortcuts`, expected one of "
       "`general`, `appearance`, `keyboard`, `harnesses`"},
      {"appearance_set", {{"choice", "Dark"}},
       "invalid args `choice` for command `appearance_set`: unknown variant `Dark`, expected one of `system`, "
       "`light`, `dark`"},
  };
  for (const auto& c : cases) {
    // The call is made as the window the command table gives for the command. From another window
    // it could be refused with the ACL text, and the reader's text would not be seen.
    const Answer got = f.call(c.command, c.args, std::string(app::commands::caller_of(c.command)));
    // This has to stop the test on failure, since error() may not be asked of an answer that holds
    // a value.
    ASSERT_FALSE(got.has_value()) << c.command;
    EXPECT_EQ(got.error(), json::Value(c.error)) << c.command;
  }
  // "general" is the section a new state starts with, so none of the failed calls has stored
  // anything.
  EXPECT_EQ(f.section(), "general");
  EXPECT_EQ(f.shell.geometry("settings"), (Geometry{Pos{30, 40}, 880, 500}));
  EXPECT_TRUE(f.events().empty());
  EXPECT_TRUE(f.writes->of("appearance").empty());
}

TEST(SettingsWindow, SendTellsMainThenSettingsWithTheShownIdeaFolderOnlyWhenThereIsOne) {
  Fixture f;
  const char* old_home = std::getenv("HOME");
  // Copied at once, because the pointer from getenv may no longer be good after setenv. Later
  // old_home only tells whether HOME was set at all.
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", "/home/ada", 1);
  Settings s = Settings::defaults();
  const json::Value shells = integrated_shells();

  send(f.shell, s);  // no window: nothing
  EXPECT_TRUE(f.events().empty());

  // Settings is added before main on purpose of contrast: main still hears first, so the order
  // comes from send and not from the order of the windows.
  f.shell.add_window("settings");
  f.shell.add_window("main");
  send(f.shell, s);
  s.idea_folder = "/home/ada/ideas";
  send(f.shell, s);
  // HOME is put back before the first ASSERT, which leaves the test when it fails and would
  // otherwise pass the changed value on to later tests.
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");

  const auto events = f.events();
  // Two sends to two windows make four; the send made before there was a window adds none.
  ASSERT_EQ(events.size(), 4u);
  // Each send tells main, then settings. The shell delivers each window's events in batches of
  // that window's own, so the order holds within a window (a later send's event to main can come
  // after an earlier one's to settings, or before it), and main hears of the first send first.
  EXPECT_TRUE(events[0].starts_with("main event ")) << events[0];
  for (const std::string label : {"main", "settings"}) {
    // The head ends in a space, so what follows it is the JSON payload and can be parsed as it
    // stands.
    const std::string head = label + " event brelk:settings ";
    std::vector<std::string> mine;
    for (const auto& e : events) {
      if (e.starts_with(label + " ")) mine.push_back(e);
    }
    ASSERT_EQ(mine.size(), 2u) << label;
    for (std::size_t i = 0; i < mine.size(); ++i) {
      ASSERT_TRUE(mine[i].starts_with(head)) << mine[i];
      auto payload = json::parse(mine[i].substr(head.size()));
      ASSERT_TRUE(payload) << mine[i];
      std::vector<std::string> keys;
      for (auto& [k, v] : payload->items()) keys.push_back(k);
      // Sorted because the test is about which keys are there, not their order.
      std::sort(keys.begin(), keys.end());
      // The first send had no idea folder, so the shown form must be absent, not null. The second
      // has it shortened for display, /home/ada/ideas to ~/ideas, while the settings inside the
      // same payload keep the full path.
      if (i == 0) {
        EXPECT_EQ(keys, (std::vector<std::string>{"settings", "shells"}));
      } else {
        EXPECT_EQ(keys, (std::vector<std::string>{"idea_folder_shown", "settings", "shells"}));
        EXPECT_EQ((*payload)["idea_folder_shown"], "~/ideas");
        EXPECT_EQ((*payload)["settings"]["idea_folder"], "/home/ada/ideas");
      }
      EXPECT_EQ((*payload)["shells"], shells);
    }
  }
}

TEST(SettingsWindow, AppearanceSetActsOnlyWhenTheChoiceChanges) {
  Fixture f;
  f.shell.add_window("main");
  f.shell.add_window("settings");
  // The kept choice again: no checks, no record, no event.
  EXPECT_EQ(f.call("appearance_set", {{"choice", "system"}}), Answer(nullptr));
  // The empty lists below mean something only after the shell has finished its pending work.
  f.shell.settle();
  EXPECT_TRUE(f.mirror_of("menu").empty());
  EXPECT_TRUE(f.writes->of("appearance").empty());
  EXPECT_TRUE(f.events().empty());

  EXPECT_EQ(f.call("appearance_set", {{"choice", "dark"}}), Answer(nullptr));
  EXPECT_EQ(f.kept->choice(), look::Choice::dark);
  EXPECT_EQ(f.writes->of("appearance"), (std::vector<std::string>{R"({"choice":"dark"})"}));
  // All three items are set, not just the chosen one, so the old check mark is cleared along with
  // setting the new one.
  EXPECT_EQ(f.mirror_of("menu"), (std::vector<std::string>{R"({"menu":"appearance-system","checked":false})",
                                                            R"({"menu":"appearance-light","checked":false})",
                                                            R"({"menu":"appearance-dark","checked":true})"}));
  // The payload holds both the choice and the look it leads to; for an explicit dark the two are
  // the same word.
  const std::string payload = R"({"choice":"dark","appearance":"dark"})";
  EXPECT_EQ(f.events(), (std::vector<std::string>{"main event brelk:appearance " + payload,
                                                  "settings event brelk:appearance " + payload}));

  EXPECT_EQ(f.call("appearance_set", {{"choice", "dark"}}), Answer(nullptr));
  // The counts run over the whole test. Staying at one write, three menu lines and two events
  // shows that repeating the choice did nothing.
  EXPECT_EQ(f.writes->of("appearance").size(), 1u);
  EXPECT_EQ(f.mirror_of("menu").size(), 3u);
  EXPECT_EQ(f.events().size(), 2u);
}

// The window's Escape and Ctrl+W: it closes whichever window has the focus, and the menu's items
// (quit, save, ...) are not its to call.
TEST(SettingsWindow, SettingsCloseClosesItWhateverTheFocusAndTheMenuItemsAreNotItsOwn) {
  Fixture f;
  EXPECT_EQ(f.call("settings_close"), Answer(nullptr));  // no window: nothing to close
  f.shell.add_window("main");
  f.shell.add_window("settings");
  // With the focus on main, a command that closed the focused window would take the wrong one; the
  // checks below tell the two apart.
  ASSERT_TRUE(f.shell.window_focus("main"));
  EXPECT_EQ(f.call("settings_close"), Answer(nullptr));
  EXPECT_EQ(f.shell.window_exists("settings"), false);
  EXPECT_EQ(f.shell.window_exists("main"), true);
  EXPECT_TRUE(f.events().empty());
  // Refused because of the calling window, whatever the id. The refusal is an ordinary error
  // answer with a plain string in it.
  EXPECT_EQ(f.call("menu_item", {{"id", "quit"}}),
            Answer(std::unexpected(json::Value("Command menu_item not allowed by ACL"))));
}

TEST(SettingsWindow, OpenWhatsNewBringsTheMainWindowForwardAndTellsIt) {
  Fixture f;
  // Without a main window the command still answers null: the page gets no error, and the reason
  // goes to stderr.
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(f.call("open_whats_new"), Answer(nullptr)); }),
            "brelk: the main window is missing, so What's New does not open\n");
  f.shell.add_window("main");
  f.shell.add_window("settings");
  ASSERT_TRUE(f.shell.window_focus("settings"));
  EXPECT_EQ(f.call("open_whats_new"), Answer(nullptr));
  // One event in all, so the earlier call without a main window did not leave one to be delivered
  // later.
  EXPECT_EQ(f.events(), (std::vector<std::string>{"main event brelk:shell-command \"whats-new\""}));
  EXPECT_EQ(f.shell.window_focused("main"), true);
}

TEST(SettingsWindow, CodeFontsListsTheMonospaceFamiliesOnTheMainThread) {
  Fixture f;
  // Two of the five families remain. "Sans" is not monospace, and ".Hidden Mono" and "SF Mono" are
  // left out although they are marked so. The order ignores case: by bytes "Zed Mono" would come
  // before "agave".
  f.shell.set_fonts({{"Zed Mono", true}, {".Hidden Mono", true}, {"Sans", false}, {"agave", true}, {"SF Mono", true}});
  EXPECT_EQ(f.call("code_fonts"), Answer(json::Value{"agave", "Zed Mono"}));
}

// Remembers HOME and XDG_CONFIG_HOME when built and puts them back when destroyed, also when an
// ASSERT leaves the test early. Build it before changing either. The values are copied, as the
// getenv pointers may go stale; those pointers then only tell a variable that was unset from one
// that was empty.
struct Home {
  const char* old_home = std::getenv("HOME");
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  std::string saved_home = old_home ? old_home : "";
  std::string saved_config = old_config ? old_config : "";
  ~Home() {
    if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
    else ::unsetenv("HOME");
    if (old_config) ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
};

TEST(SettingsWindow, GitUserNameAnswersTheNameOfTheHomesConfigOrNull) {
  Fixture f;
  Home home;
  app::testing::TempDir dir;
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", dir.path.c_str(), 1);
  EXPECT_EQ(f.call("git_user_name", json::Value::object(), "main"), Answer(nullptr)) << "a home without a git config";
  // The stream is a temporary, so the file is flushed and closed by the end of this statement,
  // before the command reads it. The name under [core] must be passed over, the section found
  // despite its capital letter, and the quotes and carriage returns dropped.
  std::ofstream(dir.path / ".gitconfig") << "[core]\n\tname = not this\n[User]\r\n\tname = \"Ada Lovelace\"\r\n";
  EXPECT_EQ(f.call("git_user_name", json::Value::object(), "main"), Answer(json::Value("Ada Lovelace")));
  ::unsetenv("HOME");
  // With neither variable set there is no place to look, and the answer is null as for a home
  // without a config.
  EXPECT_EQ(f.call("git_user_name", json::Value::object(), "main"), Answer(nullptr));
}

}  // namespace
}  // namespace brelk::app::settings::commands
