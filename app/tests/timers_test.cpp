// The window timers with a stand-in main window, and the bodies of the window's own commands
// against the scripted ui.sock.
// The link's headers come first: the shell's own Frame must not shadow the protocol's there.
#include "app/tests/link_fixture.hpp"

#include "app/actions/window.hpp"
#include "app/shell/fake_shell.hpp"
#include "app/look/timers.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::link {
namespace {

// Stands in for the main window and counts the calls, so a test can tell "asked and left alone"
// from "never asked". The timers call it from another thread while the test looks on, hence the
// mutex around the fields.
class FakeWindow final : public MainWindow {
 public:
  bool is_visible() override {
    std::lock_guard lock(mutex);
    ++visibility_reads;
    return visible;
  }
  void show() override {
    std::lock_guard lock(mutex);
    ++shows;
    visible = true;
  }
  std::optional<FrameState> state() override {
    std::lock_guard lock(mutex);
    ++state_reads;
    return frame;
  }
  std::mutex mutex;
  bool visible = false;
  int visibility_reads = 0;
  int shows = 0;
  int state_reads = 0;
  // The default is an ordinary window at 10, 20 of 1280 by 800, neither full screen nor minimized,
  // which is a frame worth keeping.
  std::optional<FrameState> frame = FrameState{look::WindowRecord{10, 20, 1280, 800}, false, false};
};

// Collects the frames the timers write. The sink holds a pointer to this object, so it must
// outlive the timers; the tests declare it before them for that reason.
struct Written {
  std::mutex mutex;
  std::vector<look::WindowRecord> records;
  Timers::Write sink() {
    return [this](const look::WindowRecord& r) {
      std::lock_guard lock(mutex);
      records.push_back(r);
    };
  }
  // Gives a copy made under the lock, so the caller can compare it while the timers go on writing.
  std::vector<look::WindowRecord> get() {
    std::lock_guard lock(mutex);
    return records;
  }
};

TEST(Timers, APageThatNeverShowsTheWindowGetsItShown) {
  auto window = std::make_shared<FakeWindow>();
  Written written;
  Timers timers;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(timers.start(window, written.sink()));
  // The show comes from the timer and not from start, so the test polls for it; kShowFallback has
  // to lie below these 5 seconds.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(window->mutex);
    return window->shows == 1;
  }, 5s));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("brelk: the UI did not show the window, so the window app shows it\n"));
  // Showing the window is no move, so no frame is written.
  EXPECT_TRUE(written.get().empty());
}

TEST(Timers, AShownWindowAndACancelledShowAreLeftAlone) {
  // The first round has a visible window and a running timer; the second has a hidden window whose
  // show was cancelled. Neither may end in a show, but for different reasons, which the read
  // counts below tell apart.
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    auto window = std::make_shared<FakeWindow>();
    window->visible = !cancel;
    Written written;
    Timers timers;
    // Cancelling comes before the start here, so a cancel has to be remembered and not just stop a
    // timer already running.
    if (cancel) timers.cancel_show();
    ASSERT_TRUE(timers.start(window, written.sink()));
    // The absence of a show can only be seen by waiting past the moment it would have come.
    std::this_thread::sleep_for(kShowFallback + 500ms);
    std::lock_guard lock(window->mutex);
    EXPECT_EQ(window->shows, 0);
    // The visible window is asked once, when the timer fires. After a cancel the timer does not
    // even ask.
    EXPECT_EQ(window->visibility_reads, cancel ? 0 : 1);
  }
}

