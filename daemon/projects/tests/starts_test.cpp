// Worktree starts below the daemon: the branch rule, the plan's names and folders, the roll-back
// on real repositories, and on the test hub the adds' repository lock, the first failure and the
// roll-back that is tried again when its thread does not start.
#include <gtest/gtest.h>

#include <atomic>
#include <git2.h>

#include <cstdlib>

#include "daemon/projects/starts.hpp"
#include "daemon/projects/tests/rig.hpp"
#include "protocol/project_start.hpp"

namespace brelk::daemon::projects {
namespace {

using start::BranchFault;

// The folder goes in the destructor, so it is also removed when a failed ASSERT leaves the test
// early.
struct TempFolder {
  fs::path path = temp_folder();
  ~TempFolder() { fs::remove_all(path); }
};

// The redirect stands outside the parentheses, so a script that redirects its own output, as
// MadeRepo::out does, still gets it. ASSERT_EQ needs a void function and leaves only this one: the
// caller carries on after a failed script.
void sh(const fs::path& dir, const std::string& script) {
  const std::string cmd = "cd '" + dir.string() + "' && (" + script + ") >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << script;
}
// The empty commit gives HEAD something to resolve to, and the identity on the command line makes
// the commit independent of the user's git settings.
void make_repo(const fs::path& at) {
  fs::create_directories(at);
  sh(at, "git init -q -b main && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m one");
}

TEST(StartRules, BranchNames) {
  struct Case {
    std::string branch;
    std::optional<BranchFault> fault;
  };
  // HEAD is refused only as the exact name, so "HEADS-up" and "HEADx" pass. A plain space counts
  // as Control, not Other, and ".lock" is refused at the end of any part, not just at the end of
  // the name.
  const Case cases[] = {
      {"feature/x", std::nullopt},
      {"HEADS-up", std::nullopt},
      {"HEADx", std::nullopt},
      {std::string(255, 'b'), std::nullopt},
      {"caf\xc3\xa9", std::nullopt},
      {"", BranchFault::Empty},
      {std::string(256, 'b'), BranchFault::TooLong},
      {"HEAD", BranchFault::Head},
      {"a b", BranchFault::Control},
      {"a\tb", BranchFault::Control},
      {"a\xc2\x85" "b", BranchFault::Control},
      {"a*b", BranchFault::Other},
      {"a:b", BranchFault::Other},
      {"a~1", BranchFault::Other},
      {"a..b", BranchFault::Other},
      {"a@{b", BranchFault::Other},
      {"a//b", BranchFault::Other},
      {"@", BranchFault::Other},
      {"/a", BranchFault::Other},
      {"-a", BranchFault::Other},
      {"a.", BranchFault::Other},
      {"a/", BranchFault::Other},
      {"a/.b", BranchFault::Other},
      {"a.lock", BranchFault::Other},
      {"a.lock/b", BranchFault::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(start::check_branch(c.branch), c.fault) << c.branch;
  // The message shows the name quoted and escaped, so a line break in it cannot break the message
  // apart.
  EXPECT_EQ(start::branch_failure("a\"b\n").message, "\"a\\\"b\\n\" is not a valid branch name");
  // U+3000 in front and U+00A0 with a tab behind are trimmed, while the space between the words
  // stays.
  EXPECT_EQ(start::trim_space("\xe3\x80\x80 two words\xc2\xa0\t"), "two words") << "Unicode White_Space";
}

// Every name the rule lets through must make a branch git accepts, or the adds would fail late.
TEST(StartRules, AcceptedNamesAreGitBranchNames) {
  git_libgit2_init();
  // The two bytes of the last letter are drawn one by one, so names with broken UTF-8 come up as
  // well.
  const std::string alphabet = "ab/.-@{}~^:?*[\\ \t_lockHED\xc3\xa9";
  // A fixed seed makes each run try the same names, so a failure can be repeated. It must not be
  // zero, because the shifts and xors below would then give zero for ever.
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  int accepted = 0;
  for (int k = 0; k < 20000; ++k) {
    std::string name;
    const auto length = 1 + next() % 8;
    for (std::uint64_t c = 0; c < length; ++c) name += alphabet[next() % alphabet.size()];
    // Only one direction is tested: a name that the rule refuses may still be valid to git.
    if (start::check_branch(name)) continue;
    ++accepted;
    int valid = 0;
    const auto full = "refs/heads/" + name;
    ASSERT_EQ(git_reference_name_is_valid(&valid, full.c_str()), 0);
    EXPECT_TRUE(valid) << name;
  }
  // Without this count the test would also pass if the rule refused every name.
  EXPECT_GT(accepted, 100);
  git_libgit2_shutdown();
}

TEST(StartPlan, NamesBranchesAndFolders) {
  TempFolder tmp;
  make_repo(tmp.path / "app");
  // The third value ends in a slash, yet the directories expected below have a single separator
  // before their last part.
  start::PlanInput in{"my/app", (tmp.path / "app").string(), tmp.path.string() + "/",
                      {{"app", (tmp.path / "app").string(), (tmp.path / "app/.git").string()}}};
  // A name of blanks is kept for display but gives nothing to build a branch from, so the branch
  // becomes "worktree".
  auto blanks = start::plan(in, {std::string("   "), std::nullopt, StartKind::default_});
  ASSERT_TRUE(blanks);
  EXPECT_EQ(blanks->branch, "worktree");
  EXPECT_EQ(blanks->name, "   ") << "a given name stays as it is";

  // Without a name the plan joins project and branch to "my/app-feat/x". The folder must be a
  // single path part, so its slashes turn into hyphens: "my-app-feat-x".
  auto slash = start::plan(in, {std::nullopt, std::string("feat/x"), StartKind::default_});
  ASSERT_TRUE(slash);
  EXPECT_EQ(slash->name, "my/app-feat/x");
  EXPECT_EQ(slash->directory, (tmp.path / "my-app-feat-x").string());
  ASSERT_EQ(slash->repos.size(), 1u);
  EXPECT_EQ(slash->repos[0].worktree, slash->directory);
  // The fresh repository has no remote, so the default kind falls back to head, and the plan
  // records that it did.
  EXPECT_TRUE(slash->repos[0].fallback) << "no remote default";
  EXPECT_EQ(slash->repos[0].kind, StartKind::head);
  EXPECT_TRUE(slash->repos[0].commit);

  auto bad = start::plan(in, {std::nullopt, std::string("x..y"), StartKind::default_});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "\"x..y\" is not a valid branch name");
  EXPECT_EQ(bad.error().code, control::ErrorCode::invalid);

  // A long project name: the default name is cut to 512 bytes where a character ends.
  start::PlanInput long_in = in;
  // The project name has 509 + 2 + 2 = 513 bytes, and "-b" makes it 515. A cut at byte 512 would
  // split the second two-byte letter, so that letter goes whole and 511 bytes remain.
  long_in.project_name = std::string(509, 'n') + "\xc3\xa9\xc3\xa9";
  auto cut = start::plan(long_in, {std::nullopt, std::string("b"), StartKind::head});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->name, std::string(509, 'n') + "\xc3\xa9");
  // The streamed part is evaluated only when the check fails, and then the refusal holds a text,
  // so the dereference is valid.
  EXPECT_FALSE(cut->repos[0].refusal) << *cut->repos[0].refusal;

  start::PlanInput none = in;
  none.repos.clear();
  auto empty = start::plan(none, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "the project has no repository");

  // Outside the single case every repository gets its own folder in the directory.
  start::PlanInput two = in;
  two.home = (tmp.path / "top").string();
  // The folder "lib" is never created. The plan as a whole still succeeds and the refusal sits on
  // that one repository, so the others can be shown next to it.
  two.repos.push_back({"lib/x", (tmp.path / "lib").string(), ""});
  auto both = start::plan(two, {std::nullopt, std::string("b"), StartKind::default_});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->repos[0].worktree, both->directory + "/app");
  EXPECT_EQ(both->repos[1].worktree, both->directory + "/lib-x");
  EXPECT_EQ(both->repos[1].refusal, "The repository has no commit.") << "a folder that is no repository";
  EXPECT_EQ(both->repos[1].wire().name, "lib-x");
}

// A repository r with a made worktree, as an add leaves it.
struct MadeRepo {
  // tmp must be declared before repo, whose initializer reads its path.
  TempFolder tmp;
  fs::path repo = tmp.path / "r";
  start::MadeWorktree made;
  MadeRepo() {
    make_repo(repo);
    made.planned.name = "r";
    made.planned.workdir = repo.string();
    made.planned.repository = (repo / ".git").string();
    made.planned.worktree = (tmp.path / "p-work/r").string();
    // This is the commit the branch "work" starts at. The roll-back tests depend on it: the branch
    // is deleted while it still points here and kept once it has moved.
    made.planned.commit = out("git rev-parse HEAD");
    made.lock = std::make_shared<std::mutex>();
    // The add works on a copy, so made.planned keeps the values set above.
    start::Planned p = made.planned;
    auto r = start::add_work(tmp.path.string(), p, "work");
    EXPECT_TRUE(std::holds_alternative<start::added::Made>(r));
  }
  std::string out(const std::string& cmd) {
    // The output file lies beside the repository, not in it, so git does not see it as an
    // untracked file.
    const auto file = tmp.path / "out";
    sh(repo, cmd + " > '" + file.string() + "'");
    std::ifstream in(file);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
};

TEST(StartRollBack, RemovesWhatIsCleanAndKeepsTheRestWithItsReason) {
  struct Case {
    std::string name;
    std::string script;  // in the worktree
    std::optional<std::string> kept;
  };
  // Each script leaves the worktree in a state that decides the outcome; "true" changes nothing. A
  // kept worktree keeps its branch too, and the roll-back reports it by repository name with the
  // reason.
  const Case cases[] = {
      {"clean", "true", std::nullopt},
      {"changes", "echo x > f && git add f", "The worktree has changes."},
      {"untracked", "echo x > u", "The worktree has files that git does not track."},
      {"locked", "git worktree lock .", "The worktree is locked."},
  };
  for (const auto& c : cases) {
    MadeRepo m;
    sh(m.made.planned.worktree, c.script);
    auto report = start::roll_back({m.made}, "work", m.tmp.path.string());
    if (c.kept) {
      ASSERT_EQ(report.kept.size(), 1u) << c.name;
      EXPECT_EQ(report.kept[0], (KeptWorktree{"r", *c.kept})) << c.name;
      EXPECT_TRUE(fs::exists(m.made.planned.worktree)) << c.name;
      EXPECT_NE(m.out("git branch --list work"), "") << c.name;
    } else {
      EXPECT_EQ(report.removed, std::vector<std::string>{"r"}) << c.name;
      // The worktree was p-work/r, so this also checks that the parent folder goes once it is
      // empty.
      EXPECT_FALSE(fs::exists(m.tmp.path / "p-work")) << c.name;
      EXPECT_EQ(m.out("git branch --list work"), "") << "the branch at the start commit goes";
    }
  }
  MadeRepo moved;
  // The new commit moves "work" past its start, and detaching leaves the worktree clean. Worktree
  // and branch are judged apart: the first is removed, while the second stays because it holds
  // work of its own.
  sh(moved.made.planned.worktree, "git -c user.name=t -c user.email=t@t commit -q --allow-empty -m more && "
                                  "git checkout -q --detach");
  auto report = start::roll_back({moved.made}, "work", moved.tmp.path.string());
  EXPECT_EQ(report.removed, std::vector<std::string>{"r"});
  EXPECT_NE(moved.out("git branch --list work"), "") << "a branch that moved on is not deleted";

  MadeRepo gone;
  // A worktree that someone has already deleted counts as removed, not as kept or failed.
  fs::remove_all(gone.made.planned.worktree);
  EXPECT_EQ(start::roll_back({gone.made}, "work", gone.tmp.path.string()).removed, std::vector<std::string>{"r"});
}

TEST(StartHub, AddsOfOneRepositoryNeverOverlapAndOnlyTheFirstFailureCounts) {
  Rig rig;
  auto p = rig.make("new", store::ProjectState::Making);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::mutex order_lock;
  std::vector<std::string> order;  // the adds that ran, in order
  // The seam stands in for git and counts how many adds are inside it at once. The 20 ms sleep
  // keeps each one there long enough for an overlap to show.
  rig.st.seams.add_work = [&](const std::string&, const start::Planned& planned, const std::string&) {
    const int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(20ms);
    --inside;
    {
      // The list has its own lock, so recording stays sound even if the adds did overlap.
      std::lock_guard held(order_lock);
      order.push_back(planned.name);
    }
    return planned.name == "b" ? start::AddResult(start::added::Failed{"b fails", control::ErrorCode::exists})
                               : start::AddResult(start::added::Made{});
  };
  std::vector<std::string> rolled;
  rig.st.seams.roll_back = [&](const std::vector<start::MadeWorktree>& made, const std::string&, const std::string&) {
    for (const auto& m : made) rolled.push_back(m.planned.name);
    // The report is fixed and does not depend on what was made; the event checked below must carry
    // this "a".
    return start::RollReport{{"a"}, {}};
  };
  start::ActiveStart a;
  a.branch = "work";
  a.name = "new";
  for (const auto* name : {"a", "b", "c"}) {
    start::Planned planned;
    planned.name = name;
    // All three jobs name the same repository, which is what makes them take turns.
    planned.repository = "/one/repository";
    a.jobs.push_back(start::Job{planned, *folders::random_id()});
  }
  // This is the number of results still to come. The start is registered under the project before
  // spawn_adds, which is given only the project id to find it by.
  a.out = a.jobs.size();
  rig.st.starts[p] = std::move(a);
  rig.st.jobs.begin_start(p);
  spawn_adds(*rig.hub, rig.st, p);
  ASSERT_EQ(rig.bodies.size(), 3u);
  {
    // The jthreads join at the end of this block, so the counters and the list are final when they
    // are read.
    std::vector<std::jthread> threads;
    for (auto& b : rig.bodies) threads.emplace_back(std::move(b));
  }
  rig.bodies.clear();
  EXPECT_EQ(most.load(), 1) << "one repository, one add at a time";
  // The threads may reach the lock in any order: "a, c, b", "c, b" and "b" alone are all valid
  // runs, so only the last entry is certain.
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), "b") << "after the failing add the others are skipped";
  // One call is not enough. The first finds no bodies and hands over the add results, whose
  // handling puts the roll-back's body into the seam; the second runs that body and delivers its
  // report.
  rig.run_jobs();  // the add results, then the roll-back thread's body and its report
  rig.run_jobs();
  // A second failure after the first is dropped (the start is gone by now anyway).
  added(*rig.hub, rig.st, p, FolderId{}, start::added::Failed{"later", control::ErrorCode::git});
  auto events = rig.take();
  ASSERT_GE(events.size(), 2u);
  // The two events are counted from the end, so frames from making the project do not matter. The
  // removal comes before the failure.
  EXPECT_EQ(events[events.size() - 2].dump(), "{\"ev\":\"project.removed\",\"project\":" + p.text() + "}");
  const auto& failed = events.back();
  EXPECT_EQ(failed["ev"], "project.start-failed");
  EXPECT_EQ(failed["image"], "b");
  EXPECT_EQ(failed["reason"], "b fails");
  EXPECT_EQ(failed["removed"], json::Value::array({"a"}));
  // The roll-back takes back exactly the worktrees made before the failure, in job order.
  std::vector<std::string> made_before;
  // Job order is a, then c, even if c ran first, so the expected list is built from the names and
  // not copied from the run.
  for (const auto* name : {"a", "c"}) {
    if (std::find(order.begin(), order.end(), name) != order.end()) made_before.push_back(name);
  }
  EXPECT_EQ(rolled, made_before);
  EXPECT_FALSE(rig.st.starts.contains(p));
  EXPECT_FALSE(rig.st.jobs.start_runs(p));
  EXPECT_FALSE(rig.fh->table.projects().contains(p));
  // value() throws if the read itself fails, so a store error cannot pass for a missing record.
  EXPECT_FALSE(rig.hub->store()->read(store::Record::of_project(store::Record::Kind::Snooze, p.value)).value());
}

