// Specs on a hub with a fake clock, a fake pool and a real state.db over fixture checkouts: store
// transactions while writes are refused, offloads that act exactly once, reads applied and
// superseded, attaches, announcements, heads and the plan step of change notices.
#include <gtest/gtest.h>

#include "daemon/plans/keys.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/specs/tests/tree.hpp"
#include "protocol/control_events.hpp"
#include "protocol/record.hpp"
#include "daemon/specs/hub/tests/rig.hpp"

namespace brelk::daemon::specs_hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using specs::test::Tree;
using test::Rig;
using test::outcome_of;

TEST(SpecTx, WritesAreRefusedWhileTheStoreCannotSaveAndReadsGoOn) {
  Rig rig;
  auto [project, folders] = rig.project("p", {"repo"});
  rig.hub->after_commit(std::unexpected(store::StoreError::move(store::FsError{13, "rename: denied"})));
  ASSERT_TRUE(rig.hub->store_broken());
  bool ran = false;
  // With true the transaction asks to write, and a hub whose store cannot save refuses it before
  // the work runs: ran stays false and no link appears. The text that comes back names the reason.
  auto wrote = spec_tx<store::AttachOutcome>(*rig.hub, true, [&](store::TableTx& tx) {
    ran = true;
    store::NewSpecLink l{project, folders[0], "openspec", "openspec/changes/x", "work", {}, false, 1};
    return store::spec_attach(tx, l, 20);
  });
  ASSERT_FALSE(wrote);
  EXPECT_NE(wrote.error().find("cannot save"), std::string::npos) << wrote.error();
  EXPECT_FALSE(ran);
  EXPECT_EQ(rig.link_count(), 0u);
  auto read = spec_tx<std::optional<store::ProjectRow>>(*rig.hub, false, [&](store::TableTx& tx) {
    return store::project(tx, project);
  });
  ASSERT_TRUE(read);
  ASSERT_TRUE(*read);
  EXPECT_EQ((*read)->name, "p");
  // A failing piece of work hands its text back and commits nothing.
  auto failed = spec_tx<std::monostate>(*rig.hub, false, [](store::TableTx&) -> std::expected<std::monostate, store::TableWrite> {
    return std::unexpected(store::TableWrite::other(store::StoreError::not_json()));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), store::TableWrite::other(store::StoreError::not_json()).text());
}

TEST(Offload, ExactlyOneOfCompletionAndTimeoutActs) {
  Rig rig;
  // One entry per call of the continuation, so the size shows how often it ran; an empty entry
  // stands for no result.
  std::vector<std::optional<int>> got;
  auto then = [&](Hub&, std::optional<int> r) { got.push_back(r); };

  // In time: the result; the timeout later finds the slot empty.
  spec_offload_within<int>(*rig.hub, 2s, Lane::request(), [] { return 7; }, then);
  // The fake pool only keeps the job; nothing runs until run_jobs, which lets the test choose
  // whether the job or the clock comes first.
  ASSERT_EQ(rig.jobs.size(), 1u);
  rig.run_jobs();
  rig.t += 3s;
  run_waits(*rig.hub, rig.t);
  EXPECT_EQ(got, (std::vector<std::optional<int>>{7}));

  // Late: none at the limit; the completion that comes after does nothing.
  got.clear();
  spec_offload_within<int>(*rig.hub, 2s, Lane::request(), [] { return 8; }, then);
  rig.t += 1s;
  run_waits(*rig.hub, rig.t);
  EXPECT_TRUE(got.empty());
  rig.t += 1s;
  run_waits(*rig.hub, rig.t);
  EXPECT_EQ(got, (std::vector<std::optional<int>>{std::nullopt}));
  rig.run_jobs();
  // The job does run and yields 8, but the timeout has already used up the continuation, so the
  // value is dropped.
  EXPECT_EQ(got.size(), 1u);

  // Refused: the continuation has run before the call returns, and no wait is left.
  got.clear();
  rig.refuse = true;
  spec_offload_within<int>(*rig.hub, 2s, Lane::request(), [] { return 9; }, then);
  // Neither run_jobs nor run_waits was called in between, so a caller must be ready for its
  // continuation to run inside the call, before any line after it.
  EXPECT_EQ(got, (std::vector<std::optional<int>>{std::nullopt}));
  EXPECT_TRUE(rig.st().waits.empty());
}

