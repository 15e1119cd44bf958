// The pump against a fake daemon, with the real gh worker, the real bash for the login lookup
// and the fake gh of tests/fixtures/gh.
#include "daemon/pulls/hub/pump.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <stdlib.h>

#include <any>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <deque>

namespace brelk::pulls::hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opened in binary mode because the recorded argv files hold NUL bytes between arguments. A file
// that can't be opened gives an empty string, so a comparison with the expected text fails instead
// of throwing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Host whose answers come from public fields that a test sets between passes, and whose callbacks
// append to vectors or raise counters that the test reads afterwards. Nothing here locks: the test
// thread calls pass() and done() itself, and the worker's results reach it through the channel.
class FakeHost : public Host {
 public:
  // Milliseconds, moved by hand. Pauses of minutes are tested without sleeping, and a wake time
  // can be compared exactly.
  Time clock = 5000;
  bool windows = false;
  Facts scene;
  std::map<FolderRepo, LiveBranch> live;
  std::vector<std::string> lines;
  fs::path home;
  // The sender goes to the worker through sender(); Pump::finish() reads the receiver. A job
  // started by pass() has no effect on Pulls until its message is taken from here and given to
  // done().
  std::pair<daemon::HubSender, daemon::HubReceiver> ch = daemon::channel<daemon::ToHub>();

  Time now() override { return clock; }
  bool connected() override { return windows; }
  bool stopping() override { return false; }
  Facts facts() override { return scene; }
  std::optional<store::PullRow> pull_row(std::int64_t id) override {
    for (const auto& r : scene.rows)
      if (r.id == id) return r;
    return std::nullopt;
  }
  std::optional<LiveBranch> live_branch(const FolderRepo& k) override {
    auto it = live.find(k);
    return it == live.end() ? std::nullopt : std::optional(it->second);
  }
  std::vector<FolderRepo> start_remote_reads(const std::vector<FolderRepo>& keys) override { return keys; }
  daemon::HubSender sender() override { return ch.first; }
  fs::path data_dir() override { return home / "data"; }
  // PATH leaves out the test's own bin folder, so the fake gh comes into view through the PATH
  // that .bash_profile exports to the login shell.
  Pairs daemon_env() override { return {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}}; }
  // SHELL is fixed to bash so that the lookup reads .bash_profile whatever shell the person
  // running the tests uses.
  std::optional<std::string> env(std::string_view name) override {
    if (name == "HOME") return home.string();
    if (name == "SHELL") return std::string("/bin/bash");
    return std::nullopt;
  }
  void log(std::string_view line) override { lines.emplace_back(line); }
  int changed = 0;  // the windows were told that gh's state changed
  void changed_all() override { ++changed; }
  std::vector<std::pair<DetailRead, worker::Outcome>> details;
  void detail_done(const DetailRead& read, const worker::Outcome& outcome, Time) override {
    details.emplace_back(read, outcome);
  }
  // The threads' write queue, as gh_write_done treats it: a global class ends the queued ones.
  std::deque<daemon::threads::WriteJob> writes;
  std::vector<std::pair<std::int64_t, daemon::threads::WriteResult>> written;  // (comment, result)
  int marked = 0;
  std::vector<std::pair<ThreadReadRun, worker::Outcome>> thread_reads;
  bool writes_queued() override { return !writes.empty(); }
  // Hands out jobs in the order they were queued and moves each one out, so a job taken here must
  // come back through write_done() or its outcome is lost.
  std::optional<daemon::threads::WriteJob> take_write() override {
    if (writes.empty()) return std::nullopt;
    auto j = std::move(writes.front());
    writes.pop_front();
    return j;
  }
  // Keeps just the comment id, which is how the tests tell one job from another, and the result.
  void write_done(daemon::threads::WriteJob job, const daemon::threads::WriteResult& result) override {
    written.emplace_back(job.comment, result);
  }
  void mark_once() override { ++marked; }
  void thread_read_done(const ThreadReadRun& read, const worker::Outcome& outcome, Time) override {
    thread_reads.emplace_back(read, outcome);
  }
};

// Jobs differ by comment id and body alone; the thread, key and remote thread id are the same in
// each.
daemon::threads::WriteJob reply_job(std::int64_t comment, std::string body = "thanks") {
  daemon::threads::WriteJob j;
  j.comment = comment;
  j.thread = 1;
  j.key = "octo/demo#7";
  j.write = write::Reply{"PRRT_kwDOAAABBB", std::move(body)};
  return j;
}

