// Spec stores on the worker side: the login shell's answer, the version line, the store list,
// the snapshot's fit, and whole runs against the stand-in login shell and openspec command.
#include "daemon/specs/stores.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "daemon/agents/runner.hpp"
#include "daemon/specs/tests/tree.hpp"

namespace brelk::specs::stores {
namespace {

namespace fs = std::filesystem;
const fs::path kFixtures = fs::path(BRELK_SOURCE_DIR) / "tests/fixtures/openspec";

// Looks only at the first character and not at the disk, so the cases can use made-up paths such
// as "/o/openspec".
bool absolute_ok(std::string_view p) { return p.starts_with('/'); }

TEST(Lookup, TheAnswerIsReadAfterTheLastSeparatorUpToEnd) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<Tools> want;
  };
  // A missing separator, a missing "end" or a bad openspec path voids the whole answer; a bad
  // node, data or config is just left out. The last case sits on the limit: a slash and 1,024
  // letters are 1,025 bytes and too long, a slash and 1,023 letters are 1,024 and pass. The bytes
  // c2 85 are U+0085, a control character beyond ASCII.
  const std::vector<Case> cases = {
      {"no separator", "openspec=/bin/openspec\nnode=\ndata=\nconfig=\nend\n", std::nullopt},
      {"no end", "\x1eopenspec=/bin/openspec\nnode=/bin/node\n", std::nullopt},
      {"lines after end do not count", "\x1eopenspec=/bin/openspec\nend\nnode=/bin/node\n",
       Tools{"/bin/openspec", std::nullopt, std::nullopt, std::nullopt}},
      {"noise and a stray separator first",
       "motd\n\x1e stray\n\x1eopenspec=/o/openspec\nnode=/n/node\ndata=/d\nconfig=/c\nend\n",
       Tools{"/o/openspec", "/n/node", "/d", "/c"}},
      {"relative openspec", "\x1eopenspec=bin/openspec\nnode=/n/node\ndata=\nconfig=\nend\n", std::nullopt},
      {"empty openspec", "\x1eopenspec=\nnode=/n/node\ndata=\nconfig=\nend\n", std::nullopt},
      {"relative node and values are left out",
       "\x1eopenspec=/o/openspec\nnode=n/node\ndata=rel\nconfig=\nend\n",
       Tools{"/o/openspec", std::nullopt, std::nullopt, std::nullopt}},
      {"a control character in a value", "\x1eopenspec=/o/openspec\nnode=\ndata=/d\x7f\nconfig=/c\xc2\x85x\nend\n",
       Tools{"/o/openspec", std::nullopt, std::nullopt, std::nullopt}},
      {"a value over 1,024 bytes",
       "\x1eopenspec=/o/openspec\nnode=\ndata=/" + std::string(1024, 'd') + "\nconfig=/" + std::string(1023, 'c') +
           "\nend\n",
       Tools{"/o/openspec", std::nullopt, std::nullopt, "/" + std::string(1023, 'c')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_lookup(c.output, absolute_ok), c.want);
  }
}

TEST(Detect, TheVersionLineIsStrict) {
  struct Case {
    std::string output;
    std::optional<std::string> want;
  };
  // Only the first line counts, so an empty first line is a failure even if a version follows.
  // White space around the version goes, but a space inside or a letter outside ASCII is refused,
  // and 64 characters pass where 65 do not. One literal is split before "2.0" because a hex escape
  // takes in every hex digit after it and would swallow the 2.
  const std::vector<Case> cases = {
      {"1.4.0\n", "1.4.0"},
      {"  0.9.1-beta+3_x \r\nmore\n", "0.9.1-beta+3_x"},
      {"\xc2\xa0\xe3\x80\x80" "2.0\xe2\x80\x83\n", "2.0"},  // Unicode white space around it
      {"1.4 beta\n", std::nullopt},
      {std::string(65, '1') + "\n", std::nullopt},
      {std::string(64, '1') + "\n", std::string(64, '1')},
      {"\n1.4.0\n", std::nullopt},
      {"v1\xc3\xa9\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(version_of(c.output), c.want);
  }
  EXPECT_TRUE(lists_stores("Commands:\n  add  Add\n\tlist   List stores\n"));
  // The command's names may be joined with "|", and it is enough that one of them is "list".
  EXPECT_TRUE(lists_stores("Commands:\n  setup [id]  Create\n  list|ls [options]  List stores\n"));
  // None of these lines has "list" as a command: "listing" only begins with it, in "add list" it
  // is the second word, and neither "ls" nor "listing" matches in full.
  EXPECT_FALSE(lists_stores("Commands:\n  listing  no\n  add list\n  ls|listing x\n"));
}

TEST(StoreList, OnlyValidDistinctStoresAreTaken) {
  std::string many = R"({"stores":[)";
  // The comma goes before each store but the first, which keeps the JSON valid.
  for (int i = 0; i < 250; ++i) many += fmt::format(R"({}{{"id":"s{}","root":"/r/{}"}})", i ? "," : "", i, i);
  many += "]}";
  auto taken = stores_of(many);
  ASSERT_TRUE(taken);
  // Of 250 good stores the first 200 are taken, s0 to s199, and the rest are dropped without an
  // error.
  EXPECT_EQ(taken->size(), 200u);
  EXPECT_EQ(taken->back().id, "s199");

  // Only the first and the last store pass. The others fail in turn by an id that starts with "-",
  // a relative root, a root already taken, an id already taken, a space in the id, an id that is a
  // number, and a control character that appears once the JSON escape is decoded.
  auto some = stores_of(R"({"stores":[
    {"id":"a","root":"/one"},
    {"id":"-b","root":"/two"},
    {"id":"c","root":"rel"},
    {"id":"d","root":"/one"},
    {"id":"a","root":"/three"},
    {"id":"e f","root":"/four"},
    {"id":7,"root":"/five"},
    {"id":"g","root":"/six\u0007"},
    {"id":"h.1_x-y","root":"/seven"}
  ]})");
  ASSERT_TRUE(some);
  std::vector<std::string> ids;
  for (const auto& s : *some) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "h.1_x-y"}));
  // A wrong shape of the whole answer is a failure, not an empty list; only single bad stores are
  // passed over.
  EXPECT_FALSE(stores_of("[]"));
  EXPECT_FALSE(stores_of(R"({"stores":{}})"));
  EXPECT_FALSE(stores_of("not json"));
}

