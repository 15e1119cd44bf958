#pragma once
// The worktrees of a repository, read from git's own files with strict size and type checks.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brelk::git {

struct WorktreeHead {
  enum class Kind { Branch, Detached, Unknown };
  Kind kind = Kind::Unknown;
  std::string text;  // the branch's short name or the commit id
  bool operator==(const WorktreeHead&) const = default;
};

struct WorktreeInfo {
  std::optional<std::filesystem::path> path;
  std::string name;
  WorktreeHead head;
  bool locked = false;
  bool readable = true;
};

struct Worktrees {
  std::optional<WorktreeInfo> main;
  std::vector<WorktreeInfo> linked;
  // The main worktree first, then the linked ones.
  std::vector<const WorktreeInfo*> all() const;
};

enum class FileCheck { Ok, Missing, Unreadable };

FileCheck check(const std::filesystem::path& path);
struct FileRead {
  FileCheck state = FileCheck::Missing;
  std::string text;
};
FileRead read_file(const std::filesystem::path& path);
WorktreeHead parse_head(const std::string& text);

Worktrees worktrees(const std::filesystem::path& git_dir, const std::optional<std::filesystem::path>& work_dir);

}  // namespace brelk::git
