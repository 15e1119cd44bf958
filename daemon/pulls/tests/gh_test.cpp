// gh runs: the environment, the two status reads' arguments, the name checks and the verbs of
// agents' command lines. The argument lists are compared with fixture copies of the texts.
#include "daemon/pulls/gh.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "daemon/pulls/fold.hpp"
#include "daemon/pulls/tests/fixture.hpp"
#include "protocol/json.hpp"

namespace brelk::pulls {
namespace {

namespace fs = std::filesystem;
using test::fixture;


// EnvPairs are compared in order, so a change to the order of these entries fails the test just as
// a changed value does.
const EnvPairs kFixedTail = {
    {"GH_PROMPT_DISABLED", "1"}, {"GH_NO_UPDATE_NOTIFIER", "1"}, {"GH_NO_EXTENSION_UPDATE_NOTIFIER", "1"},
    {"GH_SPINNER_DISABLED", "1"}, {"NO_COLOR", "1"},     {"GH_TELEMETRY", "0"},
    {"GH_PAGER", "cat"},          {"PAGER", "cat"},      {"GIT_TERMINAL_PROMPT", "0"},
};

// Lays out the environment in the order gh::env must give: the user's own pairs, PATH, the fixed
// settings, the ceiling, the locale, then login and bus pairs. `head` is a copy, so it can be
// extended and returned.
EnvPairs expected(EnvPairs head, const std::string& path, const std::string& ceiling, const EnvPairs& tail) {
  head.emplace_back("PATH", path);
  head.insert(head.end(), kFixedTail.begin(), kFixedTail.end());
  head.emplace_back("GIT_CEILING_DIRECTORIES", ceiling);
  head.emplace_back("LC_ALL", "C");
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(GhEnv, FromDaemonEnvironmentsAndLoginPairs) {
  // PATH is the parent folder of the gh binary followed by these system folders: /opt/gh/bin/gh
  // gives /opt/gh/bin:/usr/bin and so on.
  const std::string suffix = ":/usr/bin:/bin:/usr/sbin:/sbin";
  // In the first case the first HOME wins over the second, and SHELL and GH_TOKEN are left out
  // because variables are passed by name from a fixed choice. Names match by exact case, so "home"
  // is no HOME, while a USER that is set but empty is passed on empty. A variable that is absent
  // gets no entry at all.
  struct Case {
    const char* what;
    EnvPairs daemon;
    std::optional<std::string> gh_config, xdg_config;
    fs::path gh;
    EnvPairs want;
  } cases[] = {
      {"a full daemon environment: the login pairs win over the daemon's own, the bus comes last",
       {{"SHELL", "/bin/bash"}, {"HOME", "/home/u"}, {"GH_CONFIG_DIR", "/daemon/gh"}, {"USER", "u"},
        {"LOGNAME", "u"}, {"TMPDIR", "/tmp/u"}, {"HOME", "/second"}, {"XDG_CONFIG_HOME", "/daemon/xdg"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"GH_TOKEN", "secret"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}},
       "/login/gh", "/login/xdg", "/opt/gh/bin/gh",
       expected({{"HOME", "/home/u"}, {"USER", "u"}, {"LOGNAME", "u"}, {"TMPDIR", "/tmp/u"}},
                "/opt/gh/bin" + suffix, "/data",
                {{"GH_CONFIG_DIR", "/login/gh"}, {"XDG_CONFIG_HOME", "/login/xdg"},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
                 {"XDG_RUNTIME_DIR", "/run/user/1000"}})},
      {"no HOME and no login pairs: the daemon's GH_CONFIG_DIR never reaches gh",
       {{"GH_CONFIG_DIR", "/daemon/gh"}, {"home", "/lower"}, {"USER", ""}}, std::nullopt, std::nullopt,
       "/usr/bin/gh", expected({{"USER", ""}}, "/usr/bin" + suffix, "/data", {})},
      {"a gh path without a parent folder, one login pair only",
       {{"HOME", "/h"}}, std::nullopt, "/x/xdg", "gh",
       expected({{"HOME", "/h"}}, suffix, "/data", {{"XDG_CONFIG_HOME", "/x/xdg"}})},
      {"only the bus address",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=x"}}, std::nullopt, std::nullopt, "/bin/gh",
       expected({}, "/bin" + suffix, "/data", {{"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=x"}})},
  };
  for (const auto& c : cases) {
    // Two steps are tested together: facts picks what matters from the daemon's pairs and the
    // login values, and env turns that into the list for the child.
    const EnvFacts f = gh::facts(c.daemon, c.gh_config, c.xdg_config, c.gh, "/data");
    EXPECT_EQ(gh::env(f), c.want) << c.what;
  }
  // The work folder lies directly below the ceiling folder, so a git search for a repository that
  // starts there does not climb into /data or above it.
  EXPECT_EQ(gh::work_folder("/data"), fs::path("/data/gh"));
}

std::vector<std::string> argv_fixture(const std::string& name) {
  return json::parse(fixture(name))->get<std::vector<std::string>>();
}

TEST(GhArgv, ListAndViewMatchTheFixtureTexts) {
  const Slug slug{"octo", "widgets"};
  EXPECT_EQ(gh::list_argv(slug, "feature/x"), argv_fixture("list_argv.json"));
  EXPECT_EQ(gh::view_argv(slug, 12), argv_fixture("view_argv.json"));
  // The sizes pin the texts a second time: an edit made to both the program and its fixture copy
  // still fails here until the number is changed too.
  EXPECT_EQ(gh::kFields.size(), 224u);
  EXPECT_EQ(gh::kViewProgram.size(), 719u);
  EXPECT_EQ(gh::list_argv(slug, "x")->back().size(), 724u);
  // The number is the third argument, written in plain decimal over the full 32-bit range.
  // view_argv does not refuse 0, although the fold does.
  EXPECT_EQ(gh::view_argv(slug, 0)[2], "0");
  EXPECT_EQ(gh::view_argv(slug, 4294967295u)[2], "4294967295");
}

// The length limit is 255 bytes, not characters. Control characters are judged after decoding
// UTF-8: C2 85 is a control and is refused, but C2 A0 shares its first byte and passes. "@" is
// refused alone and before "{", yet "@x" is a valid name.
TEST(GhArgv, BranchChecks) {
  const std::string e_acute = "h\xC3\xA9llo";
  struct Case {
    std::string branch;
    bool ok;
  } cases[] = {
      {"main", true}, {"@x", true}, {e_acute, true}, {std::string(255, 'b'), true}, {"a/b.c", true},
      {"", false}, {std::string(256, 'b'), false}, {"feature/x.lock", false}, {"a..b", false},
      {"a@{b", false}, {"-x", false}, {"@", false}, {"x/", false}, {"a b", false}, {"a~b", false},
      {"a^b", false}, {"a:b", false}, {"a?b", false}, {"a*b", false}, {"a[b", false}, {"a\\b", false},
      {"a\tb", false}, {"a\x7F" "b", false}, {"a\xC2\x85" "b", false},  // U+0085, a C1 control
      {"a\xC2\xA0" "b", true},                                            // U+00A0 is allowed
      {"a\xFF" "b", false},                                               // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gh::branch_ok(c.branch), c.ok) << c.branch;
    // list_argv must refuse exactly the names that branch_ok refuses, so a bad branch yields no
    // argument list to run.
    EXPECT_EQ(gh::list_argv({"o", "r"}, c.branch).has_value(), c.ok) << c.branch;
  }
}

// An owner name is the stricter of the two: up to 39 characters without dot or underscore, against
// 100 for a repository, which may hold both. "." and ".." are refused for a repository although a
// dot inside a name is fine.
TEST(GhArgv, RepoAndOwnerChecks) {
  struct Case {
    std::string name;
    bool repo, owner;
  } cases[] = {
      {"widgets", true, true}, {"a.b", true, false}, {"a_b", true, false}, {"-", true, true},
      {".", false, false},     {"..", false, false}, {"", false, false},   {"a/b", false, false},
      {"a b", false, false},   {"--repo", true, true}, {"\xC3\xA9", false, false},
      {std::string(39, 'o'), true, true}, {std::string(40, 'o'), true, false},
      {std::string(100, 'r'), true, false}, {std::string(101, 'r'), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repo_ok(c.name), c.repo) << c.name;
    EXPECT_EQ(owner_ok(c.name), c.owner) << c.name;
  }
}

TEST(GhVerb, CommandLines) {
  using command::Verb;
  // Each segment between separators is read alone. Leading assignments and `env` are skipped, then
  // the first word must be exactly gh, followed by repo options, pr and a lowercase verb. A create
  // in any segment outranks other verbs, whatever the order. An option's value is not taken from
  // the next segment, so "gh --repo; pr create" has no verb. An assignment needs a valid variable
  // name, but its value may contain "=".
  struct Case {
    std::string line;
    Verb want;
  } cases[] = {
      {"gh pr create --fill", Verb::create},
      {"git push && gh pr create -t x", Verb::create},
      {"cd x && A=1 env gh -R o/r pr create", Verb::create},
      {"A=1 env B_2=x env gh pr create", Verb::create},
      {"gh --repo=o/r pr merge 3", Verb::other},
      {"gh --repo o/r -Ro/r pr checkout 3", Verb::other},
      {"gh pr view 1; gh pr create", Verb::create},
      {"gh pr create; gh pr view 1", Verb::create},
      {"gh pr view 1 | cat", Verb::other},
      {"git commit -m x && gh pr list", Verb::other},
      {"gh pr view 1\ngh pr create", Verb::create},
      {"gh\xE3\x80\x80pr\xC2\xA0" "create", Verb::create},  // ideographic and no-break spaces
      {"gh pr Create", Verb::none},
      {"gh pr create2", Verb::none},
      {"gh pr " + std::string(17, 'a'), Verb::none},
      {"gh api repos", Verb::none},
      {"gh --hostname h pr create", Verb::none},
      {"gh -R", Verb::none},
      {"gh --repo; pr create", Verb::none},
      {"gh pr", Verb::none},
      {"echo gh pr create", Verb::none},
      {"\"gh pr create\"", Verb::none},
      {"echo 'gh pr create'", Verb::none},
      {"/usr/local/bin/gh pr create", Verb::none},
      {"1A=2 gh pr create", Verb::none},
      {"=x gh pr create", Verb::none},
      {"A-B=1 gh pr create", Verb::none},
      {"A=1=2 gh pr create", Verb::create},
      {"gh pr list && gh pr Create", Verb::other},
      {"", Verb::none},
  };
  for (const auto& c : cases) EXPECT_EQ(command::gh_verb(c.line), c.want) << c.line;
}

TEST(GhVerb, SeparatorAnywhereInALongSegment) {
  // Segments are passed over several bytes at a time: the separator that ends one is found at
  // every place, also behind a byte that only looks like one.
  using command::Verb;
  // Moving the separator one byte at a time over 24 places puts it at each position within a block
  // and on both sides of block borders.
  for (std::size_t at = 0; at < 24; ++at)
    for (const std::string sep : {";", "&", "|", "\n"}) {
      // The first segment starts with echo and so gives no verb; a result other than none proves
      // that the separator was found and the next segment was read.
      const std::string skipped = "echo " + std::string(at, 'x');
      EXPECT_EQ(command::gh_verb(skipped + sep + "gh pr create"), Verb::create) << at << sep;
      // The ideographic space puts bytes with the high bit set right before the separator, which
      // must not hide it.
      EXPECT_EQ(command::gh_verb(skipped + "\xE3\x80\x80" + sep + "gh pr view"), Verb::other) << at << sep;
      // "%" and "'" are the byte values on either side of "&" (0x25 and 0x27 around 0x26). Neither
      // ends a segment, so the gh behind them is still an argument of echo.
      EXPECT_EQ(command::gh_verb(skipped + "%' gh pr create"), Verb::none) << at;
      // Only segments that hold "gh" are read word by word: wherever it falls in a block.
      EXPECT_EQ(command::gh_verb("true;" + std::string(at, ' ') + "gh pr create"), Verb::create) << at;
      // "g h" holds both letters but not the pair, so the second segment gives nothing and the
      // third one decides.
      EXPECT_EQ(command::gh_verb("true;" + std::string(at, 'x') + "g h pr create; gh pr list"), Verb::other) << at;
    }
}

// The real gh, where it is installed: with our environment and an empty home it is not logged
// in, and what it prints classes as such.
TEST(GhSmoke, RealGhWithoutLoginClassesAsLogin) {
  fs::path gh;
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    if (::access((fs::path(dir) / "gh").c_str(), X_OK) == 0) {
      gh = fs::path(dir) / "gh";
      break;
    }
  // The skip also returns from the test, so everything below may rely on a gh path.
  if (gh.empty()) GTEST_SKIP() << "gh is not installed";
  // mkdtemp writes the final name over the X characters, which is why this is a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/brelk-pulls-gh-XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  const fs::path data = home / "data";
  fs::create_directories(gh::work_folder(data));
  // The token is here to show that it does not get through: if facts passed it on, gh would have a
  // credential and the login failure expected below would not come.
  const EnvFacts f = gh::facts({{"HOME", home.string()}, {"GH_TOKEN", "not-passed"}}, std::nullopt, std::nullopt, gh, data);
  std::vector<std::string> envs;
  for (const auto& [k, v] : gh::env(f)) envs.push_back(k + "=" + v);
  std::vector<std::string> args = *gh::list_argv({"octo", "widgets"}, "main");
  // list_argv leaves out the program name, so it is added here as argv[0].
  args.insert(args.begin(), gh.string());
  // These vectors hold pointers into the strings of `args` and `envs`, so both must be complete
  // before this point and outlive the spawn. Each list has to end with a null pointer.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard error goes to the pipe and its standard output to /dev/null, so `text`
  // holds nothing but error text.
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself and not -1, hence the comparison with 0.
  ASSERT_EQ(posix_spawn(&pid, gh.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(err[1]);
  std::string text;
  char buf[4096];
  // The read ends when no write end is open any more, so the parent's own copy had to be closed
  // first. Reading comes before waitpid because a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Removed before the remaining checks, so that the folder is gone even when one of them fails.
  fs::remove_all(home);
  ASSERT_TRUE(WIFEXITED(status));
  // gh exits with 4 when it needs a login; classify relies on that code, and the text is printed
  // to help when another one comes back.
  EXPECT_EQ(WEXITSTATUS(status), 4) << text;
  EXPECT_EQ(failure::classify(true, WEXITSTATUS(status), failure::How::ran, text), failure::Class::gh_login);
}

}  // namespace
}  // namespace brelk::pulls
