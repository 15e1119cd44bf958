#pragma once
// Staging and unstaging: puts working files of a repository into its index, or sets index
// entries back to the version of HEAD, for paths given relative to a project folder.
//
//   stage::write(located, scope, paths, options, direction)  the whole operation. One writer at
//       a time per canonical git folder inside the process; the index is re-read forced every
//       round; when the index file changed under us the round restarts once, and when another
//       git holds index.lock the call waits up to `lock_wait` (2 s, checking every 100 ms)
//       once. Per-path problems are refusals; only whole-call failures are errors.
//   stage::stage / stage::unstage  write() with that direction.
//   stage::map_error(error)  the WriteError of a libgit2 failure.
//
// A given path that is absolute or holds ".." is refused "outside", one that holds a NUL byte or
// an empty component is refused "other", before any file is touched.
//
// How other callers name these: "busy" is Locked, "index format" UnsupportedExtension, a
// `Scope` of kind Apart is Outside, "a general git failure carrying two texts" is Git (its
// codes and message). The per-folder lock is keyed by the canonical git folder (for a linked
// worktree, its own folder below the common one), not by the working folder.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "git/errors.hpp"
#include "git/locate.hpp"
#include "git/located.hpp"

namespace brelk::git::stage {

// The wire's RefusedReason, in its order: filter 0, conflict 1, plain 2, outside 3, other 4.
enum class Reason : std::uint8_t { Filter = 0, Conflict = 1, Plain = 2, Outside = 3, Other = 4 };

struct Refused {
  std::string path;  // as the caller gave it
  Reason reason = Reason::Other;
  bool operator==(const Refused&) const = default;
};

struct StageOutcome {
  std::vector<Refused> refused;
  bool changed = false;
};

struct WriteError {
  enum class Kind { Locked, UnsupportedExtension, Outside, Git };
  Kind kind = Kind::Git;
  std::string extension;  // UnsupportedExtension
  Codes codes;            // Git
  std::string message;    // Git
};

struct StageOptions {
  std::function<void(const std::filesystem::path& git_dir, unsigned round)> before_write;
  std::optional<std::chrono::milliseconds> lock_wait;
};

enum class Direction { Stage, Unstage };

std::expected<StageOutcome, WriteError> write(const Located& located, const Scope& scope,
                                              const std::vector<std::string>& paths, const StageOptions& options,
                                              Direction direction);
inline std::expected<StageOutcome, WriteError> stage(const Located& l, const Scope& s,
                                                     const std::vector<std::string>& p, const StageOptions& o = {}) {
  return write(l, s, p, o, Direction::Stage);
}
inline std::expected<StageOutcome, WriteError> unstage(const Located& l, const Scope& s,
                                                       const std::vector<std::string>& p, const StageOptions& o = {}) {
  return write(l, s, p, o, Direction::Unstage);
}

WriteError map_error(const GitError& e);

}  // namespace brelk::git::stage