TEST(StartHub, ARollBackWhoseThreadDoesNotStartIsTriedEverySecond) {
  Rig rig;
  auto p = rig.make("new", store::ProjectState::Making);
  start::ActiveStart a;
  a.branch = "work";
  start::Planned planned;
  planned.name = "a";
  planned.repository = "/r";
  const auto folder = *folders::random_id();
  a.jobs.push_back(start::Job{planned, folder});
  a.out = 1;
  rig.st.starts[p] = std::move(a);
  rig.st.seams.roll_back = [](const std::vector<start::MadeWorktree>&, const std::string&, const std::string&) {
    return start::RollReport{};
  };
  // From here the seam answers each start with EAGAIN. The single add then fails, which leaves no
  // result to wait for, so the roll-back is due at once and its first try fails inside added().
  rig.threads_fail = true;
  added(*rig.hub, rig.st, p, folder, start::added::Failed{"no", control::ErrorCode::git});
  EXPECT_EQ(rollback_wait(rig.st, rig.t), std::optional<Clock::duration>(1s));
  // The clock is the rig's own, so the second passes without waiting.
  rig.t += 1s;
  retry_rollbacks(*rig.hub, rig.st);
  const auto log = rig.log();
  std::size_t lines = 0;
  for (auto at = log.find("the thread of a roll-back does not start"); at != std::string::npos;
       at = log.find("the thread of a roll-back does not start", at + 1)) {
    ++lines;
  }
  // One line comes from the try inside added() and one from the retry a second later.
  EXPECT_EQ(lines, 2u) << "logged at each try";
  EXPECT_EQ(rig.fh->table.projects().at(p).state, ProjectState::making) << "the project waits in making";
  rig.threads_fail = false;
  rig.t += 1s;
  retry_rollbacks(*rig.hub, rig.st);
  // The wait ends as soon as the thread starts, although the body has not run yet; the project
  // goes only after run_jobs has delivered the report.
  EXPECT_EQ(rollback_wait(rig.st, rig.t), std::nullopt);
  rig.run_jobs();
  EXPECT_FALSE(rig.fh->table.projects().contains(p));
}

