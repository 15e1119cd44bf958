#pragma once
// The git status of a project folder: one record per changed path, relative to the folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "git/errors.hpp"
#include "git/locate.hpp"

namespace brelk::git {

enum class Badge { Submodule, Repository, Link, Modified, Added, Deleted, Renamed, Untracked };

// The modification time of a listed path whose stamp the caller asked the read for, looked up
// without following links while the read ran.
struct Stamp {
  bool found = false;        // false: the look-up failed (the file is gone or cannot be reached)
  std::int64_t mtime_s = 0;  // whole seconds since 1970
  bool operator==(const Stamp&) const = default;
};

struct StatusFile {
  std::string path;  // bytes, relative to the folder
  std::optional<std::string> old_path;
  bool conflict = false;
  Badge badge = Badge::Modified;
  std::optional<Badge> index;     // HEAD to index
  std::optional<Badge> worktree;  // index to files on disk
  std::optional<Stamp> stamp;     // only for a path in the read's `stamps`
  bool operator==(const StatusFile&) const = default;
};

struct StatusError {
  enum class Kind { Outside, IndexFormat, Denied, Failed };
  Kind kind = Kind::Failed;
  std::string name;                 // IndexFormat: the refused extension
  std::optional<std::string> path;  // Denied: relative to the folder
  std::string message;              // Failed: scrubbed with the folder
  Codes codes;
};

namespace status {

// More handles on the repository of a kept read: a read with many paths to look at splits
// libgit2's walk, which reads every folder holding one of them on one thread, across them. They
// share the read's index. Opened when a read first needs them; belong to one repository.
class Spares {
 public:
  Spares();
  ~Spares();
  Spares(Spares&&) noexcept;
  Spares& operator=(Spares&&) noexcept;
  std::size_t opened() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  friend struct SparesAccess;
};

// `stamps`: paths relative to the folder, sorted by their bytes, whose stamps the caller wants
// with the read. They are looked up on a few threads while the read itself walks the repository,
// so a caller that needs them pays for no pass of its own; each listed path among them carries
// its Stamp.
std::expected<std::vector<StatusFile>, StatusError> status(const Located& located,
                                                           const std::filesystem::path& folder,
                                                           const Scope& scope,
                                                           const std::vector<std::string>& stamps = {},
                                                           Spares* spares = nullptr);
StatusError map_error(const GitError& e, const std::filesystem::path& folder);

}  // namespace status

// Sorts by the bytes of the path, stable.
void sort_by_path(std::vector<StatusFile>& files);

}  // namespace brelk::git
