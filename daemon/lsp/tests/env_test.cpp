// The registry's tables and program search, and a folder's environment with a fake login shell,
// direnv and nix (one of them hanging).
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

struct Dir {
  fs::path path;
  Dir() {
    char tmpl[] = "/tmp/lsp-env-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Dir() { fs::remove_all(path); }
};

void script(const fs::path& p, const std::string& body, fs::perms perms = fs::perms::owner_all) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, perms);
}

TEST(Registry, LanguageNames) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"JavaScriptReact", "typescript"}, {"TSX", "typescript"}, {"JS", "typescript"}, {"rs", "rust"},
      {"golang", "go"}, {"yml", "yaml"}, {"jsonc", "json"}, {"Nix", "nix"}, {"py", "python"},
      {"mjs", std::nullopt}, {"c", std::nullopt}, {"Python3", std::nullopt}, {"", std::nullopt},
      {"RUST\xC3\x9F", std::nullopt}};
  for (const auto& [name, want] : cases) EXPECT_EQ(registry::canonical_language(name), want) << name;
  auto py = registry::lookup("PY");
  ASSERT_TRUE(py);
  ASSERT_EQ(py->candidates.size(), 3u);
  EXPECT_EQ(py->candidates[2].program, "ruff");
  EXPECT_EQ(py->candidates[2].args, std::vector<std::string>{"server"});
}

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
  auto ts = registry::find_binary(registry::lookup("ts")->candidates, env);
  ASSERT_TRUE(ts);
  EXPECT_EQ(ts->path, d.path / "two/typescript-language-server");
  EXPECT_EQ(ts->candidate.args, std::vector<std::string>{"--stdio"});
  EXPECT_FALSE(registry::find_binary(registry::lookup("go")->candidates, env));
  EXPECT_EQ(registry::find_binary(registry::lookup("rust")->candidates, env)->path, d.path / "two/rust-analyzer");
  EXPECT_FALSE(registry::find_binary(registry::lookup("ts")->candidates, {}));  // no PATH at all
}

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
  script(bin / "direnv", R"(echo '{"DROP":null,"NEW":"n"}')");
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
  auto whole = env::resolve_root_env(root, 5s);
  EXPECT_EQ(whole["NEW"], "n");
  EXPECT_EQ(whole.count("DROP"), 0u);
  EXPECT_EQ(whole["PATH"], base["PATH"]);
  EXPECT_FALSE(fs::exists(d.path / "nix-ran"));
  script(bin / "direnv", "exit 1");
  (void)env::resolve_root_env(root, 5s);
  EXPECT_TRUE(fs::exists(d.path / "nix-ran"));
}

TEST_F(Environment, FailedDirenvStepsChangeNothing) {
  std::ofstream(root / ".envrc") << "x";
  const std::vector<std::string> bodies = {"exit 3", "true", R"(echo '{"A":1}')", "echo '[1]'",
                                           "echo '{\"A\":\"x\"} trailing'"};
  for (const auto& body : bodies) {
    script(bin / "direnv", body);
    env::Env e = base;
    EXPECT_FALSE(env::direnv_step(root, e, 5s)) << body;
    EXPECT_EQ(e, base) << body;
  }
  fs::remove(bin / "direnv");
  env::Env e = base;
  EXPECT_FALSE(env::direnv_step(root, e, 5s));
  EXPECT_EQ(e, base);
}

TEST_F(Environment, NixExportsWithPathInFront) {
  std::ofstream(root / "flake.nix") << "x";
  script(bin / "nix",
         R"(echo '{"variables":{"PATH":{"type":"exported","value":"/nix/bin"},"HOME":{"type":"exported","value":"/h"},)"
         R"("TERM":{"type":"exported","value":"t"},"X":{"type":"var","value":"v"},"Y":{"type":"exported","value":"y"},)"
         R"("Z":{"type":"exported","value":3}}}')");
  env::Env e = base;
  ASSERT_TRUE(env::nix_step(root, e, 5s));
  EXPECT_EQ(e["PATH"], "/nix/bin:" + base["PATH"]);
  EXPECT_EQ(e["Y"], "y");
  EXPECT_EQ(e.count("HOME"), 0u);
  EXPECT_EQ(e.count("TERM"), 0u);
  EXPECT_EQ(e.count("X"), 0u);
  EXPECT_EQ(e.count("Z"), 0u);

}

TEST_F(Environment, AHangingToolCountsAsFailed) {
  std::ofstream(root / ".envrc") << "x";
  script(bin / "direnv", "sleep 30");
  env::Env e = base;
  EXPECT_FALSE(env::direnv_step(root, e, 300ms));
  EXPECT_EQ(e, base);
}

// The login PATH is asked once per process: this test owns the first question.
TEST(LoginPath, FakeLoginShellGivesThePathOfEveryFolder) {
  Dir d;
  script(d.path / "shell/bash", R"(printf '\036/fake/bin:/usr/bin\036')");
  ::setenv("HOME", d.path.c_str(), 1);
  ::setenv("SHELL", (d.path / "shell/bash").c_str(), 1);
  env::warm_login_path();
  EXPECT_EQ(env::login_path(), std::optional<std::string>("/fake/bin:/usr/bin"));
  fs::create_directories(d.path / "root");
  auto e = env::resolve_root_env(d.path / "root", 5s);
  EXPECT_EQ(e["PATH"], "/fake/bin:/usr/bin");
  EXPECT_EQ(e["HOME"], d.path.native());
}

}  // namespace
}  // namespace brelk::lsp
