// The shell's thread rule and its page FIFO, through the fake shell (which runs the same
// marshalling code as the GTK shell), and the router and pool behind the command bridge.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/fake_shell.hpp"
#include "app/shell/pool.hpp"
#include "app/shell/router.hpp"

namespace brelk::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Four threads make the same calls at once, and off_main() must still be 0 at the end. The effects
// object is declared before the shell that is given its address, so it is destroyed after it.
TEST(Shell, EveryCallFromAnyThreadRunsOnTheMainThread) {
  MemoryEffects effects;
  FakeShell shell(&effects);
  shell.add_window("main");
  shell.set_alert_answer(true);
  std::vector<std::thread> callers;
  std::atomic<int> answers{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      EXPECT_FALSE(shell.on_main_thread());
      EXPECT_TRUE(shell.window_show("main"));
      EXPECT_TRUE(shell.window_restore("main"));
      EXPECT_TRUE(shell.window_focus("main"));
      EXPECT_EQ(shell.window_focused("main"), true);
      EXPECT_EQ(shell.window_visible("main"), true);
      EXPECT_TRUE(shell.window_theme("main", Theme::dark));
      EXPECT_EQ(shell.window_dark("main"), true);
      EXPECT_TRUE(shell.window_frame("main", Frame{std::pair{10, 20}, 1280, 800}));
      EXPECT_TRUE(shell.app_theme(Theme::light));
      EXPECT_TRUE(shell.clipboard("text"));
      EXPECT_TRUE(shell.badge(3));
      EXPECT_TRUE(shell.open_uri("https://example.org/"));
      EXPECT_TRUE(shell.reveal("/tmp"));
      EXPECT_TRUE(shell.displays());
      EXPECT_TRUE(shell.fonts());
      // The two menu calls and emit return nothing to check here. Their effect on the thread rule
      // shows only in off_main() below.
      shell.menu_set_enabled("save", false);
      shell.menu_set_checks({{"appearance-dark", true}});
      shell.emit("main", "brelk:test", "{}");
      if (ask(shell, Alert{"t", "x", "Stop"})) ++answers;
    });
  }
  for (auto& c : callers) c.join();
  // The joins make sure that every call has been made, and settle() then lets the main thread
  // finish what is queued. Reading off_main() earlier could miss late work.
  shell.settle();
  EXPECT_EQ(shell.off_main(), 0);
  EXPECT_EQ(answers, 4);
  // Missing windows are failures, not crashes, and still answered from the main thread.
  auto missing = shell.window_show("settings");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "the window settings does not exist");
  EXPECT_EQ(shell.off_main(), 0);
}

