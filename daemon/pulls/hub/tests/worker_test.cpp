// The gh worker against the fake gh of tests/fixtures/gh, with short time limits.
#include "daemon/pulls/hub/worker.hpp"

#include "daemon/agents/login.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <any>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace brelk::pulls {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using worker::GhRun;
using worker::Job;
using worker::Kind;
using worker::Outcome;
namespace outcome = worker::outcome;

const Slug kSlug{"octo", "demo"};

// A file that cannot be opened gives an empty string, not an error. alive() counts on that for a
// process whose /proc entry is gone.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// The stream is a temporary and closes at the end of its statement, so the bytes are written
// before a fake gh is started.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Gives nothing for other outcomes, so a comparison with a class fails with a readable message
// where std::get would throw.
std::optional<failure::Class> failed(const Outcome& o) {
  if (auto* f = std::get_if<outcome::Failed>(&o)) return f->cls;
  return std::nullopt;
}
using W = std::variant<std::string, write::WriteClass>;
// Holds the output text of a write that went through or the class of one that did not; both sit in
// one variant, so tests compare against W(...) of either type.
std::optional<W> written(const Outcome& o) {
  if (auto* w = std::get_if<outcome::Written>(&o)) return w->result;
  return std::nullopt;
}
std::optional<std::string> output(const Outcome& o) {
  if (auto* w = std::get_if<outcome::Output>(&o)) return w->out;
  return std::nullopt;
}

// Each test gets a home folder of its own, with the rules, the answers and the recorded calls of
// the fake gh below gh-fake. The fake is started with this folder as HOME, so tests do not see
// each other's calls and call numbers start again at 0.
class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brelk-gh-worker-XXXXXX";
    // A fatal failure in SetUp keeps the test body from running, so no test starts without its
    // folder.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    fake_ = home_ / "gh-fake";
    fs::create_directories(fake_ / "answers");
  }
  void TearDown() override { fs::remove_all(home_); }

  // The answer NAME for the arguments that match GLOB.
  void answer(const std::string& glob, const std::string& name, const std::string& out,
              int code = 0, const std::string& err = "") {
    // Rules are appended, so the answers of several calls add up within one test. Glob and name
    // are split by a tab because the globs contain spaces.
    std::ofstream(fake_ / "rules", std::ios::app) << glob << '\t' << name << '\n';
    write_file(fake_ / "answers" / (name + ".out"), out);
    // Exit code 0 and an empty error text are expressed by leaving their files out.
    if (code != 0) write_file(fake_ / "answers" / (name + ".code"), std::to_string(code));
    if (!err.empty()) write_file(fake_ / "answers" / (name + ".err"), err);
  }
  void hang(const std::string& name, bool stubborn) {
    // 30 is beyond the 20 seconds a status or write run may take, so such a run ends by its limit,
    // a signal or kill() and not by itself.
    write_file(fake_ / "answers" / (name + ".sleep"), "30");
    if (stubborn) write_file(fake_ / "answers" / (name + ".stubborn"), "");
  }

  GhRun run(Kind kind, std::vector<std::string> args) const {
    // These two pairs are the whole environment of the run; nothing is inherited from the test
    // process.
    return worker::gh_run(kind, kGh, std::move(args), {{"HOME", home_.string()}, {"PATH", "/usr/bin:/bin"}},
                          home_);
  }
  // Every call gets a fresh slot, since a stop mark left on a shared one would also stop the runs
  // after it.
  Outcome go(const GhRun& r, std::chrono::nanoseconds grace = 200ms) {
    return worker::run_job(Job{1, r}, agents::runner::new_slot(), grace);
  }
  // Calls count from 0 with four digits, so call(0) is the folder "0000".
  fs::path call(int n) const {
    char name[8];
    std::snprintf(name, sizeof name, "%04d", n);
    return fake_ / "calls" / name;
  }
  // The pid (or the child's, "child") of call n once the fake has recorded it.
  pid_t wait_pid(int n, const char* file = "pid") const {
    // Waits up to 500 times 10 ms, about five seconds.
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(call(n) / file)) {
        const std::string text = read_file(call(n) / file);
        // The closing newline shows that the number is complete; without this check a half-written
        // pid could be read as another process.
        if (!text.empty() && text.back() == '\n') return std::stoi(text);
      }
      std::this_thread::sleep_for(10ms);
    }
    // Callers must check for 0 before they signal: kill(0, ...) would hit the test's own process
    // group.
    return 0;
  }

  const std::string kGh = std::string(BRELK_SOURCE_DIR) + "/tests/fixtures/gh/gh";
  fs::path home_;
  fs::path fake_;
};

