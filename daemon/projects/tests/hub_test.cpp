// The projects on a hub with a fake clock, a fake wall clock, a thread seam and a real state.db:
// store first and memory after, snoozes and their expiry, resolve-start, the jobs' one reply.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "daemon/projects/tests/rig.hpp"
#include "daemon/projects/idea.hpp"
#include "daemon/projects/projects_hub.hpp"
#include "platform/log.hpp"
#include "protocol/control_brief.hpp"
#include "protocol/control_folder.hpp"
#include "protocol/control_project.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::projects {
namespace {

using K = store::Record::Kind;

// The rig numbers its requests from 1 and the reply repeats the number in "re", so the refused
// rename is 1, the unknown project 2 and the good rename 3. An added request before these lines
// shifts the expected texts.
TEST(ProjectsHub, RenameWritesTheRowThenTheTable) {
  Rig rig;
  auto p = rig.make("one");
  // 513 bytes is one more than the limit, so this is the shortest name that must be refused.
  auto bad = rig.ask(control::Name::ProjectRename, control::req::ProjectRename{p, std::string(513, 'x')});
  EXPECT_EQ(bad["err"], "the name has more than 512 bytes");
  auto unknown = rig.ask(control::Name::ProjectRename, control::req::ProjectRename{ProjectId{99}, "x"});
  EXPECT_EQ(unknown.dump(), R"({"code":"not-found","err":"the project has no such project","re":2})");

  auto ok = rig.ask(control::Name::ProjectRename, control::req::ProjectRename{p, "renamed ü"});
  EXPECT_EQ(ok.dump(), R"({"ok":null,"re":3})");
  EXPECT_EQ(rig.fh->table.projects().at(p).name, "renamed ü");
  // The row is read back from the store itself, so the test would notice a rename that reached the
  // table in memory and not the database.
  store::TableTx tx(*rig.hub->store());
  EXPECT_EQ(store::project(tx, p.value)->value().name, "renamed ü");
  auto list = rig.ask(control::Name::ProjectList, control::req::ProjectList{});
  EXPECT_EQ(list["ok"]["projects"][0]["name"], "renamed ü") << list.dump();
}

// Once a commit has failed in a way that breaks the store, each change asked for here must answer
// cannot-save and leave the table and the snoozes in memory untouched. Otherwise the clients would
// see a state that is gone after a restart.
TEST(ProjectsHub, AClosedStoreLeavesMemoryAsItWas) {
  Rig rig;
  auto p = rig.make("one");
  rig.hub->store()->drop_connection();
  // A dropped connection reopens; a broken store does not: mark it as the hub would.
  rig.hub->after_commit(std::unexpected(store::StoreError::move(store::FsError::other("no room"))));
  // Empties what the hub has sent up to here, so that the replies below are those of the requests
  // below.
  rig.take();
  auto r = rig.ask(control::Name::ProjectRename, control::req::ProjectRename{p, "new"});
  EXPECT_EQ(r["code"], "cannot-save") << r.dump();
  // rfind from position 0 that finds at 0 is a test for the beginning of the text; what follows
  // the prefix depends on the store's error.
  EXPECT_EQ(r["err"].get<std::string>().rfind("the daemon cannot save: ", 0), 0u) << r.dump();
  EXPECT_EQ(rig.fh->table.projects().at(p).name, "one");
  auto s = rig.ask(control::Name::ProjectSnooze, control::req::ProjectSnooze{p, 5});
  EXPECT_EQ(s["code"], "cannot-save") << s.dump();
  EXPECT_TRUE(rig.st.snoozed.empty());
}

TEST(ProjectsHub, SnoozesSetEndAndExpire) {
  Rig rig;
  auto a = rig.make("a");
  auto b = rig.make("b");
  EXPECT_EQ(rig.ask(control::Name::ProjectSnooze, control::req::ProjectSnooze{a, rig.wall + 60}).dump(),
            R"({"ok":null,"re":1})");
  EXPECT_EQ(rig.record(K::Snooze, a), R"({"until":)" + std::to_string(rig.wall + 60) + "}");
  // An end of 0 means a snooze without end: the record holds null, and the entry stays in the map
  // without a time.
  rig.ask(control::Name::ProjectSnooze, control::req::ProjectSnooze{b, 0});
  EXPECT_EQ(rig.record(K::Snooze, b), R"({"until":null})");
  auto list = rig.ask(control::Name::ProjectList, control::req::ProjectList{});
  for (const auto& p : list["ok"]["projects"]) EXPECT_EQ(p["group"], "snoozed") << list.dump();
  // The wait is the time to the nearest end. a ends in 60 s, and b has no end and adds nothing.
  EXPECT_EQ(snooze_wait(rig.st), 60s);

  // The end time reached exactly: the due step ends it, in the store and in memory.
  rig.wall += 60;
  EXPECT_EQ(snooze_wait(rig.st), 0s);
  // The requests above may have set the flag, so it is cleared first; after this line a true value
  // can come from the expiry alone.
  rig.st.list_changed = false;
  expire_snoozes(*rig.hub, rig.st);
  EXPECT_FALSE(rig.record(K::Snooze, a));
  EXPECT_FALSE(rig.st.snoozed.contains(a));
  EXPECT_TRUE(rig.st.list_changed);
  EXPECT_TRUE(rig.st.snoozed.contains(b)) << "a snooze without end never expires";
  // With b left there is no end to wait for, so the result is empty and not 0 s, which would mean
  // that something is due now.
  EXPECT_FALSE(snooze_wait(rig.st));

  // Without "until": the snooze ends, also one that was not there.
  rig.ask(control::Name::ProjectSnooze, control::req::ProjectSnooze{b, std::nullopt});
  EXPECT_FALSE(rig.record(K::Snooze, b));
  EXPECT_TRUE(rig.st.snoozed.empty());
  // Ending a snooze that is not there is still a success, so a client may repeat the request
  // without harm. This is the fifth request of the rig; the direct call of expire_snoozes has no
  // number.
  EXPECT_EQ(rig.ask(control::Name::ProjectSnooze, control::req::ProjectSnooze{b, std::nullopt}).dump(),
            R"({"ok":null,"re":5})");
  auto unknown = rig.ask(control::Name::ProjectSnooze, control::req::ProjectSnooze{ProjectId{77}, 1});
  EXPECT_EQ(unknown["code"], "not-found");
}

// The presence of a record is what makes a project snoozed; its body can only add an end. A body
// that does not hold a usable end gives a snooze without end, so a damaged record does not wake
// the project up by itself.
TEST(ProjectsHub, SnoozeRecordsLoadOnlyNonNegativeIntegersAsEnds) {
  Rig rig;
  struct Case {
    std::string body;
    std::optional<std::optional<std::uint64_t>> snoozed;  // none: not snoozed
  };
  // The outer optional says whether the project is snoozed, the inner one whether it has an end.
  // 1.0 is a floating-point number in JSON and so gives no end, just like -3 and the text "12".
  const Case cases[] = {
      {R"({"until":12})", std::optional<std::uint64_t>(12)},
      {R"({"until":1.0})", std::optional<std::uint64_t>()},
      {R"({"until":-3})", std::optional<std::uint64_t>()},
      {R"({"until":"12"})", std::optional<std::uint64_t>()},
      {R"({"until":null})", std::optional<std::uint64_t>()},
      {R"([])", std::optional<std::uint64_t>()},
      {"", std::nullopt},
  };
  std::vector<ProjectId> ids;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    ids.push_back(rig.make("p" + std::to_string(k)));
    // The empty body stands for a project without a record: nothing is written, and the load must
    // not make an entry for it.
    if (!cases[k].body.empty()) {
      ASSERT_TRUE(rig.hub->store()->write(store::Record::of_project(K::Snooze, ids.back().value), cases[k].body));
    }
  }
  // The records were written straight to the store, so the map knows nothing of them until this
  // load.
  load_snoozed(*rig.hub, rig.st);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    auto it = rig.st.snoozed.find(ids[k]);
    if (!cases[k].snoozed) {
      EXPECT_EQ(it, rig.st.snoozed.end()) << cases[k].body;
    } else {
      ASSERT_NE(it, rig.st.snoozed.end()) << cases[k].body;
      // Takes off the outer optional and compares the inner one, so an end that is missing must be
      // missing on both sides.
      EXPECT_EQ(it->second, *cases[k].snoozed) << cases[k].body;
    }
  }
}