TEST(Timers, ARunOfMovesKeepsOneFrameAndNoneWhileFullScreenOrMinimized) {
  auto window = std::make_shared<FakeWindow>();
  window->visible = true;
  Written written;
  Timers timers;
  // The show timer is switched off, so that only the moves touch the window in this test.
  timers.cancel_show();
  ASSERT_TRUE(timers.start(window, written.sink()));
  // Eight moves 100 ms apart make a run of about 800 ms. Each must put off the reading of the
  // frame, so the quiet time the timers wait for has to be longer than 100 ms.
  for (int i = 0; i < 8; ++i) {
    timers.main_moved();
    std::this_thread::sleep_for(100ms);
  }
  {
    std::lock_guard lock(window->mutex);
    EXPECT_EQ(window->state_reads, 0) << "no frame read while the moves go on";
  }
  ASSERT_TRUE(wait_until([&] { return written.get().size() == 1; }, 3s));
  // A second write caused by the same run would arrive in this pause and show up in the comparison
  // below.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(written.get(), (std::vector<look::WindowRecord>{{10, 20, 1280, 800}}));
  EXPECT_EQ(timers.last(), (look::WindowRecord{10, 20, 1280, 800}));

  // One round for each of the two flags, with the other one off, so that either alone must be
  // enough to skip the write.
  for (auto flags : {std::pair{true, false}, std::pair{false, true}}) {
    {
      std::lock_guard lock(window->mutex);
      // The frame differs from the kept one in position and size, so keeping it by mistake would
      // change both the records and last().
      window->frame = FrameState{look::WindowRecord{0, 0, 1600, 1000}, flags.first, flags.second};
    }
    const int reads = window->state_reads;
    timers.main_moved();
    // Waiting for the read shows that the timer did fire. Without it, the missing write could just
    // mean that nothing had happened yet.
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(window->mutex);
      return window->state_reads == reads + 1;
    }, 3s));
  }
  // The read comes before a possible write, so the write gets a little time to appear.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(written.get().size(), 1u) << "nothing kept while full screen or minimized";
  EXPECT_EQ(timers.last(), (look::WindowRecord{10, 20, 1280, 800}));

  // Where the desktop tells no position, the size is kept with the position written last.
  {
    std::lock_guard lock(window->mutex);
    // The fourth flag is off: the position 0, 0 is no real one. The record becomes 10, 20 from the
    // last write with the new size 1000 by 700.
    window->frame = FrameState{look::WindowRecord{0, 0, 1000, 700}, false, false, false};
  }
  timers.main_moved();
  ASSERT_TRUE(wait_until([&] { return written.get().size() == 2; }, 3s));
  EXPECT_EQ(written.get().back(), (look::WindowRecord{10, 20, 1000, 700}));
}

