/*
 * Reaches files through folder descriptors, with openers that refuse symbolic links, and stats,
 * lists, reads and stamps what they find. open_no_links and open_beneath try openat2 first and
 * fall back to a walk that opens one component at a time with O_NOFOLLOW; a process-wide flag
 * remembers that the call is missing. open_parent splits a path into an open folder and a last
 * name, for the calls that take a descriptor and a name. StampReader does the work of stamp_path
 * for many files with fewer opens.
 */
#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <limits>

namespace brelk::files {

namespace {

// O_NONBLOCK keeps the open of a FIFO without a writer from waiting, and O_NOCTTY keeps a terminal
// from becoming the controlling one.
constexpr int kOpenRead = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

bool is_link_at(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// ENOTDIR from a no-follow open of a folder means a link stood there: report it as a link.
SysError folder_open_error(int dir, const char* name) {
  // Saved first, because the fstatat in is_link_at can overwrite errno. For the same reason
  // callers must come here straight after the failed open.
  const int code = errno;
  if (code == ENOTDIR && is_link_at(dir, name)) return SysError{ELOOP, {}};
  return SysError{code, {}};
}

// Goes from false to true and never back. Relaxed order is enough, since no other data depends on
// it and a thread that sees the change late merely makes one more failing call.
std::atomic<bool> g_openat2_missing{false};

// Splits rel into its components; refuses "..".
SysResult<std::vector<std::string>> components_of(std::string_view rel) {
  std::vector<std::string> parts;
  while (!rel.empty()) {
    const auto slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    rel = slash == std::string_view::npos ? std::string_view{} : rel.substr(slash + 1);
    // Empty parts vanish, so "/a//b/" gives a and b, and a leading slash doesn't leave the root. A
    // "." is kept and opens the same folder again.
    if (part.empty()) continue;
    if (part == "..") return sys_fail(EINVAL, "the path leaves its root");
    parts.emplace_back(part);
  }
  return parts;
}

}  // namespace

SysResult<void> check_no_nul(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return sys_fail(EINVAL, "the path holds a NUL byte");
  return {};
}

EntryType type_of_mode(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return EntryType::File;
    case S_IFDIR: return EntryType::Dir;
    case S_IFLNK: return EntryType::Link;
    case S_IFIFO: return EntryType::Fifo;
    case S_IFSOCK: return EntryType::Socket;
    case S_IFCHR:
    case S_IFBLK: return EntryType::Device;
    default: return EntryType::Other;
  }
}

// File systems that don't fill in d_type report DT_UNKNOWN, which ends as Other; stat_type gives
// the real type then.
EntryType type_of_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return EntryType::File;
    case DT_DIR: return EntryType::Dir;
    case DT_LNK: return EntryType::Link;
    case DT_FIFO: return EntryType::Fifo;
    case DT_SOCK: return EntryType::Socket;
    case DT_CHR:
    case DT_BLK: return EntryType::Device;
    default: return EntryType::Other;
  }
}

namespace detail {

SysResult<Fd> open_no_links_walk(std::string_view path, bool folder) {
  if (auto ok = check_no_nul(path); !ok) return std::unexpected(ok.error());
  Fd current;
  int at = AT_FDCWD;
  std::string_view rest = path;
  if (!rest.empty() && rest.front() == '/') {
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return last_error();
    current.reset(root);
    at = root;
  }
  std::vector<std::string> parts;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (!part.empty()) parts.emplace_back(part);
  }
  if (parts.empty()) {
    // "/" itself or "": open the starting folder.
    const int fd = ::openat(at, ".", kOpenRead | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return last_error();
    return Fd(fd);
  }
  // at borrows the number that current owns. The next folder is opened before reset closes the one
  // it was opened from, so at stays valid throughout. For "/a/b/c" the loop opens a and b, and the
  // open after it takes c. O_PATH needs no read permission on the folders in between.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int fd = ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(folder_open_error(at, parts[i].c_str()));
    current.reset(fd);
    at = fd;
  }
  const char* last = parts.back().c_str();
  const int fd = ::openat(at, last, kOpenRead | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return std::unexpected(folder_open_error(at, last));
  return Fd(fd);
}

}  // namespace detail

SysResult<Fd> open_no_links(const std::filesystem::path& path, bool folder) {
  const std::string& text = path.native();
  if (auto ok = check_no_nul(text); !ok) return std::unexpected(ok.error());
  if (!g_openat2_missing.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(kOpenRead | (folder ? O_DIRECTORY : 0));
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, text.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    // ENOSYS: an old kernel; EPERM: a seccomp filter that refuses the call; E2BIG: a kernel
    // that does not know this structure size. Walk the components ourselves from then on.
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) {
      if (errno == ENOTDIR && folder) {
        // A trailing link with O_DIRECTORY: report it as the link it is.
        const int code = errno;
        std::error_code ec;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return sys_fail(ELOOP);
        return sys_fail(code);
      }
      return last_error();
    }
    // EPERM leaves the flag alone, so just this call takes the walk and the next one tries openat2
    // again.
    if (errno != EPERM) g_openat2_missing.store(true, std::memory_order_relaxed);
  }
  return detail::open_no_links_walk(text, folder);
}

