// The attach_spec tool on the hub with a held check: the shared count of four checks refuses a
// fifth call at once, a check that ends gives its place back, and a thread that does not start
// answers at once and leaves the count as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "daemon/specs/hub/tests/rig.hpp"
#include "protocol/tool_messages.hpp"

namespace brelk::daemon::specs_hub::test {
namespace {

namespace paths = specs::paths;

// The check here blocks until `release` is set, so a test holds its slots for as long as it wants.
// The blocked lambda reads this struct's members from a detached thread, so a test that starts a
// check must set `release` and drain its result before the rig goes out of scope.
struct ToolRig : Rig {
  projects::Checks checks;
  std::atomic<bool> release{false};
  std::atomic<int> checking{0};
  ToolRig() {
    st().seams.checks = [this](Hub&) { return &checks; };
    // A released check finds no spec, so the hub answers E35 with the path of the call.
    st().seams.check = [this](std::string_view, const std::vector<fs::path>&, const fs::path&) {
      ++checking;
      while (!release) std::this_thread::sleep_for(1ms);
      return paths::Checked(paths::checked::NoSpec{});
    };
  }
  // Runs the tool on the test's own thread, which stands in for the hub's. A refusal is therefore
  // already in the waiter on return, while a started check answers only after `drain`.
  ReplyWaiter<ToolAnswer> call(const std::string& path) {
    auto [sender, waiter] = oneshot<ToolAnswer>();
    ToolUse use{OwnedScope{}, Caller{}, tools::Checked{tools::AttachSpec{path}}, std::move(sender),
                Clock::now(), {}};
    use.scope.project = ProjectId{1};
    attach_spec_call(*hub, use);
    return std::move(waiter);
  }
  // Hands the hub the results the check threads sent.
  void drain(std::size_t n) {
    // Handling a message runs the closure that the check thread sent, and that closure sends the
    // answer. A message that does not come within five seconds fails the test and ends the loop.
    for (std::size_t i = 0; i < n; ++i) {
      auto m = ch.second.recv_for(5s);
      ASSERT_TRUE(m);
      hub->handle(std::move(*m));
    }
  }
};

// Builds the expected answer from the shared agent texts, so the tests pin the code and its
// arguments and not the wording.
ToolAnswer error_of(const std::string& code, std::vector<agent_text::Arg> args = {}) {
  return ToolAnswer::result(agent_text::fill(code, args), true);
}

TEST(AttachSpecTool, AFifthCallWhileFourCheckIsRefusedAtOnce) {
  ToolRig rig;
  std::vector<ReplyWaiter<ToolAnswer>> waiting;
  for (int i = 0; i < 4; ++i) waiting.push_back(rig.call("/nowhere/" + std::to_string(i)));
  while (rig.checking < 4) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(rig.checks.in_flight(), 4);
  auto fifth = rig.call("/nowhere/5");
  // A wait of zero seconds shows that the refusal was sent inside the call itself, without a
  // thread.
  EXPECT_EQ(fifth.wait_for(0s), error_of("E29"));

  rig.release = true;
  rig.drain(4);
  // This needs no wait: each thread gives its slot back before it sends its result, so four
  // handled results mean four free places.
  EXPECT_EQ(rig.checks.in_flight(), 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(waiting[i].wait_for(1s), error_of("E35", {{"path", "/nowhere/" + std::to_string(i)}}));
}

TEST(AttachSpecTool, AThreadThatDoesNotStartLeavesTheCountFree) {
  ToolRig rig;
  // The failing spawn destroys the body it was given, and with it the body's share of the slot.
  rig.st().seams.spawn = [](std::string, std::move_only_function<void()>) -> SysResult<std::thread> {
    return sys_fail(EAGAIN, "thread");
  };
  auto answer = rig.call("/a/tasks.md");
  auto got = answer.wait_for(0s);
  ASSERT_TRUE(got);
  const auto* result = std::get_if<ToolResult>(&got->form);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_error);
  EXPECT_NE(result->text.find("the thread of the request does not start"), std::string::npos) << result->text;
  EXPECT_EQ(rig.checks.in_flight(), 0);
}

TEST(AttachSpecTool, ACheckPastItsDeadlineIsAnsweredOnce) {
  ToolRig rig;
  auto answer = rig.call("/slow/tasks.md");
  while (rig.checking < 1) std::this_thread::sleep_for(1ms);
  // The wait is due at exactly ten seconds, since `run_waits` also takes a deadline equal to now.
  rig.t += 10s;
  run_waits(*rig.hub, rig.t);
  EXPECT_EQ(answer.wait_for(0s), error_of("E29"));
  rig.release = true;
  rig.drain(1);  // the late outcome is dropped
  // The place was held until the thread ended, not until the deadline answered the call.
  EXPECT_EQ(rig.checks.in_flight(), 0);
}

TEST(AttachSpecTool, ClaimReadsAndTheWorkAttachSet) {
  Rig rig;
  rig.tree.put("r/openspec/changes/live/tasks.md", "- [ ] 1.1 one\n");
  rig.tree.put("r/openspec/changes/archive/2024-02-03-old/tasks.md", "- [x] 1.1 one\n");
  rig.tree.dir("r/openspec/changes/empty");
  auto live = peek(SpecFormat::openspec, rig.tree / "r/openspec/changes/live", "live");
  ASSERT_TRUE(live);
  ASSERT_TRUE(live->parsed);
  auto old = peek(SpecFormat::openspec, rig.tree / "r/openspec/changes/old", "old");
  ASSERT_FALSE(old);
  // Nothing lies at `changes/old`. The reader finds the plan under its dated archive name, so the
  // error is the archived one and not the missing one.
  EXPECT_EQ(old.error().code(), "I26");
  auto empty = peek(SpecFormat::openspec, rig.tree / "r/openspec/changes/empty", "empty");
  ASSERT_FALSE(empty);
  // The folder exists but has no task list, which counts as no plan.
  EXPECT_EQ(empty.error().code(), "I17");

  const auto folder = *FolderId::from_str(std::string(31, '0') + "1");
  std::vector<AttachResult> results;
  results.emplace_back(Attached{store::SpecLink{}, false});
  for (auto code : {AttachFail::Code::Limit, AttachFail::Code::Refused, AttachFail::Code::Project,
                    AttachFail::Code::Store, AttachFail::Code::NoRead})
    results.emplace_back(std::unexpected(AttachFail{code, {}}));
  const std::vector<std::string> names{"ok", "limit", "refused", "project", "store", "noread"};
  work_attached(*rig.hub, 1, folder, names, results);
  std::vector<std::string> known;
  for (const auto& n : names)
    if (work_attach_known(*rig.hub, 1, folder, n)) known.push_back(n);
  // Project, store and read failures are not remembered, so those names can be tried again.
  EXPECT_EQ(known, (std::vector<std::string>{"ok", "limit", "refused"}));
}

}  // namespace
}  // namespace brelk::daemon::specs_hub::test
