/*
 * Keeps two things current under the data folder: the skill file, and a link in bin to the program
 * that lies beside the daemon's binary. keep() does both and logs a failure of either, so one does
 * not prevent the other. Each step first compares what is there and replaces it only when it
 * differs. The replacement is built under a ".new" name and renamed over the old one, so a reader
 * finds the old or the new, never a half-written file.
 */
#include "daemon/core/link.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/fd.hpp"
#include "platform/log.hpp"
#include "platform/sys_error.hpp"
#include "protocol/agent_text.hpp"

namespace brelk::daemon::link {

namespace fs = std::filesystem;

namespace {
std::string errno_text(int code) { return SysError{code, {}}.message(); }

// Nothing means that the file is missing or cannot be read, which keep_skill() treats as a file to
// write again. O_NOFOLLOW makes a symbolic link in its place fail to open.
std::optional<std::string> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  std::string out;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// The reverse of read_file(): here nothing means success, and a value is the error text.
std::optional<std::string> write_file(const fs::path& path, const std::string& text) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return errno_text(errno);
  std::size_t done = 0;
  // One write may take only part: of 10000 bytes it may take 4096, and the next call then starts
  // there with the other 5904.
  while (done < text.size()) {
    ssize_t put = ::write(fd.get(), text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno_text(errno);
    done += static_cast<std::size_t>(put);
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> keep_skill(const fs::path& data) {
  const fs::path folder = data / "skills" / "brelk";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec.message();
  const std::string text = agent_text::skill_text(kSkillName);
  const fs::path file = folder / "SKILL.md";
  if (auto now = read_file(file); now && *now == text) return std::nullopt;
  const fs::path temp = folder / "SKILL.md.new";
  if (auto failed = write_file(temp, text)) return failed;
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    // Kept before the unlink, which may overwrite errno.
    int code = errno;
    ::unlink(temp.c_str());
    return errno_text(code);
  }
  return std::nullopt;
}

std::optional<std::string> keep_link(const fs::path& data, const fs::path& daemon_binary) {
  const fs::path binary = daemon_binary;
  // A bare file name has no folder. A link made from it would be relative, and so resolved from
  // bin and not from where the binary lies.
  if (!binary.has_parent_path() || binary.parent_path().empty()) {
    return "the daemon's binary has no folder";
  }
  const fs::path target = binary.parent_path() / "brelk";
  const fs::path bin = data / "bin";
  const fs::path link = bin / "brelk";
  const fs::path temp = bin / "brelk.new";

  std::error_code ec;
  // A missing link, or a plain file in its place, sets ec and leads to the rebuild below.
  fs::path now = fs::read_symlink(link, ec);
  if (!ec && now == target) {
    ::chmod(bin.c_str(), 0700);
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  struct stat st {};
  if (::stat(bin.c_str(), &st) != 0) {
    // EEXIST is accepted, because someone else may create the folder between the stat and this
    // call.
    if (::mkdir(bin.c_str(), 0700) != 0 && errno != EEXIST) return errno_text(errno);
  } else if (!S_ISDIR(st.st_mode)) {
    return "bin is not a folder";
  }
  // Sets the mode exactly: the umask can narrow what mkdir gives, and an older folder may have
  // another mode.
  if (::chmod(bin.c_str(), 0700) != 0) return errno_text(errno);
  // symlink() fails when the name exists, so a leftover from a run that was cut short has to go
  // first.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return errno_text(errno);
  if (::symlink(target.c_str(), temp.c_str()) != 0) return errno_text(errno);
  if (::rename(temp.c_str(), link.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return errno_text(code);
  }
  return std::nullopt;
}

void keep(const fs::path& data, const fs::path& daemon_binary) {
  if (auto failed = keep_skill(data)) log::linef("cannot write the skill file: {}", *failed);
  if (auto failed = keep_link(data, daemon_binary)) log::linef("cannot write bin/brelk: {}", *failed);
}

}  // namespace brelk::daemon::link
