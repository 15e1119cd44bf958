/*
 * Replaces a file in one step by filling a temporary beside it and renaming that over the target,
 * and deletes temporaries that a crash left. A write compares the target with the caller's stamp,
 * announces and creates the temporary, fills and syncs it, compares the target once more and
 * renames. Its steps go through one folder descriptor from open_parent, so both names lie in the
 * same folder. Writers share just an atomic counter that helps to keep temporary names apart.
 */
#include "platform/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/process.hpp"

namespace brelk::files {

namespace {

constexpr std::string_view kTempPrefix = ".brelk-write-";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr int kTempAttempts = 8;

std::atomic<std::uint64_t> g_write_counter{0};

using Kind = WriteError::Kind;

std::unexpected<WriteError> changed() { return std::unexpected(WriteError::of(Kind::Changed)); }
std::unexpected<WriteError> converted(const SysError& e) { return std::unexpected(WriteError::from_os(e)); }

// write may take fewer bytes than asked, so the rest is tried again: with 10 bytes and a first
// write of 4, the second call starts at byte 4 with 6 left.
SysResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

SysResult<void> sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

// Copies what extended attributes can be copied; the rest is left behind without a word
// (security.* needs privileges, some file systems have none at all).
void copy_xattrs(int from, int to) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = ::flistxattr(from, names.data(), names.size());
  if (size <= 0) return;
  std::vector<char> value;
  // The list is a run of NUL-terminated names: "user.a" and "user.b" fill 14 bytes and start at 0
  // and 7. An attribute that can't be read is skipped and the loop goes on with the next.
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) continue;
    value.resize(static_cast<std::size_t>(length));
    const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
    if (got < 0) continue;
    (void)::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0);
  }
}

// Renames the temporary onto the target; exclusive when the caller expects a new file.
std::expected<void, WriteError> rename_over(int dir, const std::string& temp, const std::string& target,
                                            bool exclusive) {
  if (::renameat2(dir, temp.c_str(), dir, target.c_str(), exclusive ? RENAME_NOREPLACE : 0) == 0) return {};
  if (errno == EEXIST) return changed();
  if (errno == EINVAL && exclusive) {
    // A file system without RENAME_NOREPLACE: a hard link fails atomically when the name is
    // taken, then the temporary's own name goes.
    if (::linkat(dir, temp.c_str(), dir, target.c_str(), 0) == 0) {
      (void)::unlinkat(dir, temp.c_str(), 0);
      return {};
    }
    if (errno == EEXIST) return changed();
  }
  return converted(SysError{errno, {}});
}

struct Old {
  bool exists = false;
  bool bom = false;
  mode_t mode = 0;
};

}  // namespace

// Only Io keeps the OS error. write_atomic deals with ENOENT from its two stats of the target
// before it converts, so there a missing target is not taken for a missing folder.
WriteError WriteError::from_os(const SysError& error) {
  switch (error.code) {
    case ENOENT:
    case ENOTDIR: return of(Kind::FolderMissing);
    case ELOOP: return of(Kind::Link);
    default: return WriteError{Kind::Io, std::nullopt, error};
  }
}

std::string WriteError::message() const {
  switch (kind) {
    case Kind::Changed: return "the file changed on disk";
    case Kind::Link: return "the path is a symbolic link";
    case Kind::NotFile: return detail ? "the path is not a file: " + *detail : "the path is not a file";
    case Kind::FolderMissing: return "the folder is missing";
    case Kind::Io: return io.message();
  }
  return io.message();
}

std::string temp_name() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::uint64_t counter = g_write_counter.fetch_add(1);
  const std::uint64_t pid = static_cast<std::uint64_t>(::getpid());
  // Unsigned arithmetic wraps, and the odd multiplier maps different times to different products.
  // The counter separates calls that read the same time, and the process id is shifted so that
  // small counters stay below it: id 1 adds 1048576. A clash is still possible, which the O_EXCL
  // loop in write_atomic handles.
  const std::uint64_t value =
      static_cast<std::uint64_t>(ns) * 0x9E3779B97F4A7C15ULL + counter + (pid << 20);
  return fmt::format("{}{:016x}", kTempPrefix, value);
}