TEST(StartHub, TheLastMadeAddMakesTheProjectActive) {
  Rig rig;
  auto p = rig.make("new", store::ProjectState::Making);
  start::ActiveStart a;
  const auto f1 = *folders::random_id();
  const auto f2 = *folders::random_id();
  // The planned parts stay empty because no add runs here: the results are handed in directly and
  // matched by folder id.
  a.jobs = {start::Job{{}, f1}, start::Job{{}, f2}};
  a.out = 2;
  rig.st.starts[p] = std::move(a);
  rig.st.jobs.begin_start(p);
  added(*rig.hub, rig.st, p, f1, start::added::Made{});
  EXPECT_EQ(rig.fh->table.projects().at(p).state, ProjectState::making);
  EXPECT_TRUE(rig.st.jobs.start_runs(p));
  // A skipped add counts as ended and is no failure. The results still to come go from 2 to 1 to
  // 0, and only at 0 does the project turn active.
  added(*rig.hub, rig.st, p, f2, start::added::Skipped{});
  EXPECT_EQ(rig.fh->table.projects().at(p).state, ProjectState::active);
  EXPECT_FALSE(rig.st.jobs.start_runs(p));
  EXPECT_FALSE(rig.st.starts.contains(p));
}

}  // namespace
}  // namespace brelk::daemon::projects

