/*
 * Starts programs with pipes on their standard streams and gathers what they print, under
 * deadlines on a steady clock. run() feeds the input from a second thread while wait() drains both
 * outputs, so that a full pipe on one side does not stall the other. Bytes read past a line stay
 * in a buffer that the next line() or wait() uses first. FakeSock starts a Python script and
 * returns from its constructor only after the script has reported that it is ready; send_step()
 * and frames_of() convert between frames and the bytes in files.
 */
#include "cli/tests/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace brelk::clitest {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives 1 and not a 0 that would make poll return at once. A moment
// already past gives 0, since a negative timeout makes poll wait without limit.
int ms_until(Clock::time_point end) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads what is there; false at the end of the stream.
bool drain_into(int fd, std::string& into) {
  char chunk[65536];
  const ssize_t got = ::read(fd, chunk, sizeof chunk);
  // An interrupted read is not the end of the stream, so the caller polls again.
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) return false;
  into.append(chunk, static_cast<std::size_t>(got));
  return true;
}

// Both ends close on exec. The copies that dup2 makes on 0, 1 and 2 do not carry the flag, so a
// child keeps just those; with its own copy of in[1] it would never see the end of its input.
void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

}  // namespace

Home::Home() {
  std::string pattern = "/tmp/bcXXXXXX";
  // mkdtemp writes the chosen name over the six X in place, so pattern holds the real path
  // afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

Home::~Home() {
  // With an error code remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ec;
  fs::remove_all(path, ec);
}

void EnvGuard::set(const std::string& name, const std::optional<std::string>& value) {
  const char* old = std::getenv(name.c_str());
  // Copied before the change, as setenv may invalidate the pointer from getenv. An unset variable
  // is kept as nullopt, apart from an empty one.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

EnvGuard::~EnvGuard() {
  // Newest first, so a name set twice gets its first value back: with A=1, setting 2 and then 3
  // saves 1 and 2, and this puts back 2, then 1.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

Child::Child(const Spawn& s) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that stopped reading is a failed write, not our end
  std::vector<std::string> args{s.program};
  args.insert(args.end(), s.args.begin(), s.args.end());
  std::vector<std::string> env;
  // Inherited entries named in set or unset are left out, then those of set are added, so a name
  // in both ends up set. The "=" in the prefix keeps HOME from matching HOMEDIR=x.
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool drop = false;
    for (const auto& [k, v] : s.set) drop = drop || entry.starts_with(k + "=");
    for (const auto& k : s.unset) drop = drop || entry.starts_with(k + "=");
    if (!drop) env.emplace_back(entry);
  }
  for (const auto& [k, v] : s.set) env.push_back(k + "=" + v);
  // These arrays point into args and env, which must not grow from here on. They are built before
  // the fork so that the child need not allocate memory before execve.
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = s.cwd ? s.cwd->string() : std::string();

  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // A folder that cannot be entered gives status 126 and a failed execve 127. _exit leaves the
    // parent's exit handlers and stdio buffers alone.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent keeps only its own ends: an open copy of out[1] or err[1] here would keep those
  // streams from ever ending.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

Child::~Child() {
  // wait() sets pid_ to -1 once the child is reaped, so a process that later gets the same number
  // is not killed here.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

void Child::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // A child that closed its input ends the write quietly, with the rest of the bytes dropped.
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

void Child::close_input() {
  if (in_ >= 0) ::close(in_);
  // Marks the end as closed, so a second call or the destructor does not close a reused
  // descriptor.
  in_ = -1;
}

std::optional<std::string> Child::line(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    // The buffer is searched before polling because one read may bring several lines: "a\nb\n"
    // gives "a" now and leaves "b\n" for the next call.
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string got = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return got;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, ms_until(end)) <= 0) return std::nullopt;
    // Text without a line feed stays in buffer_, and wait() returns it in out.
    if (!drain_into(out_, buffer_)) return std::nullopt;
  }
}

