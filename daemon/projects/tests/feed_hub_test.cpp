// The feed on a test hub with a real folder table: a watched folder that leaves the table is told
// "folder-missing" once, a result of a read the status service does not hold counts as lost, and
// a change of viewed marks has a watched project read again.
#include <gtest/gtest.h>

#include "daemon/gitstatus/git_status.hpp"
#include "daemon/projects/tests/rig.hpp"

namespace brelk::daemon::projects {
namespace {

std::vector<json::Value> changes_events(Rig& r) {
  std::vector<json::Value> out;
  for (auto& f : r.take()) {
    if (f.value("ev", "") == "project.changes") out.push_back(f);
  }
  return out;
}

TEST(FeedHub, AWatchedFolderThatLeavesTheTableIsToldOnce) {
  Rig r;
  auto p = r.make("one");
  auto reply = r.send(control::Name::ProjectWatch, control::req::ProjectWatch{p, false});
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.back()["ok"], nullptr);
  ASSERT_EQ(r.st.feed.watches.at(1).units.size(), 1u);
  // The folder must be read first: nothing is sent yet.
  changes_sweep(*r.hub, r.st, r.t);
  EXPECT_TRUE(changes_events(r).empty());

  (void)r.fh->table.remove_project(p);
  changes_sweep(*r.hub, r.st, r.t);
  changes_sweep(*r.hub, r.st, r.t);
  auto events = changes_events(r);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["project"], p.value);
  EXPECT_EQ(events[0]["changes"]["kind"], "unavailable");
  EXPECT_EQ(events[0]["changes"]["reason"], "folder-missing");
  EXPECT_TRUE(r.st.feed.watches.at(1).units.empty());
}

TEST(FeedHub, AResultOfAReadTheServiceDoesNotHoldAnswersTheAskNotReadable) {
  Rig r;
  auto p = r.make("one");
  EXPECT_TRUE(r.send(control::Name::ProjectFiles, control::req::ProjectFiles{p, std::nullopt}).empty());
  ASSERT_EQ(r.st.feed.asks.size(), 1u);
  auto& entry = r.st.feed.asks[0].entries[0];
  entry.ticket = 5;
  const auto path = entry.unit.path;
  feed::ReadPayload payload{entry.unit.key(), p, {}};
  payload.result.uncommitted = feed::SessionChanges{changes::ChangesOk{}};
  msg::ChangesRead m{path, std::nullopt, std::any(payload), 5, entry.unit.folder};
  on_changes_read(*r.hub, r.st, m);
  auto frames = r.take();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0]["ok"].size(), 1u) << frames[0].dump();
  EXPECT_EQ(frames[0]["ok"][0]["changes"]["reason"], "not-readable");
  EXPECT_TRUE(r.st.feed.asks.empty());
  EXPECT_EQ(r.st.feed.result_of(payload.unit), nullptr);
}

TEST(FeedHub, AnAskNeverWaitsPastItsBound) {
  Rig r;
  auto p = r.make("one");
  EXPECT_TRUE(r.send(control::Name::ProjectFiles, control::req::ProjectFiles{p, std::string("branch")}).empty());
  auto wait = changes_wait(r.st, r.t);
  ASSERT_TRUE(wait);
  EXPECT_EQ(*wait, std::chrono::seconds(30));
  r.t += 29s;
  changes_sweep(*r.hub, r.st, r.t);
  EXPECT_TRUE(r.take().empty());
  r.t += 1s;
  changes_sweep(*r.hub, r.st, r.t);
  auto frames = r.take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["ok"][0]["changes"]["reason"], "not-readable");
  auto refused = r.ask(control::Name::ProjectFiles, control::req::ProjectFiles{p, std::string("all")});
  EXPECT_EQ(refused["err"], "the scope is not known");
}

// A change of viewed marks in a watched project has each of its readable units read again; a
// project that nobody watches is left alone.
TEST(FeedHub, ChangesAgainReadsTheUnitsOfAWatchedProjectOnly) {
  Rig r;
  r.hub->domains().git_status = std::make_shared<gitstatus::GitStatus>();
  auto& statuses = r.hub->domains().git_status->state.statuses;
  auto watched = r.make("one");
  auto other = r.make("two");
  ASSERT_FALSE(r.send(control::Name::ProjectWatch, control::req::ProjectWatch{watched, false}).empty());
  const auto path = r.st.feed.watches.at(1).units.at(0).path;
  // The watch asked for its first read; that read runs and ends.
  auto steps = statuses.steps(r.t, [](const std::string&) { return true; });
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].key, path);
  statuses.done(path, steps[0].lease, r.t, nullptr);
  ASSERT_FALSE(statuses.slot(path)->dirty);

  changes_again(*r.hub, other);
  EXPECT_FALSE(statuses.slot(path)->dirty);
  EXPECT_EQ(statuses.slot(watched_of(*r.hub, other).at(0).path), nullptr);
  changes_again(*r.hub, watched);
  EXPECT_TRUE(statuses.slot(path)->dirty);
}

}  // namespace
}  // namespace brelk::daemon::projects