TEST(Timers, TheShellsMainWindowSaysWhatItCannotDo) {
  FakeShell shell;
  // The read succeeds but holds no frame, which ShellWindow takes as a missing window.
  Result<std::optional<FrameState>> frame = std::optional<FrameState>();
  // The reader captures frame by reference, so assigning to it below changes what the next state()
  // sees.
  ShellWindow window(shell, [&] { return frame; });
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(window.is_visible()) << "a missing window is not shown again";
  window.show();
  EXPECT_EQ(window.state(), std::nullopt);
  frame = fail("error", "no display");
  EXPECT_EQ(window.state(), std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The first three lines come from is_visible, show and the first state, in that order. The
  // fourth is the second state, where the read itself failed and its reason is passed on.
  EXPECT_EQ(err,
            "brelk: the main window is missing\nbrelk: the main window is missing\nbrelk: the main window is missing\n"
            "brelk: cannot read the frame of the main window: no display\n");
  shell.add_window("main");
  window.show();
  EXPECT_TRUE(window.is_visible());
}

TEST_F(LinkTest, LayoutGetWithoutALayoutFailsAndReadsBadRecordsAsNull) {
  // The short limit keeps the test quick, as this call has to run until its time is up.
  connected();
  // The connection's layout.get is not answered: no layout within the limit.
  EXPECT_EQ(actions::layout_get(*link_, 300ms), std::unexpected(std::string(actions::kNoLayout)));
  control::LayoutBodies bodies;
  bodies.layout = R"({"tabs":[1]})";
  bodies.open_items = "{not json";
  // Pane 7 parses and pane 8 breaks off, which shows that one bad entry does not take the others
  // with it.
  bodies.panes = std::map<std::string, std::string>{{"7", R"({"split":"h"})"}, {"8", "[1,"}};
  bodies.appearance = R"({"choice":"dark"})";
  auto sent = requests(1, 2);
  ::testing::internal::CaptureStderr();
  // The late answer to the connection's first request supplies the layout, and the call below
  // picks it up without a request of its own.
  reply(control::Reply::ok_record(sent[0].id, bodies));
  auto got = actions::layout_get(*link_, 5s);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error();
  // A bad record is null and also named under "unreadable"; a bad pane is just null in its place.
  // The choice is taken out of the appearance body and not passed on as a record.
  EXPECT_EQ(*got, (json::Value{{"layout", {{"tabs", {1}}}},
                               {"openItems", nullptr},
                               {"unreadable", {"openItems"}},
                               {"choice", "dark"},
                               {"panes", {{"7", {{"split", "h"}}}, {"8", nullptr}}}}));
  EXPECT_THAT(err, ::testing::HasSubstr("brelk: cannot parse the record openItems: "));
  EXPECT_THAT(err, ::testing::HasSubstr("brelk: the pane layout 8 does not parse: "));
}

TEST_F(LinkTest, LayoutGetKeepsItsKeyOrderAndAnOlderDaemonsPanesAreNull) {
  connected();
  // Reads the keys in the order they stand, since comparing the values alone would not tell a
  // wrong order.
  auto keys = [](const json::Ordered& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
  };
  // No pane layouts, stages, stacks or view: panes null, the last three absent.
  auto sent = requests(1, 2);
  reply(control::Reply::ok_record(sent[0].id, control::LayoutBodies{}));
  auto older = actions::layout_payload(*link_, 5s);
  ASSERT_TRUE(older) << older.error();
  EXPECT_EQ(keys(*older), (std::vector<std::string>{"layout", "openItems", "unreadable", "choice", "panes"}));
  EXPECT_TRUE((*older)["panes"].is_null());
  // Without an appearance record the choice falls back to "system".
  EXPECT_EQ((*older)["choice"], "system");
}

TEST_F(LinkTest, LayoutGetGivesStagesStacksAndViewInOrderWhenTheDaemonHasThem) {
  connected();
  auto keys = [](const json::Ordered& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
  };
  // A bad body is null with its line.
  control::LayoutBodies bodies;
  // An empty map is not the same as a missing one: it must arrive as an empty object, where
  // missing panes give null.
  bodies.panes = std::map<std::string, std::string>{};
  bodies.stages = std::map<std::string, std::string>{{"7", R"({"b":1,"a":2})"}};
  bodies.stacks = std::map<std::string, std::string>{{"7", "{"}};
  bodies.view = "[";
  auto sent = requests(1, 2);
  ::testing::internal::CaptureStderr();
  reply(control::Reply::ok_record(sent[0].id, bodies));
  auto full = actions::layout_payload(*link_, 5s);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(keys(*full), (std::vector<std::string>{"layout", "openItems", "unreadable", "choice", "panes", "stages",
                                                   "stacks", "view"}));
  EXPECT_EQ((*full)["panes"], json::Ordered::object());
  // The body of a stage is parsed into the payload and not passed as text, so its fields can be
  // reached directly.
  EXPECT_EQ((*full)["stages"]["7"]["a"], 2);
  EXPECT_TRUE((*full)["stacks"]["7"].is_null());
  EXPECT_TRUE((*full)["view"].is_null());
  EXPECT_THAT(err, ::testing::HasSubstr("brelk: the stack 7 does not parse: "));
  EXPECT_THAT(err, ::testing::HasSubstr("brelk: the record view does not parse: "));
}

TEST(WindowBodies, OnlyAChangedFontFamilyReadsTheFontList) {
  const json::Value current{{"code_family", "Iosevka"}, {"terminal_family", "Mono"}};
  struct Case {
    json::Value written;
    bool reads;
  };
  // A write counts when it names a family as text that differs from the current one. "Iosevka"
  // over "Iosevka" does not, "Fira" does, and neither does the number 3, which is no family name,
  // nor a field that is no font.
  const std::vector<Case> cases = {
      {{{"code_family", "Iosevka"}}, false},
      {{{"terminal_family", "Mono"}, {"idea_folder", "~/x"}}, false},
      {{{"code_family", 3}}, false},
      {{{"tab_width", 4}}, false},
      {{{"code_family", "Fira"}}, true},
      {{{"terminal_family", "Fira"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(actions::changes_fonts(current, c.written), c.reads) << json::dump(c.written);
  // With no current family to compare with, a written one counts as changed.
  EXPECT_TRUE(actions::changes_fonts(json::Value::object(), {{"code_family", "Iosevka"}}));

  // A body the settings refuse fails with the settings' text, with no main-thread hop.
  FakeShell shell;
  // The holder has no link in it: the refusal has to come before the daemon is needed.
  auto link = std::make_shared<std::optional<Link>>();
  kept::Kept kept(link);
  kept.set_settings(settings::Settings::defaults());  // a base, as without one nothing is checked
  EXPECT_EQ(actions::settings_write(shell, kept, {{"tab_width", 4}}),
            std::unexpected(std::string(R"(the settings have no field "tab_width")")));
  // Work posted to the main thread has to have run by the time the calls are checked, or a hop
  // could be missed.
  shell.settle();
  EXPECT_THAT(shell.calls(), ::testing::Not(::testing::Contains("fonts")));
}

}  // namespace
}  // namespace brelk::app::link
