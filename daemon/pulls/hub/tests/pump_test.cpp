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

namespace brelk::pulls::hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FakeHost : public Host {
 public:
  Time clock = 5000;
  bool windows = false;
  Facts scene;
  std::map<FolderRepo, LiveBranch> live;
  std::vector<std::string> lines;
  fs::path home;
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
  Pairs daemon_env() override { return {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}}; }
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
};

class Pump : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brelk-pump-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    host_.home = tmpl;
    // The login shell reads the test's .bash_profile.
    old_home_ = getenv("HOME") ? std::optional<std::string>(getenv("HOME")) : std::nullopt;
    setenv("HOME", tmpl, 1);
    fs::create_directories(host_.home / "bin");
    fs::copy_file(std::string(BRELK_SOURCE_DIR) + "/tests/fixtures/gh/gh", gh());
    std::ofstream(host_.home / ".bash_profile") << "export PATH=" << (host_.home / "bin").string() << ":/usr/bin:/bin\n";
    fs::create_directories(host_.home / "gh-fake/answers");
    std::ofstream(host_.home / "gh-fake/rules") << "pr list *--head=work *\tlist\n";
    std::ofstream(host_.home / "gh-fake/answers/list.out") << "[]";

    PullCheckout c;
    c.path = "/p/demo";
    c.name = "demo";
    c.project = 1;
    host_.scene.checkouts = {c};
    pulls_.known[c.key()] = {git::RemoteSlug{"origin", Slug{"octo", "demo"}}};
    host_.live[c.key()] = {"work", "main", false};
    pulls_.pump = true;
  }
  void TearDown() override {
    pulls_.worker.reset();
    if (old_home_) setenv("HOME", old_home_->c_str(), 1);
    // A fake gh killed a moment ago may still be writing its call record into the folder.
    std::error_code ec;
    for (int i = 0; i < 100 && fs::exists(host_.home); ++i) {
      fs::remove_all(host_.home, ec);
      if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  fs::path gh() const { return host_.home / "bin/gh"; }
  std::size_t calls() const {
    const fs::path dir = host_.home / "gh-fake/calls";
    if (!fs::exists(dir)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
  // Waits for the worker's one result and applies it.
  void finish() {
    auto m = host_.ch.second.recv_for(30s);
    ASSERT_TRUE(m);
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
  std::ofstream(host_.home / ".bash_profile") << "export PATH=/usr/bin:/bin\n";
  host_.windows = true;
  pass(pulls_, host_);
  finish();
  EXPECT_EQ(pulls_.global, failure::Class::gh_missing);
  EXPECT_EQ(host_.lines.back(), "gh is not found by the login shell (class gh-missing)");
  const Time first = host_.clock;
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
  const int after_login = host_.changed;
  std::ofstream(host_.home / "gh-fake/answers/list.code") << "1";
  std::ofstream(host_.home / "gh-fake/answers/list.err") << "HTTP 403: API rate limit exceeded for user ID 1\n";
  for (int read = 0; read < 2; ++read) {
    pass(pulls_, host_);
    ASSERT_TRUE(pulls_.in_flight) << read;
    finish();
    EXPECT_EQ(pulls_.global, failure::Class::rate_limit);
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
  EXPECT_EQ(pulls_.wake_at(host_.clock, true), host_.clock + 300000);
}

TEST_F(Pump, ResultOfAnotherJobIsIgnoredAndAnEndedWorkerIsReplaced) {
  host_.windows = true;
  pass(pulls_, host_);
  finish();
  std::ofstream(host_.home / "gh-fake/answers/list.sleep") << "30";
  pass(pulls_, host_);
  ASSERT_TRUE(pulls_.in_flight);
  const auto id = pulls_.in_flight->id;
  done(pulls_, host_, id + 7, worker::outcome::Output{"[]"}, false);
  ASSERT_TRUE(pulls_.in_flight);
  pulls_.worker->kill();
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
  EXPECT_FALSE(pulls_.details.due.contains("octo/demo#7"));
  EXPECT_EQ(pulls_.details.started.at("octo/demo#7"), host_.clock);
  finish();
  ASSERT_EQ(host_.details.size(), 1u);
  EXPECT_EQ(host_.details[0].first.key, "octo/demo#7");
  // The fake has no answer for the detail query.
  EXPECT_TRUE(std::holds_alternative<worker::outcome::Failed>(host_.details[0].second));
  const std::string argv = read_file(host_.home / "gh-fake/calls/0000/argv");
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
  EXPECT_EQ(p.details.due.at("octo/demo#1"), 10000u);
  EXPECT_TRUE(p.pump);

  p.details.due.clear();
  p.details.started["octo/demo#1"] = 10000;
  p.detail_want("octo/demo#1", false, 20000);
  EXPECT_EQ(p.details.due.at("octo/demo#1"), 70000u);
  // An urgent want comes sooner, and the earlier time stays.
  p.detail_want("octo/demo#1", true, 20000);
  EXPECT_EQ(p.details.due.at("octo/demo#1"), 25000u);
  p.detail_want("octo/demo#1", false, 20000);
  EXPECT_EQ(p.details.due.at("octo/demo#1"), 25000u);
  EXPECT_TRUE(p.details.urgent.contains("octo/demo#1"));

  p.in_flight = InFlight{1, DetailRead{"octo/demo#2", 2, false}};
  p.pump = false;
  p.detail_want("octo/demo#2", true, 30000);
  EXPECT_TRUE(p.details.again.contains("octo/demo#2"));
  EXPECT_FALSE(p.details.due.contains("octo/demo#2"));
  EXPECT_FALSE(p.pump);
}

TEST(DetailWant, AKeyInBackOffWakesTheHubOnlyWhenItsBackOffEnds) {
  Pulls p;
  p.gh = "/usr/bin/gh";
  p.details.due["octo/demo#3"] = 1000;
  p.details.not_before["octo/demo#3"] = 500000;
  EXPECT_EQ(p.wake_at(40000, true), std::optional<Time>(500000));
  // No wake at all while a job is out.
  p.in_flight = InFlight{1, LoginLookup{}};
  EXPECT_EQ(p.wake_at(40000, true), std::nullopt);
}

}  // namespace
}  // namespace brelk::pulls::hub
