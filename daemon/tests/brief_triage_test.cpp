// The triage side of the project list through the real daemon: an agent driven by the hook
// command's frames into a wait puts its project in "needs" with the band "needs-you", on
// project.list and in the pushed "project.changed"; a snoozed project stays snoozed; a snooze
// whose time passed is gone before the list is built.
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "daemon/tests/harness_relay.hpp"
#include "protocol/frame.hpp"
#include "protocol/hook.hpp"
#include "protocol/ids.hpp"
#include "protocol/project.hpp"
#include "protocol/record.hpp"

namespace brelk::e2e {
namespace {

const std::string kA = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::uint64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
}
std::int64_t wall_now() { return static_cast<std::int64_t>(now_ns() / 1'000'000'000ull); }

struct Triage : ProjectTest {
  void SetUp() override {
    ProjectTest::SetUp();
    fs::create_directories(work.path / "p");
    open(work.path / "p", "no-git");
  }
  // One hook event of the agent in the terminal, as the hook command sends it.
  void hook(json::Value input) {
    input["session_id"] = kA;
    input["cwd"] = root.string();
    HookFrame f;
    f.harness = "claude";
    f.input = std::move(input);
    f.at = now_ns();
    f.terminal = terminal;
    f.parent = shell;
    send_hook(terminal_relay(*this), f);
  }
  ProjectList list() {
    auto r = w->ask("project.list");
    auto read = record::from_value<ProjectList>(r.value("ok", json::Value()));
    EXPECT_TRUE(read) << r.dump();
    return read ? *read : ProjectList{};
  }
  std::optional<Project> mine(const ProjectList& l) {
    for (const auto& p : l.projects)
      if (p.id.value == project.get<std::int64_t>()) return p;
    return std::nullopt;
  }
  std::optional<BandState> band(const ProjectList& l) {
    for (const auto& b : l.bands)
      if (b.project.value == project.get<std::int64_t>()) return b.state;
    return std::nullopt;
  }
  json::Value snooze(std::optional<std::int64_t> until) {
    json::Value b = json::Value::object();
    b["project"] = project;
    if (until) b["until"] = *until;
    return w->ask("project.snooze", b);
  }
};

TEST_F(Triage, AWaitingAgentPutsItsProjectInNeedsAndSnoozesKeepOrLeaveIt) {
  open_terminal();
  hook(json::Value{{"hook_event_name", "SessionStart"}, {"source", "startup"}});
  hook(json::Value{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "Fix the login bug"}});
  hook(json::Value{{"hook_event_name", "PermissionRequest"}, {"tool_name", "Bash"},
                   {"tool_input", json::Value{{"command", "rm -rf build"}}}});
  // The push comes without a request once the agent waits.
  auto pushed = w->event("project.changed", [&](const json::Value& e) {
    auto l = record::from_value<ProjectList>(e);
    return l && mine(*l) && mine(*l)->group == Group::needs;
  });
  ASSERT_TRUE(pushed) << daemon->log();
  auto l = list();
  ASSERT_TRUE(mine(l));
  EXPECT_EQ(mine(l)->group, Group::needs);
  EXPECT_EQ(band(l), BandState::needs_you);
  EXPECT_EQ(l.count, 1u);

  // Snoozed, it stays in its group while the agent still waits.
  ASSERT_TRUE(snooze(wall_now() + 3600)["ok"].is_null());
  l = list();
  EXPECT_EQ(mine(l)->group, Group::snoozed);
  EXPECT_EQ(l.count, 0u);

  // A snooze whose time has passed is expired by the list itself.
  ASSERT_TRUE(snooze(wall_now() + 1)["ok"].is_null());
  std::this_thread::sleep_for(1100ms);
  l = list();
  EXPECT_EQ(mine(l)->group, Group::needs);
  EXPECT_FALSE(mine(l)->snoozed_until);
}

}  // namespace
}  // namespace brelk::e2e