TEST(Waits, DueOnesRunInOrderAndThoseTheyAddWaitATurn) {
  Rig rig;
  std::vector<int> order;
  spec_wait_push(*rig.hub, rig.t + 2s, [&](Hub&) { order.push_back(2); });
  spec_wait_push(*rig.hub, rig.t + 1s, [&](Hub& h) {
    order.push_back(1);
    // Due at once, but a wait added during a turn is left for the next one, so a turn ends even
    // when its waits keep adding more.
    spec_wait_push(h, rig.t, [&](Hub&) { order.push_back(3); });
  });
  spec_wait_push(*rig.hub, rig.t + 9s, [&](Hub&) { order.push_back(9); });
  rig.t += 2s;
  run_waits(*rig.hub, rig.t);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  run_waits(*rig.hub, rig.t);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
  // The wait set for nine seconds is the one left, and two have passed, so seven remain.
  EXPECT_EQ(next_wait(rig.st()), rig.t + 7s);
}

TEST(Apply, ASupersededGenerationOnlySettlesJoins) {
  Rig rig;
  auto [project, folders] = rig.project("p", {"repo"});
  // Goes to the store directly, so the hub submits no first read of its own and the generation
  // numbers below are all the test's.
  auto attached = spec_tx<store::AttachOutcome>(*rig.hub, true, [&](store::TableTx& tx) {
    store::NewSpecLink l{project, folders[0], "openspec", "openspec/changes/x", "work", {}, false, 1};
    return store::spec_attach(tx, l, 20);
  });
  ASSERT_TRUE(attached);
  const auto id = attached->link->id;
  int joined = 0;
  // Waits until spec id has been read at generation 3 or later. The one-hour limit lies out of
  // reach, as the clock stands still here, so only a read can settle it.
  rig.st().joins.push_back(Join{{{id, 3}}, rig.t + 1h, [&](Hub&) { ++joined; }});

  spec_apply(*rig.hub, id, outcome_of(5, "- [ ] 1. one\n- [x] 2. two\n"));
  ASSERT_TRUE(rig.st().cache.contains(id));
  EXPECT_EQ(rig.st().cache[id].counts, (Counts{1, 2}));
  // Generation 5 is past the 3 asked for, so it settles the join: a newer read serves a caller who
  // wanted an older one.
  EXPECT_EQ(joined, 1);
  auto first = rig.events();
  ASSERT_EQ(first.size(), 1u);  // the announcement; a first read has no lines to change
  auto* changed = std::get_if<control::ev::SpecsChanged>(&first[0].value);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->project.value, project);
  EXPECT_EQ(changed->specs, std::vector<std::string>{std::to_string(id)});

  // An older generation arrives late: it settles a join waiting for it and changes nothing.
  rig.st().joins.push_back(Join{{{id, 3}}, rig.t + 1h, [&](Hub&) { ++joined; }});
  spec_apply(*rig.hub, id, outcome_of(3, "- [x] 1. one\n- [x] 2. two\n"));
  EXPECT_EQ(joined, 2);
  // Had the late read been applied, this would be 2 of 2. The cache holds generation 5, and 3 is
  // older, so its tasks are dropped.
  EXPECT_EQ(rig.st().cache[id].counts, (Counts{1, 2}));
  EXPECT_TRUE(rig.events().empty());

  // The same read again brings nothing new: no announcement; task ids stay.
  const auto ids = rig.st().cache[id].cached.tasks;
  // The blank line on top moves both tasks down by one line. Counts and texts are the same, so
  // there is nothing to tell, and the ids hold although the line numbers shift.
  spec_apply(*rig.hub, id, outcome_of(6, "\n- [ ] 1. one\n- [x] 2. two\n"));
  EXPECT_TRUE(rig.events().empty());
  ASSERT_EQ(rig.st().cache[id].cached.tasks.size(), 2u);
  EXPECT_EQ(rig.st().cache[id].cached.tasks[0].id, ids[0].id);
  EXPECT_EQ(rig.st().cache[id].cached.tasks[1].id, ids[1].id);

  // A task done is announced and its lines named.
  spec_apply(*rig.hub, id, outcome_of(7, "- [x] 1. one\n- [x] 2. two\n"));
  auto later = rig.events();
  ASSERT_EQ(later.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<control::ev::SpecsChanged>(later[0].value));
  auto* file = std::get_if<control::ev::SpecFileChanged>(&later[1].value);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->spec, std::to_string(id));
  EXPECT_EQ(file->paths, std::vector<std::string>{"tasks.md"});
  EXPECT_EQ(rig.st().cache[id].counts, (Counts{2, 2}));
}