namespace {

std::unexpected<SysError> leaves_folder() { return sys_fail(EXDEV, "the path leaves its folder"); }

// The components of a rel below a folder: an absolute rel or a ".." component leaves it.
SysResult<std::vector<std::string>> beneath_components(std::string_view rel) {
  if (auto ok = check_no_nul(rel); !ok) return std::unexpected(ok.error());
  if (rel.starts_with('/')) return leaves_folder();
  std::vector<std::string> parts;
  while (!rel.empty()) {
    const auto slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    rel = slash == std::string_view::npos ? std::string_view{} : rel.substr(slash + 1);
    // "a/./b" becomes a and b, while "a/../b" is refused even though it would end inside the
    // folder.
    if (part.empty() || part == ".") continue;
    if (part == "..") return leaves_folder();
    parts.emplace_back(part);
  }
  // A rel such as "." or "./" names the folder itself; with this, callers can rely on at least one
  // part.
  if (parts.empty()) parts.emplace_back(".");
  return parts;
}

// A descriptor opened with O_PATH|O_NOFOLLOW can be the link itself: refuse it as one.
SysResult<Fd> not_a_link(Fd fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (S_ISLNK(st.st_mode)) return sys_fail(ELOOP);
  return fd;
}

}  // namespace

namespace detail {

// The folders before the last part are opened one from the other, and only the last part gets the
// caller's flags. dir stays the caller's: current never owns it, so it isn't closed here. An empty
// rel is ENOENT, as openat itself would answer.
SysResult<Fd> open_beneath_walk(int dir, std::string_view rel, int flags) {
  if (rel.empty()) return sys_fail(ENOENT);
  auto parts = beneath_components(rel);
  if (!parts) return std::unexpected(parts.error());
  Fd current;
  int at = dir;
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    const char* part = (*parts)[i].c_str();
    const int fd = ::openat(at, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(folder_open_error(at, part));
    current.reset(fd);
    at = fd;
  }
  const char* last = parts->back().c_str();
  const int fd = ::openat(at, last, flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if ((flags & O_DIRECTORY) != 0) return std::unexpected(folder_open_error(at, last));
    return last_error();
  }
  return not_a_link(Fd(fd));
}

}  // namespace detail

SysResult<Fd> open_beneath(int dir, std::string_view rel, int flags) {
  if (rel.empty()) return sys_fail(ENOENT);
  // The components are checked here too, so that both ways refuse the same paths: the kernel
  // takes a ".." that stays below the folder, the walk does not.
  if (auto parts = beneath_components(rel); !parts) return std::unexpected(parts.error());
  if (!g_openat2_missing.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const std::string text(rel);
    const long fd = ::syscall(SYS_openat2, dir, text.c_str(), &how, sizeof how);
    if (fd >= 0) return not_a_link(Fd(static_cast<int>(fd)));
    if (errno == EXDEV) return leaves_folder();
    // As in open_no_links: a kernel or a filter without openat2 leaves the walk.
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) {
      // A trailing link opened as a folder can come back as ENOTDIR: the walk tells which.
      if (errno == ENOTDIR) return detail::open_beneath_walk(dir, rel, flags);
      return last_error();
    }
    if (errno != EPERM) g_openat2_missing.store(true, std::memory_order_relaxed);
  }
  return detail::open_beneath_walk(dir, rel, flags);
}

// Reads from the descriptor's current position. Type and size are checked before a byte is read,
// so a folder or FIFO is refused and an oversized file costs no memory. After that the size is
// only a hint for reserve: a file that reports 0 but has content is still read, up to the limit.
std::expected<std::string, ReadRefusal> read_regular(int fd, std::uint64_t limit) {
  using Kind = ReadRefusal::Kind;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(ReadRefusal{Kind::failed, SysError{errno, {}}});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadRefusal{Kind::not_file, {}});
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) {
    return std::unexpected(ReadRefusal{Kind::too_large, {}});
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  // A file that grows while it is read stops one byte past the limit.
  char buffer[65536];
  while (bytes.size() <= limit) {
    // With a limit of 10 the first read asks for 11 bytes. If 11 arrive, the loop ends and the
    // check below it returns too_large; if exactly 10 arrive, another read for 1 byte finds the
    // end and the content is returned.
    const std::uint64_t room = limit + 1 - bytes.size();
    const std::size_t want = room < sizeof buffer ? static_cast<std::size_t>(room) : sizeof buffer;
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadRefusal{Kind::failed, SysError{errno, {}}});
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > limit) return std::unexpected(ReadRefusal{Kind::too_large, {}});
  return bytes;
}

