#include "app/link/helpers.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "app/tests/support.hpp"

namespace brelk::app {
namespace {

using testing::TempDir;

TEST(Helpers, ReadLockPid) {
  struct Case {
    std::optional<std::string> text;  // none: no lock file
    std::optional<std::uint32_t> want;
  };
  const std::vector<Case> cases = {
      {"4242\n", 4242},        {"4242", std::nullopt},     {"+4242\n", 4242},
      {"0\n", std::nullopt},   {" 4242\n", std::nullopt},  {"4242 \n", std::nullopt},
      {"4294967295\n", 4294967295u}, {"4294967296\n", std::nullopt}, {"42\n43\n", std::nullopt},
      {"++42\n", std::nullopt}, {"\n", std::nullopt},      {"-1\n", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir.path / "run");
    if (c.text) std::ofstream(dir.path / "run" / "daemon.lock", std::ios::binary) << *c.text;
    EXPECT_EQ(read_lock_pid(dir.path), c.want) << (c.text ? *c.text : "no file");
  }
}

TEST(Helpers, NameIn) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"[user]\n\tname = Ada Lovelace\n", "Ada Lovelace"},
      {"[USER]\n  NaMe=\"Ada L\"\r\n", "Ada L"},
      {"[user \"work\"]\nname = Work Name\n", std::nullopt},
      {"[user]\nname = First\nemail = a@b\nname = Second\n", "Second"},
      {"[user]\nname = Kept\nname = \"\"\n", "Kept"},
      {"[core]\nname = Not User\n", std::nullopt},
      {"[user]\nname\n", std::nullopt},
      {"[user]\nname = One\n[core]\nname = Two\n", "One"},
      {"[ user ]\n# name = comment\n;name=also\n", std::nullopt},
      {"[user\nname = Unclosed\n", "Unclosed"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_in(c.text), c.want) << c.text;
}

TEST(Helpers, UserNameTakesTheConfigFolderOverTheHomeFile) {
  TempDir dir;
  std::filesystem::create_directories(dir.path / "config" / "git");
  std::ofstream(dir.path / ".gitconfig") << "[user]\nname = Home Name\n";
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", dir.path.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
  EXPECT_EQ(user_name(), "Home Name");
  std::ofstream(dir.path / "config" / "git" / "config") << "[user]\nname = Config Name\n";
  EXPECT_EQ(user_name(), "Config Name");
  ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::create_directories(dir.path / ".config" / "git");
  std::ofstream(dir.path / ".config" / "git" / "config") << "[user]\nemail = x@y\n";
  EXPECT_EQ(user_name(), "Home Name");
  ::unsetenv("HOME");
  EXPECT_EQ(user_name(), std::nullopt);
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST(Helpers, ExpandTilde) {
  struct Case {
    std::string text;
    std::string home;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"~/src", "/home/ada/", "/home/ada/src"},
      {"~", "/home/ada//", "/home/ada"},
      {"~ada", "/home/ada", "/home/adaada"},
      {"a~/b", "/home/ada", "a~/b"},
      {"", "/home/ada", ""},
      {"~/x", std::string("/home/\xff"), "/home/\xef\xbf\xbd/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_tilde(c.text, c.home), c.want) << c.text;
}

}  // namespace
}  // namespace brelk::app