// Scripted answers are used up in order. One alert answer and one pick are given, so the second
// alert falls back to false and the second pick to no path, and both are still written as effects.
TEST(Shell, EffectLinesOfTheMirror) {
  MemoryEffects effects;
  Answers answers;
  answers.add_alert(true);
  answers.add_pick("/home/dev/src");
  FakeShell shell(&effects, &answers);
  shell.add_window("main");
  shell.emit("*", "brelk:connection", R"({"state":"connected","build":"same"})");
  shell.menu_set_enabled("save", true);
  shell.menu_set_checks({{"appearance-light", false}});
  EXPECT_TRUE(ask(shell, Alert{"Restart the background process?", "Every terminal ends.", "Restart"}));
  EXPECT_FALSE(ask(shell, Alert{"Again?", "No answer is left.", "Yes"}));
  // pick() reports through a callback, so a promise carries the path back and get() waits for it.
  std::promise<std::optional<std::string>> picked;
  shell.pick("/home/dev", [&](std::optional<std::string> p) { picked.set_value(std::move(p)); });
  EXPECT_EQ(picked.get_future().get(), "/home/dev/src");
  std::promise<std::optional<std::string>> none;
  shell.pick(std::nullopt, [&](std::optional<std::string> p) { none.set_value(std::move(p)); });
  EXPECT_EQ(none.get_future().get(), std::nullopt);
  (void)shell.open_uri("https://example.org/");
  (void)shell.reveal("/tmp/x");
  (void)shell.clipboard("copied");
  (void)shell.badge(std::nullopt);
  (void)shell.badge(2);
  (void)shell.window_show("main");
  (void)shell.window_frame("main", Frame{std::nullopt, 960, 600});
  // The lines must come in the order of the calls. The payload went in with "state" first and
  // comes out with "build" first, so the keys are compared in sorted order, not as sent. A frame
  // without a position has no position fields, while an empty badge or start folder is written as
  // null.
  EXPECT_THAT(effects.lines(),
              ElementsAre(R"({"emit":"brelk:connection","to":"*","payload":{"build":"same","state":"connected"}})",
                          R"({"menu":"save","enabled":true})", R"({"menu":"appearance-light","checked":false})",
                          R"({"alert":{"title":"Restart the background process?","text":"Every terminal ends.","button":"Restart"},"answer":true})",
                          R"({"alert":{"title":"Again?","text":"No answer is left.","button":"Yes"},"answer":false})",
                          R"({"pick":{"start":"/home/dev"},"answer":"/home/dev/src"})",
                          R"({"pick":{"start":null},"answer":null})", R"({"open":"https://example.org/"})",
                          R"({"reveal":"/tmp/x"})", R"({"clipboard":"copied"})", R"({"badge":null})",
                          R"({"badge":2})", R"({"window":"main","op":"show"})",
                          R"({"window":"main","op":"frame","width":960,"height":600})"));
  // With answers given, no dialog of the shell itself was shown.
  for (const auto& call : shell.calls()) EXPECT_FALSE(call.starts_with("alert") || call.starts_with("pick")) << call;
}

TEST(Shell, EventsAndChunksOfAWindowKeepTheirOrder) {
  FakeShell shell;
  shell.add_window("main");
  shell.add_window("settings");
  auto channel = shell.channel("main", 7);
  ASSERT_TRUE(channel);
  // The main thread is held while the sender queues everything, so what one drain finds is
  // fixed: without the hold a drain may run between the two chunks and deliver them apart.
  std::promise<void> release;
  std::promise<void> held;
  // The posted job first reports that it is running and then blocks the main thread. The shared
  // future is needed because the job's captured copy is const and may itself be copied.
  ASSERT_TRUE(shell.post_main([&, go = release.get_future().share()] {
    held.set_value();
    go.wait();
  }));
  // Without this wait the sender could start before the main thread is blocked, and an early drain
  // could split the batch.
  held.get_future().wait();
  std::thread sender([&] {
    shell.emit("main", "a", "1");
    shell.channel_send(*channel, "x");
    shell.channel_send(*channel, "yz");
    shell.emit("*", "b", "2");
    // The length is given because the text starts with a zero byte. Built from the bare literal,
    // the string would be empty.
    shell.channel_send(*channel, std::string("\0\xff", 2));
    shell.emit("nowhere", "c", "3");
  });
  // All six sends are queued before the release, so the drain cannot start on half of them.
  sender.join();
  release.set_value();
  shell.settle();
  // Each window keeps the order of what was sent to it; windows are drained one after another.
  auto of = [&](const std::string& label) {
    std::vector<std::string> out;
    for (const auto& d : shell.delivered()) {
      if (d.starts_with(label + " ")) out.push_back(d);
    }
    return out;
  };
  // Neighbouring chunks share a batch, and an event between them closes it. So "x" and "yz" go
  // together as numbers 0 and 1, event b follows, and the two raw bytes come in a batch of their
  // own as number 2. The data is base64: "eA==" is "x". The numbering runs on across batches.
  EXPECT_THAT(of("main"), ElementsAre("main event a 1", R"(main batch [[7,0,"eA=="],[7,1,"eXo="]])", "main event b 2",
                                      R"(main batch [[7,2,"AP8="]])"));
  EXPECT_THAT(of("settings"), ElementsAre("settings event b 2"));
  // Four lines for main and one for settings make 5, so the event sent to the window "nowhere" was
  // delivered to no one.
  EXPECT_EQ(shell.delivered().size(), 5u);
  EXPECT_FALSE(shell.channel("nowhere", 1));
}