Ran Child::wait(std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  const auto end = start + limit;
  Ran r;
  r.pid = pid_;
  r.out = std::move(buffer_);
  bool out_open = true;
  bool err_open = true;
  while ((out_open || err_open) && Clock::now() < end) {
    // poll skips a negative descriptor. A stream that has ended would otherwise report its hangup
    // at once on each round and keep the loop spinning.
    pollfd p[2] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
    if (::poll(p, 2, ms_until(end)) <= 0) continue;
    // Tests for any event, as a hangup may come without POLLIN; the read then returns 0 and marks
    // the stream closed.
    if (p[0].revents && !drain_into(out_, r.out)) out_open = false;
    if (p[1].revents && !drain_into(err_, r.err)) err_open = false;
  }
  int status = 0;
  pid_t got = 0;
  // A program can close its streams before it exits, so the exit is awaited separately, within the
  // same deadline.
  while ((got = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < end) {
    std::this_thread::sleep_for(2ms);
  }
  // A child still running at the deadline is killed, which the status below shows as 128 + 9 =
  // 137.
  if (got != pid_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return r;
}

Ran run(const Spawn& s) {
  const auto start = Clock::now();
  Child child(s);
  std::thread writer;
  // An empty input still closes the stream, so the program sees its end at once; with no input set
  // it stays open while the program runs.
  if (s.input) {
    writer = std::thread([&] {
      child.write(*s.input);
      child.close_input();
    });
  }
  Ran r = child.wait(30s);
  // The thread uses child by reference, so it has to end before child is destroyed.
  if (writer.joinable()) writer.join();
  // Replaces the time from wait() with one that also covers the start of the process and the
  // writer.
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return r;
}

FakeSock::FakeSock(const fs::path& home, std::vector<std::string> steps) {
  dir_ = home / "fake";
  fs::remove_all(dir_ / "record");  // a fake before this one on the same HOME
  fs::create_directories(dir_);
  std::vector<std::string> args{"/usr/bin/env", "python3", BRELK_FAKE_AGENT_SOCK,
                                Home::socket_of(home).string(), (dir_ / "record").string()};
  args.insert(args.end(), steps.begin(), steps.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2], out[2];
  make_pipe(in);
  make_pipe(out);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  std::string ready;
  pollfd p{out[0], POLLIN, 0};
  const auto end = Clock::now() + 15s;
  // Ends at a line feed, at the 15 s limit or when the output closes; the exact comparison below
  // turns whatever is not "ready\n" into an error that shows the text.
  while (ready.find('\n') == std::string::npos && ::poll(&p, 1, ms_until(end)) > 0 &&
         drain_into(out[0], ready)) {
  }
  ::close(out[0]);
  if (ready != "ready\n") throw std::runtime_error("the fake agent.sock did not start: " + ready);
}

FakeSock::~FakeSock() {
  ::close(in_);
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::optional<std::string> FakeSock::received(int n, std::chrono::milliseconds limit) const {
  const fs::path file = dir_ / "record" / ("conn-" + std::to_string(n) + ".bin");
  const auto end = Clock::now() + limit;
  while (!fs::exists(file)) {
    if (Clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string send_step(const fs::path& home, const std::string& name,
                      const std::vector<Frame>& frames) {
  StringSink sink;
  for (const Frame& f : frames) {
    if (!write_frame(sink, f)) throw std::runtime_error("a test frame does not write");
  }
  fs::create_directories(home / "fake");
  const fs::path file = home / "fake" / (name + ".bin");
  // The temporary stream closes at the end of this statement, so the bytes are written before the
  // path is handed out. A second call with the same name overwrites the file.
  std::ofstream(file, std::ios::binary) << sink.bytes;
  return "send=" + file.string();
}

std::vector<Frame> frames_of(const std::string& bytes) {
  StringSource source(bytes);
  std::vector<Frame> frames;
  while (source.position() < bytes.size()) {
    auto f = read_frame_limited(source, kMaxBody);
    // The frames read before a failure are kept, so damaged bytes show up as a shorter list.
    if (!f) break;
    frames.push_back(std::move(*f));
  }
  return frames;
}

}  // namespace brelk::clitest
