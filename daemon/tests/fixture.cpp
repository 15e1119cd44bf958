/*
 * Runs the daemon and app programs as child processes in temporary folders and speaks the frame
 * protocol with them from the test process. A request goes from Window::ask as JSON in a control
 * frame down the app's standard input; answers come back over its standard output through
 * PollSource, which puts a deadline on the wait. Replies are matched by id, and events met on the
 * way are queued for a later wait_event. A window needs the daemon's socket, so the Daemon
 * constructor first waits on a ready pipe. Children are reaped once only, and Daemon keeps the
 * exit status to hold to that.
 */
#include "daemon/tests/fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "protocol/frame.hpp"
#include "protocol/hello.hpp"
#include "protocol/record.hpp"
#include "tests/wire.hpp"

extern char** environ;

namespace brelk::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// A file that can't be opened gives an empty string, so a log may be asked for before it exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// argv and envp made before fork: the child only calls async-signal-safe functions.
struct Exec {
  // args and env own the bytes that argv and envp point into, so neither may change once the
  // pointers are taken, and the object must live until execve.
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;

  Exec(std::vector<std::string> a, const std::vector<std::pair<std::string, std::string>>& set) {
    args = std::move(a);
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      bool replaced = false;
      for (const auto& [k, v] : set) replaced = replaced || entry.starts_with(k + "=");
      // An inherited BRELK_READY_FD is dropped even when the caller sets none, or the child would
      // take a descriptor number that was meant for another process.
      if (!replaced && !entry.starts_with("BRELK_READY_FD=")) env.emplace_back(entry);
    }
    for (const auto& [k, v] : set) env.push_back(k + "=" + v);
    // Pointers are taken only after both string vectors are full, since a later push_back could
    // reallocate them and move the text.
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

// A signal can interrupt waitpid before the child is reaped, so the call is repeated. It has no
// time limit and is meant for a child already sent SIGKILL.
void wait_status(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Empty means that the child still ran at the limit. A value means that it has been reaped, so its
// pid must not be waited for or signalled again.
std::optional<int> poll_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    // A death by signal is told as a shell tells it: SIGKILL is 9, so it gives 137.
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

// dup2 that also works when `from` already is `to` (dup2 then keeps close-on-exec set).
void move_fd(int from, int to) {
  if (from == to) {
    ::fcntl(to, F_SETFD, 0);
  } else {
    ::dup2(from, to);
  }
}

// A hard link where it can be (the sanitizer build's daemon is hundreds of megabytes, and every
// test has its own install), a copy only across file systems.
void place_program(const fs::path& from, const fs::path& to) {
  // The error_code form keeps a failed link from throwing, so that the copy below gets its turn.
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (!ec) return;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all);
}

// The installs live in the build tree, beside the programs they link to.
TempDir::Made make_install_dir() {
  fs::path base = BRELK_TEST_INSTALLS;
  fs::create_directories(base);
  std::string pattern = (base / "XXXXXX").native();
  // mkdtemp writes the chosen letters over the X's in place, so pattern holds the real path
  // afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + base.native());
  return {pattern};
}

}  // namespace