// Detail and thread reads may return 16 MiB and keep the output of a failed run; status reads and
// writes get 1 MiB.
TEST_F(Worker, LimitsPerKind) {
  EXPECT_EQ(worker::limits_of(Kind::status).output_cap, 1048576u);
  EXPECT_EQ(worker::limits_of(Kind::status).limit, 20s);
  EXPECT_FALSE(worker::limits_of(Kind::status).keep_partial);
  EXPECT_EQ(worker::limits_of(Kind::write).output_cap, 1048576u);
  EXPECT_EQ(worker::limits_of(Kind::write).limit, 20s);
  EXPECT_EQ(worker::limits_of(Kind::detail).output_cap, 16777216u);
  EXPECT_EQ(worker::limits_of(Kind::detail).limit, 30s);
  EXPECT_TRUE(worker::limits_of(Kind::detail).keep_partial);
  EXPECT_EQ(worker::limits_of(Kind::thread).output_cap, 16777216u);
  EXPECT_TRUE(worker::limits_of(Kind::thread).keep_partial);
}

// The cap is inclusive: 1048576 bytes pass whole, and one byte more turns a status read into a
// plain error.
TEST_F(Worker, StatusReadAtAndOverTheCap) {
  answer("pr view 1 *", "at", std::string(1048576, 'x'));
  answer("pr view 2 *", "over", std::string(1048577, 'x'));
  auto at = go(run(Kind::status, {"pr", "view", "1", "--repo", "x"}));
  ASSERT_TRUE(std::holds_alternative<outcome::Output>(at));
  EXPECT_EQ(std::get<outcome::Output>(at).out.size(), 1048576u);
  auto over = go(run(Kind::status, {"pr", "view", "2", "--repo", "x"}));
  EXPECT_EQ(failed(over), failure::Class::error);
}

TEST_F(Worker, DetailOverItsCapIsTooLargeNotAFailure) {
  answer("api graphql*", "big", std::string(4096, 'x'));
  GhRun r = run(Kind::detail, {"api", "graphql"});
  r.fold = worker::DetailFold{kSlug, 7, false};
  // One byte below the 4096 of the answer. The answer would not fold either, which would give
  // Failed, so TooLarge shows that the cap is looked at before the fold.
  r.output_cap = 4095;
  EXPECT_TRUE(std::holds_alternative<outcome::TooLarge>(go(r)));
}

TEST_F(Worker, RunWithTheJobsArgumentsEnvironmentFolderAndInput) {
  answer("pr list*", "list", "[]");
  // The space and the line break inside arguments show that each one reaches gh unsplit, with no
  // shell in between.
  GhRun r = run(Kind::write, {"pr", "list", "--head=a b", "x\ny"});
  r.input = std::string("{\"query\":\"q\"}");
  fs::create_directories(home_ / "work");
  r.folder = home_ / "work";
  EXPECT_EQ(written(go(r)), W(std::string("[]")));
  // The length has to be given because the literal contains NUL bytes and would otherwise end
  // after "pr": 3 + 5 + 11 + 4 = 23 bytes.
  EXPECT_EQ(read_file(call(0) / "argv"), std::string("pr\0list\0--head=a b\0x\ny\0", 23));
  EXPECT_EQ(read_file(call(0) / "cwd"), (home_ / "work").string() + "\n");
  EXPECT_EQ(read_file(call(0) / "stdin"), "{\"query\":\"q\"}");
  const std::string env = read_file(call(0) / "env");
  // The NUL at the end makes the search match the whole value of HOME, not just the beginning of a
  // longer path.
  EXPECT_NE(env.find("HOME=" + home_.string() + '\0'), std::string::npos);
  EXPECT_EQ(env.find("BRELK"), std::string::npos);  // nothing of the test's own environment
}