// Runs the pump by hand: pass() may put one job in flight, finish() waits for its result and
// applies it. With a window connected, the first pass after SetUp starts the login lookup, so most
// tests begin with a pass and a finish before the part they are about. The one checkout then gives
// a list read of the branch "work".
class Pump : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brelk-pump-XXXXXX";
    // mkdtemp replaces the X characters in place, so from here on tmpl is the path of the new
    // folder.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    host_.home = tmpl;
    // The login shell reads the test's .bash_profile.
    old_home_ = getenv("HOME") ? std::optional<std::string>(getenv("HOME")) : std::nullopt;
    // This changes the environment of the whole test process, which is why the old value is saved
    // first and put back in TearDown.
    setenv("HOME", tmpl, 1);
    fs::create_directories(host_.home / "bin");
    // Each test gets its own copy, so one of them can delete gh without harm to the others.
    fs::copy_file(std::string(BRELK_SOURCE_DIR) + "/tests/fixtures/gh/gh", gh());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // shell can read it. The same holds for the other one-line writes in these tests.
    std::ofstream(host_.home / ".bash_profile") << "export PATH=" << (host_.home / "bin").string() << ":/usr/bin:/bin\n";
    fs::create_directories(host_.home / "gh-fake/answers");
    // The pattern before the tab is matched with the arguments; the word after it names the
    // answer. For "list" the tests set the output, exit code, error text and delay in list.out,
    // list.code, list.err and list.sleep.
    std::ofstream(host_.home / "gh-fake/rules") << "pr list *--head=work *\tlist\n";
    // An empty JSON array: the list read succeeds and finds no pull request.
    std::ofstream(host_.home / "gh-fake/answers/list.out") << "[]";

    PullCheckout c;
    c.path = "/p/demo";
    c.name = "demo";
    c.project = 1;
    host_.scene.checkouts = {c};
    // The remote is entered as already known, so a branch target can be derived without a git
    // read.
    pulls_.known[c.key()] = {git::RemoteSlug{"origin", Slug{"octo", "demo"}}};
    host_.live[c.key()] = {"work", "main", false};
    pulls_.pump = true;
  }
  void TearDown() override {
    // The worker goes first, while HOME and the folder that its job uses are still in place.
    pulls_.worker.reset();
    if (old_home_) setenv("HOME", old_home_->c_str(), 1);
    // A fake gh killed a moment ago may still be writing its call record into the folder.
    std::error_code ec;
    // Up to 100 tries with 20 ms between them, about two seconds. The error_code overload keeps a
    // file that appears during the removal from throwing; the next round tries again.
    for (int i = 0; i < 100 && fs::exists(host_.home); ++i) {
      fs::remove_all(host_.home, ec);
      if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  fs::path gh() const { return host_.home / "bin/gh"; }
  // Counts the entries of the calls folder, one for each run of the fake gh, numbered from 0000.
  // The folder is absent until the first run, which counts as zero.
  std::size_t calls() const {
    const fs::path dir = host_.home / "gh-fake/calls";
    if (!fs::exists(dir)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
  // Waits for the worker's one result and applies it.
  void finish() {
    // The 30 s are a bound for a hung worker, not an expected wait. A failed ASSERT returns from
    // finish() alone, so the test body goes on and its later checks fail too.
    auto m = host_.ch.second.recv_for(30s);
    ASSERT_TRUE(m);
    // A message of another kind, or a result that is not an Outcome, throws here and fails the
    // test.
    auto& d = std::get<daemon::msg::PullsDone>(*m);
    done(pulls_, host_, d.job, std::any_cast<worker::Outcome>(d.result), d.ended);
  }

  FakeHost host_;
  Pulls pulls_;
  std::optional<std::string> old_home_;
};

TEST_F(Pump, NothingRunsWithoutAWindow) {
  pass(pulls_, host_);
  EXPECT_FALSE(pulls_.in_flight);
  // The second argument tells whether a window is connected. Without one there is no wake at all,
  // so an idle daemon is not woken for reads that nobody would see.
  EXPECT_EQ(pulls_.wake_at(host_.clock, false), std::nullopt);
  host_.clock += 600000;
  pass(pulls_, host_);
  EXPECT_FALSE(pulls_.in_flight);
  EXPECT_EQ(pulls_.jobs, 0u);
}

TEST_F(Pump, LoginLookupThenTheListReadOfTheCheckout) {
  host_.windows = true;
  pass(pulls_, host_);
  ASSERT_TRUE(pulls_.in_flight);
  EXPECT_TRUE(std::holds_alternative<LoginLookup>(pulls_.in_flight->what));
  // No wake while the job is out, however due the targets are.
  EXPECT_EQ(pulls_.wake_at(host_.clock, true), std::nullopt);
  finish();
  EXPECT_EQ(pulls_.gh, gh().string());
  // The flag is still set after the lookup, so the hub runs another pass and the list read follows
  // at once.
  EXPECT_TRUE(pulls_.pump);

  pass(pulls_, host_);
  ASSERT_TRUE(pulls_.in_flight);
  const Target want = BranchTarget{"/p/demo", "octo", "demo", "work"};
  EXPECT_EQ(std::get<Target>(pulls_.in_flight->what), want);
  finish();
  ASSERT_EQ(calls(), 1u);
  std::string argv = read_file(host_.home / "gh-fake/calls/0000/argv");
  std::string joined;
  const auto list = gh::list_argv(Slug{"octo", "demo"}, "work");
  ASSERT_TRUE(list);
  // The fake records a NUL after each argument, the last one included, so the expected text is
  // built the same way.
  for (const auto& a : *list) joined += a + '\0';
  EXPECT_EQ(argv, joined);
  EXPECT_EQ(read_file(host_.home / "gh-fake/calls/0000/cwd"), (host_.home / "data/gh").string() + "\n");
  // The read completed its entry: the next wake is its refresh, not now.
  pass(pulls_, host_);
  EXPECT_FALSE(pulls_.in_flight);
  const auto wake = pulls_.wake_at(host_.clock, true);
  ASSERT_TRUE(wake);
  EXPECT_GT(*wake, host_.clock);
}

TEST_F(Pump, MissingGhIsLookedUpAtMostEveryFiveMinutes) {
  // Opening the file again truncates it: the new PATH no longer names the folder with the fake gh.
  std::ofstream(host_.home / ".bash_profile") << "export PATH=/usr/bin:/bin\n";
  host_.windows = true;
  pass(pulls_, host_);
  finish();
  EXPECT_EQ(pulls_.global, failure::Class::gh_missing);
  EXPECT_EQ(host_.lines.back(), "gh is not found by the login shell (class gh-missing)");
  const Time first = host_.clock;
  // The lookup at 5000 makes the next one due at 305000. The two passes below try both sides of
  // that limit: 304999 starts nothing, 305000 starts the lookup.
  EXPECT_EQ(pulls_.wake_at(host_.clock, true), first + 300000);
  host_.clock = first + 299999;
  pass(pulls_, host_);
  EXPECT_FALSE(pulls_.in_flight);
  host_.clock = first + 300000;
  pass(pulls_, host_);
  ASSERT_TRUE(pulls_.in_flight);
  EXPECT_TRUE(std::holds_alternative<LoginLookup>(pulls_.in_flight->what));
}

TEST_F(Pump, GhThatVanishesGivesGhMissingAndAPacedLookup) {
  host_.windows = true;
  pass(pulls_, host_);
  finish();
  ASSERT_TRUE(pulls_.gh);
  // The path found by the lookup is still remembered, so the next pass starts the list read and
  // the run itself finds that gh is gone. done() must then forget the path, or each later read
  // would fail in the same way.
  fs::remove(gh());
  pass(pulls_, host_);
  ASSERT_TRUE(pulls_.in_flight);
  finish();
  EXPECT_EQ(pulls_.global, failure::Class::gh_missing);
  EXPECT_FALSE(pulls_.gh);
  EXPECT_EQ(calls(), 0u);
  // The lookup of a moment ago counts: the next one waits its five minutes.
  pass(pulls_, host_);
  EXPECT_FALSE(pulls_.in_flight);
  EXPECT_EQ(pulls_.wake_at(host_.clock, true), 5000u + 300000u);
}

TEST_F(Pump, ARateLimitIsAnnouncedOnceAndClearedByTheNextSuccess) {
  host_.windows = true;
  pass(pulls_, host_);
  finish();  // the login lookup
  // A baseline, since the login lookup may itself have told the windows of a change.
  const int after_login = host_.changed;
  std::ofstream(host_.home / "gh-fake/answers/list.code") << "1";
  std::ofstream(host_.home / "gh-fake/answers/list.err") << "HTTP 403: API rate limit exceeded for user ID 1\n";
  for (int read = 0; read < 2; ++read) {
    pass(pulls_, host_);
    ASSERT_TRUE(pulls_.in_flight) << read;
    finish();
    EXPECT_EQ(pulls_.global, failure::Class::rate_limit);
    // Both rounds expect the same count: the second failure leaves the class as it was, so the
    // windows hear nothing new. The success after the loop clears the class and adds the second
    // notice.
    EXPECT_EQ(host_.changed, after_login + 1) << read;
    // The pause lasts 15 minutes.
    host_.clock += 900001;
  }
  std::ofstream(host_.home / "gh-fake/answers/list.code") << "0";
  std::ofstream(host_.home / "gh-fake/answers/list.err", std::ios::trunc);
  pass(pulls_, host_);
  ASSERT_TRUE(pulls_.in_flight);
  finish();
  EXPECT_EQ(pulls_.global, std::nullopt);
  EXPECT_EQ(host_.changed, after_login + 2);
}

TEST_F(Pump, TargetInBackOffDoesNotWakeTheHub) {
  std::ofstream(host_.home / "gh-fake/answers/list.code") << "1";
  std::ofstream(host_.home / "gh-fake/answers/list.err") << "something broke\n";
  host_.windows = true;
  pass(pulls_, host_);
  finish();
  pass(pulls_, host_);
  finish();
  EXPECT_EQ(host_.lines.back(), "a gh job failed with the class error");
  pass(pulls_, host_);  // derives again; reads nothing
  EXPECT_FALSE(pulls_.in_flight);
  // One failure holds the target back for five minutes: with the clock at 5000 the wake is 305000.
  // A wake at the current time would make the hub run pass after pass with nothing to start.
  EXPECT_EQ(pulls_.wake_at(host_.clock, true), host_.clock + 300000);
}

TEST_F(Pump, ResultOfAnotherJobIsIgnoredAndAnEndedWorkerIsReplaced) {
  host_.windows = true;
  pass(pulls_, host_);
  finish();
  // Keeps the real job out for long enough that the two results below can be given to done() by
  // hand.
  std::ofstream(host_.home / "gh-fake/answers/list.sleep") << "30";
  pass(pulls_, host_);
  ASSERT_TRUE(pulls_.in_flight);
  const auto id = pulls_.in_flight->id;
  // The output is valid, but its id belongs to no job in flight. If done() took it, a late result
  // could end a newer job and free the slot while gh still runs.
  done(pulls_, host_, id + 7, worker::outcome::Output{"[]"}, false);
  ASSERT_TRUE(pulls_.in_flight);
  pulls_.worker->kill();
  // The last argument says that the worker has ended. No result can come for the job that was out,
  // so in_flight is cleared and the worker dropped; the next pass has to make a new one.
  done(pulls_, host_, 0, worker::outcome::Failed{}, true);
  EXPECT_FALSE(pulls_.in_flight);
  EXPECT_FALSE(pulls_.worker);
  pass(pulls_, host_);
  EXPECT_TRUE(pulls_.worker);
}

TEST_F(Pump, RowWithoutANumberEndsItsTargetsWithoutGhAndWithoutSpinning) {
  store::PullRow r;
  r.id = 4;
  r.project = 1;
  // The text after "#" is not a number, so no pull request read can be built from this key.
  r.key = "octo/demo#x";
  r.state = "open";
  r.head = "elsewhere";
  host_.scene.rows = {r};
  host_.live.clear();  // no branch target: only the row's pull and repository targets
  host_.windows = true;
  pass(pulls_, host_);
  finish();
  ASSERT_TRUE(pulls_.gh);
  ASSERT_EQ(pulls_.schedule.order(), (std::vector<Target>{PullTarget{4}, RepoTarget{"octo", "demo"}}));
  // More passes than there are targets. A target that ended without gh but stayed due would be
  // taken again in each pass; the failure count of 1 below shows that the pull target was tried
  // once.
  for (int i = 0; i < 6; ++i) pass(pulls_, host_);
  EXPECT_FALSE(pulls_.in_flight);
  EXPECT_EQ(calls(), 0u);
  // The pull target failed ("error": five minutes), the repository target read nothing.
  EXPECT_EQ(pulls_.schedule.entry(Target(PullTarget{4}))->failures, 1u);
  EXPECT_EQ(pulls_.schedule.entry(Target(RepoTarget{"octo", "demo"}))->failures, 0u);
  const auto wake = pulls_.wake_at(host_.clock, true);
  ASSERT_TRUE(wake);
  EXPECT_GT(*wake, host_.clock);
}

TEST(Focus, AnyFocusedWindowAndClosedOnes) {
  Pulls p;
  // Stands for a recent login lookup. Gaining focus clears it, so a user who has just installed gh
  // and returns to the window need not wait out the five minutes; a report without focus leaves it
  // alone.
  p.last_login = 7;
  EXPECT_FALSE(p.focused());
  p.set_focus(1, false, 100);
  EXPECT_FALSE(p.pump);
  EXPECT_EQ(p.last_login, 7u);
  p.set_focus(2, true, 100);
  EXPECT_TRUE(p.focused());
  EXPECT_TRUE(p.pump);
  EXPECT_FALSE(p.last_login);
  p.drop_conn(2);
  EXPECT_FALSE(p.focused());
  // Connection 1 keeps its entry, which says it is not focused. Dropping a connection removes that
  // connection's entry alone.
  EXPECT_EQ(p.focus.size(), 1u);
}

TEST_F(Pump, ADueDetailGoesOutBeforeTheTargetsAndEndsAtTheHub) {
  host_.windows = true;
  pass(pulls_, host_);
  finish();  // the login lookup
  ASSERT_EQ(pulls_.gh, gh().string());
  pulls_.detail_want("octo/demo#7", true, host_.clock);
  pass(pulls_, host_);
  ASSERT_TRUE(pulls_.in_flight);
  const auto* read = std::get_if<DetailRead>(&pulls_.in_flight->what);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->key, "octo/demo#7");
  EXPECT_EQ(read->number, 7u);
  // Starting the read moves the key from due to started. The start time is what later wants for
  // the same key are spaced from.
  EXPECT_FALSE(pulls_.details.due.contains("octo/demo#7"));
  EXPECT_EQ(pulls_.details.started.at("octo/demo#7"), host_.clock);
  finish();
  ASSERT_EQ(host_.details.size(), 1u);
  EXPECT_EQ(host_.details[0].first.key, "octo/demo#7");
  // The fake has no answer for the detail query.
  EXPECT_TRUE(std::holds_alternative<worker::outcome::Failed>(host_.details[0].second));
  const std::string argv = read_file(host_.home / "gh-fake/calls/0000/argv");
  // "api", a NUL and "graphql" are 3 + 1 + 7 = 11 bytes. The explicit length is needed because a
  // plain literal would end at the NUL.
  EXPECT_EQ(argv.substr(0, 11), std::string("api\0graphql", 11));
}

TEST_F(Pump, FocusMakesTheTargetDueAgain) {
  host_.windows = true;
  pass(pulls_, host_);
  finish();
  pass(pulls_, host_);
  finish();
  ASSERT_EQ(calls(), 1u);
  pass(pulls_, host_);
  EXPECT_FALSE(pulls_.in_flight);  // read a moment ago
  host_.clock += 20000;            // past the least gap between two starts
  // The last read succeeded, so its refresh lies further ahead than these 20 s; the focus is what
  // brings the target forward.
  pulls_.set_focus(1, true, host_.clock);
  pass(pulls_, host_);
  ASSERT_TRUE(pulls_.in_flight);
  EXPECT_TRUE(std::holds_alternative<Target>(pulls_.in_flight->what));
  finish();
  EXPECT_EQ(calls(), 2u);
}

}  // namespace
}  // namespace brelk::pulls::hub

