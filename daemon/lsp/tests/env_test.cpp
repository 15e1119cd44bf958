// The registry's tables and program search, and a folder's environment with a fake login shell,
// direnv and nix (one of them hanging): nix only for a trusted folder, no loader variable from
// any step, no relative PATH entry searched or handed on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "daemon/lsp/env.hpp"
#include "daemon/lsp/registry.hpp"

namespace brelk::lsp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests the language registry, the program search on a PATH and the building of a folder's
// environment, with small shell scripts in place of the real tools. Dir owns a temporary tree,
// script puts a program into it, and the Environment fixture adds a root folder and a base
// environment whose PATH begins with the fakes. Step tests call one step on a copy of that base.
// Tests of the whole resolution change the process's own variables, which stay changed for the
// tests after them, so each sets the ones it relies on.
struct Dir {
  fs::path path;
  Dir() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/lsp-env-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Dir() { fs::remove_all(path); }
};

void script(const fs::path& p, const std::string& body, fs::perms perms = fs::perms::owner_all) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // it gets its mode and before anything runs it.
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, perms);
}

// Names fold without regard to ASCII case. "mjs" is a file extension but no language name, and a
// non-ASCII byte after "RUST" makes the name unknown.
TEST(Registry, LanguageNames) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"JavaScriptReact", "typescript"}, {"TSX", "typescript"}, {"JS", "typescript"}, {"rs", "rust"},
      {"golang", "go"}, {"yml", "yaml"}, {"jsonc", "json"}, {"Nix", "nix"}, {"py", "python"},
      {"mjs", std::nullopt}, {"c", std::nullopt}, {"Python3", std::nullopt}, {"", std::nullopt},
      {"RUST\xC3\x9F", std::nullopt}};
  for (const auto& [name, want] : cases) EXPECT_EQ(registry::canonical_language(name), want) << name;
  // lookup folds its argument the same way. Candidates are in order of preference, so the index is
  // part of what is checked.
  auto py = registry::lookup("PY");
  ASSERT_TRUE(py);
  ASSERT_EQ(py->candidates.size(), 3u);
  EXPECT_EQ(py->candidates[2].program, "ruff");
  EXPECT_EQ(py->candidates[2].args, std::vector<std::string>{"server"});
}

// The identifier here is finer than the server's language: "x.tsx" gives typescriptreact, which
// lookup then folds to the typescript servers. ".rs" is a bare file name with no extension.
TEST(Registry, Extensions) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"src/a.RS", "rust"}, {"x.mts", "typescript"}, {"x.tsx", "typescriptreact"}, {"x.cjs", "javascript"},
      {"x.jsx", "javascriptreact"}, {"a.pyi", "python"}, {"a.yml", "yaml"}, {"Makefile", std::nullopt},
      {"a.c", std::nullopt}, {".rs", std::nullopt}, {"a.r\xFF", std::nullopt}};
  for (const auto& [path, want] : cases) EXPECT_EQ(registry::language_for_path(path), want) << path;
  // Every identifier folds to a language with servers.
  for (const auto& [path, want] : cases) {
    if (want) EXPECT_TRUE(registry::lookup(std::string(*want))) << *want;
  }
}

TEST(Registry, FindBinaryCandidateBeforeDirectory) {
  Dir d;
  script(d.path / "one/vtsls", "true");
  script(d.path / "two/typescript-language-server", "true");
  script(d.path / "one/gopls", "true", fs::perms::owner_read | fs::perms::owner_write);  // no execute bit
  fs::create_directories(d.path / "one/rust-analyzer");                                   // a folder
  script(d.path / "two/rust-analyzer", "true");
  const std::map<std::string, std::string> env{{"PATH", (d.path / "one").native() + ":" + (d.path / "two").native()}};
  // vtsls lies in the first directory, yet the program from the second wins: the whole PATH is
  // searched for one candidate before the next is tried.
  auto ts = registry::find_binary(registry::lookup("ts")->candidates, env);
  ASSERT_TRUE(ts);
  EXPECT_EQ(ts->path, d.path / "two/typescript-language-server");
  EXPECT_EQ(ts->candidate.args, std::vector<std::string>{"--stdio"});
  // The one gopls on this PATH lacks the execute bit, so it does not count as found.
  EXPECT_FALSE(registry::find_binary(registry::lookup("go")->candidates, env));
  // The folder of that name in "one" is passed over and the search goes on to "two".
  EXPECT_EQ(registry::find_binary(registry::lookup("rust")->candidates, env)->path, d.path / "two/rust-analyzer");
  EXPECT_FALSE(registry::find_binary(registry::lookup("ts")->candidates, {}));  // no PATH at all
}