TEST(Snapshot, FitHalvesEntriesFirstThenStores) {
  Snapshot big;
  big.version = "1.4.0";
  big.at = 1'700'000'000'000;
  big.class_ = StoreClass::ok;
  // Each store has a root of over 300 bytes and 20 entries, so 300 of them are too large even
  // without their entries and both kinds of cut are needed.
  for (int i = 0; i < 300; ++i) {
    SnapStore s{fmt::format("store-{}", i), fmt::format("/stores/{}/{}", i, std::string(300, 'r')), std::nullopt,
                std::nullopt, {}};
    for (int k = 0; k < 20; ++k) s.entries.push_back(SnapEntry{fmt::format("change-{}", k), SpecFormat::openspec, Counts{1, 2}});
    big.stores.push_back(std::move(s));
  }
  auto text = fit(big);
  ASSERT_LE(text.size(), kSnapshotBytes);
  auto back = read_snapshot(text);
  ASSERT_TRUE(back);
  // Entries went before any store did: with stores cut, no store keeps an entry.
  if (back->stores.size() < 300u) {
    for (const auto& s : back->stores) EXPECT_TRUE(s.entries.empty()) << s.id;
  }
  // Once the entries are gone, halving the stores a single time is enough: 300 become 150.
  EXPECT_EQ(back->stores.size(), 150u);
  EXPECT_EQ(back->version, "1.4.0");

  // A snapshot that fits after halving the entries keeps every store.
  Snapshot mid = big;
  // With 120 stores, fewer entries are enough to fit, so each store stays and the first keeps some
  // of its 20 entries.
  mid.stores.resize(120);
  auto mid_back = read_snapshot(fit(mid));
  ASSERT_TRUE(mid_back);
  EXPECT_EQ(mid_back->stores.size(), 120u);
  EXPECT_FALSE(mid_back->stores.front().entries.empty());
  EXPECT_LT(mid_back->stores.front().entries.size(), 20u);

  // Fields that are not set are left out, so an empty snapshot is just its empty list.
  EXPECT_EQ(fit(Snapshot{}), R"({"stores":[]})");
  // One store without a root makes the whole snapshot unreadable, unlike stores_of, which skips a
  // bad store and goes on.
  EXPECT_FALSE(read_snapshot(R"({"stores":[{"id":"a"}]})"));
}