TEST(Shell, ChunksOfAnOlderPageAreDropped) {
  FakeShell shell;
  shell.add_window("main");
  auto old_page = shell.channel("main", 1);
  ASSERT_TRUE(old_page);
  // The first channel belongs to the page before this reload and the second to the page after it.
  // Both sends below are made after the reload, so the old chunk is dropped because of its page,
  // not because it came too late.
  shell.reload("main");
  auto new_page = shell.channel("main", 2);
  ASSERT_TRUE(new_page);
  shell.channel_send(*old_page, "old");
  shell.channel_send(*new_page, "new");
  shell.settle();
  // Only "new" arrives, as "bmV3", and it is number 0 of channel 2: the dropped chunk used up no
  // number there.
  EXPECT_THAT(shell.delivered(), ElementsAre(R"(main batch [[2,0,"bmV3"]])"));
}

TEST(Shell, AChannelEndsWithAMarkerAfterItsChunksAndAChannelOfTheSameIdNumbersAgain) {
  FakeShell shell;
  shell.add_window("main");
  auto channel = shell.channel("main", 4);
  ASSERT_TRUE(channel);
  // Each round is queued while the main thread is held, so one drain finds the whole round.
  auto round = [&](const std::vector<std::string>& chunks) {
    std::promise<void> release;
    std::promise<void> held;
    ASSERT_TRUE(shell.post_main([&, go = release.get_future().share()] {
      held.set_value();
      go.wait();
    }));
    held.get_future().wait();
    for (const auto& chunk : chunks) shell.channel_send(*channel, chunk);
    shell.channel_end(*channel);
    release.set_value();
    shell.settle();
  };
  round({"x", "y"});
  round({"z"});
  // The marker takes the next number and null in place of data: after "x" as 0 and "y" as 1 it is
  // 2. The second round sends on the same channel after its end and starts again, with "z" as 0
  // and the marker as 1.
  EXPECT_THAT(shell.delivered(), ElementsAre(R"(main batch [[4,0,"eA=="],[4,1,"eQ=="],[4,2,null]])",
                                             R"(main batch [[4,0,"eg=="],[4,1,null]])"));
}

TEST(Shell, AfterTheLoopEndsNothingRunsAndEveryWaitEnds) {
  FakeShell shell;
  shell.add_window("main");
  // Held dialogs stay open without an answer, so ask() blocks. That is why it runs on a thread of
  // its own.
  shell.hold_dialogs();
  std::future<bool> open_alert = std::async(std::launch::async, [&] { return ask(shell, Alert{"a", "b", "c"}); });
  // The dialog is open (held) before the loop stops.
  for (int i = 0; i < 200 && shell.calls().empty(); ++i) std::this_thread::sleep_for(5ms);
  // Looks for the alert itself for up to 200 times 5 ms, about a second, since another call may be
  // recorded first.
  for (int i = 0; i < 200; ++i) {
    auto calls = shell.calls();
    if (std::find(calls.begin(), calls.end(), "alert a") != calls.end()) break;
    std::this_thread::sleep_for(5ms);
  }
  shell.stop();
  // Stopping the loop must end the open question with false; a wait left hanging would block the
  // test here.
  EXPECT_FALSE(open_alert.get());
  bool ran = false;
  auto posted = shell.post_main([&] { ran = true; });
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().message, kLoopEnded);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(ask(shell, Alert{"a", "b", "c"}));
  // post_main reports kLoopEnded, but on_main and the window calls built to wait for a result
  // report kMainSilent.
  auto answer = on_main<int>(shell, [] { return Result<int>(1); });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, kMainSilent);
  auto shown = shell.window_show("main");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message, kMainSilent);
  // Starts as true so that false proves the callback ran. It is read right after the call, so
  // after the stop pick() must answer before it returns.
  bool picked = true;
  shell.pick(std::nullopt, [&](std::optional<std::string> p) { picked = p.has_value(); });
  EXPECT_FALSE(picked);
}