TempDir::TempDir(const std::string& extra) {
  std::string pattern = "/tmp/brelk-e2e-" + extra + "XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

// Takes over a directory that already exists; the destructor removes it like one made here.
TempDir::TempDir(Made made) : path(std::move(made.path)) {}

TempDir::~TempDir() {
  // A destructor must not throw, so a failed removal is passed over and the leftovers stay.
  std::error_code ec;
  fs::remove_all(path, ec);
}

Install::Install() : dir(make_install_dir()) {
  daemon = dir.path / "brelk-daemon";
  app = dir.path / "brelk-app";
  place_program(BRELK_DAEMON_BIN, daemon);
  place_program(BRELK_RELAY_BIN, app);
}

// Runs the daemon to its end. Output goes to files and not pipes, so a child that prints a lot
// can't block on a full pipe while the parent only polls for its exit.
Ran run_daemon(const Install& install, const fs::path& home, const std::vector<std::string>& args,
               std::chrono::milliseconds limit) {
  std::vector<std::string> words{install.daemon.string()};
  words.insert(words.end(), args.begin(), args.end());
  Exec exec(words, {{"HOME", home.string()}});
  const fs::path out = home / ".run-out";
  const fs::path err = home / ".run-err";
  int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = ::fork();
  if (pid == 0) {
    move_fd(out_fd, 1);
    move_fd(err_fd, 2);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(out_fd);
  ::close(err_fd);
  Ran ran;
  auto status = poll_exit(pid, limit);
  // A child over its limit is killed and reaped before the files are read, so it is no longer
  // writing to them.
  if (!status) {
    ::kill(pid, SIGKILL);
    int s = 0;
    wait_status(pid, s);
  }
  // poll_exit gives no negative value, so -1 can only mean that the limit passed.
  ran.status = status.value_or(-1);
  ran.out = slurp(out);
  ran.err = slurp(err);
  return ran;
}

// The child gets the write end of a pipe as descriptor 5 and learns the number from
// BRELK_READY_FD. The parent gathers what is written there until the pipe closes or 30 seconds
// pass. Without a ready line the constructor still returns, with ready_ empty.
Daemon::Daemon(const Install& install, fs::path home) : home_(std::move(home)) {
  err_file_ = home_ / ".daemon-err";
  Exec exec({install.daemon.string()}, {{"HOME", home_.string()}, {"BRELK_READY_FD", "5"}});
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int err_fd = ::open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = ::fork();
  if (pid_ == 0) {
    // The daemon must not outlive a test that dies, nor hold the test's output open.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null = ::open("/dev/null", O_RDWR);
    move_fd(null, 0);
    move_fd(null, 1);
    move_fd(err_fd, 2);
    // Descriptor 5 is filled last: null or err_fd may itself have had that number, and by now both
    // are copied to their places.
    move_fd(pipe_fds[1], 5);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(err_fd);
  ::close(pipe_fds[1]);
  // The parent's copy of the write end is closed by now; while it stayed open, the read below
  // could never meet the end of the pipe.
  Fd ready(pipe_fds[0]);
  auto end = Clock::now() + 30s;
  while (Clock::now() < end) {
    pollfd p{ready.get(), POLLIN, 0};
    // Short waits of 50 ms let the loop look at its deadline again; an interrupted poll lands here
    // too.
    if (::poll(&p, 1, 50) <= 0) continue;
    char c[64];
    ssize_t got = ::read(ready.get(), c, sizeof c);
    // The end comes when the daemon closes the pipe, and also when it dies.
    if (got <= 0) {
      ready_closed_ = true;
      break;
    }
    ready_.append(c, static_cast<std::size_t>(got));
  }
  if (ready_.empty()) {
    // Say why, so that a failing test shows the daemon's own words.
    status_ = poll_exit(pid_, 2s);
    std::fprintf(stderr,
                 "the daemon gave no ready line (exit status %d); its standard error:\n%s\nits "
                 "log:\n%s\n",
                 status_.value_or(-1), err().c_str(), log().c_str());
  }
}

Daemon::~Daemon() {
  // A known status means the pid was reaped and may belong to another process by now, so it must
  // not be killed.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int s = 0;
    wait_status(pid_, s);
  }
}

std::string Daemon::log() const { return slurp(data() / "logs/daemon.log"); }
std::string Daemon::err() const { return slurp(err_file_); }

// The whole log is read again on each turn, so text written before the call counts as well.
bool Daemon::wait_log(const std::string& text, std::chrono::milliseconds limit) const {
  auto end = Clock::now() + limit;
  for (;;) {
    if (log().find(text) != std::string::npos) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// The status is kept because a child can be reaped only once. After a timeout the call may be
// repeated.
std::optional<int> Daemon::wait_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  status_ = poll_exit(pid_, limit);
  return status_;
}

// Only asks the daemon to stop; wait_exit collects the result.
void Daemon::terminate() { ::kill(pid_, SIGTERM); }

Result<void> Peer::send(const Frame& frame) {
  FdSink sink(out_.get());
  return write_frame(sink, frame);
}

// Sends the bytes with no framing of its own, so a test can send part of a frame or a malformed
// one.
Result<void> Peer::send_raw(const std::string& bytes) {
  FdSink sink(out_.get());
  std::string_view piece(bytes);
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::string_view rest = piece.substr(done);
    auto put = sink.write_some(std::span<const std::string_view>(&rest, 1));
    if (!put) return std::unexpected(put.error());
    // A write may take fewer bytes than offered: if 4 of 10 go out, the next turn offers the rest
    // from offset 4.
    done += *put;
  }
  return {};
}

namespace {
// The limit is the wait for a frame to begin. A frame begun is read to its end, however long
// that takes within kRestOfFrame of each piece: giving up in its middle would lose the bytes read
// and make the next read start inside its body. A large frame through a loaded machine comes in
// many pieces.
constexpr auto kRestOfFrame = std::chrono::seconds(30);

class PollSource final : public Source {
 public:
  // `frames`: the bytes read are frames, and a frame begun is read to its end.
  PollSource(int fd, Clock::time_point end, bool frames = true) : fd_(fd), end_(end), frames_(frames) {}
  Result<std::size_t> read_some(char* data, std::size_t n) override {
    // With a limit of 100 ms and a first byte at 90 ms, the next call may wait 30 seconds from its
    // own start. The max keeps a deadline that is already later.
    if (frames_ && begun_) end_ = std::max(end_, Clock::now() + kRestOfFrame);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
      // Stops before poll sees a negative timeout, which would wait without end. Less than a whole
      // millisecond left also counts as none.
      if (left.count() <= 0) return fail("timed-out", "no data in time");
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return fail("timed-out", "no data in time");
      ssize_t got = ::read(fd_, data, n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail("io", std::strerror(errno));
      begun_ = begun_ || got > 0;
      return static_cast<std::size_t>(got);
    }
  }

 private:
  // Borrowed from the Peer, which closes it.
  int fd_;
  Clock::time_point end_;
  bool frames_;
  bool begun_ = false;
};
}  // namespace

Result<Frame> Peer::read(std::chrono::milliseconds limit) {
  // A new source for each frame, so the limit again covers the wait for its first byte.
  PollSource source(in_.get(), Clock::now() + limit);
  return read_frame_limited(source, kMaxBody);
}

// Reads and discards whatever still arrives until the end of the stream, so no frame can be
// expected from this peer afterwards.
bool Peer::closed(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  // The deadline is fixed here: with `frames` on, a peer that keeps sending would push it back on
  // each read.
  PollSource source(in_.get(), end, false);
  char buffer[4096];
  for (;;) {
    auto got = source.read_some(buffer, sizeof buffer);
    if (!got) return got.error().kind != "timed-out";  // a reset counts as closed
    if (*got == 0) return true;
  }
}

Peer connect_to(const fs::path& socket) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed and its last byte is left alone, so the path stays terminated.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(s);
    throw std::runtime_error("connect failed: " + socket.string());
  }
  // Each Fd closes its own descriptor, so reading and writing need two. The connection ends only
  // when both are closed.
  int out = ::fcntl(s, F_DUPFD_CLOEXEC, 0);
  return Peer(Fd(s), Fd(out));
}

