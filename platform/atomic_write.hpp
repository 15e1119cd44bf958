#pragma once
// Atomic replacement of a file below a root folder.
//
//   write_atomic(root, rel, content, expected, observer)
//       Writes `content` to a temporary ".brelk-write-<16 hex>" beside the target, syncs it and
//       renames it over the target. `expected` is the stamp the caller last saw; absent means
//       the target must not exist yet (the final rename is then exclusive). The file keeps its
//       permission bits, its extended attributes and a leading byte-order mark (not doubled
//       when `content` already starts with one). No link is followed anywhere in the path.
//       Result: the new stamp, or a WriteError; the target is untouched on every failure.
//   remove_temp(root, rel)
//       Deletes a temporary that a crash left behind (as the observer reported it); a missing
//       one or a missing folder is success; a name that is not a temporary is refused with
//       EINVAL "the name is not a temporary file of a write".
//   WriteObserver
//       Told the temporary's root-relative name before it is created (`creating`, whose failure
//       stops the write) and after it is gone (`finished`).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/fs.hpp"
#include "platform/sys_error.hpp"

namespace brelk::files {

struct WriteError {
  enum class Kind { Changed, Link, NotFile, FolderMissing, Io };
  Kind kind = Kind::Io;
  std::optional<std::string> detail;  // NotFile: "another user owns it" or nothing
  SysError io;                        // Io: the OS error

  static WriteError of(Kind kind) { return WriteError{kind, std::nullopt, {}}; }
  static WriteError from_os(const SysError& error);
  std::string message() const;
  bool operator==(const WriteError&) const = default;
};

class WriteObserver {
 public:
  virtual ~WriteObserver() = default;
  virtual SysResult<void> creating(std::string_view temp_rel) = 0;
  virtual void finished(std::string_view temp_rel) = 0;
};

// An observer that does nothing.
class NoObserver final : public WriteObserver {
 public:
  SysResult<void> creating(std::string_view) override { return {}; }
  void finished(std::string_view) override {}
};

std::expected<FileStamp, WriteError> write_atomic(const std::filesystem::path& root, std::string_view rel,
                                                  std::string_view content, std::optional<FileStamp> expected,
                                                  WriteObserver& observer);

SysResult<void> remove_temp(const std::filesystem::path& root, std::string_view rel);

// The temporary name of one attempt: ".brelk-write-" and 16 lowercase hex digits.
std::string temp_name();

}  // namespace brelk::files
