/*
 * Writes a file's text atomically below a folder's root and keeps track of the temporary files
 * this needs, so that a start after a crash can delete the leftovers. Data goes from run(), which
 * checks the input, to the platform's atomic write, which reports its temporary to an Observer;
 * the Observer adds a journal line and later drops it. clean() walks the lines that were never
 * dropped. The public journal methods share one mutex, and a change counts as done only when both
 * the journal and its folder are synced.
 */
#include "files/writes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "files/file_reads.hpp"
#include "files/listing.hpp"
#include "platform/utf8.hpp"

namespace brelk::filesvc {

namespace fs = std::filesystem;

namespace pending {

namespace {

// write may take fewer bytes than asked, so the view shrinks by what went out: with 6 of 10 bytes
// taken, the next call gets 4. EINTR is retried with the view unchanged. After another error, part
// of the bytes may already be in the file.
SysResult<void> write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Syncing a file does not make its name durable; a create, rename or unlink changes the folder,
// which needs its own fsync. errno is kept before close, which may overwrite it. A bare file name
// has an empty parent path, so the open fails.
SysResult<void> sync_folder(const fs::path& file) {
  int d = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return last_error();
  int rc = ::fsync(d);
  int e = errno;
  ::close(d);
  if (rc != 0) return sys_fail(e);
  return {};
}

}  // namespace

// Takes no lock itself: the callers hold m_, which is not recursive, so locking here would
// deadlock. A missing journal reads as no lines, because remove() unlinks it with the last one.
SysResult<std::vector<std::string>> Writes::read_lines() const {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return last_error();
  }
  std::string all;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return sys_fail(e);
    }
    if (n == 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // One bad byte refuses the whole journal: remove() then fails without rewriting it, and lines()
  // and spec_lines() give nothing.
  if (!utf8::valid(all)) return sys_fail(EILSEQ, "the journal of writes is not UTF-8");
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < all.size()) {
    auto nl = all.find('\n', at);
    std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (line.ends_with('\r')) line.pop_back();
    out.push_back(std::move(line));
    // A last line without a line feed still counts, and a closing line feed adds no empty line:
    // "a\nb" and "a\nb\n" both give two lines.
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

SysResult<void> Writes::append(const std::string& line) {
  std::lock_guard g(m_);
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return last_error();
  auto ok = write_whole(fd, line + "\n");
  if (ok && ::fsync(fd) != 0) ok = last_error();
  ::close(fd);
  if (!ok) return ok;
  return sync_folder(path_);
}

SysResult<void> Writes::remove(const std::string& line) {
  std::lock_guard g(m_);
  auto all = read_lines();
  if (!all) return std::unexpected(all.error());
  // Drops one exact match, so the second of two equal lines stays. A line that is not there is a
  // success and writes nothing.
  auto it = std::find(all->begin(), all->end(), line);
  if (it == all->end()) return {};
  all->erase(it);
  if (all->empty()) {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return last_error();
    return sync_folder(path_);
  }
  std::string body;
  for (const auto& l : *all) body += l + "\n";
  // The new text goes beside the journal so that the rename swaps it in one step; a crash before
  // that leaves the old journal whole. The fsync must come before the rename, or the journal's
  // name could point at text that is not yet on disk.
  fs::path tmp = path_;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return last_error();
  auto ok = write_whole(fd, body);
  if (ok && ::fsync(fd) != 0) ok = last_error();
  ::close(fd);
  if (!ok) return ok;
  if (::rename(tmp.c_str(), path_.c_str()) != 0) return last_error();
  return sync_folder(path_);
}

std::vector<std::pair<FolderId, std::string>> Writes::lines() {
  std::lock_guard g(m_);
  std::vector<std::pair<FolderId, std::string>> out;
  auto all = read_lines();
  // To the caller, a journal that cannot be read looks the same as an empty one.
  if (!all) return out;
  for (const auto& l : *all) {
    auto tab = l.find('\t');
    if (tab == std::string::npos) continue;
    auto id = FolderId::from_str(std::string_view(l).substr(0, tab));
    if (!id) continue;
    // Only the first tab splits, so the temporary's path may hold tabs itself.
    out.emplace_back(*id, l.substr(tab + 1));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> Writes::spec_lines() {
  std::lock_guard g(m_);
  std::vector<std::pair<std::string, std::string>> out;
  auto all = read_lines();
  if (!all) return out;
  for (const auto& l : *all) {
    auto tab = l.find('\t');
    // A spec line starts with an absolute path: "/a/b\tc" gives "/a/b" and "c". Lines that open
    // with a folder id fail the '/' test and are left to lines().
    if (tab == std::string::npos || tab == 0 || l[0] != '/') continue;
    out.emplace_back(l.substr(0, tab), l.substr(tab + 1));
  }
  return out;
}

}  // namespace pending

namespace writes {

// With the prefix "repo/" and the temporary "src/t", the second field is "repo/src/t". creating()
// and finished() both build their line here, since remove() needs the exact text.
std::string Observer::line(std::string_view temp) const {
  return fmt::format("{}\t{}{}", folder_.text(), prefix_, temp);
}

SysResult<void> Observer::creating(std::string_view temp) {
  const fs::path abs = root_ / std::string(temp);
  const auto held = journal_.held();
  // The path is held before the journal is touched, so it is already in the set when the temporary
  // appears. A failed append takes it out again.
  if (held) held->hold(abs);
  if (auto ok = journal_.append(line(temp)); !ok) {
    if (held) held->release(abs);
    return ok;
  }
  return {};
}

void Observer::finished(std::string_view temp) {
  (void)journal_.remove(line(temp));
  if (const auto held = journal_.held()) held->release(root_ / std::string(temp));
}

WriteFailure failure_of_io(const SysError& error) {
  using control::ErrorCode;
  // Code 0 means there is no OS error to name, so the number stays empty.
  std::optional<std::int32_t> num = error.code ? std::optional(error.code) : std::nullopt;
  WriteFailure f{"the write failed", errno_name(num), std::nullopt};
  switch (error.code) {
    case EPERM: case EACCES: f.code = ErrorCode::not_readable; f.message = "the folder does not let Brelk write"; break;
    case ENOENT: case ENOTDIR: f.code = ErrorCode::not_found; f.message = "the folder is not there"; break;
    case ENOSPC: f.code = ErrorCode::disk_full; f.message = "the disk is full"; break;
    case ELOOP: f.code = ErrorCode::link; f.message = "the path goes through a link"; break;
    default: f.code = ErrorCode::failed; break;
  }
  return f;
}

std::expected<Stamp, WriteFailure> run(const fs::path& root, const FolderId& folder, const std::string& path,
                                       const std::string& text, const std::optional<Stamp>& expected,
                                       pending::Writes& journal, const std::string& prefix) {
  using control::ErrorCode;
  auto fail = [](std::string m, std::optional<ErrorCode> c) {
    return std::unexpected(WriteFailure{std::move(m), std::nullopt, c});
  };
  if (text.size() > files::kLargestFile) return fail("the text is over 5,000,000 bytes", ErrorCode::too_large);
  if (path.find_first_of("\n\r") != std::string::npos)
    return fail("the path holds a line break", ErrorCode::bad_path);
  auto canon = canonical_root(root);
  if (!canon) return std::unexpected(failure_of_io(canon.error()));
  std::optional<FileStamp> want;
  if (expected) {
    want = to_file_stamp(*expected);
    // A stamp that names no time cannot match the file on disk.
    if (!want) return fail("the file changed on disk", ErrorCode::conflict);
  }
  Observer observer(journal, *canon, folder, prefix);
  auto written = files::write_atomic(*canon, path, text, want, observer);
  if (written) return to_stamp(*written);
  using K = files::WriteError::Kind;
  const auto& e = written.error();
  switch (e.kind) {
    case K::Changed: return fail("the file changed on disk", ErrorCode::conflict);
    case K::Link: return fail("the path goes through a link", ErrorCode::link);
    case K::NotFile:
      return fail(e.detail ? *e.detail : std::string("the path is not a regular file"), ErrorCode::not_allowed);
    case K::FolderMissing: return fail("the folder is not there", ErrorCode::not_found);
    case K::Io:
      // These two give the message and code that failure_of_io would, but leave errnum empty.
      if (e.io.code == ELOOP) return fail("the path goes through a link", ErrorCode::link);
      if (e.io.code == ENOENT || e.io.code == ENOTDIR) return fail("the folder is not there", ErrorCode::not_found);
      return std::unexpected(failure_of_io(e.io));
  }
  return std::unexpected(failure_of_io(e.io));
}

std::vector<std::string> clean(pending::Writes& journal, const FolderRoot& folder_root) {
  std::vector<std::string> log;
  // lines() returns its own list and has released the lock by now, so remove() can take it inside
  // the loop.
  for (const auto& [folder, temp] : journal.lines()) {
    const std::string line = fmt::format("{}\t{}", folder.text(), temp);
    auto root = folder_root(folder);
    if (!root) {
      log.push_back(fmt::format("a temporary file of an interrupted write stays: {}", root.error()));
      // The line stays in the journal, so a later clean-up tries this temporary again.
      continue;
    }
    if (auto ok = files::remove_temp(*root, temp); ok) {
      log.push_back("a temporary file of an interrupted write went");
    } else {
      log.push_back(fmt::format("a temporary file of an interrupted write stays: {}", ok.error().message()));
    }
    (void)journal.remove(line);
  }
  // Spec writes journal the spec's absolute folder; their temporaries go the same way.
  for (const auto& [folder, temp] : journal.spec_lines()) {
    std::error_code ec;
    // With an error code passed in, a folder that cannot be examined counts as not there instead
    // of throwing.
    if (!fs::is_directory(folder, ec)) {
      log.push_back("a temporary file of an interrupted write stays: the folder is not there");
      continue;
    }
    if (auto ok = files::remove_temp(folder, temp); ok) {
      log.push_back("a temporary file of an interrupted write went");
    } else {
      log.push_back(fmt::format("a temporary file of an interrupted write stays: {}", ok.error().message()));
    }
    (void)journal.remove(folder + "\t" + temp);
  }
  return log;
}

}  // namespace writes

}  // namespace brelk::filesvc