TEST(Registry, FindBinarySearchesOnlyAbsoluteEntries) {
  // A relative entry would be checked here and run from the server's root: the repository's own
  // programs. Each relative form finds nothing, even where it would.
  Dir d;
  script(d.path / "gopls", "true");
  script(d.path / "node_modules/.bin/gopls", "true");
  script(d.path / "abs/gopls", "true");
  // The working directory belongs to the whole process, so it is put back at the end. Moving into
  // the tree makes each relative entry really point at a gopls.
  const auto saved = fs::current_path();
  fs::current_path(d.path);
  for (const std::string first : {"", ".", "node_modules/.bin", "./node_modules/.bin"}) {
    const std::map<std::string, std::string> alone{{"PATH", first}};
    EXPECT_FALSE(registry::find_binary(registry::lookup("go")->candidates, alone)) << first;
    // An empty `first` gives ":/.../abs", whose empty entry a shell would read as the current
    // directory. The absolute entry behind it must still be found.
    const std::map<std::string, std::string> env{{"PATH", first + ":" + (d.path / "abs").native()}};
    auto found = registry::find_binary(registry::lookup("go")->candidates, env);
    ASSERT_TRUE(found) << first;
    EXPECT_EQ(found->path, d.path / "abs/gopls") << first;
    EXPECT_TRUE(found->path.is_absolute());
  }
  fs::current_path(saved);
}

// Both sides are compared as real paths and by whole components: trusting ".../src" covers
// ".../src/repo/sub", while ".../src/re" does not cover ".../src/repo". Relative and empty entries
// in the list trust nothing.
TEST(Trust, RealPathsAndFoldersBelow) {
  Dir d;
  fs::create_directories(d.path / "src/repo/sub");
  fs::create_directories(d.path / "src-other");
  fs::create_symlink(d.path / "src", d.path / "link");
  const auto repo = d.path / "src/repo";
  struct Case {
    std::vector<std::string> trusted;
    fs::path root;
    bool want;
  } cases[] = {
      {{}, repo, false},
      {{repo.native()}, repo, true},
      {{(d.path / "src").native()}, repo / "sub", true},
      {{(d.path / "link").native()}, repo, true},        // the trusted folder through a link
      {{(d.path / "src").native()}, d.path / "link/repo", true},
      {{(d.path / "src/re").native()}, repo, false},      // a name's prefix is no folder above
      {{(d.path / "src-other").native()}, repo, false},
      {{repo.native()}, d.path / "src", false},           // a folder above the trusted one
      {{"relative/src", ""}, repo, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(env::trusted_root(c.root, c.trusted), c.want) << c.root << " " << ::testing::PrintToString(c.trusted);
  }
}

TEST(Trust, LoaderVariablesAndAbsoluteEntries) {
  for (const auto* name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "DYLD_INSERT_LIBRARIES", "NODE_OPTIONS",
                           "PYTHONPATH", "PYTHONSTARTUP", "GCONV_PATH", "BASH_ENV"}) {
    EXPECT_TRUE(env::loader_variable(name)) << name;
  }
  // Near misses: OLD_PRELOAD holds "LD_PRELOAD" but does not start with it, and NODE_ENV shares
  // just its first part with NODE_OPTIONS.
  for (const auto* name : {"PATH", "GOPATH", "CARGO_HOME", "NODE_ENV", "VIRTUAL_ENV", "OLD_PRELOAD"}) {
    EXPECT_FALSE(env::loader_variable(name)) << name;
  }
  // Of the seven entries, two of them empty, "/a" and "/b/" remain, in their order and with the
  // trailing slash kept.
  EXPECT_EQ(env::absolute_entries("node_modules/.bin::/a:.:/b/:rel/x:"), "/a:/b/");
  EXPECT_EQ(env::absolute_entries(""), "");
}

// The fakes come first on PATH, with the system directories behind them so that the scripts still
// find touch and sleep. KEEP and DROP are there to show what a step leaves and what it removes.
struct Environment : ::testing::Test {
  Dir d;
  fs::path bin, root;
  env::Env base;
  void SetUp() override {
    bin = d.path / "bin";
    root = d.path / "root";
    fs::create_directories(root);
    base = {{"PATH", bin.native() + ":/usr/bin:/bin"}, {"KEEP", "k"}, {"DROP", "d"}};
  }
};