// A HOME with the stand-in login shell's programs folder, and the job for it.
struct Runs : ::testing::Test {
  // Removed with all its files when the test ends. The job's home, data folder and programs all
  // lie inside it.
  test::Tree home;
  fs::path data;
  StoresJob job;
  void SetUp() override {
    data = home.dir("data");
    job.shell = kFixtures / "login/bash";
    job.home = home.root.string();
    // SECRET is there to be looked for later: it must not reach the command.
    job.env = {{"HOME", home.root.string()}, {"USER", "someone"}, {"PATH", "/usr/bin:/bin"}, {"SECRET", "x"}};
    job.data_dir = data;
    fs::create_directories(home / "bin");
    // A copy, because some tests delete the command, and the fixture in the source tree has to
    // survive that.
    fs::copy_file(kFixtures / "openspec", home / "bin/openspec");
    fs::permissions(home / "bin/openspec", fs::perms(0755));
    home.dir("openspec-fake");
  }
  void fake(const std::string& name, const std::string& text) const { home.put("openspec-fake/" + name, text); }
  std::string log() const {
    std::ifstream in(home / "openspec.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(Runs, ARunFindsTheCommandAndListsItsStores) {
  // The second store has an id that is not valid, so one home is expected out of two.
  fake("stores.json", R"({"stores":[{"id":"team","root":"/srv/team"},{"id":"-x","root":"/srv/x"}]})");
  auto done = perform(job);
  EXPECT_EQ(done.class_, StoreClass::ok);
  EXPECT_EQ(done.version, "1.4.0");
  EXPECT_TRUE(done.lists);
  ASSERT_TRUE(done.tools);
  EXPECT_EQ(done.tools->openspec, (home / "bin/openspec").string());
  ASSERT_EQ(done.homes.size(), 1u);
  EXPECT_EQ(done.homes[0].id, "team");

  // The command ran in <data>/openspec, made 0700, with exactly the environment built for it.
  struct stat st {};
  ASSERT_EQ(::stat((data / "openspec").c_str(), &st), 0);
  // The mask leaves the permission bits and takes away the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The variables stand in sorted order and are matched as one block, so one more name sorted in
  // between would break the match. PATH is built new: the command's own folder comes first, then
  // the system's.
  const std::string want_env = "env:DO_NOT_TRACK=1\nenv:HOME=" + home.root.string() +
                               "\nenv:LC_ALL=C\nenv:NO_COLOR=1\nenv:OPENSPEC_NO_UPDATE_CHECK=1\n"
                               "env:OPENSPEC_TELEMETRY=0\nenv:PATH=" +
                               (home / "bin").string() + ":/usr/bin:/bin:/usr/sbin:/sbin\nenv:PWD=" +
                               (data / "openspec").string() + "\nenv:USER=someone\n";
  const auto text = log();
  EXPECT_NE(text.find("args:--version\ncwd:" + (data / "openspec").string() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find(want_env), std::string::npos) << text;
  EXPECT_NE(text.find("args:store --help\n"), std::string::npos);
  EXPECT_NE(text.find("args:store list --json\n"), std::string::npos);
  EXPECT_EQ(text.find("SECRET"), std::string::npos);

  // A second run with the version cached asks no help.
  fs::remove(home / "openspec.log");
  // Handing back the tools, the version and whether it lists stores is what lets the second run
  // skip "store --help".
  job.tools = done.tools;
  job.version = done.version;
  job.lists = true;
  auto again = perform(job);
  EXPECT_EQ(again.class_, StoreClass::ok);
  EXPECT_EQ(log().find("args:store --help"), std::string::npos) << log();
}

TEST_F(Runs, TheValuesTheLoginShellGivesReachTheCommand) {
  if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "no node here";
  // The shell's chosen answer: node beside the system's programs, the user's XDG folders.
  home.put("lookup-answer", "\x1eopenspec=" + (home / "bin/openspec").string() +
                                "\nnode=/usr/bin/node\ndata=/d/x\nconfig=/c/y\nend\n");
  auto done = perform(job);
  EXPECT_EQ(done.class_, StoreClass::ok);
  ASSERT_TRUE(done.tools);
  EXPECT_EQ(done.tools->node, "/usr/bin/node");
  const auto text = log();
  // /usr/bin of node and the next /usr/bin are one entry.
  EXPECT_NE(text.find("env:PATH=" + (home / "bin").string() + ":/usr/bin:/bin:/usr/sbin:/sbin\n"), std::string::npos)
      << text;
  // The data and config values of the lookup arrive as XDG_DATA_HOME and XDG_CONFIG_HOME. The
  // first test has neither, and there neither variable is set.
  EXPECT_NE(text.find("env:XDG_CONFIG_HOME=/c/y\nenv:XDG_DATA_HOME=/d/x\n"), std::string::npos) << text;
}

// The blocks share one home and one job, so each has to undo what it changed before the next one
// starts; keep that in mind when you add or move a block.
TEST_F(Runs, FailuresBecomeClasses) {
  {
    SCOPED_TRACE("no openspec");
    fs::remove(home / "bin/openspec");
    auto done = perform(job);
    // A command that was not found is "absent", while one that was found but did not work is
    // "failed" and still reports its tools.
    EXPECT_EQ(done.class_, StoreClass::absent);
    EXPECT_FALSE(done.tools);
    EXPECT_FALSE(done.version);
    auto cli = perform_cli(job);
    EXPECT_FALSE(cli.path);
    // The time of the look is set even when nothing was found.
    EXPECT_GT(cli.at, 0);
    fs::copy_file(kFixtures / "openspec", home / "bin/openspec");
  }
  {
    SCOPED_TRACE("exit 1");
    fake("mode", "fail");
    auto done = perform(job);
    EXPECT_EQ(done.class_, StoreClass::failed);
    EXPECT_TRUE(done.tools);
    fs::remove(home / "openspec-fake/mode");
  }
  {
    SCOPED_TRACE("a bad version line, a help without list");
    fake("version", "version 1.4\n");
    fake("help", "Commands:\n  add  Add a store\n");
    auto done = perform(job);
    EXPECT_EQ(done.class_, StoreClass::failed);
    EXPECT_FALSE(done.version);
    EXPECT_FALSE(done.lists);
  }
  {
    SCOPED_TRACE("cached tools that went away are looked up again");
    fs::remove(home / "openspec-fake/help");
    fs::remove(home / "openspec-fake/version");
    // The cached path names a file that does not exist. As path_ok accepts it, only running it
    // shows that it is gone, and then a new lookup has to find the real one.
    job.tools = Tools{(home / "bin/gone").string(), std::nullopt, std::nullopt, std::nullopt};
    job.path_ok = [](std::string_view) { return true; };  // the cache still looks usable
    auto done = perform(job);
    EXPECT_EQ(done.class_, StoreClass::ok);
    ASSERT_TRUE(done.tools);
    EXPECT_EQ(done.tools->openspec, (home / "bin/openspec").string());
  }
}

TEST_F(Runs, AShellWithoutBuiltinIsReplacedByBash) {
  // dash has no `builtin`; the lookup still answers under bash.
  fs::path dash = "/bin/dash";
  if (!fs::exists(dash)) GTEST_SKIP() << "no dash here";
  job.shell = dash;
  home.put(".bash_profile", "PATH=\"$HOME/bin:$PATH\"\n");
  auto tools = lookup(job, Budget::from_now(std::chrono::seconds(10)));
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->openspec, (home / "bin/openspec").string());
}

TEST_F(Runs, ACommandPastItsTimeIsATimeout) {
  fake("mode", "sleep");
  // The lookup has a wide budget of its own, so that the only thing that can run out of time is
  // the command below.
  auto tools = lookup(job, Budget::from_now(std::chrono::seconds(10)));
  ASSERT_TRUE(tools);
  // The budget's rest bounds the command, not its own 10 s.
  const auto start = StoresClock::now();
  auto out = run_cli(*tools, job, {"--version"}, Budget::from_now(std::chrono::milliseconds(300)));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), Failure::timeout);
  // Five seconds lie well between the budget of 300 ms and the command's own 10 s: a slow machine
  // still passes, but waiting for the longer limit would fail.
  EXPECT_LT(StoresClock::now() - start, std::chrono::seconds(5));
}

