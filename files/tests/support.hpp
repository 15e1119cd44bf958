/*
 * Gives a test a throwaway directory that is removed with its scope, and runs shell commands whose
 * failure becomes an exception, so a broken setup stops the test early.
 */
#pragma once
// Temporary folders and git repositories for the folder tests.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace brelk::folders::test {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "brelk-folders-XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the writable string.
    path = fs::canonical(::mkdtemp(t.data()));
  }
  ~TempDir() {
    // With an error code, a failed removal cannot throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

inline void run(const std::string& cmd) {
  std::string full = cmd + " >/dev/null 2>&1";
  if (std::system(full.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

// A repository with one commit on branch "main".
inline void make_repo(const fs::path& at) {
  fs::create_directories(at);
  run("git -c init.defaultBranch=main init -q '" + at.string() + "'");
  std::ofstream(at / "a.txt") << "a\n";
  run("git -C '" + at.string() + "' -c user.name=t -c user.email=t@t add a.txt");
  run("git -C '" + at.string() + "' -c user.name=t -c user.email=t@t commit -q -m first");
}

}  // namespace brelk::folders::test