TEST_F(Environment, DirenvSetsAndRemovesAndWinsOverNix) {
  std::ofstream(root / ".envrc") << "x";
  std::ofstream(root / "flake.nix") << "x";
  // In direnv's answer a null removes the variable and a string sets it; a variable not named,
  // such as KEEP, stays.
  script(bin / "direnv", R"(echo '{"DROP":null,"NEW":"n"}')");
  // The marker file is the proof that nix ran; the failing exit keeps it from adding anything.
  script(bin / "nix", "touch " + (d.path / "nix-ran").native() + "; exit 1");
  env::Env e = base;
  ASSERT_TRUE(env::direnv_step(root, e, 5s));
  EXPECT_EQ(e.count("DROP"), 0u);
  EXPECT_EQ(e["NEW"], "n");
  EXPECT_EQ(e["KEEP"], "k");
  // The whole resolution: with HOME unset there is no login PATH, so the process's own PATH
  // finds the fakes; a direnv that succeeds leaves nix unasked, one that fails lets it run.
  ::unsetenv("HOME");
  ::setenv("PATH", base["PATH"].c_str(), 1);
  ::setenv("DROP", "d", 1);
  // The root is on the trusted list, so trust is not what holds nix back here: the absent marker
  // shows that direnv's success did.
  auto whole = env::resolve_root_env(root, {root.native()}, 5s);
  EXPECT_EQ(whole["NEW"], "n");
  EXPECT_EQ(whole.count("DROP"), 0u);
  EXPECT_EQ(whole["PATH"], base["PATH"]);
  EXPECT_FALSE(fs::exists(d.path / "nix-ran"));
  script(bin / "direnv", "exit 1");
  (void)env::resolve_root_env(root, {root.native()}, 5s);
  // nix fails too, but the marker shows it was asked once direnv had failed.
  EXPECT_TRUE(fs::exists(d.path / "nix-ran"));
}

// The bodies are a failing exit, no output, a value that is no string, an array in place of an
// object, and text after the object. Each must fail the whole step.
TEST_F(Environment, FailedDirenvStepsChangeNothing) {
  std::ofstream(root / ".envrc") << "x";
  const std::vector<std::string> bodies = {"exit 3", "true", R"(echo '{"A":1}')", "echo '[1]'",
                                           "echo '{\"A\":\"x\"} trailing'"};
  for (const auto& body : bodies) {
    script(bin / "direnv", body);
    env::Env e = base;
    EXPECT_FALSE(env::direnv_step(root, e, 5s)) << body;
    // Comparing the whole map also catches a step that applied part of an answer before it failed.
    EXPECT_EQ(e, base) << body;
  }
  fs::remove(bin / "direnv");
  env::Env e = base;
  EXPECT_FALSE(env::direnv_step(root, e, 5s));
  EXPECT_EQ(e, base);
}

// Only variables of type "exported" with a string value are taken. Unlike direnv's answer, one bad
// value (Z is 3) drops just that variable and the step still succeeds.
TEST_F(Environment, NixExportsWithPathInFront) {
  std::ofstream(root / "flake.nix") << "x";
  script(bin / "nix",
         R"(echo '{"variables":{"PATH":{"type":"exported","value":"/nix/bin"},"HOME":{"type":"exported","value":"/h"},)"
         R"("TERM":{"type":"exported","value":"t"},"X":{"type":"var","value":"v"},"Y":{"type":"exported","value":"y"},)"
         R"("Z":{"type":"exported","value":3}}}')");
  env::Env e = base;
  ASSERT_TRUE(env::nix_step(root, e, 5s));
  // The new PATH goes in front of the old one, so the tools already there can still be found.
  EXPECT_EQ(e["PATH"], "/nix/bin:" + base["PATH"]);
  EXPECT_EQ(e["Y"], "y");
  // HOME and TERM are exported strings like Y, yet they are left out; X has the wrong type and Z
  // the wrong value.
  EXPECT_EQ(e.count("HOME"), 0u);
  EXPECT_EQ(e.count("TERM"), 0u);
  EXPECT_EQ(e.count("X"), 0u);
  EXPECT_EQ(e.count("Z"), 0u);

}

TEST_F(Environment, NixRunsOnlyForATrustedRoot) {
  std::ofstream(root / "flake.nix") << "x";
  const auto ran = d.path / "nix-ran";
  // The marker is written before the answer, so a run shows even if its answer were thrown away.
  script(bin / "nix", "echo x >> " + ran.native() +
                          R"(; echo '{"variables":{"FROM_FLAKE":{"type":"exported","value":"yes"}}}')");
  ::unsetenv("HOME");
  ::setenv("PATH", base["PATH"].c_str(), 1);
  EXPECT_EQ(env::resolve_root_env(root, {}, 5s).count("FROM_FLAKE"), 0u);
  // Trusting a sibling of the root is no better than trusting nothing.
  EXPECT_EQ(env::resolve_root_env(root, {(d.path / "bin").native()}, 5s).count("FROM_FLAKE"), 0u);
  EXPECT_FALSE(fs::exists(ran));
  // The trusted folder is the root's parent, which covers the root.
  EXPECT_EQ(env::resolve_root_env(root, {d.path.native()}, 5s)["FROM_FLAKE"], "yes");
  EXPECT_TRUE(fs::exists(ran));
}