// The app takes the socket path as its argument and carries frames on its standard input and
// output, joined here to two pipes. Close-on-exec keeps it from inheriting the parent's ends,
// which would hide the end of its own input.
App::App(const Install& install, const fs::path& socket) {
  int to_app[2];
  int from_app[2];
  if (::pipe2(to_app, O_CLOEXEC) != 0 || ::pipe2(from_app, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  Exec exec({install.app.string(), socket.string()}, {});
  pid_ = ::fork();
  if (pid_ == 0) {
    move_fd(to_app[0], 0);
    move_fd(from_app[1], 1);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(to_app[0]);
  ::close(from_app[1]);
  in_ = Fd(from_app[0]);
  out_ = Fd(to_app[1]);
}

App::~App() {
  // Closing the pipes first gives the app the end of its input and 2 seconds to leave by itself
  // before it is killed.
  out_.reset();
  in_.reset();
  if (pid_ > 0 && !poll_exit(pid_, 2s)) {
    ::kill(pid_, SIGKILL);
    int s = 0;
    wait_status(pid_, s);
  }
}

// The protocol number is a parameter so that a test can claim another one; the other fields stay
// current.
Frame hello_frame(std::uint32_t protocol) {
  Hello hello = Hello::current();
  hello.protocol = protocol;
  return hello.to_frame();
}

Frame control(const std::string& body) { return Frame{body, Kind::Control}; }

Window::Window(const Install& install, const fs::path& socket)
    : app(std::make_unique<App>(install, socket)) {
  // Each side's hello comes before any request. EXPECT is used because gtest's ASSERT macros can't
  // return from a constructor.
  EXPECT_TRUE(app->send(hello_frame()));
  auto hello = app->read();
  EXPECT_TRUE(hello && hello->kind == Kind::Hello);
  if (hello) {
    if (auto fault = wire::fault(*hello)) ADD_FAILURE() << "the daemon sent " << *fault;
  }
}

// Empty means no frame in time, a failed read or a body that is not JSON. A frame of another kind
// goes to other_frame and gives an empty object, which has neither `re` nor `ev`, so callers pass
// over it.
std::optional<json::Value> Window::read_one(std::chrono::milliseconds limit) {
  auto frame = app->read(limit);
  if (!frame) return std::nullopt;
  // Every frame is read as the window app reads it: a fault of the wire fails the test.
  if (auto fault = wire::fault(*frame)) ADD_FAILURE() << "the daemon sent " << *fault;
  if (frame->kind != Kind::Control) {
    other_frame(*frame);
    return json::Value::object();
  }
  if (keep_bodies) bodies.push_back(frame->body);
  auto v = json::parse(frame->body);
  if (!v) return std::nullopt;
  control_value(*v);
  return *v;
}

namespace {
std::chrono::milliseconds left(std::chrono::steady_clock::time_point end) {
  return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                           end - std::chrono::steady_clock::now()));
}
}  // namespace

// Sets `id` and `req` over whatever keys holds, then reads until a frame's `re` equals the id.
// Events seen before that are queued for wait_event; replies to other ids are dropped. The limit
// covers the whole exchange and not each frame.
json::Value Window::ask(const std::string& req, json::Value keys, std::chrono::milliseconds limit) {
  const auto id = next++;
  keys["id"] = id;
  keys["req"] = req;
  EXPECT_TRUE(app->send(control(json::dump(keys))));
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto v = read_one(left(end));
    if (!v) break;
    if (v->contains("re") && v->at("re") == id) return *v;
    if (v->contains("ev")) events.push_back(*v);
  }
  ADD_FAILURE() << "no reply to " << req;
  // The failure is recorded, and the empty object lets the test go on to its own checks.
  return json::Value::object();
}

