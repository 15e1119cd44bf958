/*
 * Creates a new folder holding a fresh git repository, along with the missing folders above it,
 * and returns it resolved. The parent path is split into parts and shortened from its end until
 * something exists; that prefix is made canonical and opened. From there the descriptor moves down
 * one level at a time, each folder being made and then opened relative to the one before. A text
 * path is built up alongside, because the git and resolve steps take a path instead of a
 * descriptor. Failures of system calls become replies through one shared mapping.
 */
#include "daemon/projects/idea.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "files/resolve.hpp"
#include "git/start.hpp"
#include "platform/sys_error.hpp"

namespace brelk::daemon::projects::idea {

namespace {

using control::ErrorCode;
using control::ReplyError;

ReplyError invalid(std::string text) { return ReplyError(std::move(text), ErrorCode::invalid); }

// The parts of an absolute path; "." parts and repeated separators are left out.
std::vector<std::string> parts_of(std::string_view path) {
  // "/a/./b/" gives {"a", "b"}. A ".." part is kept like a name.
  std::vector<std::string> out;
  std::size_t at = 0;
  // After the last part, `at` becomes size + 1, which ends the loop.
  while (at <= path.size()) {
    auto end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(at, end - at);
    if (!part.empty() && part != ".") out.emplace_back(part);
    at = end + 1;
  }
  return out;
}

// A count of 0 gives "/", so the walk upwards can end by testing the root itself.
std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) out += "/" + parts[k];
  return out.empty() ? "/" : out;
}

struct Prefix {
  std::string canonical;            // the existing prefix, every link resolved
  // Names relative to `canonical`, empty when the whole parent exists already.
  std::vector<std::string> to_make;  // outermost first
};

// With "/home/u/x/y" where only "/home/u" exists, count falls from 4 to 2 and to_make becomes
// {"x", "y"}.
std::expected<Prefix, ReplyError> existing_prefix(std::string_view parent) {
  const auto parts = parts_of(parent);
  std::size_t count = parts.size();
  for (;;) {
    const auto path = join(parts, count);
    struct stat st{};
    // lstat makes a dangling link count as existing. With stat it would look missing, and the walk
    // would go on above it.
    if (::lstat(path.c_str(), &st) != 0) {
      const int err = errno;
      // Only a missing entry moves the walk up. Other errors end it, such as ENOTDIR when a file
      // stands in the middle of the path.
      if (err != ENOENT) return std::unexpected(io(err));
      if (count == 0) return std::unexpected(invalid("the parent folder has no existing part"));
      --count;
      continue;
    }
    // This call follows links and refills `st`, so the folder check below judges the target and
    // not the link.
    if (::stat(path.c_str(), &st) != 0) {
      return std::unexpected(invalid("a link in the parent folder points nowhere"));
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(invalid("a part of the parent folder is not a folder"));
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::unexpected(io(errno));
    Prefix out;
    out.canonical = resolved;
    out.to_make.assign(parts.begin() + static_cast<std::ptrdiff_t>(count), parts.end());
    return out;
  }
}

std::string below(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

// Anything outside the two groups below keeps the code `invalid`.
ReplyError io(int err) {
  std::optional<ErrorCode> code = ErrorCode::invalid;
  if (err == ENOSPC || err == EDQUOT) code = ErrorCode::disk_full;
  if (err == EPERM || err == EACCES) code = ErrorCode::not_readable;
  return ReplyError(SysError{err, {}}.message(), code);
}

int make_dir(int dir, const std::string& name) {
  return ::mkdirat(dir, name.c_str(), 0755) == 0 ? 0 : errno;
}

std::expected<Fd, int> open_dir(int dir, const std::string& path, bool follow) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // O_NOFOLLOW guards only the last component of the path, which is enough when a single name is
  // opened relative to a descriptor.
  if (!follow) flags |= O_NOFOLLOW;
  const int fd = ::openat(dir < 0 ? AT_FDCWD : dir, path.c_str(), flags);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

std::expected<folders::Resolved, ReplyError> make(std::string_view parent, std::string_view slug) {
  // The job thread does not trust what the hub checked.
  if (auto bad = check_slug(slug)) return std::unexpected(*bad);
  if (auto bad = check_parent(parent)) return std::unexpected(*bad);
  const std::string name(slug);

  auto prefix = existing_prefix(parent);
  if (!prefix) return std::unexpected(prefix.error());
  // Following is allowed here because realpath has already resolved the links of this path.
  auto dir = open_dir(-1, prefix->canonical, true);
  if (!dir) return std::unexpected(io(dir.error()));
  std::string path = prefix->canonical;
  for (const auto& part : prefix->to_make) {
    // EEXIST is accepted because another process may have made the part since the walk. The open
    // that follows still refuses it if it is a link or not a folder.
    if (int err = make_dir(dir->get(), part); err != 0 && err != EEXIST) return std::unexpected(io(err));
    auto next = open_dir(dir->get(), part, false);
    if (!next) return std::unexpected(io(next.error()));
    *dir = std::move(*next);
    path = below(path, part);
  }

  // Unlike for the parent parts, EEXIST is an error here. Past this point the folder is known to
  // be one this call made, which is what permits the removal after a failed init.
  if (int err = make_dir(dir->get(), name); err != 0) {
    if (err == EEXIST) return std::unexpected(control::idea_folder_exists(slug));
    return std::unexpected(io(err));
  }
  const std::string folder = below(path, name);
  if (auto started = git::start::init(folder, git::start::default_branch()); !started) {
    // Only what stands empty goes: nothing of the user's is ever removed here.
    auto inner = open_dir(dir->get(), name, false);
    // ".git" has to go first, since the folder around it can be removed only once it is empty.
    if (inner) (void)::unlinkat(inner->get(), ".git", AT_REMOVEDIR);
    (void)::unlinkat(dir->get(), name.c_str(), AT_REMOVEDIR);
    return std::unexpected(ReplyError(started.error().message, ErrorCode::git));
  }
  auto resolved = folders::resolve::resolve(folder);
  if (!resolved) return std::unexpected(ReplyError(resolved.error().message, resolved.error().code));
  return *resolved;
}

}  // namespace brelk::daemon::projects::idea