std::expected<FileStamp, WriteError> write_atomic(const std::filesystem::path& root, std::string_view rel,
                                                  std::string_view content, std::optional<FileStamp> expected,
                                                  WriteObserver& observer) {
  auto parent = open_parent(root, rel);
  if (!parent) return converted(parent.error());
  const int dir = parent->folder.get();
  const std::string& name = parent->name;

  // The target as it is now.
  Old old;
  if (auto st = stat_at(dir, name); !st) {
    if (st.error().code != ENOENT) return converted(st.error());
    // A missing target fits only a caller that expects none; with a stamp in hand it means the
    // file went away since.
    if (expected) return changed();
  } else {
    if (S_ISLNK(st->st_mode)) return std::unexpected(WriteError::of(Kind::Link));
    if (!S_ISREG(st->st_mode)) return std::unexpected(WriteError::of(Kind::NotFile));
    // The rename puts a new file in place, owned by this process's user, so replacing another
    // user's file would change its owner.
    if (st->st_uid != ::geteuid()) return std::unexpected(WriteError{Kind::NotFile, "another user owns it", {}});
    if (!expected) return changed();
    // O_NONBLOCK keeps the open from hanging should a FIFO have taken the name since the stat.
    // Stamp, mode and byte-order mark are then taken from this one descriptor, so they describe
    // the same file.
    auto file = open_at(dir, name, O_RDONLY | O_NONBLOCK);
    if (!file) return converted(file.error());
    struct stat now {};
    if (::fstat(file->get(), &now) != 0) return converted(SysError{errno, {}});
    if (stamp_of(now) != *expected) return changed();
    char head[3];
    std::size_t got = 0;
    while (got < sizeof head) {
      const ssize_t n = ::read(file->get(), head + got, sizeof head - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(WriteError{Kind::Io, std::nullopt, SysError{errno, {}}});
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    old.exists = true;
    old.bom = got == 3 && std::string_view(head, 3) == kBom;
    old.mode = now.st_mode & 07777;
  }

  // The temporary, under a fresh name for each attempt.
  const std::string_view folder_part =
      rel.rfind('/') == std::string_view::npos ? std::string_view{} : rel.substr(0, rel.rfind('/'));
  Fd temp;
  std::string temp_file;
  std::string temp_rel;
  for (int attempt = 0;; ++attempt) {
    temp_file = temp_name();
    temp_rel = folder_part.empty() ? temp_file : fmt::format("{}/{}", folder_part, temp_file);
    // Announced before creation, so that a crash right after it leaves a name that remove_temp can
    // be given. If the observer refuses, nothing exists yet and finished is not called.
    if (auto ok = observer.creating(temp_rel); !ok) return converted(ok.error());
    const mode_t mode = old.exists ? ((old.mode & 0400) | 0200) : 0644;
    auto created = open_at(dir, temp_file, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (created) {
      temp = std::move(*created);
      break;
    }
    observer.finished(temp_rel);
    if (created.error().code != EEXIST) return converted(created.error());
    if (attempt + 1 == kTempAttempts) return std::unexpected(WriteError{Kind::Io, std::nullopt, SysError{EEXIST, {}}});
  }

  // Failures once the temporary exists return from this lambda, not from write_atomic, so that the
  // cleanup below it runs in each case.
  auto fill = [&]() -> std::expected<FileStamp, WriteError> {
    if (old.exists) {
      if (::fchmod(temp.get(), old.mode) != 0) return converted(SysError{errno, {}});
      if (auto source = open_at(dir, name, O_RDONLY | O_NONBLOCK)) copy_xattrs(source->get(), temp.get());
    } else if (::fchmod(temp.get(), 0644 & ~process::start_umask()) != 0) {
      // The daemon's own mask is narrower than the user's: a new file gets the user's mode.
      return converted(SysError{errno, {}});
    }
    // The file had a mark and the new content has none: "abc" becomes 6 bytes, and empty content
    // leaves just the 3 mark bytes.
    if (old.bom && !content.starts_with(kBom)) {
      if (auto ok = write_all(temp.get(), kBom); !ok) return converted(ok.error());
    }
    if (auto ok = write_all(temp.get(), content); !ok) return converted(ok.error());
    if (auto ok = sync_fd(temp.get()); !ok) return converted(ok.error());
    // Filling can take a while, so the target is compared again. A plain rename compares nothing
    // itself, so no slow step belongs between this check and rename_over.
    if (auto st = stat_at(dir, name); !st) {
      if (st.error().code != ENOENT) return converted(st.error());
      if (expected) return changed();
    } else if (!expected || stamp_of(*st) != *expected) {
      return changed();
    }
    struct stat written {};
    if (::fstat(temp.get(), &written) != 0) return converted(SysError{errno, {}});
    // Read from the temporary's own descriptor: a rename changes neither size nor modification
    // time, so this is also the target's stamp, and a later writer's file can't be picked up
    // instead.
    const FileStamp stamp = stamp_of(written);
    if (auto ok = rename_over(dir, temp_file, name, !expected); !ok) return std::unexpected(ok.error());
    return stamp;
  };

  auto result = fill();
  temp.reset();
  // The rename is the last step that can fail, so a failed result means the temporary still has
  // its own name.
  if (!result) (void)::unlinkat(dir, temp_file.c_str(), 0);
  observer.finished(temp_rel);
  return result;
}

SysResult<void> remove_temp(const std::filesystem::path& root, std::string_view rel) {
  auto parent = open_parent(root, rel);
  if (!parent) {
    if (parent.error().code == ENOENT || parent.error().code == ENOTDIR) return {};
    return std::unexpected(parent.error());
  }
  const std::string& name = parent->name;
  // Checked before the unlink, so that a wrong name can't delete an ordinary file. Only the last
  // component counts, not the folders before it.
  if (name.size() < kTempPrefix.size() || !name.starts_with(kTempPrefix)) {
    return sys_fail(EINVAL, "the name is not a temporary file of a write");
  }
  if (::unlinkat(parent->folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
  return {};
}

}  // namespace brelk::files