std::expected<std::string, ReadRefusal> read_beneath(const std::filesystem::path& root, std::string_view rel,
                                                     std::uint64_t limit) {
  using Kind = ReadRefusal::Kind;
  // ENOENT and ENOTDIR both count as missing, for the root as well as for rel. A NUL byte is
  // EINVAL and so ends as failed.
  auto refusal = [](const SysError& e) {
    switch (e.code) {
      case ELOOP: return ReadRefusal{Kind::link, e};
      case EXDEV: return ReadRefusal{Kind::outside, e};
      case ENOENT:
      case ENOTDIR: return ReadRefusal{Kind::missing, e};
      default: return ReadRefusal{Kind::failed, e};
    }
  };
  if (auto ok = check_no_nul(root.native()); !ok) return std::unexpected(refusal(ok.error()));
  // The root is opened without O_NOFOLLOW, so a link there is followed; the refusal of links
  // starts below it.
  const int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return std::unexpected(refusal(SysError{errno, {}}));
  const Fd dir(folder);
  auto file = open_beneath(dir.get(), rel);
  if (!file) return std::unexpected(refusal(file.error()));
  return read_regular(file->get(), limit);
}

SysResult<Fd> open_at(int dir, std::string_view name, int flags, mode_t mode) {
  if (auto ok = check_no_nul(name); !ok) return std::unexpected(ok.error());
  const std::string n(name);
  const int fd = ::openat(dir, n.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    // With O_DIRECTORY a link comes back as ENOTDIR, which is turned into ELOOP here; an ordinary
    // open with O_NOFOLLOW gives ELOOP directly.
    if ((flags & O_DIRECTORY) != 0) return std::unexpected(folder_open_error(dir, n.c_str()));
    return last_error();
  }
  return Fd(fd);
}

SysResult<std::optional<Fd>> open_dirs(int dir, std::string_view rel) {
  if (auto ok = check_no_nul(rel); !ok) return std::unexpected(ok.error());
  auto parts = components_of(rel);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) return std::optional<Fd>{};
  Fd current;
  int at = dir;
  for (const auto& part : *parts) {
    // O_RDONLY and not O_PATH, so that the result can be handed to read_level, which can't list an
    // O_PATH descriptor.
    const int fd = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(folder_open_error(at, part.c_str()));
    current.reset(fd);
    at = fd;
  }
  return std::optional<Fd>(std::move(current));
}

SysResult<Parent> open_parent(const std::filesystem::path& root, std::string_view rel) {
  if (auto ok = check_no_nul(rel); !ok) return std::unexpected(ok.error());
  auto root_fd = open_no_links(root, true);
  if (!root_fd) return std::unexpected(root_fd.error());
  const auto slash = rel.rfind('/');
  // "a/b/c.txt" splits into folder "a/b" and name "c.txt"; "c.txt" alone has an empty folder and
  // stays with the root. A rel that ends in a slash leaves an empty name, which stat_at answers
  // with ENOENT.
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  // A ".." in the folder part is refused by components_of; the last name doesn't pass through it,
  // so it is checked here.
  if (name == "..") return sys_fail(EINVAL, "the path leaves its root");
  auto dirs = open_dirs(root_fd->get(), folder);
  if (!dirs) return std::unexpected(dirs.error());
  Parent parent;
  parent.folder = dirs->has_value() ? std::move(**dirs) : std::move(*root_fd);
  parent.name = std::string(name);
  return parent;
}

SysResult<struct stat> stat_at(int dir, std::string_view name) {
  if (auto ok = check_no_nul(name); !ok) return std::unexpected(ok.error());
  struct stat st {};
  const std::string n(name);
  // Describes a link itself, not its target, so type_at and dev_at do so too.
  if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return st;
}

SysResult<EntryType> stat_type(int dir, std::string_view name) {
  auto st = stat_at(dir, name);
  if (!st) return std::unexpected(st.error());
  return type_of_mode(st->st_mode);
}

SysResult<EntryType> type_at(int dir, std::string_view name) { return stat_type(dir, name); }

SysResult<EntryType> type_of(const std::filesystem::path& path) { return stat_type(AT_FDCWD, path.native()); }

SysResult<dev_t> dev_at(int dir, std::string_view name) {
  auto st = stat_at(dir, name);
  if (!st) return std::unexpected(st.error());
  return st->st_dev;
}