TEST_F(Worker, ExitOneWithJsonPerKind) {
  // The same error text is used throughout, so the rate_limit class is constant and differences
  // come from the kind and the output.
  const std::string err = "GraphQL: API rate limit exceeded for user ID 1234567.\n";
  const std::string detail = read_file(fs::path(BRELK_SOURCE_DIR) / "daemon/pulls/tests/fixtures/detail_full.json");
  const std::string thread =
      R"({"data":{"node":{"__typename":"PullRequestReviewThread","id":"PRRT_1","isResolved":true,)"
      R"("isOutdated":false,"comments":{"totalCount":1,"nodes":[{"id":"C_1","body":"x","author":{"login":"a"}}]}}}})";
  answer("pr view*", "view", "{\"number\":7}", 1, err);
  answer("api graphql detail", "detail", detail, 1, err);
  answer("api graphql thread", "thread", thread, 1, err);
  answer("api graphql empty", "empty", "", 1, err);
  answer("api graphql junk", "junk", "not json", 1, err);

  // A status read keeps nothing of a failed run.
  EXPECT_EQ(failed(go(run(Kind::status, {"pr", "view", "7"}))), failure::Class::rate_limit);

  GhRun d = run(Kind::detail, {"api", "graphql", "detail"});
  d.fold = worker::DetailFold{kSlug, 7, false};
  auto got = go(d);
  ASSERT_TRUE(std::holds_alternative<outcome::Detail>(got));
  // A detail kept from a failed run carries the class of that run beside the data, so the caller
  // learns of both.
  EXPECT_EQ(std::get<outcome::Detail>(got).cls, failure::Class::rate_limit);
  EXPECT_EQ(std::get<outcome::Detail>(got).detail.summary.number, 7u);

  GhRun t = run(Kind::thread, {"api", "graphql", "thread"});
  t.fold = worker::ThreadFold{kSlug, 7};
  auto th = go(t);
  // A kept thread carries only what was read; the class of the failed run is not passed on.
  ASSERT_TRUE(std::holds_alternative<outcome::Thread>(th));
  EXPECT_TRUE(std::get<detail::Present>(std::get<outcome::Thread>(th).read).resolved);

  // No output, or output that does not fold: the class of the run.
  d.args = {"api", "graphql", "empty"};
  // Two routes to one result: empty output is turned away before any fold, while "junk" is tried,
  // does not fold and falls back to the class of the run.
  EXPECT_EQ(failed(go(d)), failure::Class::rate_limit);
  d.args = {"api", "graphql", "junk"};
  EXPECT_EQ(failed(go(d)), failure::Class::rate_limit);
  // A clean run whose answer does not fold fails with "error".
  answer("api graphql clean-junk", "clean-junk", "not json");
  d.args = {"api", "graphql", "clean-junk"};
  EXPECT_EQ(failed(go(d)), failure::Class::error);

  // A write names what went wrong.
  EXPECT_EQ(written(go(run(Kind::write, {"api", "graphql", "empty"}))), W(write::WriteClass::rate_limit));
}

// Both kinds tell a missing program from a missing folder. The difference matters:
// thread_read_done() resets the known gh on gh_missing, which a folder that has gone must not
// cause.
TEST_F(Worker, MissingProgram) {
  GhRun r = run(Kind::status, {"pr"});
  r.program = (home_ / "no-gh").string();
  EXPECT_EQ(failed(go(r)), failure::Class::gh_missing);
  r.kind = Kind::write;
  EXPECT_EQ(written(go(r)), W(write::WriteClass::gh_missing));
  // A folder that is not there: the run does not start.
  r = run(Kind::status, {"pr"});
  r.folder = home_ / "no-folder";
  EXPECT_EQ(failed(go(r)), failure::Class::error);
  r.kind = Kind::write;
  EXPECT_EQ(written(go(r)), W(write::WriteClass::error));
}

