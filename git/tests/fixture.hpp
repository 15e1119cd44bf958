#pragma once
// Test fixtures: temporary folders and real repositories made with the git program.
#include <filesystem>
#include <string>

namespace brelk::git::test {

// The home folder every test process runs with (a fresh temp folder, set before main).
const std::filesystem::path& home();

// A fresh temporary folder, removed with everything in it at the end of the scope.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path operator/(const std::string& rel) const { return path / rel; }
};

// Runs a shell script (bash, `set -e`) in the folder; fails the test on a non-zero exit.
void sh(const std::filesystem::path& dir, const std::string& script);
// Same, returning the standard output with trailing new lines removed.
std::string out(const std::filesystem::path& dir, const std::string& script);

void write(const std::filesystem::path& file, const std::string& bytes);
std::string read(const std::filesystem::path& file);

// A repository with one commit of a.txt on main.
void repo_with_commit(const std::filesystem::path& dir);

}  // namespace brelk::git::test