// A project in the state Making can be kept by hand once its start no longer runs. Removing is
// refused in that state, and keeping is refused while the start is still marked as running,
// because the start could then change the same project.
TEST(ProjectsHub, ResolveStartKeepsAMakingProject) {
  Rig rig;
  auto making = rig.make("m", store::ProjectState::Making);
  using control::req::ProjectResolveStart;
  auto remove = rig.ask(control::Name::ProjectResolveStart, ProjectResolveStart{making, ResolveStart::remove});
  EXPECT_EQ(remove["err"], "a start that did not finish removes nothing");
  EXPECT_EQ(remove["code"], "invalid");
  // Marks the start as running without running one; end_start below takes the mark away, and the
  // same request then succeeds.
  rig.st.jobs.begin_start(making);
  auto runs = rig.ask(control::Name::ProjectResolveStart, ProjectResolveStart{making, ResolveStart::keep});
  EXPECT_EQ(runs["err"], "the start of the project runs");
  EXPECT_EQ(runs["code"], "making");
  rig.st.jobs.end_start(making);

  auto kept = rig.ask(control::Name::ProjectResolveStart, ProjectResolveStart{making, ResolveStart::keep});
  EXPECT_EQ(kept["ok"]["state"], "active") << kept.dump();
  // The reply already says active; this reads the row, so the new state must also be in the store.
  store::TableTx tx(*rig.hub->store());
  EXPECT_EQ(store::project(tx, making.value)->value().state, store::ProjectState::Active);
  auto unknown = rig.ask(control::Name::ProjectResolveStart, ProjectResolveStart{ProjectId{42}, ResolveStart::keep});
  EXPECT_EQ(unknown["code"], "not-found");
}