// A killed process whose parent is gone may wait a moment as a zombie for its new parent.
bool alive(pid_t pid) {
  // Allows about one second, 100 times 10 ms, before the process counts as still running.
  for (int i = 0; i < 100; ++i) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The stat line reads like "12 (gh) S 1 ...". The name in parentheses may itself contain
    // spaces and parentheses, so the state letter is found from the last ')'.
    const auto close = stat.rfind(')');
    if (stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z") return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The first round tests a gh that ends on SIGTERM, the second one that has to be killed after the
// grace time. Checking the child as well shows that the signal goes to the whole group.
TEST_F(Worker, HangingGhGetsTermThenKillOfItsGroup) {
  for (bool stubborn : {false, true}) {
    const std::string name = stubborn ? "stubborn" : "hang";
    answer("pr view " + name, name, "");
    hang(name, stubborn);
    GhRun r = run(Kind::status, {"pr", "view", name});
    // With the grace of 500 ms passed below, the stubborn round takes about 800 ms where the usual
    // limit is 20 seconds.
    r.limit = 300ms;
    EXPECT_EQ(failed(go(r, 500ms)), failure::Class::error) << name;
    // Both rounds share one fixture, so the second run is recorded as call 1.
    const int n = stubborn ? 1 : 0;
    const pid_t pid = std::stoi(read_file(call(n) / "pid"));
    const pid_t child = std::stoi(read_file(call(n) / "child"));
    EXPECT_FALSE(alive(pid)) << name;
    EXPECT_FALSE(alive(child)) << name;
  }
}

// Nothing stopped the slot, so the runner sees a death it did not cause. The request may have been
// sent by then, and reporting a failure could lead to the same write being done twice.
TEST_F(Worker, SignalFromOutsideDuringAWriteIsUnknown) {
  answer("api graphql", "slow", "");
  hang("slow", false);
  GhRun r = run(Kind::write, {"api", "graphql"});
  // go() blocks until gh has ended, so the signal has to come from another thread, once the fake
  // has recorded its pid.
  std::thread killer([&] {
    if (pid_t pid = wait_pid(0)) ::kill(pid, SIGTERM);
  });
  auto got = go(r);
  killer.join();
  EXPECT_EQ(written(got), W(write::WriteClass::unknown));
}

// The hub's end of the channel. A worker that sends nothing makes next() throw after 20 seconds,
// so the test fails and does not hang.
struct Hub {
  std::pair<daemon::HubSender, daemon::HubReceiver> ch = daemon::channel<daemon::ToHub>();
  daemon::msg::PullsDone next() {
    auto m = ch.second.recv_for(20s);
    if (!m) throw std::runtime_error("no message");
    return std::get<daemon::msg::PullsDone>(std::move(*m));
  }
};

// One job runs and one may wait: job 1 is running, job 2 takes the waiting place and job 3 comes
// back to the caller.
TEST_F(Worker, BusyOfferIsHandedBackAndResultsComeInOrder) {
  answer("pr view slow", "slow", "one");
  // Long enough for job 1 to be still running while jobs 2 and 3 are offered.
  write_file(fake_ / "answers" / "slow.sleep", "0.5");
  answer("pr view fast", "fast", "two");
  Hub hub;
  auto w = GhWorker::spawn(hub.ch.first);
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->send(Job{1, run(Kind::status, {"pr", "view", "slow"})}));
  ASSERT_GT(wait_pid(0), 0);  // the worker holds job 1 and the queue is free again
  EXPECT_FALSE(w->send(Job{2, run(Kind::status, {"pr", "view", "fast"})}));
  auto back = w->send(Job{3, run(Kind::status, {"pr", "view", "fast"})});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, 3u);
  auto first = hub.next();
  EXPECT_EQ(first.job, 1u);
  EXPECT_FALSE(first.ended);
  EXPECT_EQ(output(std::any_cast<Outcome>(first.result)), std::string("one"));
  auto second = hub.next();
  EXPECT_EQ(second.job, 2u);
  EXPECT_EQ(output(std::any_cast<Outcome>(second.result)), std::string("two"));
  // Nothing ran for the job handed back.
  EXPECT_FALSE(fs::exists(call(2)));
}

TEST_F(Worker, ExceptionInAJobEndsTheWorkerWithTheRunningJobsId) {
  Hub hub;
  // Throws on the worker's thread before gh is started, so the worker must already have noted the
  // job's id to report 9.
  auto w = GhWorker::spawn(hub.ch.first, {.grace = 200ms, .before_job = [](const Job& j) {
                                            if (j.id == 9) throw std::runtime_error("boom");
                                          }});
  ASSERT_TRUE(w);
  answer("pr view*", "view", "ok");
  EXPECT_FALSE(w->send(Job{8, run(Kind::status, {"pr", "view", "8"})}));
  // Waiting for the result of job 8 makes sure that the place in the queue is free for job 9.
  EXPECT_EQ(hub.next().job, 8u);
  EXPECT_FALSE(w->send(Job{9, run(Kind::status, {"pr", "view", "9"})}));
  // The worker closes its queue before it sends this message, so once it has arrived the offer of
  // job 10 cannot slip in.
  auto ended = hub.next();
  EXPECT_EQ(ended.job, 9u);
  EXPECT_TRUE(ended.ended);
  EXPECT_EQ(failed(std::any_cast<Outcome>(ended.result)), failure::Class::error);
  // The worker is gone: a later offer comes back.
  auto back = w->send(Job{10, run(Kind::status, {"pr", "view", "10"})});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, 10u);
}