TEST(Apply, TouchUnpinHoldsAndTheEventsBound) {
  Rig rig;
  auto [project, folders] = rig.project("p", {"repo"});
  auto attached = spec_tx<store::AttachOutcome>(*rig.hub, true, [&](store::TableTx& tx) {
    store::NewSpecLink l{project, folders[0], "openspec", "openspec/changes/x", "work", {}, false, 1};
    return store::spec_attach(tx, l, 20);
  });
  ASSERT_TRUE(attached);
  const auto id = attached->link->id;
  ASSERT_TRUE(spec_tx<std::optional<std::int64_t>>(*rig.hub, true, [&](store::TableTx& tx) {
    return store::spec_pin(tx, id, 5);
  }));
  auto pinned = [&] {
    auto flights = spec_tx<std::vector<store::SpecFlight>>(*rig.hub, false, [&](store::TableTx& tx) {
      return store::spec_flights(tx, project);
    });
    return flights && !flights->empty() && flights->front().pinned_at.has_value();
  };
  ASSERT_TRUE(pinned());
  int touched = 0;
  std::vector<std::string> kinds;
  rig.st().seams.touch = [&](Hub&, std::int64_t, std::int64_t) { return ++touched, true; };
  rig.st().seams.on_counted_read = [&](Hub&, const store::SpecLink&, const specs::ReadOutcome&) { kinds.push_back("counted"); };
  rig.st().seams.on_archived_read = [&](Hub&, const store::SpecLink&, const specs::ReadOutcome&) { kinds.push_back("archived"); };
  rig.st().seams.on_outside_or_no_git_read = [&](Hub&, const store::SpecLink&, const specs::ReadOutcome&) {
    kinds.push_back("outside");
  };

  // A live read on a branch: the first touches nothing; a second with a new task and more
  // documents than an event names does.
  auto o = outcome_of(1, "- [ ] 1. one\n");
  // With a root and a branch name as key, the read counts for the link, and the branch is stored
  // in its row, as checked below.
  o.root = "/repo";
  o.key = "main";
  spec_apply(*rig.hub, id, o);
  // A first read is only the base to compare with; without an earlier one nothing has moved, so
  // there is no sign of work.
  EXPECT_EQ(touched, 0);
  EXPECT_TRUE(rig.events_of<control::ev::SpecFileChanged>().empty());
  // The number must rise with each read, or spec_apply drops it as superseded.
  o.number = 2;
  o.read.parsed = plans::parse("- [ ] 1. one\n- [ ] 2. two\n");
  for (int i = 0; i < 150; ++i) o.read.documents.push_back(SpecDocument{"specs/c" + std::to_string(i) + "/spec.md", DocumentKind::delta});
  spec_apply(*rig.hub, id, o);
  EXPECT_EQ(touched, 1);
  auto files = rig.events_of<control::ev::SpecFileChanged>();
  ASSERT_EQ(files.size(), 1u);
  // The read brings 150 documents, more than an event may name, so the list stops at kEventNames
  // and a receiver cannot take it as complete.
  EXPECT_EQ(files[0].paths.size(), kEventNames);
  EXPECT_TRUE(pinned());  // still open
  {
    store::TableTx tx(*rig.hub->store());
    auto row = store::spec_link(tx, id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->branch, std::optional<std::string>("main"));
    EXPECT_TRUE((*row)->has_plan);
  }

  // Only the documents change: no touch, no task lines event, but an announcement.
  o.number = 3;
  // The tasks stay as they were and only the document list shrinks, which counts as a change to
  // announce but not as work on the plan.
  o.read.documents.resize(3);
  spec_apply(*rig.hub, id, o);
  EXPECT_EQ(touched, 1);
  auto second = rig.events();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<control::ev::SpecsChanged>(second[0].value));

  // All done: the end leaves "open", so the pin goes.
  o.number = 4;
  o.read.parsed = plans::parse("- [x] 1. one\n- [x] 2. two\n");
  spec_apply(*rig.hub, id, o);
  EXPECT_EQ(touched, 2);
  EXPECT_FALSE(pinned());

  // A detached HEAD and a read outside git go to the other kind; an archive to its own.
  o.number = 5;
  // A key that starts with @ stands for a detached HEAD: the read still has a root, but no branch
  // to hold it to.
  o.key = "@0123";
  spec_apply(*rig.hub, id, o);
  o.number = 6;
  o.root.reset();
  o.key = "";
  spec_apply(*rig.hub, id, o);
  o.number = 7;
  // The place outweighs the root: this read has no root either, yet it goes to the archive kind
  // alone.
  o.read.place = specs::place::Archived{"2024-01-01", "/a"};
  spec_apply(*rig.hub, id, o);
  EXPECT_EQ(kinds, (std::vector<std::string>{"counted", "counted", "counted", "counted", "outside", "outside", "archived"}));
}