// Looks through the queue first, then reads new frames. Events that don't match are lost, so a
// test must wait for events in the order they arrive.
std::optional<json::Value> Window::wait_event(const Match& matches, std::chrono::milliseconds limit) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (matches(events[i])) {
      auto e = events[i];
      // Drops the match and everything before it: with a, b, c queued and b matching, only c
      // stays.
      events.erase(events.begin(), events.begin() + static_cast<long>(i) + 1);
      return e;
    }
  }
  events.clear();
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto v = read_one(left(end));
    if (v && v->contains("ev") && matches(*v)) return v;
  }
  return std::nullopt;
}

std::optional<json::Value> Window::event(const std::string& ev, const Match& match,
                                         std::chrono::milliseconds limit) {
  // The name is tested first, so a match that reads the event's own keys with at() never runs on
  // an event of another name.
  return wait_event([&](const json::Value& e) { return e.value("ev", "") == ev && match(e); }, limit);
}

// Takes the terminal as a plain id string or as an object with an `id`; anything else gives an
// empty string.
std::string terminal_of(const json::Value& event) {
  auto it = event.find("terminal");
  if (it == event.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object()) return it->value("id", "");
  return "";
}

// Held as an optional, so a test can reset it and start another daemon on the same home.
void DaemonTest::SetUp() { daemon.emplace(install, home.path); }

void DaemonTest::TearDown() {
  // The log lies in the daemon's home, so it is printed here, before the fixture's folders are
  // removed.
  if (HasFailure() && daemon) std::fprintf(stderr, "daemon log:\n%s\n", daemon->log().c_str());
}

void WindowTest::SetUp() {
  DaemonTest::SetUp();
  root = fs::canonical(work.path);
  w.emplace(install, daemon->ui_sock());
}

fs::path WindowTest::db() const { return home.path / ".local/share/com.quenor.brelk/state.db"; }

// Asks for the list anew on each call. Empty means that the project is absent or that the list
// could not be read, which also fails the test.
std::optional<Project> WindowTest::listed(const json::Value& id) {
  auto r = w->ask("project.list");
  auto list = record::from_value<ProjectList>(r["ok"]);
  EXPECT_TRUE(list) << r.dump();
  if (!list) return std::nullopt;
  for (auto& p : list->projects) {
    if (p.id.value == id.get<std::int64_t>()) return p;
  }
  return std::nullopt;
}