// The real command, where it is installed (on PATH): found through a login shell, its version
// read, a store it made listed.
TEST(RealCommand, ListsAStoreItMade) {
  const char* path_env = std::getenv("PATH");
  // PATH may be unset, in which case getenv gives null, so an empty text is used and the test is
  // skipped if nothing is found.
  auto found = agents::runner::find_program("openspec", {{"PATH", path_env ? path_env : ""}});
  if (!found) GTEST_SKIP() << "openspec is not installed";
  test::Tree home;
  const auto bin = fs::path(*found).parent_path();
  // A root login shell's profile resets PATH; the user's own profile puts the command back.
  home.put(".bash_profile", "PATH=\"" + bin.string() + ":$PATH\"\n");
  StoresJob job;
  job.shell = "/bin/bash";
  job.home = home.root.string();
  job.env = {{"HOME", home.root.string()}, {"PATH", bin.string() + ":/usr/bin:/bin"}};
  job.data_dir = home.dir("data");
  auto tools = lookup(job, Budget::from_now(std::chrono::seconds(10)));
  ASSERT_TRUE(tools);
  // The store is made through the same job as the listing, so both use the same home and the
  // command finds its own record of the store again.
  auto made = run_cli(*tools, job, {"store", "setup", "team", "--path", (home / "stores/team").string(), "--no-init-git"},
                      Budget::from_now(std::chrono::seconds(30)));
  ASSERT_TRUE(made);
  auto done = perform(job);
  EXPECT_EQ(done.class_, StoreClass::ok);
  EXPECT_TRUE(done.version);
  ASSERT_EQ(done.homes.size(), 1u);
  EXPECT_EQ(done.homes[0].id, "team");
  // The two paths can be compared as they are because Tree makes its root canonical, which matters
  // where the temporary folder is reached through a link.
  EXPECT_EQ(fs::path(done.homes[0].root), home / "stores/team");
  auto read = read_root(done.homes[0].root);
  EXPECT_TRUE(read.canonical);
}

}  // namespace
}  // namespace brelk::specs::stores