TEST(Attach, DeeperCheckoutWholeComponentsAndTheHeldLimit) {
  Rig rig;
  auto [project, folders] = rig.project("p", {"w/app", "w/app/sub", "w/app2"});
  auto attach = [&](const std::string& rel) {
    AttachSpec s;
    s.project = project;
    s.target = rig.tree / rel;
    return spec_attach_commit(*rig.hub, s);
  };
  auto nested = attach("w/app/sub/openspec/changes/x");
  ASSERT_TRUE(nested);
  // Both w/app and w/app/sub lie above the target. The deeper one owns it, and the path is kept
  // relative to that folder.
  EXPECT_EQ(nested->link.folder, folders[1]);
  EXPECT_EQ(nested->link.path, "openspec/changes/x");
  EXPECT_EQ(rig.jobs.size(), 1u);  // its first read was submitted
  // "w/app" is a byte prefix of "w/app2" but not a folder above it.
  auto beside = attach("w/app2/openspec/changes/y");
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->link.folder, folders[2]);
  EXPECT_EQ(beside->link.path, "openspec/changes/y");
  auto outside = attach("elsewhere/openspec/changes/z");
  ASSERT_TRUE(outside);
  // No folder of the project lies above it, so the link has no folder and its path stays absolute.
  EXPECT_FALSE(outside->link.folder);
  EXPECT_EQ(outside->link.path, (rig.tree / "elsewhere/openspec/changes/z").string());
  auto again = attach("w/app/sub/openspec/changes/x");
  ASSERT_TRUE(again);
  // The same target gives back the link there is and takes no second place under the limit.
  EXPECT_TRUE(again->already);

  // Three links exist so far, as the repeat added none, so i from 3 to 19 adds 17 and fills the
  // limit of 20.
  for (int i = 3; i < 20; ++i) ASSERT_TRUE(attach("w/app/openspec/changes/c" + std::to_string(i)));
  EXPECT_EQ(rig.link_count(), 20u);
  auto over = attach("w/app/openspec/changes/one-too-many");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, AttachFail::Code::Limit);
  EXPECT_EQ(rig.link_count(), 20u);

  AttachSpec none;
  none.project = 999;
  none.target = rig.tree / "w/app/openspec/changes/q";
  auto missing = spec_attach_commit(*rig.hub, none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, AttachFail::Code::Project);
}