// Sends both requests before reading, and takes the replies in either order. The caller puts a
// distinct `id` in each. Events read on the way are dropped, and at most 20 frames are read.
std::optional<std::pair<json::Value, json::Value>> both_replies(Window& w, const json::Value& one,
                                                                const json::Value& two) {
  const auto one_id = one.at("id");
  const auto two_id = two.at("id");
  EXPECT_TRUE(w.app->send(control(json::dump(one))));
  EXPECT_TRUE(w.app->send(control(json::dump(two))));
  std::optional<json::Value> first, second;
  for (int k = 0; k < 20 && !(first && second); ++k) {
    auto v = w.read_one(10s);
    if (!v) break;
    if (v->contains("re") && v->at("re") == one_id) first = *v;
    if (v->contains("re") && v->at("re") == two_id) second = *v;
  }
  if (!first || !second) return std::nullopt;
  return std::pair{std::move(*first), std::move(*second)};
}

void ProjectTest::open(const fs::path& path, const std::string& kind) {
  root = fs::canonical(path);
  w.emplace(install, daemon->ui_sock());
  json::Value b = json::Value::object();
  b["path"] = root.string();
  auto opened = w->ask("project.open", b);
  ASSERT_TRUE(opened.contains("ok") && opened["ok"].contains("opened")) << opened.dump();
  project = opened["ok"]["opened"]["id"];
  folder = opened["ok"]["opened"]["folders"][0]["id"];
  // Waits until the folder's state has the expected kind, so the test starts from a known point. A
  // state that came before the reply is found too, because ask queued it.
  ASSERT_TRUE(w->event("folder.state", [&](const json::Value& e) {
    return e.value("folder", "") == folder && e.at("state").value("kind", "") == kind;
  }));
}

json::Value ProjectTest::body(const std::string& path) const {
  json::Value b = json::Value::object();
  b["project"] = project;
  b["folder"] = folder;
  b["path"] = path;
  return b;
}

// Needs `terminal` from open_terminal; a text may become several frames, sent in order.
void ProjectTest::type(const std::string& text) {
  for (auto& f : term::input_frames(*TerminalId::from_str(terminal), text)) ASSERT_TRUE(w->app->send(f));
}

void ProjectTest::open_terminal() {
  json::Value b = json::Value::object();
  b["project"] = project;
  b["folder"] = folder;
  auto r = w->ask("terminal.open", b);
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  terminal = r["ok"]["id"];
  // The shell writes its own process id; typed again while the shell is still starting.
  const fs::path pid_file = work.path / "shell.pid";
  for (int i = 0; i < 100 && !fs::exists(pid_file); ++i) {
    // Types once in ten turns, about once a second over 10 seconds. The rename makes the pid file
    // appear only when complete, so the read below can't meet a half-written one.
    if (i % 10 == 0) type("echo $$ > '" + pid_file.string() + ".tmp' && mv '" + pid_file.string() + ".tmp' '" +
                          pid_file.string() + "'\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::ifstream in(pid_file);
  in >> shell;
  ASSERT_GT(shell, 0u);
}

// A failed command fails the test, but ASSERT returns only from this function, so the caller goes
// on.
void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// The statement stands in double quotes in a shell command, so it can't hold double quotes itself,
// and the shell expands a `$` in it. Trailing newlines are cut: a count printed as "3\n" comes
// back as "3".
std::string sql(const fs::path& db, const std::string& statement) {
  const auto out = fs::path(db).replace_filename("sql.out");
  sh("sqlite3 '" + db.string() + "' \"" + statement + "\" > '" + out.string() + "'");
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Keeps the trailing newline, unlike sql, and ignores git's exit status, so a failed command may
// look like empty output.
std::string git_out(const fs::path& repo, const std::string& args) {
  std::string cmd = "git -C '" + repo.string() + "' " + args;
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

void git_in(const fs::path& repo, const std::string& args) {
  // The identity is given on the command line, so commits work on a machine with no git user set.
  sh("git -C '" + repo.string() + "' -c user.name=t -c user.email=t@t " + args);
}

void make_repo(const fs::path& at, const std::vector<std::string>& files) {
  fs::create_directories(at);
  // Naming the branch keeps the result independent of the machine's own git settings.
  sh("git -c init.defaultBranch=main init -q '" + at.string() + "'");
  // Each file holds its stem, so a.txt holds "a\n". The stream closes at the end of the statement,
  // before git reads the file.
  for (const auto& name : files) std::ofstream(at / name) << fs::path(name).stem().string() << "\n";
  git_in(at, "add .");
  git_in(at, "commit -q -m first");
}

}  // namespace brelk::e2e
