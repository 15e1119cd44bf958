#pragma once
// The two checks that guard every file request.
//
//   path::check_coded(table, project, folder, rel, empty)   on the hub thread: the project is
//       known, the folder is known and belongs to it, its state is neither missing nor
//       unreadable, and `rel` passes the relative-path rule. Gives the folder's path or a
//       failure (code, message). Touches no disk.
//   link::resolve(root, holder, target, calls)   follows a link found inside a folder by names,
//       as long as every step stays inside the folder: file, folder or special with the
//       resolved path, unresolved, or outside. Every I/O error is "unresolved". A chain of 32
//       links (the first one counted) is unresolved; 31 still resolve.
//   link::Traced   the Calls of the file worker: no-follow stat and readlink of absolute paths.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/folders_table.hpp"
#include "platform/fs.hpp"
#include "protocol/files.hpp"
#include "protocol/control.hpp"
#include "protocol/ids.hpp"

namespace brelk::filesvc {

namespace path {

struct CheckFailure {
  std::optional<control::ErrorCode> code;  // none: the generic failure
  std::string message;
  bool operator==(const CheckFailure&) const = default;
};

std::expected<std::string, CheckFailure> check_coded(const folders::Folders& table, ProjectId project,
                                                     const FolderId& folder, std::string_view rel,
                                                     bool allow_empty);

}  // namespace path

namespace link {

class Calls {
 public:
  virtual ~Calls() = default;
  virtual SysResult<files::EntryType> stat(const std::filesystem::path& path) = 0;
  virtual SysResult<std::string> readlink(const std::filesystem::path& path) = 0;
};

class Traced final : public Calls {
 public:
  SysResult<files::EntryType> stat(const std::filesystem::path& path) override;
  SysResult<std::string> readlink(const std::filesystem::path& path) override;
};

struct Outcome {
  enum class Kind { File, Folder, Special, Unresolved, Outside };
  Kind kind = Kind::Unresolved;
  std::filesystem::path path;  // File, Folder, Special
  bool operator==(const Outcome&) const = default;
};

inline constexpr int kLinkLimit = 32;

Outcome resolve(const std::filesystem::path& root, const std::filesystem::path& holder, std::string target,
                Calls& calls);

}  // namespace link

}  // namespace brelk::filesvc
