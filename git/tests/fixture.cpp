/*
 * Gives the test process a home folder and git settings of its own, and runs git through bash for
 * the tests. The home is made during static initialisation, so the environment is set before main
 * and is inherited by each script that `out` starts. Both `sh` and `repo_with_commit` go through
 * `out`, which turns a failed script into a test failure.
 */
#include "git/tests/fixture.hpp"

#include <git2.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace brelk::git::test {
namespace fs = std::filesystem;
namespace {

fs::path make_temp(const char* pattern) {
  std::string t = (fs::temp_directory_path() / pattern).string();
  if (!mkdtemp(t.data())) std::abort();
  return t;
}

struct Home {
  fs::path path;
  Home() {
    path = make_temp("brelk-git-home-XXXXXX");
    setenv("HOME", path.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    // Run as root, git also accepts repositories owned by the user named in SUDO_UID, which would
    // change ownership checks.
    unsetenv("SUDO_UID");
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_AUTHOR_NAME", "Tess Ter", 1);
    setenv("GIT_AUTHOR_EMAIL", "tess@example.invalid", 1);
    setenv("GIT_COMMITTER_NAME", "Tess Ter", 1);
    setenv("GIT_COMMITTER_EMAIL", "tess@example.invalid", 1);
    std::ofstream(path / ".gitconfig") << "[init]\n\tdefaultBranch = main\n[protocol \"file\"]\n\tallow = always\n"
                                       << "[advice]\n\tdetachedHead = false\n";
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A local static is built on the first call, so `home()` works even from another file's static
// initialiser, whatever order those run in.
Home& the_home() {
  static Home h;
  return h;
}

// Set before any test runs, so libgit2 reads its search paths from the test home.
[[maybe_unused]] const bool early = (the_home(), true);

class Shutdown : public ::testing::Environment {
 public:
  void TearDown() override {
    // libgit2 counts its initialisations and returns how many remain, so the loop ends once the
    // last is undone.
    while (git_libgit2_shutdown() > 0) {
    }
  }
};
// GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] auto* shutdown_env = ::testing::AddGlobalTestEnvironment(new Shutdown);

}  // namespace

const fs::path& home() { return the_home().path; }

TempDir::TempDir() : path(make_temp("brelk-git-XXXXXX")) {}
TempDir::~TempDir() {
  std::error_code ec;
  // Folders chowned away or made read-only in a test are still removable as root.
  fs::remove_all(path, ec);
}

std::string out(const fs::path& dir, const std::string& script) {
  std::string cmd = "cd '" + dir.string() + "' && bash -e -c '" ;
  std::string quoted;
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes it'\''s.
  for (char c : script) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  // Error output is merged in, so it shows in the failure message and is also part of the returned
  // text.
  cmd += quoted + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << script;
    return {};
  }
  std::string result;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) result.append(buf.data(), n);
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << "script failed: " << script << "\n" << result;
  while (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

void sh(const fs::path& dir, const std::string& script) { (void)out(dir, script); }

void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string read(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void repo_with_commit(const fs::path& dir) {
  fs::create_directories(dir);
  sh(dir, "git init -q && echo one > a.txt && git add a.txt && git commit -qm first");
}

}  // namespace brelk::git::test
