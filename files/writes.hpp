#pragma once
// Whole-file writes of a folder and the journal of writes in flight.
//
//   pending::Writes   one journal for the daemon ("write-pending" in the data folder), shared by
//       every file worker. Each write in flight has one line "<folder id>\t<temporary path>"
//       (spec writes: "<absolute root>\t<temporary path>") from before its temporary file is
//       created until that file is gone, so that a daemon that ended mid-write leaves a line
//       naming the temporary to delete. append / remove / lines / spec_lines each hold the
//       journal's lock throughout; every change is synced before the write goes on; remove
//       rewrites through "write-pending.tmp" and a rename, and deletes the journal when it
//       drops the last line.
//   writes::Observer  the platform observer of one folder write: holds the temporary's path
//       in the watcher's Held set (so the daemon's own write is not seen as a change) and
//       journals it.
//   writes::run(root, folder, path, text, expected, journal, prefix)   the write: refuses a
//       text over 5,000,000 bytes and a path holding a line feed or carriage return (the journal
//       is one line per write), canonicalises the root, and writes atomically against
//       `expected`. `prefix` ("" or "repo/") is where `root` lies below the folder's own root
//       (a repository found below it): the journal names the temporary relative to the folder,
//       which is what the clean-up at start joins to the folder's path.
//   writes::failure_of_io(error)   an OS error as a WriteFailure.
//   writes::clean(journal, folder_root)   the clean-up at start: removes each journaled
//       temporary of a known folder (only ".brelk-write-" names, no link followed) and its
//       line, then those of spec writes below their absolute folder; lines of unknown or missing
//       folders stay. Gives one log line per journal line.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/watcher.hpp"
#include "platform/atomic_write.hpp"
#include "protocol/control.hpp"
#include "protocol/ids.hpp"
#include "protocol/stamp.hpp"

namespace brelk::filesvc {

namespace pending {

class Writes {
 public:
  explicit Writes(std::filesystem::path path, std::optional<watcher::Held> held = std::nullopt)
      : path_(std::move(path)), held_(std::move(held)) {}

  SysResult<void> append(const std::string& line);
  SysResult<void> remove(const std::string& line);
  std::vector<std::pair<FolderId, std::string>> lines();
  std::vector<std::pair<std::string, std::string>> spec_lines();

  const std::filesystem::path& path() const { return path_; }
  // The watcher's set may arrive after the workers started (the watcher starts with the first
  // reader), so it is read and set under its own lock.
  std::optional<watcher::Held> held() const {
    std::lock_guard g(held_m_);
    return held_;
  }
  void set_held(watcher::Held held) {
    std::lock_guard g(held_m_);
    held_ = std::move(held);
  }

 private:
  SysResult<std::vector<std::string>> read_lines() const;
  std::filesystem::path path_;
  std::optional<watcher::Held> held_;
  mutable std::mutex held_m_;
  std::mutex m_;
};

}  // namespace pending

namespace writes {

struct WriteFailure {
  std::string message;
  std::optional<std::string> errnum;  // the OS error's name, for the log
  std::optional<control::ErrorCode> code;
  bool operator==(const WriteFailure&) const = default;
};

class Observer final : public files::WriteObserver {
 public:
  Observer(pending::Writes& journal, std::filesystem::path root, FolderId folder, std::string prefix = {})
      : journal_(journal), root_(std::move(root)), folder_(std::move(folder)), prefix_(std::move(prefix)) {}
  SysResult<void> creating(std::string_view temp) override;
  void finished(std::string_view temp) override;

 private:
  std::string line(std::string_view temp) const;
  pending::Writes& journal_;
  std::filesystem::path root_;
  FolderId folder_;
  std::string prefix_;
};

WriteFailure failure_of_io(const SysError& error);

std::expected<Stamp, WriteFailure> run(const std::filesystem::path& root, const FolderId& folder,
                                       const std::string& path, const std::string& text,
                                       const std::optional<Stamp>& expected, pending::Writes& journal,
                                       const std::string& prefix = {});

// The root of a known folder that is there, or why its temporaries stay.
using FolderRoot = std::function<std::expected<std::filesystem::path, std::string>(const FolderId&)>;
std::vector<std::string> clean(pending::Writes& journal, const FolderRoot& folder_root);

}  // namespace writes

}  // namespace brelk::filesvc
