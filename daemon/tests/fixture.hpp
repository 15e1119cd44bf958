#pragma once
// End-to-end fixtures: a temp install (the daemon and the relay as brelk-app in one folder), a
// fresh HOME, a running daemon, frame clients over a socket or through the relay.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.hpp"
#include "platform/fd.hpp"
#include "protocol/frame.hpp"
#include "protocol/json.hpp"
#include "protocol/project.hpp"

namespace brelk::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder under /tmp removed with everything in it at the end. `extra` lengthens its name.
struct TempDir {
  explicit TempDir(const std::string& extra = "");
  struct Made {
    fs::path path;
  };
  explicit TempDir(Made made);  // takes over a folder made elsewhere
  ~TempDir();
  TempDir(const TempDir&) = delete;
  fs::path path;
};

// brelk-daemon and brelk-app (the relay) linked into one folder of the build tree.
struct Install {
  Install();
  TempDir dir;
  fs::path daemon;
  fs::path app;
};

struct Ran {
  int status = -1;  // exit status, or -1
  std::string out;
  std::string err;
};

// Runs the daemon to its end with HOME set (for the runs that end at once).
Ran run_daemon(const Install& install, const fs::path& home, const std::vector<std::string>& args,
               std::chrono::milliseconds limit = 20s);

class Daemon {
 public:
  // Starts the daemon with HOME and BRELK_READY_FD=5 and waits for its ready line.
  Daemon(const Install& install, fs::path home);
  ~Daemon();

  fs::path data() const { return home_ / ".local/share/com.quenor.brelk"; }
  fs::path ui_sock() const { return data() / "run/ui.sock"; }
  fs::path agent_sock() const { return data() / "run/agent.sock"; }
  pid_t pid() const { return pid_; }
  const std::string& ready_line() const { return ready_; }
  bool ready_closed() const { return ready_closed_; }

  std::string log() const;
  // True once the log holds `text` (polled).
  bool wait_log(const std::string& text, std::chrono::milliseconds limit = 10s) const;
  // The exit status once the process ended, nothing when it still runs after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 10s);
  void terminate();
  std::string err() const;

 private:
  fs::path home_;
  fs::path err_file_;
  pid_t pid_ = -1;
  std::string ready_;
  bool ready_closed_ = false;
  std::optional<int> status_;
};

// Frames over one descriptor pair (a socket, or the relay's pipes), every read bounded.
class Peer {
 public:
  Peer() = default;
  Peer(Fd in, Fd out) : in_(std::move(in)), out_(std::move(out)) {}
  Result<void> send(const Frame& frame);
  Result<void> send_raw(const std::string& bytes);
  Result<Frame> read(std::chrono::milliseconds limit = 10s);
  // True when the other side closed within `limit` (frames that come first are dropped).
  bool closed(std::chrono::milliseconds limit = 10s);
  void close_output() { out_.reset(); }
  int in_fd() const { return in_.get(); }

 protected:
  Fd in_;
  Fd out_;
  std::string buffer_;
};

// A raw client on a socket; it is not the window app.
Peer connect_to(const fs::path& socket);

// The relay started as brelk-app on a socket: to the daemon it is the window app.
class App : public Peer {
 public:
  App(const Install& install, const fs::path& socket);
  ~App();

 private:
  pid_t pid_ = -1;
};

Frame hello_frame(std::uint32_t protocol = 1);
Frame control(const std::string& body);

// A window past its hello that keeps the events it reads while it waits for replies.
class Window {
 public:
  using Match = std::function<bool(const json::Value&)>;

  Window(const Install& install, const fs::path& socket);
  virtual ~Window() = default;

  // One frame within `limit`: a control frame as its value, any other frame (handed to
  // `other_frame`) as an empty object; none when nothing readable came. Every frame is read
  // through the protocol's readers first (tests/wire.hpp): one that does not read, or that its
  // record would write otherwise, fails the test that received it.
  std::optional<json::Value> read_one(std::chrono::milliseconds limit);
  // Sends one request (its "id" added) and returns its reply; events read meanwhile are kept.
  json::Value ask(const std::string& req, json::Value keys = json::Value::object(),
                  std::chrono::milliseconds limit = 10s);
  // The first event, kept or still to come, that `matches`; the events before it are dropped.
  std::optional<json::Value> wait_event(const Match& matches, std::chrono::milliseconds limit = 10s);
  // The same for the first event named `ev` that `match` accepts.
  std::optional<json::Value> event(const std::string& ev, const Match& match,
                                   std::chrono::milliseconds limit = 10s);

  std::unique_ptr<App> app;
  std::vector<json::Value> events;
  std::uint64_t next = 1;
  // With keep_bodies, the text of every control frame read, in order (for key-order checks).
  bool keep_bodies = false;
  std::vector<std::string> bodies;

 protected:
  virtual void other_frame(const Frame&) {}
  virtual void control_value(const json::Value&) {}
};

// The terminal an event is about: its "terminal" id, or the id of the terminal record that
// "terminal.opened" and "terminal.changed" carry; "" for an event about no terminal.
std::string terminal_of(const json::Value& event);

// A test with its own daemon on a fresh HOME and a work folder; the daemon's log is printed when
// the test fails.
struct DaemonTest : ::testing::Test {
  Install install;
  TempDir home;
  TempDir work;
  std::optional<Daemon> daemon;

  void SetUp() override;
  void TearDown() override;
};

// A daemon test with one window on the daemon; `root` is the real path of `work`.
struct WindowTest : DaemonTest {
  std::optional<Window> w;
  fs::path root;

  void SetUp() override;
  // The daemon's state.db, under HOME whether or not the daemon runs.
  fs::path db() const;
  // The project `id` as project.list gives it, read by its record; none when it is not listed.
  std::optional<Project> listed(const json::Value& id);
};

// Sends the requests `one` and `two` (each with its "req" and "id") back to back and reads
// until both replies came; none when a read ran out first or twenty frames passed.
std::optional<std::pair<json::Value, json::Value>> both_replies(Window& w, const json::Value& one,
                                                                const json::Value& two);

// A daemon test with one window that opens a folder of `work` as a project.
struct ProjectTest : DaemonTest {
  std::optional<Window> w;
  json::Value project;
  std::string folder;
  fs::path root;

  // Opens `path` as a project and waits until its folder shows the state `kind`.
  void open(const fs::path& path, const std::string& kind);
  // A request body naming the project, its folder and `path`.
  json::Value body(const std::string& path) const;

  // One terminal of the project that the test types into, and the process id of its shell.
  std::string terminal;
  std::uint32_t shell = 0;
  // Sends `text` to `terminal` as input.
  void type(const std::string& text);
  // Opens a terminal of the project and learns the process id of its shell.
  void open_terminal();
};

// Runs a shell command; a failure fails the test.
void sh(const std::string& cmd);
// What the sqlite3 tool prints for `statement` on `db`, without its last line feeds.
std::string sql(const fs::path& db, const std::string& statement);
// What `git -C repo <args>` prints.
std::string git_out(const fs::path& repo, const std::string& args);
// `git` on `repo` with a fixed author, as a test's fixture builder; a failure fails the test.
void git_in(const fs::path& repo, const std::string& args);
// A repository on "main" whose one commit holds `files`, each holding its stem and a line feed
// ("a.txt" holds "a\n").
void make_repo(const fs::path& at, const std::vector<std::string>& files = {"a.txt"});

}  // namespace brelk::e2e