TEST(Announce, EmptyListsSendNothingAndIdsAreDecimal) {
  Rig rig;
  auto [project, folders] = rig.project("p", {"repo"});
  specs_announce(*rig.hub, project, {});
  specs_announce_only(*rig.hub, project, {});
  EXPECT_TRUE(rig.events().empty());
  specs_announce_only(*rig.hub, project, {12, 3});
  auto got = rig.events_of<control::ev::SpecsChanged>();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].specs, (std::vector<std::string>{"12", "3"}));
  // An unknown project is announced to nobody.
  specs_announce_only(*rig.hub, 4242, {1});
  EXPECT_TRUE(rig.events().empty());
}

TEST(Heads, PendingArchivedAndEndedHeadsOnTheWire) {
  Rig rig;
  auto [project, folders] = rig.project("p", {"repo"});
  AttachSpec s;
  s.project = project;
  s.target = rig.tree / "repo/openspec/changes/add-x";
  auto a = spec_attach_commit(*rig.hub, s);
  ASSERT_TRUE(a);
  const auto checkouts = spec_checkouts(*rig.hub, project);
  ASSERT_EQ(checkouts.size(), 1u);

  // Never read: pending, titled by its name, "documents" written even when empty.
  const auto pending = spec_head(*rig.hub, a->link, checkouts, {});
  // Compares the whole text, so it fixes the order of the fields too, and shows that base, counts
  // and activity are left out when there is nothing to put in them.
  EXPECT_EQ(record::to_text(pending),
            R"({"id":")" + std::to_string(a->link.id) + R"(","format":"openspec","name":"add-x",)"
            R"("path":"openspec/changes/add-x","folder":")" + folders[0].text() +
            R"(","documents":[],"how":"work","end":"open","pending":true,"title":"add-x"})");

  // Read from its archive: the base names the archived folder.
  auto o = outcome_of(a->link.id + 100, "- [x] 1. one\n");
  o.read.place = specs::place::Archived{"2024-05-02", rig.tree / "repo/openspec/changes/archive/2024-05-02-add-x"};
  o.read.title = "Add x";
  spec_apply(*rig.hub, a->link.id, o);
  const auto archived = spec_head(*rig.hub, a->link, checkouts, {});
  // The read gave the archive folder as a full path; the head has it relative to the checkout, as
  // the spec's own path is.
  EXPECT_EQ(archived.base, std::optional<std::string>("openspec/changes/archive/2024-05-02-add-x"));
  EXPECT_EQ(archived.end.text(), "archived:2024-05-02");
  EXPECT_EQ(archived.counts, (Counts{1, 1}));
  EXPECT_FALSE(archived.pending);
  EXPECT_EQ(archived.title, "Add x");
  const auto text = record::to_text(archived);
  EXPECT_LT(text.find("\"base\""), text.find("\"documents\""));
  EXPECT_LT(text.find("\"counts\""), text.find("\"title\""));
  EXPECT_LT(text.find("\"title\""), text.find("\"activity\""));

  // A plain plan's head from the store row alone.
  store::SpecLink row;
  row.id = 9;
  row.format = "plain";
  row.path = "notes/plan/tasks.md";
  row.how = "you";
  row.end_state = "done";
  row.end_done = 3;
  row.end_total = std::int64_t{1} << 40;
  const auto ended = spec_head_ended(row);
  EXPECT_EQ(ended.name, plans::plain_name("notes/plan/tasks.md"));
  EXPECT_EQ(ended.end.text(), "done");
  // A total of 2 to the power 40 comes out as 0 while the 3 done are kept, so a total may be
  // smaller than the done count in such a head.
  EXPECT_EQ(ended.counts, (Counts{3, 0}));
  EXPECT_EQ(ended.how, SpecHow::you);
}

