#pragma once
// The lock that makes one daemon the owner of its data folder: an exclusive flock on
// run/daemon.lock (mode 0600, close-on-exec, never deleted). Dropping the DataLock closes the
// file and so releases the lock.
//
//   DataDir::lock()         (see data_folder.hpp) a DataLock, nothing when held elsewhere.
//   DataLock::write_pid(p)  replaces the file's content with "<p>\n".
//   DataLock::fd()          the descriptor (the store keeps the lock and may need it).
#include <cstdint>
#include <filesystem>

#include "platform/data_folder.hpp"
#include "platform/fd.hpp"
#include "platform/sys_error.hpp"

namespace brelk {

class DataLock {
 public:
  DataLock(std::filesystem::path data_dir, Fd file) : data_dir_(std::move(data_dir)), file_(std::move(file)) {}

  SysResult<void> write_pid(std::uint32_t pid);
  const std::filesystem::path& data_dir() const { return data_dir_; }
  int fd() const { return file_.get(); }

 private:
  std::filesystem::path data_dir_;
  Fd file_;
};

}  // namespace brelk
