#pragma once
// File primitives: reaching files below a root folder without following any symbolic link.
// Every descriptor is close-on-exec. Every refused link is the error ELOOP. A path holding a
// NUL byte fails with EINVAL "the path holds a NUL byte". A relative path ("rel") is split at
// "/"; empty components are skipped and a ".." component is refused with EINVAL "the path
// leaves its root", so a rel can never reach outside its root.
//
//   FileStamp                 modification time in whole nanoseconds since the epoch (signed,
//                             saturated at the int64 range) and size; equal stamps = unchanged.
//   EntryType                 File, Dir, Link, Fifo, Socket, Device, Other (values 0..6).
//   open_no_links(path, dir)  read-only, non-blocking open refusing a link in any component
//                             (openat2 RESOLVE_NO_SYMLINKS, else a component walk).
//   open_at(dir, name, flags, mode)  openat plus O_CLOEXEC|O_NOFOLLOW.
//   open_beneath(dir, rel, flags)  rel opened below the folder `dir` with `flags` (plus
//                             O_CLOEXEC), refusing a link in any component (openat2
//                             RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS, else a no-follow walk from
//                             dir). An absolute rel, a ".." component or a step out of dir is
//                             EXDEV "the path leaves its folder"; an empty rel is ENOENT.
//   read_regular(fd, limit)   the bytes of an open regular file of at most `limit` bytes, read
//                             from that descriptor; a larger one is refused from its size
//                             without a read.
//   read_beneath(root, rel, limit)  both in one: rel opened once below the folder root (read-only,
//                             non-blocking, no controlling terminal) and read as above. The
//                             folder's own path may hold links; nothing below it may.
//   open_dirs(dir, rel)       opens each folder of rel in turn; nothing for an empty rel (the
//                             caller keeps using `dir`).
//   open_parent(root, rel)    the folder holding rel's last component, and that name.
//   stat_at / stat_type / type_at / dev_at (dir, name)   no-follow lookups.
//   type_of(path), link_of(path)  the same relative to the current folder.
//   read_link / link_at(dir, name)  the target bytes of a link.
//   path_of(fd)               the path the kernel records for an open descriptor.
//   read_level(dir, limit)    one folder level without "." and "..", at most `limit`
//                             entries, and whether it stopped at the limit.
//   stamp_of(stat)            the FileStamp of a stat record.
//   stamp_path(root, rel)     the stamp, nothing when the file is missing, or the error.
//   StampReader               stamps of many files under one root, keeping the last folder
//                             open.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"
#include "platform/sys_error.hpp"

namespace brelk {

struct FileStamp {
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

}  // namespace brelk

namespace brelk::files {

enum class EntryType : std::uint8_t { File = 0, Dir = 1, Link = 2, Fifo = 3, Socket = 4, Device = 5, Other = 6 };

EntryType type_of_mode(mode_t mode);
EntryType type_of_dirent(unsigned char d_type);

struct DirEntry {
  std::string name;
  EntryType type = EntryType::Other;
  bool operator==(const DirEntry&) const = default;
};

struct Level {
  std::vector<DirEntry> entries;
  bool capped = false;
};

struct Parent {
  Fd folder;
  std::string name;
};

SysResult<Fd> open_no_links(const std::filesystem::path& path, bool folder);

// The flags of a read that may meet a pipe, a socket or a terminal: the open never waits and
// never takes a controlling terminal.
inline constexpr int kReadBeneath = O_RDONLY | O_NONBLOCK | O_NOCTTY;
SysResult<Fd> open_beneath(int dir, std::string_view rel, int flags = kReadBeneath);

// Why read_regular or read_beneath gave no bytes.
struct ReadRefusal {
  enum class Kind { link, outside, missing, not_file, too_large, failed };
  Kind kind = Kind::failed;
  SysError error;  // the system's error of `link`, `outside`, `missing` and `failed`
  bool operator==(const ReadRefusal&) const = default;
};
std::expected<std::string, ReadRefusal> read_regular(int fd, std::uint64_t limit);
std::expected<std::string, ReadRefusal> read_beneath(const std::filesystem::path& root, std::string_view rel,
                                                     std::uint64_t limit);
SysResult<Fd> open_at(int dir, std::string_view name, int flags, mode_t mode = 0);
SysResult<std::optional<Fd>> open_dirs(int dir, std::string_view rel);
SysResult<Parent> open_parent(const std::filesystem::path& root, std::string_view rel);

SysResult<struct stat> stat_at(int dir, std::string_view name);
SysResult<EntryType> stat_type(int dir, std::string_view name);
SysResult<EntryType> type_at(int dir, std::string_view name);
SysResult<EntryType> type_of(const std::filesystem::path& path);
SysResult<dev_t> dev_at(int dir, std::string_view name);
SysResult<std::string> read_link(int dir, std::string_view name);
SysResult<std::string> link_at(int dir, std::string_view name);
SysResult<std::string> link_of(const std::filesystem::path& path);
SysResult<std::string> path_of(int fd);

SysResult<Level> read_level(int dir, std::size_t limit);

FileStamp stamp_of(const struct stat& st);
SysResult<std::optional<FileStamp>> stamp_path(const std::filesystem::path& root, std::string_view rel);

class StampReader {
 public:
  static SysResult<StampReader> open(const std::filesystem::path& root);
  SysResult<std::optional<FileStamp>> stamp(std::string_view rel);

 private:
  explicit StampReader(Fd root) : root_(std::move(root)) {}
  Fd root_;
  std::optional<std::string> cached_folder_;
  Fd cached_;
};

// Checks shared with the other primitives of this folder.
SysResult<void> check_no_nul(std::string_view path);

namespace detail {
// The component walk used where openat2 is not available; exposed for its tests.
SysResult<Fd> open_no_links_walk(std::string_view path, bool folder);
SysResult<Fd> open_beneath_walk(int dir, std::string_view rel, int flags);
}  // namespace detail

}  // namespace brelk::files