TEST_F(Environment, NoStepSetsALoaderVariableOrARelativeEntry) {
  std::ofstream(root / ".envrc") << "x";
  std::ofstream(root / "flake.nix") << "x";
  script(bin / "direnv",
         R"(echo '{"LD_PRELOAD":"/evil.so","NODE_OPTIONS":"--require /evil.js","PYTHONPATH":"/evil",)"
         R"("LD_LIBRARY_PATH":null,"KEPT":"k"}')");
  script(bin / "nix",
         R"(echo '{"variables":{"LD_AUDIT":{"type":"exported","value":"/evil.so"},)"
         R"("GCONV_PATH":{"type":"exported","value":"/evil"},"PYTHONHOME":{"type":"exported","value":"/evil"},)"
         R"("PATH":{"type":"exported","value":"node_modules/.bin:/nix/bin"},"FROM_FLAKE":{"type":"exported","value":"y"}}}')");
  env::Env e = base;
  // direnv answers null for this one, which would remove an ordinary variable.
  e["LD_LIBRARY_PATH"] = "/mine";  // the daemon's own stays as it is
  ASSERT_TRUE(env::direnv_step(root, e, 5s));
  EXPECT_EQ(e["KEPT"], "k");
  // A loader variable is neither set nor removed by a step.
  EXPECT_EQ(e["LD_LIBRARY_PATH"], "/mine");
  for (const auto* name : {"LD_PRELOAD", "NODE_OPTIONS", "PYTHONPATH"}) EXPECT_EQ(e.count(name), 0u) << name;
  // Back to the base, so that nothing direnv set can pass for nix's work.
  e = base;
  ASSERT_TRUE(env::nix_step(root, e, 5s));
  EXPECT_EQ(e["FROM_FLAKE"], "y");
  for (const auto* name : {"LD_AUDIT", "GCONV_PATH", "PYTHONHOME"}) EXPECT_EQ(e.count(name), 0u) << name;
  // The whole resolution, nix's way (direnv fails): its PATH keeps only absolute entries.
  script(bin / "direnv", "exit 1");
  ::unsetenv("HOME");
  ::setenv("PATH", (".:" + base["PATH"] + "::rel").c_str(), 1);
  // Relative entries come from both sides: ".", an empty one and "rel" from the process's PATH,
  // "node_modules/.bin" from nix. The expected value holds none of them.
  auto whole = env::resolve_root_env(root, {root.native()}, 5s);
  EXPECT_EQ(whole["PATH"], "/nix/bin:" + base["PATH"]);
  EXPECT_EQ(whole.count("LD_AUDIT"), 0u);
}

TEST_F(Environment, AHangingToolCountsAsFailed) {
  std::ofstream(root / ".envrc") << "x";
  script(bin / "direnv", "sleep 30");
  env::Env e = base;
  // The script sleeps for 30 s against a limit of 300 ms, so it is the limit that ends the step.
  EXPECT_FALSE(env::direnv_step(root, e, 300ms));
  EXPECT_EQ(e, base);
}

// The login PATH is asked once per process: this test owns the first question.
TEST(LoginPath, FakeLoginShellGivesThePathOfEveryFolder) {
  Dir d;
  // The shell prints the PATH between two \036 bytes, and login_path gives what stands between
  // them.
  script(d.path / "shell/bash", R"(printf '\036/fake/bin:/usr/bin\036')");
  ::setenv("HOME", d.path.c_str(), 1);
  ::setenv("SHELL", (d.path / "shell/bash").c_str(), 1);
  env::warm_login_path();
  EXPECT_EQ(env::login_path(), std::optional<std::string>("/fake/bin:/usr/bin"));
  fs::create_directories(d.path / "root");
  auto e = env::resolve_root_env(d.path / "root", {}, 5s);
  // The login shell's PATH takes the place of the process's own, while HOME still comes from the
  // process. The root holds neither .envrc nor flake.nix, so no step adds to it.
  EXPECT_EQ(e["PATH"], "/fake/bin:/usr/bin");
  EXPECT_EQ(e["HOME"], d.path.native());
}

}  // namespace
}  // namespace brelk::lsp
