#pragma once
// Makes a linked worktree on a new branch below the sessions folder, undoing what it made when
// anything fails.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace brelk::git {

struct AddRequest {
  std::filesystem::path repository;
  std::filesystem::path sessions;
  std::filesystem::path folder;
  std::string branch;
  std::string start;  // 40 hexadecimal characters
  // Test seams, off in normal use.
  std::optional<std::chrono::milliseconds> delay;
  bool fail_after_branch = false;
};

struct Added {
  std::filesystem::path path;
  std::string entry;
};

struct AddError {
  int kind = 2;  // 0 bad request, 1 exists, 2 git failure
  std::string message;
};

std::expected<Added, AddError> worktree_add_at(const AddRequest& request);

}  // namespace brelk::git