namespace brelk::pulls::hub {
namespace {

TEST(DetailWant, ReadsOfAKeyAreSpacedAndAWantDuringItsReadWaitsForItsEnd) {
  Pulls p;
  p.detail_want("octo/demo#1", false, 10000);
  // With no earlier read of the key there is nothing to keep a distance from, so the want is due
  // at once.
  EXPECT_EQ(p.details.due.at("octo/demo#1"), 10000u);
  EXPECT_TRUE(p.pump);

  p.details.due.clear();
  p.details.started["octo/demo#1"] = 10000;
  p.detail_want("octo/demo#1", false, 20000);
  // An ordinary want at 20000 is put at 70000, 60 s after the start at 10000, although it was
  // asked for only 10 s after that start.
  EXPECT_EQ(p.details.due.at("octo/demo#1"), 70000u);
  // An urgent want comes sooner, and the earlier time stays.
  p.detail_want("octo/demo#1", true, 20000);
  EXPECT_EQ(p.details.due.at("octo/demo#1"), 25000u);
  // The ordinary time would be 70000 again. The earlier 25000 wins and the key stays urgent, so a
  // background want can't delay what the user is waiting for.
  p.detail_want("octo/demo#1", false, 20000);
  EXPECT_EQ(p.details.due.at("octo/demo#1"), 25000u);
  EXPECT_TRUE(p.details.urgent.contains("octo/demo#1"));

  // A want for the key being read is kept in again: the answer on its way may be older than the
  // change that caused the want. The pump flag stays false because nothing can start before that
  // read ends.
  p.in_flight = InFlight{1, DetailRead{"octo/demo#2", 2, false}};
  p.pump = false;
  p.detail_want("octo/demo#2", true, 30000);
  EXPECT_TRUE(p.details.again.contains("octo/demo#2"));
  EXPECT_FALSE(p.details.due.contains("octo/demo#2"));
  EXPECT_FALSE(p.pump);
}

TEST(DetailWant, AKeyInBackOffWakesTheHubOnlyWhenItsBackOffEnds) {
  Pulls p;
  // With a known path the wake time depends on the detail read and not on a login lookup.
  p.gh = "/usr/bin/gh";
  p.details.due["octo/demo#3"] = 1000;
  p.details.not_before["octo/demo#3"] = 500000;
  // The read has been due since 1000, but the later of the two times counts. Waking at 40000 would
  // find a key that may not be read yet.
  EXPECT_EQ(p.wake_at(40000, true), std::optional<Time>(500000));
  // No wake at all while a job is out.
  p.in_flight = InFlight{1, LoginLookup{}};
  EXPECT_EQ(p.wake_at(40000, true), std::nullopt);
}


// The one graphql answer of the fake: writes and one-thread reads share their arguments.
void graphql_answer(const fs::path& home, const std::string& out, int code = 0, const std::string& err = "") {
  // Appended, so the list rule from SetUp stays in force. The body goes in on stdin, which the
  // pattern does not see, so one answer serves whatever is posted.
  std::ofstream(home / "gh-fake/rules", std::ios::app) << "api graphql --hostname * --method POST --input -\tgraphql\n";
  std::ofstream(home / "gh-fake/answers/graphql.out") << out;
  std::ofstream(home / "gh-fake/answers/graphql.code") << code;
  std::ofstream(home / "gh-fake/answers/graphql.err") << err;
}

TEST_F(Pump, AQueuedWriteGoesOutFirstWithItsBodyOnStdinAndEndsAtTheThreads) {
  graphql_answer(host_.home, R"({"data":{"addPullRequestReviewThreadReply":{"comment":{"id":"PRRC_kwDOAAAB01",)"
                             R"("author":{"login":"me","__typename":"User"},"url":"https://github.com/octo/demo/pull/7#r1",)"
                             R"("createdAt":"2030-01-01T00:00:00Z"}}}})");
  host_.windows = true;
  pass(pulls_, host_);
  finish();  // the login lookup
  pulls_.detail_want("octo/demo#7", true, host_.clock);
  // The quotes and the line break must be escaped in the JSON, which the comparison of stdin below
  // checks.
  host_.writes.push_back(reply_job(41, "thanks \"quoted\"\nsecond line"));
  // The third argument says that a write is queued; the hub is then due now.
  EXPECT_EQ(pulls_.wake_at(host_.clock, true, true), std::optional<Time>(host_.clock));
  pass(pulls_, host_);
  ASSERT_TRUE(pulls_.in_flight);
  ASSERT_TRUE(std::holds_alternative<WriteRun>(pulls_.in_flight->what));
  // Marked once for the write that went out. The test without gh expects 0, so the mark belongs to
  // a write that is about to run and not to one that is merely queued.
  EXPECT_EQ(host_.marked, 1);
  // The detail read waits for the write.
  EXPECT_TRUE(pulls_.details.due.contains("octo/demo#7"));
  finish();
  ASSERT_EQ(host_.written.size(), 1u);
  EXPECT_EQ(host_.written[0].first, 41);
  const auto* posted = std::get_if<write::Posted>(&host_.written[0].second);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->id, "PRRC_kwDOAAAB01");
  EXPECT_EQ(posted->author.login, "me");
  const auto call = host_.home / "gh-fake/calls/0000";
  EXPECT_EQ(read_file(call / "stdin"), *write::write_input(reply_job(41, "thanks \"quoted\"\nsecond line").write));
  // The length of 58 counts the NUL after each of the eight arguments, the last included. The
  // reply's text is not among them: it travels on stdin.
  EXPECT_EQ(read_file(call / "argv"), std::string("api\0graphql\0--hostname\0github.com\0--method\0POST\0--input\0-\0", 58));
}

TEST_F(Pump, WriteOutcomesBecomeTheirClasses) {
  host_.windows = true;
  pass(pulls_, host_);
  finish();
  struct Case {
    std::string out;
    int code;
    std::string err;
    write::WriteClass want;
  };
  // The class comes from the type of a GraphQL error, from its message, from gh's error text, or
  // from output that can't be parsed. The last case exits with 0 and still must not count as
  // posted.
  const std::vector<Case> cases = {
      {R"({"errors":[{"type":"FORBIDDEN","message":"no"}]})", 1, "GraphQL: no\n", write::WriteClass::forbidden},
      {R"({"errors":[{"message":"Pull request is locked"}]})", 1, "", write::WriteClass::locked},
      {"", 1, "error connecting to api.github.com\n", write::WriteClass::offline},
      // An answer that cannot be read: GitHub may have taken the write.
      {"not json", 0, "", write::WriteClass::unknown},
  };
  for (const auto& c : cases) {
    fs::remove_all(host_.home / "gh-fake/calls");
    // graphql_answer() appends its rule, so the file is removed first to keep one rule per case.
    fs::remove(host_.home / "gh-fake/rules");
    graphql_answer(host_.home, c.out, c.code, c.err);
    host_.written.clear();
    host_.writes.push_back(reply_job(7));
    // The clock stands still over all cases, so the last write goes out directly after the offline
    // one: that failure does not hold back writes.
    pass(pulls_, host_);
    ASSERT_TRUE(pulls_.in_flight) << c.out;
    finish();
    ASSERT_EQ(host_.written.size(), 1u) << c.out;
    const auto* cls = std::get_if<write::WriteClass>(&host_.written[0].second);
    ASSERT_TRUE(cls) << c.out;
    EXPECT_EQ(*cls, c.want) << c.out;
  }
}

TEST_F(Pump, AWriteThatRunsPastItsLimitIsKilledAndItsOutcomeIsUnknown) {
  // The limits are settings: short ones here.
  pulls_.settings.write_limit = std::chrono::milliseconds(300);
  pulls_.settings.grace = std::chrono::milliseconds(100);
  // Left to run, the write would answer that the reply was posted.
  graphql_answer(host_.home, R"({"data":{"addPullRequestReviewThreadReply":{"comment":{"id":"PRRC_kwDOAAAB01",)"
                             R"("author":{"login":"me"},"createdAt":"2030-01-01T00:00:00Z"}}}})");
  std::ofstream(host_.home / "gh-fake/answers/graphql.sleep") << "30";
  host_.windows = true;
  pass(pulls_, host_);
  finish();
  host_.writes.push_back(reply_job(5));
  pass(pulls_, host_);
  ASSERT_TRUE(pulls_.in_flight);
  // Well before the 20 s of the default limit.
  auto m = host_.ch.second.recv_for(10s);
  ASSERT_TRUE(m);
  auto& d = std::get<daemon::msg::PullsDone>(*m);
  // The same steps as finish(), but with the shorter wait: a write that ran to the default limit
  // would fail the test.
  done(pulls_, host_, d.job, std::any_cast<worker::Outcome>(d.result), d.ended);
  ASSERT_EQ(host_.written.size(), 1u);
  // Unknown and not an error: a write killed halfway may already have reached GitHub, and calling
  // it failed would invite a second copy of the reply.
  EXPECT_EQ(std::get<write::WriteClass>(host_.written[0].second), write::WriteClass::unknown);
}

TEST_F(Pump, WithoutGhEveryQueuedWriteEndsAtOnceAsGhMissing) {
  host_.windows = true;
  host_.writes.push_back(reply_job(1));
  host_.writes.push_back(reply_job(2));
  pass(pulls_, host_);
  // Both results are there after one pass and without finish(): the queue is emptied on the spot,
  // since no job could run these writes.
  ASSERT_EQ(host_.written.size(), 2u);
  EXPECT_EQ(host_.written[0].first, 1);
  EXPECT_EQ(std::get<write::WriteClass>(host_.written[1].second), write::WriteClass::gh_missing);
  // The login lookup still goes out; no write ran gh.
  ASSERT_TRUE(pulls_.in_flight);
  EXPECT_TRUE(std::holds_alternative<LoginLookup>(pulls_.in_flight->what));
  EXPECT_EQ(host_.marked, 0);
}

TEST_F(Pump, AWriteWhoseBodyCannotBeBuiltEndsAsErrorWithoutGh) {
  host_.windows = true;
  pass(pulls_, host_);
  finish();
  // A body of nothing but spaces can't be made into a reply.
  host_.writes.push_back(reply_job(3, "   "));
  pass(pulls_, host_);
  // The pass ends with the refused write. The checkout's list read is due as well, but is left for
  // a later pass.
  EXPECT_FALSE(pulls_.in_flight);
  ASSERT_EQ(host_.written.size(), 1u);
  EXPECT_EQ(std::get<write::WriteClass>(host_.written[0].second), write::WriteClass::error);
  EXPECT_EQ(calls(), 0u);
}

TEST_F(Pump, AWorkerThatEndsDuringAWriteLeavesItsOutcomeUnknown) {
  host_.windows = true;
  pass(pulls_, host_);
  finish();
  // A worker whose next job throws.
  pulls_.worker.reset();
  // The hook runs inside the worker before the job and throws there, so the worker ends with the
  // write still in flight. Its last message carries the ended flag, which finish() passes on to
  // done().
  auto spawned = GhWorker::spawn(host_.sender(), {.grace = worker::kGrace, .before_job = [](const worker::Job&) {
                                                    throw std::runtime_error("a job broke");
                                                  }});
  ASSERT_TRUE(spawned);
  pulls_.worker.emplace(std::move(*spawned));
  host_.writes.push_back(reply_job(9));
  pass(pulls_, host_);
  ASSERT_TRUE(pulls_.in_flight);
  finish();
  ASSERT_EQ(host_.written.size(), 1u);
  EXPECT_EQ(host_.written[0].first, 9);
  // The hub sees just that the worker ended, not how far the job had come, so it can't say that
  // the reply was not posted.
  EXPECT_EQ(std::get<write::WriteClass>(host_.written[0].second), write::WriteClass::unknown);
  EXPECT_FALSE(pulls_.worker);
}

TEST_F(Pump, AQueuedThreadReadRunsBeforeTheDetailReadsAndABadOneIsLoggedAndDropped) {
  graphql_answer(host_.home, R"({"data":{"node":{"__typename":"PullRequestReviewThread","id":"PRRT_kwDOAAABBB",)"
                             R"("isResolved":true,"isOutdated":false,"comments":{"totalCount":0,"nodes":[]}}}})");
  host_.windows = true;
  pass(pulls_, host_);
  finish();
  pulls_.detail_want("octo/demo#7", true, host_.clock);
  // The queue takes any new pair without checking the key. The key is examined when a pass takes
  // the entry; this one has no "#number", so it is logged and dropped.
  EXPECT_TRUE(pulls_.thread_read_want("octo/demo", "PRRT_kwDOAAABBB"));  // no number
  EXPECT_TRUE(pulls_.thread_read_want("octo/demo#7", "PRRT_kwDOAAABBB"));
  EXPECT_FALSE(pulls_.thread_read_want("octo/demo#7", "PRRT_kwDOAAABBB"));  // waits already
  pass(pulls_, host_);
  // The same pass goes on to the next entry after the bad one, so a bad entry costs no extra wake
  // and can't block the queue.
  ASSERT_TRUE(pulls_.in_flight);
  const auto* read = std::get_if<ThreadReadRun>(&pulls_.in_flight->what);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->key, "octo/demo#7");
  EXPECT_EQ(std::count(host_.lines.begin(), host_.lines.end(), "a thread read has an id that gh must not get"), 1);
  // Empty because the first entry was dropped and the second is in flight.
  EXPECT_TRUE(pulls_.thread_reads.empty());
  finish();
  ASSERT_EQ(host_.thread_reads.size(), 1u);
  const auto* got = std::get_if<worker::outcome::Thread>(&host_.thread_reads[0].second);
  ASSERT_TRUE(got) << host_.thread_reads[0].second.index();
  const auto* present = std::get_if<detail::Present>(&got->read);
  ASSERT_TRUE(present);
  EXPECT_TRUE(present->resolved);
  EXPECT_EQ(read_file(host_.home / "gh-fake/calls/0000/stdin"), *detail::thread_input("PRRT_kwDOAAABBB"));
  // Then the detail read.
  pass(pulls_, host_);
  ASSERT_TRUE(pulls_.in_flight);
  EXPECT_TRUE(std::holds_alternative<DetailRead>(pulls_.in_flight->what));
}

TEST(ThreadReadWant, TheQueueHoldsEachPairOnceAndAtMost1024) {
  Pulls p;
  for (int i = 0; i < 1024; ++i) EXPECT_TRUE(p.thread_read_want("o/n#1", "T" + std::to_string(i)));
  // This pair is new, so it is refused for the full queue and not as a duplicate.
  EXPECT_FALSE(p.thread_read_want("o/n#1", "another"));
  EXPECT_EQ(p.thread_reads.size(), 1024u);
  // While reads are not paused, a waiting thread read wakes the hub; a job out does not.
  p.gh = "/usr/bin/gh";
  EXPECT_EQ(p.wake_at(40000, true), std::optional<Time>(40000));
  p.in_flight = InFlight{1, LoginLookup{}};
  // Even a queued write, the third argument, gives no wake while a job is out: there is one slot,
  // and the job's own result brings the hub back.
  EXPECT_EQ(p.wake_at(40000, true, true), std::nullopt);
}

}  // namespace
}  // namespace brelk::pulls::hub