// An idea request is answered later by its job. The rig holds the thread bodies back until
// run_jobs, so the test chooses whether the result or the deadline comes first. Whichever comes
// first gives the reply, and the other one must stay silent.
TEST(ProjectsHub, IdeaJobsAnswerOnceAtMost) {
  Rig rig;
  const auto parent = rig.dir / "ideas";
  // Two jobs: numbers n and n+1, each answering its own request.
  EXPECT_TRUE(rig.send(control::Name::IdeaStart, control::req::IdeaStart{parent.string(), "one", "One"}).empty());
  EXPECT_TRUE(rig.send(control::Name::IdeaStart, control::req::IdeaStart{parent.string(), "two", "Two"}).empty());
  EXPECT_EQ(rig.st.jobs.size(), 2u);
  // The fake clock has not moved since the jobs began, so the whole waiting time is left.
  EXPECT_EQ(rig.st.jobs.wait(rig.t), kIdeaWait);
  rig.run_jobs();
  auto replies = rig.take();
  ASSERT_EQ(replies.size(), 2u);
  // The replies carry the numbers of their own requests, so a client can match them although they
  // arrive after other traffic.
  EXPECT_EQ(replies[0]["re"], 1);
  EXPECT_EQ(replies[0]["ok"]["name"], "One") << replies[0].dump();
  EXPECT_EQ(replies[0]["ok"]["folders"][0]["path"], (parent / "one").string());
  EXPECT_EQ(replies[1]["re"], 2);
  EXPECT_EQ(replies[1]["ok"]["name"], "Two");
  EXPECT_EQ(rig.fh->table.projects().size(), 2u);

  // A job past its deadline is answered by the due step; its late result gives nothing more.
  rig.send(control::Name::IdeaStart, control::req::IdeaStart{parent.string(), "late", "Late"});
  // Moves the clock to exactly the deadline: a deadline that is reached counts as passed.
  rig.t += kIdeaWait;
  due_waits(*rig.hub, rig.st);
  auto timed_out = rig.take();
  ASSERT_EQ(timed_out.size(), 1u);
  EXPECT_EQ(timed_out[0].dump(), R"({"err":"the background process does not answer","re":3})");
  // The thread's body was only held back, so it still runs to its end here. Its job was already
  // answered, so the late result leaves a line in the log and no second reply.
  rig.run_jobs();
  EXPECT_TRUE(rig.take().empty());
  EXPECT_NE(rig.log().find("a request of the projects passed its deadline"), std::string::npos);
  EXPECT_NE(rig.log().find("a thread of the projects ended after the deadline of its request"), std::string::npos);

  // A thread that cannot start is answered at once and leaves nothing waiting.
  rig.threads_fail = true;
  auto refused = rig.send(control::Name::IdeaStart, control::req::IdeaStart{parent.string(), "x", "X"});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["err"].get<std::string>().rfind("the thread of the request does not start: ", 0), 0u);
  // A job left in the table would later pass its deadline and answer the same request a second
  // time.
  EXPECT_EQ(rig.st.jobs.size(), 0u);

  // The same folder again: the making's refusal.
  rig.threads_fail = false;
  // The first job of this test made the folder "one", so this making meets it on disk and its
  // refusal comes back through the job.
  rig.send(control::Name::IdeaStart, control::req::IdeaStart{parent.string(), "one", "Again"});
  rig.run_jobs();
  auto exists = rig.take();
  ASSERT_EQ(exists.size(), 1u);
  EXPECT_EQ(exists[0]["code"], "exists");
}

