/*
 * Makes the daemon's private folder and its run folder exist with mode 0700, and guards them with
 * a lock file that also carries a process id. DataDir::prepare comes first and yields the DataDir;
 * its lock then opens a file in the run folder, and write_pid writes through the descriptor that
 * holds the lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/data_lock.hpp"

namespace brelk {

namespace {

// Creates a folder with mode 0700 when it is missing; an existing one is left as it is.
SysResult<void> ensure_parent(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return last_error();
}

}  // namespace

namespace data {

SysResult<std::filesystem::path> standard_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return sys_fail(EINVAL, "HOME is not set");
  return std::filesystem::path(home) / ".local" / "share" / "com.quenor.brelk";
}

SysResult<void> prepare_dir(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return last_error();
    if (::mkdir(path.c_str(), 0700) != 0) {
      const int code = errno;
      // Another process may create the folder between the stat and the mkdir; that counts as
      // success when a folder really stands there.
      if (!(code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return sys_fail(code);
    }
    // The umask can take bits from mkdir's mode, so the mode is set once more outright.
    if (::chmod(path.c_str(), 0700) != 0) return last_error();
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return sys_fail(ENOTDIR, path.string() + " is not a folder");
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return last_error();
  return {};
}

}  // namespace data

SysResult<DataDir> DataDir::prepare(const std::filesystem::path& path) {
  // Without a usable HOME this step is skipped, and the parents of path have to exist already.
  if (auto standard = data::standard_dir(); standard && *standard == path) {
    const auto share = path.parent_path();
    if (auto ok = ensure_parent(share.parent_path()); !ok) return std::unexpected(ok.error());
    if (auto ok = ensure_parent(share); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = data::prepare_dir(path); !ok) return std::unexpected(ok.error());
  if (auto ok = data::prepare_dir(path / "run"); !ok) return std::unexpected(ok.error());
  return DataDir(path);
}

SysResult<std::optional<DataLock>> DataDir::lock() const {
  const auto file = run() / "daemon.lock";
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return last_error();
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // flock belongs to the open file, so a second lock taken in this same process lands here too.
    if (errno == EWOULDBLOCK) return std::optional<DataLock>{};
    return last_error();
  }
  if (::fchmod(fd.get(), 0600) != 0) return last_error();
  return std::optional<DataLock>(std::in_place, path_, std::move(fd));
}

SysResult<void> DataLock::write_pid(std::uint32_t pid) {
  // Emptied first, because writing 42 over 12345 would otherwise leave a second line with 45.
  if (::ftruncate(file_.get(), 0) != 0) return last_error();
  const std::string text = std::to_string(pid) + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(file_.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace brelk