SysResult<std::string> read_link(int dir, std::string_view name) {
  if (auto ok = check_no_nul(name); !ok) return std::unexpected(ok.error());
  // Linux link targets hold at most 4,095 bytes, so this buffer never cuts one.
  char buffer[4097];
  const std::string n(name);
  const ssize_t length = ::readlinkat(dir, n.c_str(), buffer, sizeof buffer);
  if (length < 0) return last_error();
  return std::string(buffer, static_cast<std::size_t>(length));
}

SysResult<std::string> link_at(int dir, std::string_view name) { return read_link(dir, name); }

SysResult<std::string> link_of(const std::filesystem::path& path) { return read_link(AT_FDCWD, path.native()); }

SysResult<std::string> path_of(int fd) {
  // The kernel shows the path of an open descriptor as the target of this link. For a file deleted
  // since, the text ends in " (deleted)", so the result isn't always a path that can be opened.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  char buffer[4097];
  const ssize_t length = ::readlink(proc.c_str(), buffer, sizeof buffer);
  if (length < 0) return last_error();
  return std::string(buffer, static_cast<std::size_t>(length));
}

SysResult<Level> read_level(int dir, std::size_t limit) {
  // The kernel's listing read straight off the caller's descriptor: a DIR stream would need a
  // copy of the descriptor, a status check and two more calls for every folder, which a walk of
  // thousands of folders feels. Reading from offset 0 makes the same descriptor listable again.
  if (::lseek(dir, 0, SEEK_SET) < 0) return last_error();
  alignas(struct dirent64) char buffer[32 * 1024];
  Level level;
  for (;;) {
    const ssize_t got = ::getdents64(dir, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) return level;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      // Records vary in length, so the step is d_reclen, and it is taken before the continue below
      // can skip the entry.
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // capped is set only once a further entry turns up: with a limit of 2, a folder of exactly 2
      // entries doesn't set it, a third one does. The two dot entries don't count.
      if (level.entries.size() == limit) {
        level.capped = true;
        return level;
      }
      level.entries.push_back(DirEntry{std::string(name), type_of_dirent(entry->d_type)});
    }
  }
}

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
  std::int64_t ns = 0;
  // 1.5 seconds become 1500000000. Beyond about 9223372036 seconds on either side of the epoch the
  // product no longer fits 64 bits, and the stamp is held at the largest or smallest value instead
  // of wrapping.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(st.st_mtim.tv_sec), std::int64_t{1'000'000'000}, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(st.st_mtim.tv_nsec), &ns)) {
    ns = st.st_mtim.tv_sec < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  stamp.mtime_ns = ns;
  stamp.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  return stamp;
}

SysResult<std::optional<FileStamp>> stamp_path(const std::filesystem::path& root, std::string_view rel) {
  auto parent = open_parent(root, rel);
  if (!parent) return std::unexpected(parent.error());
  auto st = stat_at(parent->folder.get(), parent->name);
  if (!st) {
    // Only a missing last name is an empty result; a missing folder has already failed in
    // open_parent.
    if (st.error().code == ENOENT) return std::optional<FileStamp>{};
    return std::unexpected(st.error());
  }
  return std::optional<FileStamp>(stamp_of(*st));
}

SysResult<StampReader> StampReader::open(const std::filesystem::path& root) {
  auto fd = open_no_links(root, true);
  if (!fd) return std::unexpected(fd.error());
  return StampReader(std::move(*fd));
}

SysResult<std::optional<FileStamp>> StampReader::stamp(std::string_view rel) {
  const auto slash = rel.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  if (name == "..") return sys_fail(EINVAL, "the path leaves its root");
  // The last folder stays open, so rels grouped by folder open each folder once. The call changes
  // this cache as it goes, so one reader can't serve two threads at once without a lock.
  if (!cached_folder_ || *cached_folder_ != folder) {
    // Both are cleared before the open, so that a failure leaves no old folder cached and the next
    // call tries again. The folder's name is stored only after success.
    cached_.reset();
    cached_folder_.reset();
    auto dirs = open_dirs(root_.get(), folder);
    if (!dirs) return std::unexpected(dirs.error());
    if (dirs->has_value()) cached_ = std::move(**dirs);
    cached_folder_ = std::string(folder);
  }
  // For a rel without a folder, cached_ stays empty while cached_folder_ holds "", and the root's
  // own descriptor serves.
  const int at = cached_.valid() ? cached_.get() : root_.get();
  auto st = stat_at(at, name);
  if (!st) {
    if (st.error().code == ENOENT) return std::optional<FileStamp>{};
    return std::unexpected(st.error());
  }
  return std::optional<FileStamp>(stamp_of(*st));
}

}  // namespace brelk::files