namespace brelk::daemon::projects {
namespace {

TEST(StartHub, ALaunchLineWhoseTerminalDoesNotStartIsDroppedWithALogLine) {
  Rig rig;
  auto p = rig.make("new");
  queue_launch(*rig.hub, rig.st, p, "make run");
  ASSERT_EQ(rig.st.launches.size(), 1u);
  // The terminal is asked for as a window would ask: a request without a window.
  std::optional<msg::Request> request;
  // The channel is emptied by hand and the request is never passed to the hub, so the terminal
  // cannot start.
  while (auto m = rig.ch.second.try_recv()) {
    if (auto* r = std::get_if<msg::Request>(&*m)) request = std::move(*r);
  }
  ASSERT_TRUE(request);
  EXPECT_EQ(request->conn, 0u);
  EXPECT_EQ(request->request.req.name, control::Name::TerminalOpen);
  // While a line is waiting the hub should look again every 100 ms; with none left there is no
  // wait at all.
  EXPECT_EQ(launch_wait(rig.st), std::optional<Clock::duration>(100ms));
  due_launches(*rig.hub, rig.st);
  EXPECT_EQ(rig.st.launches.size(), 1u) << "it waits for the terminal";
  // The first look, at 0 s, keeps the line, and the one at 10 s gives it up, so a line cannot wait
  // for ever.
  rig.t += 10s;
  due_launches(*rig.hub, rig.st);
  EXPECT_TRUE(rig.st.launches.empty());
  EXPECT_EQ(launch_wait(rig.st), std::nullopt);
  EXPECT_NE(rig.log().find("project " + p.text() + ": the launch line is dropped: its terminal does not start"),
            std::string::npos);
}

}  // namespace
}  // namespace brelk::daemon::projects
