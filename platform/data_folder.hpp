#pragma once
// The daemon's private data folder.
//
//   data::standard_dir()     $HOME/.local/share/com.quenor.brelk; EINVAL "HOME is not set" for
//                            a missing or empty HOME.
//   data::prepare_dir(path)  makes one folder exist with mode 0700 (no parents are created;
//                            a non-folder is ENOTDIR "<path> is not a folder").
//   DataDir::prepare(path)   prepares the data folder, then run/ inside it. For the standard
//                            folder it first creates $HOME/.local and $HOME/.local/share
//                            (0700) when they are missing, as a desktop session would.
//   DataDir::lock()          takes the exclusive lock on run/daemon.lock (declared here,
//                            defined with DataLock in platform/data_lock.hpp).
#include <filesystem>
#include <optional>

#include "platform/sys_error.hpp"

namespace brelk {

class DataLock;

namespace data {
SysResult<std::filesystem::path> standard_dir();
SysResult<void> prepare_dir(const std::filesystem::path& path);
}  // namespace data

class DataDir {
 public:
  static SysResult<DataDir> prepare(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path run() const { return path_ / "run"; }

  // A DataLock when the lock was taken, nothing when another process holds it.
  SysResult<std::optional<DataLock>> lock() const;

 private:
  explicit DataDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace brelk
