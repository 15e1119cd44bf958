// The pull request pump through the real daemon, with the fake gh of tests/fixtures/gh found
// by the user's login shell (HOME's profile puts its folder first on PATH).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "daemon/tests/pulls_fixture.hpp"

namespace brelk::e2e {
namespace {

using PullsPump = PullsTest;

TEST_F(PullsPump, ListReadOfTheCheckedOutBranchOnceAWindowIsThere) {
  fake_gh();
  answer("pr list *--head=work *", "list", "[]");
  const fs::path r = repo();
  // The daemon runs without a window: no gh yet.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(fake() / "calls"));

  open(r, "branch");
  ASSERT_TRUE(wait_call(0)) << daemon->log();
  const auto argv = split0(read_file(call(0) / "argv"));
  ASSERT_GE(argv.size(), 9u);
  EXPECT_EQ(argv[0], "pr");
  EXPECT_EQ(argv[1], "list");
  EXPECT_EQ(argv[2], "--repo");
  EXPECT_EQ(argv[3], "github.com/octo/demo");
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--head=work"), argv.end());
  EXPECT_EQ(read_file(call(0) / "cwd"), (daemon->data() / "gh").string() + "\n");
  const std::string env = read_file(call(0) / "env");
  EXPECT_NE(env.find(std::string("GH_PROMPT_DISABLED=1") + '\0'), std::string::npos);
  EXPECT_NE(env.find("HOME=" + home.path.string() + '\0'), std::string::npos);
  EXPECT_EQ(env.find("BRELK_READY_FD"), std::string::npos);
  // One read: the branch is read again only at its refresh.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(call(1)));

  json::Value on = json::Value::object();
  on["on"] = true;
  auto focused = w->ask("window.focus", on);
  EXPECT_TRUE(focused.contains("ok") && focused["ok"].is_null()) << focused.dump();
  on["on"] = "yes";
  auto bad = w->ask("window.focus", on);
  EXPECT_FALSE(bad.contains("ok")) << bad.dump();
}

// A checkout on its default branch has no pull request of its own to look for: only the other
// project's branch is listed, from the first read on.
TEST_F(PullsPump, ACheckoutOnItsDefaultBranchIsNeverListed) {
  fake_gh();
  answer("pr list *", "list", "[]");
  const fs::path trunk = work.path / "trunk";
  sh("git init -q -b main '" + trunk.string() + "' && git -C '" + trunk.string() +
     "' remote add origin https://github.com/octo/trunk.git && git -C '" + trunk.string() +
     "' -c user.name=t -c user.email=t@e commit -q --allow-empty -m one");
  open(trunk, "branch");
  const fs::path r = repo();
  json::Value b = json::Value::object();
  b["path"] = fs::canonical(r).string();
  auto opened = w->ask("project.open", b);
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  const int first = wait_args(0, "pr", "list");
  ASSERT_GE(first, 0) << call_list() << daemon->log();
  std::this_thread::sleep_for(1500ms);
  for (int n = 0; n < calls(); ++n) {
    const auto args = argv_of(n);
    EXPECT_EQ(std::find(args.begin(), args.end(), "--head=main"), args.end()) << call_list();
    EXPECT_EQ(std::find(args.begin(), args.end(), "github.com/octo/trunk"), args.end()) << call_list();
  }
  const auto args = argv_of(first);
  EXPECT_NE(std::find(args.begin(), args.end(), "--head=work"), args.end()) << call_list();
}

// The processor time the daemon spent so far, in clock ticks. A hub that turns without work
// spends a whole second of it in a second.
long cpu_ticks(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST_F(PullsPump, HubStaysIdleWhileAJobIsOutAndWhileATargetBacksOff) {
  fake_gh();
  answer("pr list *--head=work *", "list", "");
  std::ofstream(fake() / "answers/list.sleep") << "3";
  std::ofstream(fake() / "answers/list.code") << "1";
  std::ofstream(fake() / "answers/list.err") << "something broke\n";
  const fs::path r = repo();
  open(r, "branch");
  ASSERT_TRUE(wait_call(0));
  // The read is out for three seconds: nothing is due meanwhile.
  std::this_thread::sleep_for(300ms);
  long before = cpu_ticks(daemon->pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(cpu_ticks(daemon->pid()) - before, 30);
  // The read failed: the target waits out its back-off, and the hub with it.
  ASSERT_TRUE(daemon->wait_log("a gh job failed with the class error", 10s));
  std::this_thread::sleep_for(300ms);
  before = cpu_ticks(daemon->pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(cpu_ticks(daemon->pid()) - before, 30);
  EXPECT_FALSE(fs::exists(call(1)));
}

TEST_F(PullsPump, NoGhFoundIsLoggedAndReadsNothing) {
  profile("/nonexistent");
  const fs::path r = repo();
  open(r, "branch");
  EXPECT_TRUE(daemon->wait_log("gh is not found by the login shell (class gh-missing)", 30s));
  EXPECT_FALSE(fs::exists(fake() / "calls"));
}

}  // namespace
}  // namespace brelk::e2e
