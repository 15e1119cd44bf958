/*
 * Finds a shell, starts it on a new pseudo-terminal and later ends its process groups. spawn()
 * prepares everything the child needs, forks, and learns over a pipe whether the exec succeeded.
 * The child leads its own session, so its pid is also its group id, and the stopping code signals
 * the negated number. stop_groups() escalates from SIGHUP to SIGKILL while groups remain;
 * end_spawned() adds the reaping and the closing of descriptors, and abandon() runs that on a
 * detached thread. Child caches the exit status so that a reaped pid is not waited for again.
 */
#include "terminal/pty.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fmt/format.h>

#include "platform/fork_child.hpp"
#include "protocol/text.hpp"

namespace brelk::terminal::pty {

namespace {

std::string os_error(int err) { return std::strerror(err); }

// Gives nothing for a status that is neither an exit nor a death by signal, so callers can tell a
// stopped child from an ended one.
std::optional<ExitStatus> decode_status(int status) {
  if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status), std::nullopt};
  if (WIFSIGNALED(status)) return ExitStatus{std::nullopt, WTERMSIG(status)};
  return std::nullopt;
}

// Signal 0 only probes. A zombie that has not been reaped still counts as a member, which is why
// the stop loops reap before they ask. The guard matters because kill(0) addresses the caller's
// own group.
bool group_exists(pid_t group) { return group > 0 && ::kill(-group, 0) == 0; }

}  // namespace

const char* kind_text(StartKind kind) {
  switch (kind) {
    case StartKind::NotFound: return "not-found";
    case StartKind::NotExecutable: return "not-executable";
    case StartKind::SpawnFailed: return "spawn-failed";
  }
  return "spawn-failed";
}

std::optional<ExitStatus> Child::try_wait() {
  // After a successful wait the kernel may give the pid to another process, so the cached status
  // answers later calls.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return std::nullopt;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // Nobody else may reap our child; treat a lost child as gone so that no loop spins forever.
      status_ = ExitStatus{1, std::nullopt};
      return status_;
    }
    if (auto s = decode_status(status)) {
      status_ = s;
      return status_;
    }
    return std::nullopt;  // stopped or continued: not an exit
  }
}

// When waitpid fails, this call returns nothing and reports the error number, but stores code 1;
// exited() is then true and the next call returns that status.
std::optional<ExitStatus> Child::wait(int* error) {
  if (status_) return status_;
  if (pid_ <= 0) {
    if (error) *error = ECHILD;
    return std::nullopt;
  }
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      if (error) *error = errno;
      status_ = ExitStatus{1, std::nullopt};
      return std::nullopt;
    }
    if (auto s = decode_status(status)) {
      status_ = s;
      return status_;
    }
  }
}

std::expected<std::filesystem::path, StartError> resolve_shell(
    const std::optional<std::filesystem::path>& path) {
  auto check = [](const std::filesystem::path& candidate)
      -> std::expected<std::filesystem::path, StartError> {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) {
      return std::unexpected(StartError{candidate, os_error(errno), StartKind::NotFound});
    }
    // One execute bit of owner, group or others is enough here; whether this process may run the
    // file shows at the exec. A folder also ends as NotExecutable.
    if (S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return candidate;
    return std::unexpected(
        StartError{candidate, "the file has no execute right", StartKind::NotExecutable});
  };
  if (path && !path->empty()) return check(*path);
  // No shell asked for: zsh first, as on the systems this was designed for, then the shells that
  // every Linux system has.
  std::expected<std::filesystem::path, StartError> first;
  bool have_first = false;
  for (const char* candidate : {"/bin/zsh", "/bin/bash", "/bin/sh"}) {
    auto r = check(candidate);
    if (r) return r;
    // When no candidate passes, the caller gets the error of the first one, /bin/zsh, not of the
    // last.
    if (!have_first) {
      first = std::move(r);
      have_first = true;
    }
  }
  return first;
}

std::string shell_name(const std::filesystem::path& path) {
  auto name = path.filename();
  // A path that ends in a slash has an empty filename, so the whole path is shown.
  if (name.empty()) return text::lossy_utf8(path.native());
  return text::lossy_utf8(name.native());
}

