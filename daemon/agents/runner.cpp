#include "daemon/agents/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd.hpp"
#include "platform/fork_child.hpp"
#include "platform/utf8.hpp"

namespace brelk::agents::runner {

namespace {

using Steady = std::chrono::steady_clock;
constexpr std::size_t kPiece = 8192;
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kDrain = std::chrono::milliseconds(250);

void kill_group(pid_t pid, int signal) {
  if (pid > 0) ::kill(-pid, signal);
}

void set_nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// One read of at most a piece from a non-blocking pipe: the bytes read, none when nothing was
// there yet or the pipe ended (the end, or a failed read, closes it).
std::optional<std::size_t> read_piece(Fd& pipe, char (&piece)[kPiece]) {
  ssize_t n = ::read(pipe.get(), piece, sizeof piece);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return std::nullopt;
  if (n <= 0) {
    pipe.reset();
    return std::nullopt;
  }
  return static_cast<std::size_t>(n);
}

// Keeps SIGPIPE of a write to a closed input pipe off this thread: blocked during the run, and a
// pending one that the run caused is taken before the old mask returns.
class QuietPipe {
 public:
  QuietPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~QuietPipe() {
    if (caused_ && !sigismember(&old_, SIGPIPE)) {
      sigset_t pending;
      sigemptyset(&pending);
      if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
        timespec zero{};
        ::sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  QuietPipe(const QuietPipe&) = delete;
  QuietPipe& operator=(const QuietPipe&) = delete;
  void caused() { caused_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool caused_ = false;
};

struct Started {
  pid_t pid = -1;
  Fd in, out, err;
};

// Starts the child. Everything it needs is built before the fork; after it only
// async-signal-safe calls are made.
std::variant<Started, Ran> start(const Command& command, bool with_input) {
  auto path = find_program(command.program, command.env);
  if (!path) return path.error() == ENOENT ? Ran{ran::NotThere{}} : Ran{ran::DidNotStart{}};

  std::vector<std::string> words;
  words.reserve(command.args.size() + 1);
  words.push_back(command.program);
  for (const auto& a : command.args) words.push_back(a);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> lines;
  lines.reserve(command.env.size());
  for (const auto& [name, value] : command.env) lines.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& l : lines) envp.push_back(l.data());
  envp.push_back(nullptr);
  const std::string cwd = command.cwd.native();

  Started s;
  Fd child_in, child_out, child_err, report_read, report_write;
  if (with_input) {
    if (!make_pipe(child_in, s.in)) return ran::DidNotStart{};
  } else {
    child_in.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!child_in) return ran::DidNotStart{};
  }
  if (!make_pipe(s.out, child_out) || !make_pipe(s.err, child_err) ||
      !make_pipe(report_read, report_write))
    return ran::DidNotStart{};

  sigset_t old;
  fork_child::block_all(old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int rfd = report_write.get();
    fork_child::reset_signals();
    // A session of its own: the child leads its group (pgid = pid), and an interactive login
    // shell has no controlling terminal to stop on.
    if (::setsid() < 0) fork_child::die(rfd, 1);
    if (::dup2(child_in.get(), 0) < 0 || ::dup2(child_out.get(), 1) < 0 ||
        ::dup2(child_err.get(), 2) < 0)
      fork_child::die(rfd, 1);
    fork_child::keep_std_and(rfd);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) fork_child::die(rfd, 2);
    ::execve(path->c_str(), argv.data(), envp.data());
    fork_child::die(rfd, 3);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return ran::DidNotStart{};
  child_in.reset();
  child_out.reset();
  child_err.reset();
  report_write.reset();

  if (auto report = fork_child::read_report(report_read.get())) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (report->first == 3 && report->second == ENOENT) return ran::NotThere{};
    return ran::DidNotStart{};
  }
  s.pid = pid;
  return s;
}

}  // namespace

void ProcessSlot::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  kill_group(pid_, SIGKILL);
}

bool ProcessSlot::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void ProcessSlot::hold(pid_t pid) {
  std::lock_guard lock(mutex_);
  pid_ = pid;
  if (stopped_) kill_group(pid, SIGKILL);
}

void ProcessSlot::release() {
  std::lock_guard lock(mutex_);
  pid_ = 0;
}

pid_t ProcessSlot::pid() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

std::expected<std::string, int> find_program(const std::string& program, const Pairs& env) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const std::string* search = nullptr;
  for (const auto& [name, value] : env) {
    if (name == "PATH") {
      search = &value;
      break;
    }
  }
  if (!search) return std::unexpected(ENOENT);
  bool refused = false;
  std::string_view rest(*search);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Only absolute folders: an empty or relative entry would search wherever the daemon runs.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        refused = true;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::unexpected(refused ? EACCES : ENOENT);
}