TEST(Where, TheFolderOfAnEndedSpecComesFromItsRow) {
  test::Rig rig;
  auto [project, folders] = rig.project("p", {"repo"});
  auto [other, theirs] = rig.project("q", {"repo2"});
  (void)other;
  const std::string repo = (rig.tree / "repo").string();
  struct Case {
    std::optional<FolderId> folder;
    std::string format;
    std::string path;
    std::optional<std::string> end;
    std::optional<std::string> want;
  };
  // An archived spec has moved: the last part of its path becomes archive/date-name beside its old
  // place, so changes/add-x with 2026-03-04 gives changes/archive/2026-03-04-add-x. The slash at
  // the end of the initiative's path adds no empty name. A plain plan gives the folder of its
  // file. A folder id that is unknown, or that belongs to another project, gives nothing.
  for (const auto& c : std::vector<Case>{
           {folders[0], "openspec", "openspec/changes/add-x", "done", repo + "/openspec/changes/add-x"},
           {folders[0], "openspec", "openspec/changes/add-x", "archived:2026-03-04",
            repo + "/openspec/changes/archive/2026-03-04-add-x"},
           {folders[0], "initiative", "openspec-initiative/changes/i/", "archived:2026-01-02",
            repo + "/openspec-initiative/changes/archive/2026-01-02-i"},
           {folders[0], "plain", "notes/tasks.md", "done", repo + "/notes"},
           {std::nullopt, "openspec", "/far/openspec/changes/y", "archived:2025-12-31", "/far/openspec/changes/archive/2025-12-31-y"},
           {*FolderId::from_str(std::string(32, '9')), "openspec", "openspec/changes/add-x", "done", std::nullopt},
           {theirs[0], "openspec", "openspec/changes/add-x", "done", std::nullopt},  // a folder of another project
       }) {
    store::SpecLink link;
    link.project = project;
    link.folder = c.folder;
    link.format = c.format;
    link.path = c.path;
    link.end_state = c.end;
    auto got = spec_ended_folder(*rig.hub, project, link);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.want) << c.path << " " << c.end.value_or("");
  }
}

TEST(Where, FormatsFoldersAndLanes) {
  // Only the exact names initiative and plain are special. Anything else, even a text that merely
  // contains initiative, is taken as openspec.
  EXPECT_EQ(format_of("openspec-initiative"), SpecFormat::openspec);
  EXPECT_EQ(format_of("whatever"), SpecFormat::openspec);
  EXPECT_EQ(format_of("initiative"), SpecFormat::initiative);
  EXPECT_EQ(format_of("plain"), SpecFormat::plain);

  Rig rig;
  store::SpecLink plain;
  plain.id = 1;
  plain.format = "plain";
  plain.path = "/elsewhere/notes/tasks.md";
  EXPECT_EQ(spec_folder(*rig.hub, plain), std::nullopt);  // never read
  // Stands for a finished read: the folder of a plain plan comes from the place the last read
  // found, not from the path in its row.
  rig.st().cache[1].cached.read.place = specs::place::Live{"/elsewhere/notes/tasks.md"};
  EXPECT_EQ(spec_folder(*rig.hub, plain), std::optional<fs::path>("/elsewhere/notes"));
  // A link with no folder takes its lane from its path, here the directory above notes; one with a
  // folder, further down, takes the id of that folder.
  EXPECT_EQ(lane_of_link(plain), Lane::keyed("/elsewhere"));
  EXPECT_EQ(spec_home_name(plain), std::nullopt);

  store::SpecLink change;
  change.id = 2;
  change.format = "openspec";
  change.folder = *FolderId::from_str(std::string(32, 'a'));
  change.path = "pkg/openspec/changes/x";
  EXPECT_EQ(lane_of_link(change), Lane::keyed(std::string(32, 'a')));
  // The home is what stands before openspec in the path. A plain plan has none.
  EXPECT_EQ(spec_home_name(change), std::optional<std::string>("pkg"));
  EXPECT_FALSE(spec_target(change, {}));  // its folder has no checkout
}