TEST(Shell, OnMainRunsAtOnceOnTheMainThread) {
  FakeShell shell;
  std::promise<Result<int>> inner;
  // on_main is called from the main thread itself. If it queued the job and waited, the queue
  // could never move on; it has to run the job in place.
  ASSERT_TRUE(shell.post_main([&] { inner.set_value(on_main<int>(shell, [] { return Result<int>(5); })); }));
  EXPECT_EQ(inner.get_future().get(), 5);
  // An alert asked on the main thread would wait for itself: it answers false at once.
  std::promise<bool> on_main_ask;
  ASSERT_TRUE(shell.post_main([&] { on_main_ask.set_value(ask(shell, Alert{"a", "b", "c"})); }));
  EXPECT_FALSE(on_main_ask.get_future().get());
}

TEST(Router, RefusalsAndFailuresAnswerOnlyTheirCall) {
  Pool pool("router-test");
  static const std::vector<CommandSpec> table = {
      {"inline_cmd", Runs::main, Failure::text, {}},
      {"pool_throw", Runs::pool, Failure::text, {}},
      {"pool_fail", Runs::pool, Failure::code_reason, {}},
  };
  Router router(pool, table);
  router.add("inline_cmd", [](const Invocation& c) -> Answer { return c.args["n"]; });
  router.add("pool_throw", [](const Invocation&) -> Answer { throw std::runtime_error("boom"); });
  router.add("pool_fail", [](const Invocation&) -> Answer {
    return std::unexpected(json::Value{{"code", "failed"}, {"reason", "no"}});
  });
  // Allowed in the settings window only; the cases below call it from both windows.
  router.add_test("settings_only", Runs::main, {"settings"}, [](const Invocation&) -> Answer { return true; });
  // Turns the callback into a plain return value. A pool command may answer from another thread,
  // so get() waits, and the promise captured by reference is still there when the answer is set.
  auto call = [&](std::string command, std::string window = "main") {
    std::promise<Answer> answer;
    auto future = answer.get_future();
    router.invoke(Invocation{window, command, json::Value{{"n", 4}}},
                  [&answer](Answer a) { answer.set_value(std::move(a)); });
    return future.get();
  };
  struct Case {
    std::string command;
    std::string window;
    Answer want;
  };
  // Names must match in full and in case. An exception becomes a text with "the task failed: "
  // before it, while an error a handler returns is passed on unchanged. The last case repeats the
  // first to show that the failures before it did not harm the router.
  const std::vector<Case> cases = {
      {"inline_cmd", "main", json::Value(4)},
      {"Inline_cmd", "main", std::unexpected(json::Value("Command Inline_cmd not found"))},
      {"inline_cm", "main", std::unexpected(json::Value("Command inline_cm not found"))},
      {"settings_only", "main", std::unexpected(json::Value("Command settings_only not allowed by ACL"))},
      {"settings_only", "settings", json::Value(true)},
      {"pool_throw", "main", std::unexpected(json::Value("the task failed: boom"))},
      {"pool_fail", "main", std::unexpected(json::Value{{"code", "failed"}, {"reason", "no"}})},
      {"inline_cmd", "main", json::Value(4)},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.window), c.want) << c.command << " in " << c.window;
}

// Four of at most eight workers are blocked on one shared future. The quick job has to finish
// while they still wait, since the release is set only after that check.
TEST(Pool, AJobThatWaitsDoesNotHoldTheOthers) {
  Pool pool("pool-test", 8);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pool.submit([released, &done] {
      released.wait();
      ++done;
    }));
  }
  std::promise<void> quick;
  ASSERT_TRUE(pool.submit([&] { quick.set_value(); }));
  EXPECT_EQ(quick.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
  // Gives the released jobs up to 500 times 2 ms, about a second, to count themselves.
  for (int i = 0; i < 500 && done < 4; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(done, 4);
}

TEST(Pool, AtItsCapJobsQueueAndAllRun) {
  Pool pool("pool-cap", 2);
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      // The increment is atomic, so exactly one job sees 50 and the promise is set once; setting
      // it twice would throw.
      if (++done == 50) all.set_value();
    }));
  }
  EXPECT_EQ(all.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace brelk::app