TEST_F(Worker, KillEndsTheRunningGroupAndDoesNothingWhenIdle) {
  answer("pr view slow", "slow", "");
  hang("slow", true);
  answer("pr view fast", "fast", "ok");
  Hub hub;
  auto w = GhWorker::spawn(hub.ch.first);
  ASSERT_TRUE(w);
  w->kill();  // nothing runs: no mark is left behind
  EXPECT_FALSE(w->send(Job{1, run(Kind::status, {"pr", "view", "fast"})}));
  EXPECT_EQ(output(std::any_cast<Outcome>(hub.next().result)), std::string("ok"));
  EXPECT_FALSE(w->send(Job{2, run(Kind::status, {"pr", "view", "slow"})}));
  // The fast job was call 0, so the slow one is call 1. Waiting for both pids makes sure that the
  // whole group is running when kill() comes.
  const pid_t pid = wait_pid(1);
  const pid_t child = wait_pid(1, "child");
  ASSERT_GT(child, 0);
  w->kill();
  auto done = hub.next();
  EXPECT_EQ(done.job, 2u);
  EXPECT_TRUE(std::holds_alternative<outcome::Failed>(std::any_cast<Outcome>(done.result)));
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(alive(child));
}

}  // namespace
}  // namespace brelk::pulls

namespace brelk::pulls {
namespace {

// The login lookup asks the real bash, whose .bash_profile in the test's HOME sets the scene.
class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brelk-gh-login-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  worker::outcome::Login look(const std::string& profile) {
    // Opening the file truncates it, so a second look() in a test starts from its own profile
    // only.
    std::ofstream(home_ / ".bash_profile") << profile;
    auto env = agents::login::command_env(home_);
    // The old HOME is removed before the new one is added; with two entries bash might read the
    // profile of the real user.
    std::erase_if(env, [](const auto& p) { return p.first == "HOME"; });
    env.emplace_back("HOME", home_.string());
    auto got = worker::run_job(worker::Job{5, worker::LoginJob{"/bin/bash", home_, env}},
                               agents::runner::new_slot());
    // A login job always ends in outcome::Login, also when nothing was found, so this get does not
    // throw.
    return std::get<worker::outcome::Login>(got);
  }

  std::filesystem::path home_;
};

TEST_F(Login, FindsGhAndItsConfigurationFolders) {
  const std::string fixtures = std::string(BRELK_SOURCE_DIR) + "/tests/fixtures/gh";
  // XDG_CONFIG_HOME is unset so that a value from the surrounding environment cannot add a second
  // pair.
  auto found = look("export PATH=" + fixtures + ":/usr/bin:/bin\nexport GH_CONFIG_DIR=/srv/gh-config\n"
                    "unset XDG_CONFIG_HOME\n");
  EXPECT_EQ(found.gh, fixtures + "/gh");
  EXPECT_EQ(found.config, (worker::Pairs{{"GH_CONFIG_DIR", "/srv/gh-config"}}));

  found = look("export PATH=" + fixtures + ":/usr/bin:/bin\nexport XDG_CONFIG_HOME=/srv/xdg\n"
               "export GH_CONFIG_DIR=relative\n");
  // The relative GH_CONFIG_DIR is left out, while the absolute folder next to it is kept.
  EXPECT_EQ(found.config, (worker::Pairs{{"XDG_CONFIG_HOME", "/srv/xdg"}}));
}

// Without a usable gh the result is empty even though GH_CONFIG_DIR is set, as the folders are
// looked up only after the program. The first part needs a machine with no gh in /usr/bin or /bin.
TEST_F(Login, NoGhOrAnUnsafeOneGivesNoPathAndNoPairs) {
  auto found = look("export PATH=/usr/bin:/bin\nexport GH_CONFIG_DIR=/srv/gh-config\n");
  EXPECT_EQ(found, worker::outcome::Login{});

  // A gh that others may write is not run.
  std::filesystem::create_directories(home_ / "bin");
  std::filesystem::copy_file(std::string(BRELK_SOURCE_DIR) + "/tests/fixtures/gh/gh", home_ / "bin/gh");
  std::filesystem::permissions(home_ / "bin/gh", std::filesystem::perms::all);
  // The writable gh stands first in PATH. It is refused, and the lookup does not go on to a later
  // folder.
  found = look("export PATH=" + (home_ / "bin").string() + ":/usr/bin:/bin\nexport GH_CONFIG_DIR=/srv/gh-config\n");
  EXPECT_EQ(found, worker::outcome::Login{});
}

}  // namespace
}  // namespace brelk::pulls
