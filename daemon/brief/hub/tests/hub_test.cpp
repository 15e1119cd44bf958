// The brief on a hub with a fake clock, a test wall clock, a pool whose jobs run by hand and a
// real state.db over a real git repository: the deadline and the result race for one reply,
// snapshots taken after their delay and the log lines of those that are not stored, the
// throttle of "brief.changed", what the pull requests give a brief, and what holds a project up
// in the project list (the band "blocked").
#include <gtest/gtest.h>

#include "daemon/brief/hub/tests/rig.hpp"
#include "daemon/needs/rules.hpp"
#include "daemon/pulls/detail.hpp"
#include "daemon/pulls/hub/plug.hpp"
#include "protocol/brief.hpp"
#include "protocol/control_events.hpp"
#include "store/tables_pulls.hpp"

namespace brelk::daemon::brief_hub {
namespace {

using namespace std::chrono_literals;
using test::Rig;

TEST(BriefRequests, TheDeadlineAnswersOnceAndTheLateReadIsDropped) {
  Rig rig;
  rig.ask("brief.get", rig.project);
  ASSERT_EQ(rig.jobs.size(), 1u) << "the read runs off the hub";
  EXPECT_TRUE(rig::frames(*rig.box).empty());
  rig.advance(2100ms);
  auto replies = rig::frames(*rig.box);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["err"], "the brief did not read in time");
  EXPECT_FALSE(replies[0].contains("code"));
  rig.run_jobs();
  EXPECT_TRUE(rig::frames(*rig.box).empty()) << "no second reply";

  // In time: the brief, and the deadline later finds nothing to answer.
  rig.ask("brief.get", rig.project);
  rig.run_jobs();
  replies = rig::frames(*rig.box);
  ASSERT_EQ(replies.size(), 1u);
  auto b = record::from_value<::brelk::brief::Brief>(replies[0]["ok"]);
  ASSERT_TRUE(b) << replies[0].dump();
  rig.advance(3s);
  EXPECT_TRUE(rig::frames(*rig.box).empty());
}

TEST(BriefSnapshots, TakenAfterTheDelayWithTheTouchTime) {
  Rig rig;
  rig.ask("project.touch", rig.project);
  auto replies = rig::frames(*rig.box);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0]["ok"].is_null());
  EXPECT_EQ(last_interaction(*rig.hub, rig.project), rig.wall);
  const auto touched = rig.wall;
  rig.wall += 59;
  rig.advance(59s);
  EXPECT_TRUE(rig.jobs.empty()) << "not before its minute";
  EXPECT_FALSE(rig.mark());
  rig.wall += 2;
  rig.advance(2s);
  ASSERT_EQ(rig.jobs.size(), 1u);
  rig.run_jobs();
  auto m = rig.mark();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->interacted_at, touched);
  EXPECT_EQ(m->snapped_at, touched + 61);
  ASSERT_TRUE(m->snapshot);
  auto snap = ::brelk::brief::read(*m->snapshot);
  ASSERT_TRUE(snap) << *m->snapshot;
  ASSERT_EQ(snap->heads.size(), 1u) << "the repository's head";
  EXPECT_EQ(snap->heads[0].head.size(), 40u);

  // A snapshot that does not read in time is logged, and the touch time is still stored.
  rig.wall += 100;
  rig.ask("project.touch", rig.project);
  rig.advance(61s);
  ASSERT_EQ(rig.jobs.size(), 1u);
  rig.advance(3s);
  EXPECT_NE(rig::the_log().text().find(fmt::format("the brief snapshot of project {} did not read in time",
                                                   rig.project.value)),
            std::string::npos);
  EXPECT_EQ(rig.mark()->interacted_at, touched + 161);
  EXPECT_EQ(rig.mark()->snapshot, m->snapshot) << "the old snapshot stays";
  rig.run_jobs();
}

