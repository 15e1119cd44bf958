/*
 * Answers questions about other processes from files and links under /proc, and watches for their
 * exit through pidfds. A query builds a path, reads it whole and parses the text; a failed read
 * comes back as an error, except in ancestors, where it ends the list. Watching opens a pidfd,
 * checks the start time if one is given, then leaves a detached thread polling. That thread and
 * the returned ExitWatch share one atomic flag, which is how dropping the watch stops the thread.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

#include "platform/thread.hpp"
#include "platform/utf8.hpp"

namespace brelk::process {

namespace {

std::string proc(std::uint32_t pid, std::string_view entry) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(entry);
}

SysResult<std::string> read_link(const std::string& path) {
  char buffer[4097];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0) return last_error();
  // readlink writes no terminating zero, so the length must come from its return value.
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Reads to end of file instead of asking for the size first, since /proc files report a size of 0.
// Bytes are appended by count, so the NULs in environ and cmdline survive.
SysResult<std::string> read_whole(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return last_error();
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::atomic<mode_t> g_start_umask{022};

}  // namespace

namespace {
// The number after `key` on a line of a /proc status-like text.
SysResult<std::int64_t> field(const std::string& text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    // find gives npos on a last line without a line feed; min turns that into the end of the text.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, end - at);
    if (line.starts_with(key)) {
      line.remove_prefix(key.size());
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      std::int64_t value = 0;
      // from_chars skips no blanks, hence the loop above, and stops at the first non-digit, so
      // text after the number is accepted.
      auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
      if (ec != std::errc{} || p == line.data()) return sys_fail(EINVAL, "a field does not read");
      return value;
    }
    at = end + 1;
  }
  return sys_fail(ENOENT, "the field is missing");
}
}  // namespace

SysResult<std::uint32_t> tracer_of(std::uint32_t pid) {
  auto text = read_whole(proc(pid, "status"));
  if (!text) return std::unexpected(text.error());
  auto value = field(*text, "TracerPid:");
  if (!value) return std::unexpected(value.error());
  // A negative number would wrap to a huge pid in the unsigned cast; it becomes 0, the same as no
  // tracer.
  return static_cast<std::uint32_t>(std::max<std::int64_t>(*value, 0));
}

SysResult<bool> started_with(std::uint32_t pid, std::string_view name) {
  auto text = read_whole(proc(pid, "environ"));
  if (!text) return std::unexpected(text.error());
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    const std::string_view entry = rest.substr(0, end);
    // The '=' must follow the name at once: for LD_AUDIT, "LD_AUDIT=x" matches and "LD_AUDIT_X=1"
    // does not. The size test comes first so that the index stays inside the entry.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return true;
    }
    // Steps over the entry and its NUL. A last entry without a NUL would make end + 1 one more
    // than is left, which remove_prefix does not allow.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

SysResult<std::uint32_t> pid_of_pidfd(int pidfd) {
  auto text = read_whole("/proc/self/fdinfo/" + std::to_string(pidfd));
  if (!text) return std::unexpected(text.error());
  auto value = field(*text, "Pid:");
  if (!value) return std::unexpected(value.error());
  // The kernel writes -1 here once the process is gone, so this must be caught before the unsigned
  // cast.
  if (*value <= 0) return sys_fail(ESRCH, "the process has ended");
  return static_cast<std::uint32_t>(*value);
}

void remember_start_umask(mode_t mask) { g_start_umask.store(mask & 0777); }
mode_t start_umask() { return g_start_umask.load(); }

SysResult<std::filesystem::path> path(std::uint32_t pid) {
  auto target = read_link(proc(pid, "exe"));
  if (!target) return std::unexpected(target.error());
  constexpr std::string_view deleted = " (deleted)";
  // The kernel appends the mark to the link text once the running file is unlinked. The shortened
  // path then names whatever lies there now, which need not be the file that runs.
  if (target->ends_with(deleted)) target->resize(target->size() - deleted.size());
  return std::filesystem::path(std::move(*target));
}

SysResult<std::filesystem::path> cwd(std::uint32_t pid) {
  auto target = read_link(proc(pid, "cwd"));
  if (!target) return std::unexpected(target.error());
  if (target->empty()) return sys_fail(ENOENT, "no working folder");
  return std::filesystem::path(std::move(*target));
}

SysResult<Argv> argv(std::uint32_t pid) {
  auto line = read_whole(proc(pid, "cmdline"));
  if (!line) return std::unexpected(line.error());
  std::string_view rest = *line;
  Argv words;
  // Each call takes one NUL-ended word off the front of rest, so the order of the calls decides
  // which argument is which.
  auto next_word = [&rest] {
    const auto end = rest.find('\0');
    const std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return utf8::lossy(word);
  };
  if (rest.empty()) return words;
  words.first = next_word();
  // "ls\0" leaves nothing here and second stays unset, while "ls\0\0" leaves one NUL and second
  // becomes an empty string.
  if (!rest.empty()) words.second = next_word();
  return words;
}

namespace {

// Field `field` (numbered from 1, as proc(5) numbers them; 3 or more) of /proc/<pid>/stat as a
// number: "<pid> (<command>) <state> <ppid> ...", where the command may hold blanks and
// parentheses.
SysResult<std::uint64_t> stat_number(std::uint32_t pid, int field) {
  auto stat = read_whole(proc(pid, "stat"));
  if (!stat) return std::unexpected(stat.error());
  // The command may hold ')' itself but no later field does, so the last one closes it: in "7 (a)
  // b) S 3" the state is S and field 4 is 3.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return sys_fail(EBADMSG, "the process status does not read");
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  for (int at = 3;; ++at) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto end = std::min(rest.find(' '), rest.size());
    // Running out of text ends up here too, which is what stops the loop when the field does not
    // exist.
    if (end == 0) return sys_fail(EBADMSG, "the process status does not read");
    if (at == field) {
      std::uint64_t value = 0;
      const auto [stop, error] = std::from_chars(rest.data(), rest.data() + end, value);
      if (error != std::errc{} || stop != rest.data() + end) return sys_fail(EBADMSG, "the process status does not read");
      return value;
    }
    rest.remove_prefix(end);
  }
}

}  // namespace

SysResult<std::uint32_t> parent_of(std::uint32_t pid) {
  auto parent = stat_number(pid, 4);
  if (!parent) return std::unexpected(parent.error());
  if (*parent > std::numeric_limits<std::uint32_t>::max()) return sys_fail(EBADMSG, "the process status does not read");
  return static_cast<std::uint32_t>(*parent);
}

SysResult<std::uint64_t> start_time(std::uint32_t pid) { return stat_number(pid, 22); }

std::vector<std::uint32_t> ancestors(std::uint32_t pid, std::size_t limit) {
  std::vector<std::uint32_t> list;
  if (pid <= 1 || limit == 0) return list;
  while (list.size() < limit) {
    // Parents are read one by one, not as a snapshot, so a pid reused meanwhile could lead back to
    // one already listed.
    if (std::find(list.begin(), list.end(), pid) != list.end()) break;
    list.push_back(pid);
    auto parent = parent_of(pid);
    // An unreadable parent ends the list quietly and keeps what was found. With 50 under 20 under
    // 1, the result is 50, 20.
    if (!parent || *parent < 2) break;
    pid = *parent;
  }
  return list;
}

SysResult<Fd> open_exit_queue(std::uint32_t pid) {
  // pidfds are close-on-exec from the start.
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return last_error();
  return Fd(static_cast<int>(fd));
}

bool wait_exit_queue(int queue) {
  struct pollfd entry {};
  entry.fd = queue;
  entry.events = POLLIN;
  // A timeout gives 0 and an interrupted poll -1; both return false, meaning only that no exit was
  // seen yet, so callers ask again.
  return ::poll(&entry, 1, 500) == 1 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

SysResult<ExitWatch> watch_exit(std::uint32_t pid, std::optional<std::uint64_t> start,
                                std::move_only_function<void()> callback) {
  // The detached thread can outlive the ExitWatch, so both own the flag.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto queue = open_exit_queue(pid);
  if (!queue) return std::unexpected(queue.error());
  if (start) {
    // The pidfd names whichever process holds the pid now: only the one that started at `start`
    // is the process meant. Read after the open, so that the pid cannot change hands in between.
    auto now = start_time(pid);
    // ENOENT and ESRCH mean the process is already gone and join the mismatch below as ESRCH.
    // Other errors prove nothing about it and are passed on as they are.
    if (!now && now.error().code != ENOENT && now.error().code != ESRCH) return std::unexpected(now.error());
    if (!now || *now != *start) return sys_fail(ESRCH, "the process has ended and its pid names another process");
  }
  auto started = thread::spawn(
      "exit-watch-" + std::to_string(pid),
      [cancel, queue = std::move(*queue), callback = std::move(callback)]() mutable {
        while (!cancel->load()) {
          if (wait_exit_queue(queue.get())) {
            // Tested again because the watch may have been dropped while poll was blocking. The
            // callback runs on this thread, not on the caller's.
            if (!cancel->load()) callback();
            break;
          }
        }
      });
  if (!started) return std::unexpected(started.error());
  started->detach();
  return ExitWatch(std::move(cancel));
}

}  // namespace brelk::process
