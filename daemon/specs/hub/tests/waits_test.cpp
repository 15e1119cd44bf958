// Task waits on a hub with a fake wall clock and a real state.db: which lines wait, first-seen
// times kept across refreshes, one event per change, a detached last spec clearing its
// project's waits, and the pull-number reader; and the reply of a task links check.
#include <gtest/gtest.h>

#include "daemon/specs/hub/tests/rig.hpp"

namespace brelk::daemon::specs_hub {
namespace {

using test::outcome_of;
using test::Rig;

constexpr std::int64_t T = 1'700'000'000;

struct Waits : ::testing::Test {
  Rig rig;
  std::int64_t project = 0;
  std::vector<FolderId> folders;
  std::uint64_t generation = 100;

  void SetUp() override { std::tie(project, folders) = rig.project("p", {"repo"}); }
  std::int64_t spec(const std::string& name, const std::string& tasks) {
    const auto id = rig.attach(project, folders[0], "openspec/changes/" + name);
    read(id, tasks);
    return id;
  }
  void read(std::int64_t id, const std::string& tasks) { spec_apply(*rig.hub, id, outcome_of(++generation, tasks)); }
  std::size_t events() { return rig.events_of<control::ev::SpecsWaits>().size(); }
  std::vector<store::TaskWaitRow> stored() {
    store::TableTx tx(*rig.hub->store());
    auto rows = store::task_waits(tx, project);
    return rows ? *rows : std::vector<store::TaskWaitRow>{};
  }
};

TEST_F(Waits, WaitingLinesKeepTheirFirstSeenTimeAndChangesAreAnnouncedOnce) {
  const auto a = spec("a", "- [r] 1. review me\n- [h] 2. blocked\n- [ ] 3. plain\n- [x] 4. done\n");
  EXPECT_EQ(events(), 1u);  // the read itself refreshed the waits
  auto rows = waits_of(*rig.hub, project);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].number, "1");
  EXPECT_EQ(rows[0].first_seen, T);
  EXPECT_EQ(rows[1].number, "2");
  EXPECT_EQ(stored(), rows);
  const auto reply = waits_reply(*rig.hub, project);
  ASSERT_EQ(reply.lines.size(), 2u);
  EXPECT_EQ(reply.lines[0].kind, WaitKind::review);
  EXPECT_EQ(reply.lines[0].title, "review me");
  EXPECT_EQ(reply.lines[0].spec_name, "a");
  EXPECT_EQ(reply.lines[1].kind, WaitKind::blocked);
  EXPECT_EQ(events(), 0u);  // asking again changes nothing

  // Later, the same lines: no event, times kept.
  rig.wall_ms += 50'000;
  EXPECT_EQ(waits_of(*rig.hub, project), rows);
  EXPECT_EQ(events(), 0u);
  // Task 1's title changes under the same wait: first seen stays, since moves.
  read(a, "- [r] 1. review me again\n- [h] 2. blocked\n- [ ] 3. plain\n- [x] 4. done\n");
  EXPECT_EQ(events(), 1u);
  rows = waits_of(*rig.hub, project);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].first_seen, T);
  EXPECT_EQ(rows[0].since, T + 50);
  EXPECT_EQ(rows[1].since, T);
  // A live hold on task 2 takes it out of the waits.
  rig.st().seams.live_held = [](Hub&, std::int64_t, const std::vector<plans::Task>&) {
    return std::set<std::size_t>{1};
  };
  EXPECT_EQ(waits_of(*rig.hub, project).size(), 1u);
  EXPECT_EQ(events(), 1u);
}

TEST_F(Waits, DoneSpecsWaitForNothingAndADetachedLastSpecClearsTheWaits) {
  const auto done = spec("done", "- [r] 1. one\n- [x] 2. two\n");
  const auto open = spec("open", "- [r] 1. one\n- [ ] 2. two\n");
  EXPECT_EQ(waits_of(*rig.hub, project).size(), 2u);
  (void)events();
  // Its last task done, a plan waits for nothing.
  read(done, "- [x] 1. one\n- [x] 2. two\n");
  EXPECT_EQ(events(), 1u);
  auto rows = waits_of(*rig.hub, project);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].spec, open);
  ASSERT_TRUE(detach_request(*rig.hub, 8, project, std::to_string(done)).is_ok());
  EXPECT_EQ(events(), 0u);
  auto reply = detach_request(*rig.hub, 9, project, std::to_string(open));
  ASSERT_TRUE(reply.is_ok());
  EXPECT_EQ(events(), 1u);
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(waits_of(*rig.hub, project).empty());
  EXPECT_EQ(events(), 0u);
  // The detached spec is no longer held.
  auto again = detach_request(*rig.hub, 10, project, std::to_string(open));
  ASSERT_FALSE(again.is_ok());
  EXPECT_EQ(again.error()->message, "no such spec");
}

TEST(PullNumber, Texts) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> number;
  };
  for (const auto& c : std::vector<Case>{{"#12", 12},
                                         {"waits for #+7 to land", 7},
                                         {"https://git.example/o/r/pull/42", 42},
                                         {"/pull/+9/files", 9},
                                         {"#4294967295", 4294967295u},
                                         {"#4294967296", std::nullopt},
                                         {"#0", 0},
                                         {"#", std::nullopt},
                                         {"#-1", std::nullopt},
                                         {"# 5", std::nullopt},
                                         {"pull 5", std::nullopt},
                                         {"", std::nullopt}})
    EXPECT_EQ(pull_number(c.text), c.number) << c.text;
}

TEST(TaskLinks, TheReplyFromTheCheck) {
  const std::vector<std::string> hrefs{"design.md", "../../x", "notes/a.md", "spec.md"};
  auto none = task_links_reply(4, hrefs, std::nullopt);
  ASSERT_FALSE(none.is_ok());
  EXPECT_EQ(none.error()->message, "Brelk cannot check the links.");
  EXPECT_EQ(none.error()->code, control::ErrorCode::unavailable);

  const auto folder = *FolderId::from_str(std::string(31, '0') + "7");
  std::vector<LinkChecked> results{Linked{folder, std::nullopt, {"openspec", "changes", "a", "design.md"}},
                                   std::unexpected(LinkReason::outside),
                                   Linked{std::nullopt, std::string("12"), {"notes", "a.md"}}};
  auto ok = task_links_reply(5, hrefs, results);
  ASSERT_TRUE(ok.is_ok());
  auto reply = record::from_value<LinksReply>(*ok.value());
  ASSERT_TRUE(reply) << ok.to_text();
  ASSERT_EQ(reply->links.size(), 4u);
  EXPECT_EQ(reply->links[0].href, "design.md");
  EXPECT_EQ(reply->links[0].target, (LinkTarget{link_target::FolderFile{folder, "openspec/changes/a/design.md"}}));
  EXPECT_EQ(reply->links[1].reason, LinkReason::outside);
  EXPECT_FALSE(reply->links[1].target);
  EXPECT_EQ(reply->links[2].target, (LinkTarget{link_target::SpecFile{"12", "notes/a.md"}}));
  EXPECT_EQ(reply->links[3].reason, LinkReason::text);  // a link the check gave no result for
}

}  // namespace
}  // namespace brelk::daemon::specs_hub