TEST(BriefSnapshots, OverTheLimitAndClosedStoreAreLogged) {
  {
    Rig rig;
    rig.ask("project.touch", rig.project);
    store_snapshot(*rig.hub, rig.project, rig.wall, std::string(65'537, 'x'));
    EXPECT_NE(rig::the_log().text().find(fmt::format("the brief snapshot of project {} is over its limit",
                                                     rig.project.value)),
              std::string::npos);
    auto m = rig.mark();
    ASSERT_TRUE(m) << "the interaction time is stored";
    EXPECT_EQ(m->interacted_at, rig.wall);
    EXPECT_FALSE(m->snapshot);
    store_snapshot(*rig.hub, rig.project, rig.wall, std::string(65'536, 'x'));
    EXPECT_EQ(rig.mark()->snapshot->size(), 65'536u) << "at the limit it is stored";
  }
  Rig closed(false);
  store_snapshot(*closed.hub, closed.project, closed.wall, "{}");
  EXPECT_NE(rig::the_log().text().find(fmt::format("the brief snapshot of project {} is not written: the store is closed",
                                                   closed.project.value)),
            std::string::npos);
}

TEST(BriefChanged, OneNoticeASecondOnlyToWatchersAndNeverFromItself) {
  Rig rig;
  auto second = std::make_shared<Outbox>();
  rig.hub->handle(msg::Connected{2, second});
  (void)rig::frames(*second);
  watch(*rig.hub, 1, rig.project);
  const control::Event ev{control::ev::ProjectRemoved{rig.project}};
  const control::Event other{control::ev::ProjectRemoved{ProjectId{rig.project.value + 1}}};
  auto changed = [&](Outbox& box) {
    std::size_t n = 0;
    for (auto& f : rig::frames(box))
      if (f.value("ev", "") == "brief.changed") ++n;
    return n;
  };
  rig.hub->broadcast_quiet(ev);
  rig.hub->broadcast_quiet(ev);
  rig.hub->broadcast_quiet(other);
  EXPECT_EQ(brief_wait(*rig.hub, rig.t), Clock::duration::zero());
  rig.advance(0ms);
  EXPECT_EQ(changed(*rig.box), 1u);
  EXPECT_EQ(changed(*second), 0u) << "only the watcher";
  rig.hub->broadcast_quiet(ev);
  rig.advance(400ms);
  EXPECT_EQ(changed(*rig.box), 0u) << "the second notice waits for its second";
  EXPECT_EQ(brief_wait(*rig.hub, rig.t), 600ms);
  rig.advance(600ms);
  EXPECT_EQ(changed(*rig.box), 1u);
  // The notice itself is never noted, and an idle hub has nothing to wait for.
  rig.hub->broadcast_quiet(control::Event{control::ev::BriefChanged{rig.project}});
  EXPECT_EQ(brief_wait(*rig.hub, rig.t), std::nullopt);
  // A closed connection watches nothing.
  rig.hub->handle(msg::Disconnected{1});
  rig.hub->broadcast_quiet(ev);
  EXPECT_EQ(brief_wait(*rig.hub, rig.t), std::nullopt);
}

// One attached pull request of the rig's project, with its stored status.
std::int64_t add_pull(Rig& rig, const std::string& key, const std::string& review, std::int64_t failing,
                      const std::string& state = "open") {
  store::TableTx tx(*rig.hub->store());
  store::NewPull p;
  p.project = rig.project.value;
  p.folder = *FolderId::from_str(std::string(31, '0') + "1");
  p.key = key;
  p.url = "https://github.com/o/r/pull/" + key.substr(key.find('#') + 1);
  p.source = "you";
  auto a = store::attach_checked(tx, p, 100);
  EXPECT_TRUE(a && a->row);
  store::PullStatus s;
  s.state = state;
  if (!review.empty()) s.review = review;
  s.checks_failing = failing;
  EXPECT_TRUE(store::set_pull_status(tx, a->row->id, s, 1));
  EXPECT_TRUE(tx.commit());
  return a->row->id;
}

// A pull request's review as the pulls store it ("changes", "approved") decides its brief state,
// and the last read's status, not yet written, counts over the stored one.
TEST(BriefGather, PullStatesFromTheStoredReviewAndTheLastRead) {
  Rig rig;
  auto add = [&](const std::string& key, const std::string& review, std::int64_t failing) {
    return add_pull(rig, key, review, failing);
  };
  add("o/r#1", "changes", 0);
  add("o/r#2", "approved", 0);
  const auto fresh = add("o/r#3", "", 0);
  add("o/r#4", "approved", 2);
  store::PullStatus read;
  read.state = "open";
  read.review = "changes";
  pulls_hub::state(*rig.hub).pulls.rows[fresh].overlay = std::pair{read, std::int64_t{2}};

  auto g = gather(*rig.hub, rig.project);
  std::map<std::string, in::PullState> states;
  for (const auto& p : g.input.pulls) states[p.number.value_or("")] = p.state;
  const std::map<std::string, in::PullState> want{{"#1", in::PullState::needs_work},
                                                  {"#2", in::PullState::ready},
                                                  {"#3", in::PullState::needs_work},
                                                  {"#4", in::PullState::needs_work}};
  EXPECT_EQ(states, want);
}

// What the pulls' live state adds: the first failed check of the stored detail names a failing
// pull request, merge conflicts alone make one need work, and a merge's time is the last read's.
TEST(BriefGather, FailingCheckNamesConflictsAndMergeTimes) {
  Rig rig;
  const auto failing = add_pull(rig, "o/r#1", "", 1);
  const auto conflicted = add_pull(rig, "o/r#2", "", 0);
  const auto merged = add_pull(rig, "o/r#3", "", 0, "merged");
  {
    ::brelk::pulls::detail::Body body;
    for (auto [name, st] : {std::pair{"build", ::brelk::pulls::DetailCheckState::passed},
                            std::pair{"lint", ::brelk::pulls::DetailCheckState::failed},
                            std::pair{"test", ::brelk::pulls::DetailCheckState::failed}}) {
      ::brelk::pulls::detail::CheckRow c;
      c.name = name;
      c.state = st;
      body.checks.push_back(c);
    }
    store::TableTx tx(*rig.hub->store());
    store::DetailRow d;
    d.key = "o/r#1";
    d.node = "PR_1";
    d.body = ::brelk::pulls::detail::to_json(body);
    ASSERT_TRUE(store::detail_put(tx, d));
    ASSERT_TRUE(tx.commit());
  }
  auto& rows = pulls_hub::state(*rig.hub).pulls.rows;
  rows[conflicted].merge = ::brelk::pulls::fold::Merge::conflicts;
  rows[merged].merged_at = 1'700'000'123;
  (void)failing;

  auto g = gather(*rig.hub, rig.project);
  std::map<std::string, in::PullIn> by;
  for (const auto& p : g.input.pulls) by[p.key] = p;
  ASSERT_EQ(by.size(), 3u);
  EXPECT_EQ(by["o/r#1"].state, in::PullState::needs_work);
  EXPECT_EQ(by["o/r#1"].failing, "lint") << "the first failed check, not the first check";
  EXPECT_EQ(by["o/r#2"].state, in::PullState::needs_work);
  EXPECT_EQ(by["o/r#2"].failing, std::nullopt) << "no failing check: it needs work";
  EXPECT_EQ(by["o/r#3"].state, in::PullState::merged);
  EXPECT_EQ(by["o/r#3"].merged_at, 1'700'000'123);
}

// The band "blocked": what holds a project up, from its pull requests and the state flags of its
// repository; anything else leaves the band to the groups (here "quiet").
TEST(BriefTriage, PullRequestsAndRepositoryStatesThatHoldAProjectUp) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> make;
    BandState want;
  };
  const std::vector<Case> cases{
      {"nothing", [](Rig&) {}, BandState::quiet},
      {"failing checks", [](Rig& r) { add_pull(r, "o/r#1", "", 2); }, BandState::blocked},
      {"changes asked", [](Rig& r) { add_pull(r, "o/r#1", "changes", 0); }, BandState::blocked},
      {"merge conflicts",
       [](Rig& r) {
         pulls_hub::state(*r.hub).pulls.rows[add_pull(r, "o/r#1", "", 0)].merge = ::brelk::pulls::fold::Merge::conflicts;
       },
       BandState::blocked},
      {"approved and passing", [](Rig& r) { add_pull(r, "o/r#1", "approved", 0); }, BandState::quiet},
      {"merged with failing checks", [](Rig& r) { add_pull(r, "o/r#1", "", 2, "merged"); }, BandState::quiet},
      {"detached with failing checks",
       [](Rig& r) {
         const auto id = add_pull(r, "o/r#1", "", 2);
         store::TableTx tx(*r.hub->store());
         EXPECT_TRUE(store::detach_pull(tx, id, 5));
         EXPECT_TRUE(tx.commit());
       },
       BandState::quiet},
      {"a merge stopped on conflicts", [](Rig& r) { triage_status(*r.hub, (r.dir / "repo").string(), 0, true, true); },
       BandState::blocked},
      {"a merge without conflicts", [](Rig& r) { triage_status(*r.hub, (r.dir / "repo").string(), 0, false, true); },
       BandState::quiet},
      {"conflicts without a merge", [](Rig& r) { triage_status(*r.hub, (r.dir / "repo").string(), 1, true, true); },
       BandState::quiet},
      {"conflicts of a repository no project shows",
       [](Rig& r) { triage_status(*r.hub, (r.dir / "elsewhere").string(), 0, true, true); }, BandState::quiet},
  };
  for (const auto& c : cases) {
    Rig rig;
    c.make(rig);
    needs::Snapshot s;
    needs::ProjectIn p;
    p.id = rig.project;
    s.projects.push_back(p);
    triage_facts(*rig.hub, s);
    const auto needs = needs::rules::derive(s);
    ASSERT_EQ(needs.bands.size(), 1u) << c.what;
    EXPECT_EQ(needs.bands[0].state, c.want) << c.what;
  }
}

}  // namespace
}  // namespace brelk::daemon::brief_hub