// finish_idea runs after the folder is made, so it can fail with a repository already on disk. It
// must then report the error and leave the folder, since removing it could take files with it.
TEST(ProjectsHub, AnIdeaWhoseRowsFailKeepsItsFolder) {
  Rig rig;
  auto made = idea::make((rig.dir / "ideas").string(), "kept");
  ASSERT_TRUE(made);
  // The id is drawn before any row can be written, so this failure shows up while the store still
  // works.
  rig.st.seams.random = [] { return std::expected<FolderId, std::string>(std::unexpected("no entropy")); };
  auto r = finish_idea(*rig.hub, rig.st, "Kept", *made);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no random id: no entropy");
  // The real generator must be back before the next call, or that call would stop at the id again
  // and not reach the broken store.
  rig.st.seams.random = folders::random_id;
  rig.hub->after_commit(std::unexpected(store::StoreError::move(store::FsError::other("no room"))));
  r = finish_idea(*rig.hub, rig.st, "Kept", *made);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, control::ErrorCode::cannot_save);
  EXPECT_TRUE(r.error().message.ends_with(": the folder stays")) << r.error().message;
  EXPECT_TRUE(fs::exists(rig.dir / "ideas/kept/.git"));
  // Neither failure may leave a project in memory that has no rows in the store.
  EXPECT_TRUE(rig.fh->table.projects().empty());
}

// After begin_stop a new request is refused at once, while the job from before the stop is
// answered when its thread has run. Each reply keeps its own number: 2 for the rename and 1 for
// the older idea.
TEST(ProjectsHub, StoppingAnswersEveryRequestAndEveryJob) {
  Rig rig;
  auto p = rig.make("one");
  rig.send(control::Name::IdeaStart, control::req::IdeaStart{(rig.dir / "i").string(), "a", "A"});
  rig.hub->begin_stop(StopCause::request);
  // Drops what the stop itself sent, so that the next reply read is the rename's.
  rig.take();
  auto r = rig.ask(control::Name::ProjectRename, control::req::ProjectRename{p, "x"});
  EXPECT_EQ(r.dump(), R"({"err":"the daemon is stopping","re":2})");
  rig.run_jobs();
  auto done = rig.take();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].dump(), R"({"err":"the daemon is stopping","re":1})");
}

// Selecting a project puts it first in the recent order and gives back the time noted for it. The
// times must rise strictly, because two selections in the same second could not be put in order
// otherwise.
TEST(ProjectsHub, SelectStaysFirstAndRecordsTheTime) {
  Rig rig;
  auto a = rig.make("a");
  auto b = rig.make("b");
  auto first = project_select(*rig.hub, rig.st, 1, a);
  EXPECT_EQ(first.to_value()["ok"]["at"], rig.wall);
  // The same second: one more than the first's.
  auto second = project_select(*rig.hub, rig.st, 2, b);
  EXPECT_EQ(second.to_value()["ok"]["at"], rig.wall + 1);
  // b is first already: the same time, nothing written.
  ASSERT_TRUE(rig.hub->store()->write(store::Record::of(K::Recent), "{\"at\":{}}"));
  auto again = project_select(*rig.hub, rig.st, 3, b);
  EXPECT_EQ(again.to_value()["ok"]["at"], rig.wall + 1);
  EXPECT_EQ(*rig.hub->store()->read(store::Record::of(K::Recent)), "{\"at\":{}}");
  // The latest selection comes first, so b stands before a.
  EXPECT_EQ(rig.st.recent.order(), (std::vector<std::uint64_t>{static_cast<std::uint64_t>(b.value),
                                                               static_cast<std::uint64_t>(a.value)}));
  auto unknown = project_select(*rig.hub, rig.st, 4, ProjectId{55});
  EXPECT_EQ(unknown.to_value()["err"], "the daemon has no project 55");

  // The records that go with a project name "recent" only while it holds the project.
  auto records = project_records(rig.st, a);
  // The positions are part of what is checked: panes first, the snooze at 6 and, when the project
  // is in it, "recent" as the last of nine.
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(records[0].record, store::Record::of_project(K::Panes, a.value));
  EXPECT_EQ(records[6].record, store::Record::of_project(K::Snooze, a.value));
  // "recent" is shared by the projects, so it is written anew without a and keeps b with its time.
  // Deleting it would forget the other projects as well.
  EXPECT_EQ(records[8].kind, store::Apply::Kind::Write);
  EXPECT_EQ(records[8].body, R"({"at":{")" + b.text() + R"(":)" + std::to_string(rig.wall + 1) + "}}");
  // Empties the recent order. With a no longer in it there is nothing to rewrite, and eight
  // records remain.
  rig.st.recent.retain([](std::uint64_t) { return false; });
  EXPECT_EQ(project_records(rig.st, a).size(), 8u);
}

}  // namespace
}  // namespace brelk::daemon::projects