bool resize(int master_fd, std::uint16_t cols, std::uint16_t rows) {
  struct winsize ws {};
  ws.ws_col = cols;
  ws.ws_row = rows;
  return ::ioctl(master_fd, TIOCSWINSZ, &ws) == 0;
}

std::expected<Spawned, StartError> spawn(const ShellSpec& spec) {
  auto failed = [&](std::string message) {
    return std::unexpected(StartError{spec.shell, std::move(message), StartKind::SpawnFailed});
  };

  // 1. The pair, both sides close-on-exec so that shells started at the same time on other
  // threads never inherit them.
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return failed(os_error(errno));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return failed(os_error(errno));
  char name[128] = {};
  std::optional<std::string> tty;
  if (::ptsname_r(master.get(), name, sizeof name) == 0) tty = name;
  if (!tty) return failed(os_error(errno));
  Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return failed(os_error(errno));
  // The size is set before the fork so that the shell finds it right from its first query.
  if (!resize(master.get(), spec.cols, spec.rows)) return failed(os_error(errno));

  // 2-4. Everything the child needs is built before the fork: after it only async-signal-safe
  // calls are made.
  std::vector<std::pair<std::string, std::string>> env;
  // A repeated name replaces the value in place: A=1, B=2, A=3 becomes A=3, B=2. SHELL is set
  // after the loop over spec.env and so overrides an entry there.
  auto set = [&](const std::string& k, const std::string& v) {
    for (auto& [name_, value] : env) {
      if (name_ == k) {
        value = v;
        return;
      }
    }
    env.emplace_back(k, v);
  };
  for (const auto& [k, v] : spec.env) set(k, v);
  set("SHELL", spec.shell.native());
  std::vector<std::string> env_lines;
  env_lines.reserve(env.size());
  std::string home;
  for (const auto& [k, v] : env) {
    env_lines.push_back(k + "=" + v);
    if (k == "HOME") home = v;
  }
  std::vector<std::string> args = spec.args;
  std::string program = spec.shell.native();
  // A leading dash in argument zero asks for a login shell: /bin/zsh is started as "-zsh".
  if (args.empty()) args.push_back("-" + spec.shell.filename().native());
  std::vector<char*> argv;
  // argv and envp point into the strings of args and env_lines, so neither vector may change from
  // here to the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_lines) envp.push_back(e.data());
  envp.push_back(nullptr);

  // 5. The folder: when it is not a folder now, the child's HOME.
  std::string cwd = spec.cwd.native();
  struct stat st {};
  const int cwd_fd = spec.cwd_fd;
  // Without a HOME entry cwd becomes empty; the child then skips chdir and stays in the folder it
  // inherited.
  if (cwd_fd < 0 && (cwd.empty() || ::stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) cwd = home;
  const mode_t mask = spec.umask & 0777;

  // The child reports a failure before exec through this pipe (close-on-exec: an exec closes it).
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failed(os_error(errno));
  Fd report_read(pipe_fds[0]), report_write(pipe_fds[1]);
  // The nonce waits in a pipe of its own, whose writing end is closed before the fork; its
  // reading end is kept above kNonceFd so that the child's dup2 always makes a new descriptor.
  Fd nonce_read;
  if (spec.nonce) {
    int nonce_fds[2];
    if (::pipe2(nonce_fds, O_CLOEXEC) != 0) return failed(os_error(errno));
    Fd r(nonce_fds[0]), w(nonce_fds[1]);
    const std::string line = *spec.nonce + "\n";
    // Nobody reads this pipe yet, so a write larger than its capacity would block for good. A line
    // of at most PIPE_BUF bytes fits the empty pipe whole. The writing end closes with this block,
    // so the shell meets end of file after the line.
    if (line.size() > PIPE_BUF || ::write(w.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return failed("cannot hand the shell its nonce");
    // dup2 of a descriptor onto itself does nothing and would leave close-on-exec set, so the exec
    // would close the nonce. The duplicate starts at 4 to rule that out.
    nonce_read = Fd(::fcntl(r.get(), F_DUPFD_CLOEXEC, kNonceFd + 1));
    if (!nonce_read) return failed(os_error(errno));
  }
  const int nonce_fd = nonce_read ? nonce_read.get() : -1;

  // Block every signal across the fork so that no handler of the daemon runs in the child.
  sigset_t old;
  fork_child::block_all(old);
  pid_t pid = ::fork();
  if (pid == 0) {
    int rfd = report_write.get();
    auto die = [&rfd](int stage) { fork_child::die(rfd, stage); };
    fork_child::reset_signals();
    // A terminal can become the controlling one only for a session leader without one, so setsid()
    // must come before TIOCSCTTY.
    if (::setsid() < 0) die(1);
    if (::ioctl(slave.get(), TIOCSCTTY, 0) < 0) die(2);
    for (int target = 0; target < 3; ++target) {
      if (::dup2(slave.get(), target) < 0) die(3);
    }
    // The checked folder itself, not whatever its path names by now.
    if (cwd_fd >= 0 && ::fchdir(cwd_fd) != 0) die(4);
    if (nonce_fd >= 0) {
      // The report pipe may itself sit on descriptor 3, where the dup2 below would close it. It
      // moves to 4 or higher first; if that fails, no channel is left for a report and the child
      // just exits.
      if (rfd == kNonceFd) {
        rfd = ::fcntl(kNonceFd, F_DUPFD_CLOEXEC, kNonceFd + 1);
        if (rfd < 0) ::_exit(127);
      }
      if (::dup2(nonce_fd, kNonceFd) < 0) die(3);  // the new descriptor is not close-on-exec
      ::close_range(kNonceFd + 1, rfd - 1, 0);
      ::close_range(rfd + 1, ~0U, 0);
    } else {
      // Every other inherited descriptor goes, except the report pipe (closed by the exec).
      fork_child::keep_std_and(rfd);
    }
    ::umask(mask);
    if (cwd_fd < 0 && !cwd.empty() && ::chdir(cwd.c_str()) != 0) die(4);
    ::execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails, since a successful exec does not return.
    die(5);
  }
  // Saved at once, because the next call could overwrite errno.
  int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return failed(os_error(fork_error));
  // 6. Only the child holds the slave (and the nonce) from now on.
  slave.reset();
  nonce_read.reset();
  // The parent's writing end must be closed before the read below: while it is open, the pipe
  // cannot reach end of file after a successful exec.
  report_write.reset();
  Child child(pid);
  if (auto report = fork_child::read_report(report_read.get())) {
    // The child has reported its failure and is exiting; this wait keeps it from staying a zombie.
    child.wait();
    static const char* const stages[] = {"", "setsid", "the controlling terminal", "dup2",
                                         "the start folder", "exec"};
    // A stage outside the table is shown as "exec" so that the index stays in range.
    int stage = report->first >= 1 && report->first <= 5 ? report->first : 5;
    return failed(fmt::format("{}: {}", stages[stage], os_error(report->second)));
  }

  // 7-8. The input side gets its own close-on-exec duplicate.
  Fd dup(::fcntl(master.get(), F_DUPFD_CLOEXEC, 0));
  // The shell is already running here, so a failure has to kill its group and reap it before
  // returning.
  if (!dup) {
    int err = errno;
    ::kill(-pid, SIGKILL);
    child.wait();
    return failed(os_error(err));
  }
  Spawned out;
  out.shell = spec.shell;
  out.tty = tty;
  out.master = std::move(master);
  out.child = std::move(child);
  out.fd = std::move(dup);
  out.pid = static_cast<std::uint32_t>(pid);
  return out;
}

bool signal_group(pid_t group, int signal) { return group > 0 && ::kill(-group, signal) == 0; }

std::optional<pid_t> foreground_group(int master_fd) {
  pid_t g = ::tcgetpgrp(master_fd);
  if (g > 0) return g;
  return std::nullopt;
}

StopRecord stop_groups(std::vector<pid_t> groups, const StopTiming& timing,
                       const std::function<void()>& reap) {
  // std::unique removes only neighbours, so the list is sorted first. The shell's own group often
  // is the foreground group too, and would otherwise be signalled twice.
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  StopRecord record;
  auto any_left = [&] {
    return std::any_of(groups.begin(), groups.end(), group_exists);
  };
  // Signals the groups that still exist and records them; false means none was left and ends the
  // escalation. If 500 and 620 get SIGHUP and only 620 survives, the record is SIGHUP to both,
  // then SIGTERM to 620.
  auto step = [&](int sig) {
    if (reap) reap();
    std::vector<pid_t> live;
    for (pid_t g : groups) {
      if (group_exists(g)) live.push_back(g);
    }
    if (live.empty()) return false;
    for (pid_t g : live) ::kill(-g, sig);
    record.emplace_back(sig, std::move(live));
    return true;
  };
  auto wait = [&](std::chrono::milliseconds span) {
    auto deadline = std::chrono::steady_clock::now() + span;
    for (;;) {
      // The deadline is tested first, so a span of zero returns without a sleep; the wait also
      // ends early once no group is left.
      if (std::chrono::steady_clock::now() >= deadline) return;
      if (reap) reap();
      if (!any_left()) return;
      std::this_thread::sleep_for(timing.poll);
    }
  };
  if (!step(SIGHUP)) return record;
  wait(timing.hup_wait);
  if (!step(SIGTERM)) return record;
  wait(timing.term_wait);
  step(SIGKILL);
  return record;
}

StopRecord end_spawned(Spawned spawned, const StopTiming& timing) {
  spawned.fd.reset();
  const pid_t pid = static_cast<pid_t>(spawned.pid);
  std::vector<pid_t> groups{pid};
  if (spawned.master) {
    // A job in the foreground usually has a group of its own, which a signal to the shell's group
    // would miss. It is asked of the master, so the master must still be open.
    if (auto fg = foreground_group(spawned.master.get())) groups.push_back(*fg);
  }
  auto reap = [&] {
    if (!spawned.child.exited()) spawned.child.try_wait();
  };
  StopRecord record = stop_groups(groups, timing, reap);
  // stop_groups() does not wait after SIGKILL, so the groups get up to one second here to
  // disappear.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < deadline) {
    reap();
    if (std::none_of(groups.begin(), groups.end(), group_exists)) break;
    std::this_thread::sleep_for(timing.poll);
  }
  spawned.master.reset();
  // This wait has no time limit; it reaps the shell if the loop above did not.
  if (!spawned.child.exited()) spawned.child.wait();
  return record;
}

std::string signals_text(const StopRecord& record) {
  std::string out = "[";
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(record[i].first);
  }
  return out + "]";
}

std::optional<std::future<StopRecord>> abandon(Spawned spawned, const StopTiming& timing,
                                               std::function<void(std::string_view)> log) {
  const std::uint32_t pid = spawned.pid;
  if (log) log(fmt::format("abandon the shell {}", pid));
  // Shared ownership keeps the shell reachable when the thread fails to start: the handler below
  // still needs its child and descriptors.
  auto owned = std::make_shared<Spawned>(std::move(spawned));
  std::promise<StopRecord> promise;
  auto future = promise.get_future();
  try {
    std::thread worker([owned, timing, log, pid, promise = std::move(promise)]() mutable {
      // Linux refuses thread names longer than 15 characters; "abandon-" leaves room for seven
      // digits.
      auto name = fmt::format("abandon-{}", pid).substr(0, 15);
      pthread_setname_np(pthread_self(), name.c_str());
      try {
        StopRecord record = end_spawned(std::move(*owned), timing);
        if (log) {
          log(fmt::format("the abandoned shell {} ended after the signals {}", pid,
                          signals_text(record)));
        }
        promise.set_value(std::move(record));
      } catch (const std::exception& e) {
        if (log) log(fmt::format("panic in abandon-{}: {}", pid, e.what()));
        // An exception leaving the thread would terminate the process, so it is caught, and an
        // empty record releases whoever waits on the future.
        promise.set_value({});
      }
    });
    worker.detach();
  } catch (const std::system_error& e) {
    if (log) {
      log(fmt::format("the thread to abandon the shell {} did not start: {}; SIGKILL to its group",
                      pid, e.what()));
    }
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
    // This fallback runs on the caller's thread and can hold it for up to about a second while the
    // killed shell is reaped.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline && !owned->child.try_wait()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    owned->master.reset();
    owned->fd.reset();
    return std::nullopt;
  }
  return future;
}

}  // namespace brelk::terminal::pty