Ran run_watching(const Command& command, const RunLimits& limits, const Slot& slot,
                 std::optional<std::string> input, OutputWatcher enough, bool keep_input) {
  QuietPipe quiet;
  auto started = start(command, input.has_value());
  if (auto* failed = std::get_if<Ran>(&started)) return std::move(*failed);
  Started& s = std::get<Started>(started);
  const pid_t pid = s.pid;
  if (slot) slot->hold(pid);
  // The exit wakes the loop at once where pidfds exist; the loop checks the child every tick anyway.
  Fd exit_queue(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  set_nonblocking(s.in.get());
  set_nonblocking(s.out.get());
  set_nonblocking(s.err.get());

  std::string out, err;
  std::size_t written = 0;
  bool input_done = !input.has_value();
  bool over = false, satisfied = false;
  // The waiter's side: the child's exit seen without reaping it, or the wait failed.
  std::optional<siginfo_t> exited;
  bool wait_failed = false;

  auto check_exit = [&] {
    if (exited || wait_failed) return;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == pid) exited = info;
    } else if (errno != EINTR) {
      wait_failed = true;
    }
  };
  char piece[kPiece];
  auto read_out = [&] {
    auto n = read_piece(s.out, piece);
    if (!n) return;
    if (out.size() + *n > limits.stdout_cap) {
      over = true;
      s.out.reset();
      return;
    }
    out.append(piece, *n);
    if (enough && enough(out)) {
      satisfied = true;
      s.out.reset();
    }
  };
  auto read_err = [&] {
    auto n = read_piece(s.err, piece);
    if (n && err.size() < limits.stderr_cap)
      err.append(piece, std::min(*n, limits.stderr_cap - err.size()));
  };
  auto write_in = [&] {
    if (written < input->size()) {
      ssize_t n = ::write(s.in.get(), input->data() + written, input->size() - written);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (n < 0) {
        if (errno == EPIPE) quiet.caused();
        s.in.reset();
        input_done = true;
        return;
      }
      written += static_cast<std::size_t>(n);
    }
    if (written == input->size()) {
      input_done = true;
      if (!keep_input) s.in.reset();
    }
  };
  // One wait of at most `span` for any of the child's ends, then the work they are ready for.
  auto pump = [&](std::chrono::milliseconds span) {
    pollfd fds[4];
    nfds_t n = 0;
    int at_out = -1, at_err = -1, at_in = -1;
    if (exit_queue && !exited && !wait_failed) fds[n++] = {exit_queue.get(), POLLIN, 0};
    if (s.out) at_out = static_cast<int>(n), fds[n++] = {s.out.get(), POLLIN, 0};
    if (s.err) at_err = static_cast<int>(n), fds[n++] = {s.err.get(), POLLIN, 0};
    if (s.in && !input_done) at_in = static_cast<int>(n), fds[n++] = {s.in.get(), POLLOUT, 0};
    int ready = ::poll(fds, n, static_cast<int>(span.count()));
    if (ready > 0) {
      if (at_out >= 0 && fds[at_out].revents) read_out();
      if (at_err >= 0 && fds[at_err].revents) read_err();
      if (at_in >= 0 && fds[at_in].revents) write_in();
    }
    check_exit();
  };

  if (input && input->empty()) write_in();
  enum class End { Finished, TooMuch, TooLong } end = End::Finished;
  bool drop_code = false, killed = false;
  std::optional<Steady::time_point> hard_stop;
  const auto began = Steady::now();
  while (!exited && !wait_failed) {
    pump(kTick);
    if (exited || wait_failed) break;
    if (killed) continue;  // SIGKILL went out: the exit comes without a bound
    const auto now = Steady::now();
    if (end == End::Finished && !hard_stop) {
      if (satisfied) {
        kill_group(pid, SIGKILL);
        killed = drop_code = true;
      } else if (over) {
        end = End::TooMuch;
        kill_group(pid, SIGKILL);
        killed = true;
      } else if (now - began >= limits.limit) {
        end = End::TooLong;
        kill_group(pid, SIGTERM);
        hard_stop = now + limits.grace;
      }
    } else if (hard_stop && now >= *hard_stop) {
      kill_group(pid, SIGKILL);
      killed = true;
    }
  }

  // Whatever the program started goes with it; the unreaped child keeps its group id reserved
  // until this kill.
  kill_group(pid, SIGKILL);
  s.in.reset();
  if (slot) slot->release();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::optional<int> code;
  if (exited && exited->si_code == CLD_EXITED && !drop_code) code = exited->si_status;

  // What is still in the pipes; a holder outside the group cannot keep the caller.
  const auto drain_end = Steady::now() + kDrain;
  while (s.out || s.err) {
    const auto now = Steady::now();
    if (now >= drain_end) break;
    pump(std::min(kTick, std::chrono::ceil<std::chrono::milliseconds>(drain_end - now)));
  }

  if (end == End::TooLong) return ran::RanTooLong{};
  if (end == End::TooMuch || over) return ran::WroteTooMuch{};
  return ran::Finished{std::move(out), std::move(err), code};
}

Ran run_process_until(std::string program, std::vector<std::string> args, Pairs env,
                      std::filesystem::path cwd, const RunLimits& limits, const Slot& slot,
                      std::optional<std::string> input, LineWatcher on_line) {
  Command command{std::move(program), std::move(args), std::move(env), std::move(cwd)};
  OutputWatcher enough;
  const bool watching = static_cast<bool>(on_line);
  if (watching) {
    // Each complete line once, in order; `passed` is where the next unpassed line begins.
    enough = [on_line = std::move(on_line), passed = std::size_t{0}](std::string_view all) mutable {
      for (auto feed = all.find('\n', passed); feed != std::string_view::npos;
           feed = all.find('\n', passed)) {
        auto line = all.substr(passed, feed - passed);
        passed = feed + 1;
        // Most lines are well-formed: they reach the watcher without a copy.
        if (utf8::valid(line) ? on_line(line) : on_line(utf8::lossy(line))) return true;
      }
      return false;
    };
  }
  return run_watching(command, limits, slot, std::move(input), std::move(enough), watching);
}

}  // namespace brelk::agents::runner