TEST(Changes, TheSpecsAPathConcernsBecomeDue) {
  Rig rig;
  auto [project, folders] = rig.project("p", {"repo"});
  AttachSpec s;
  s.project = project;
  s.target = rig.tree / "repo/openspec/changes/add-x";
  auto a = spec_attach_commit(*rig.hub, s);
  s.target = rig.tree / "repo/openspec/changes/other";
  auto b = spec_attach_commit(*rig.hub, s);
  ASSERT_TRUE(a && b);
  const std::string root = (rig.tree / "repo").string();
  auto& due = rig.st().due;

  files_changed_specs(*rig.hub, root, {"openspec/changes/add-x/tasks.md"}, false);
  EXPECT_TRUE(due.marked(a->link.id));
  EXPECT_FALSE(due.marked(b->link.id));
  EXPECT_TRUE(due.take_ready(rig.t).empty());  // the quiet time first
  // 250 ms after the notice the spec is ready. Asking too early above took nothing away, so the
  // mark was still there.
  EXPECT_EQ(due.take_ready(rig.t + 250ms), std::vector<std::int64_t>{a->link.id});

  // git's index: every held spec of the checkout at once.
  files_changed_specs(*rig.hub, root, {".git/index.lock"}, false);
  // Both are ready at rig.t itself: a change of the index skips the quiet time that a changed file
  // waits out.
  auto now = due.take_ready(rig.t);
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, (std::vector<std::int64_t>{a->link.id, b->link.id}));

  // Another root concerns neither.
  files_changed_specs(*rig.hub, (rig.tree / "elsewhere").string(), {"openspec/changes/add-x/tasks.md"}, false);
  EXPECT_TRUE(due.empty());
}

TEST(Changes, WorkCollectsEachSpecOnce) {
  std::vector<std::pair<plans::SpecKey, std::string>> found;
  for (auto p : {"openspec/changes/a/tasks.md", "openspec/changes/a/specs/x/spec.md", "src/main.cpp",
                 "openspec-initiative/changes/i/tasks.md", "openspec/changes/b/proposal.md"})
    specs_work(p, found);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].first, plans::SpecKey::change("a"));
  EXPECT_EQ(found[0].second, "a");
  EXPECT_EQ(found[1].first, plans::SpecKey::initiative("i"));
  EXPECT_EQ(found[2].first, plans::SpecKey::change("b"));
}

TEST(Rescan, HeldLinksAreDueAndReadOnceReady) {
  Rig rig;
  auto [project, folders] = rig.project("p", {"repo"});
  rig.tree.put("repo/openspec/changes/add-x/tasks.md", "- [ ] 1. one\n");
  AttachSpec s;
  s.project = project;
  s.target = rig.tree / "repo/openspec/changes/add-x";
  auto a = spec_attach_commit(*rig.hub, s);
  ASSERT_TRUE(a);
  // Attaching submitted a first read; it is dropped unrun so that the one job counted below comes
  // from the rescan.
  rig.jobs.clear();
  rig.events();

  specs_rescan(*rig.hub);
  EXPECT_TRUE(rig.st().due.marked(a->link.id));
  EXPECT_TRUE(rig.st().spec_folders.contains(folders[0]));
  // The rescan only marks links as due. The reads go out here, at a time when the 250 ms of quiet
  // are over.
  submit_due(*rig.hub, rig.t + 250ms);
  ASSERT_EQ(rig.jobs.size(), 1u);
  EXPECT_EQ(rig.jobs[0].first, Lane::keyed(folders[0].text()));
  rig.run_jobs();  // a real read of the fixture
  ASSERT_TRUE(rig.st().cache.contains(a->link.id));
  EXPECT_EQ(rig.st().cache[a->link.id].counts, (Counts{0, 1}));
  EXPECT_EQ(rig.events_of<control::ev::SpecsChanged>().size(), 1u);
  auto rows = spec_rows(*rig.hub, a->link.id);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->first.size(), 1u);
  EXPECT_EQ(rows->first[0].title, "one");
}

}  // namespace
}  // namespace brelk::daemon::specs_hub
