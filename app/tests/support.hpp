#pragma once
// Helpers of the window's tests: temp folders, started programs, JSON line files and sockets.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.hpp"
#include "protocol/json.hpp"

namespace brelk::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A short folder under /tmp (socket paths stay under their limit), removed at the end.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  fs::path path;
};

// A program started with extra environment variables (none removed unless given as "") and its
// output in files.
class Program {
 public:
  Program(const fs::path& binary, std::vector<std::string> args, std::map<std::string, std::string> env,
          const fs::path& output_prefix);
  ~Program();
  pid_t pid() const { return pid_; }
  // The exit status (128 + n for signal n) once it ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  void signal(int sig) const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::path err_;
};

std::string read_file(const fs::path& path);
// Each line of the file read as JSON (lines that do not read are skipped).
std::vector<json::Value> json_lines(const fs::path& path);
// The standard output of a shell command, without its last line ends.
std::string run(const std::string& command);
// The X window id of the visible main window ("Brelk"), or empty.
std::string main_window();
// Polls until `ready` is true or `limit` passes; the last answer.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit);
// Waits until the shell's mirror file shows a "brelk:connection" page event in this state.
bool mirror_shows_connection(const fs::path& mirror, const std::string& state, std::chrono::milliseconds limit);
// Waits until the main window's page has loaded (its test page reports "start" once it has).
bool mirror_shows_page_start(const fs::path& mirror, std::chrono::milliseconds limit);

// brelk-app linked into a folder of the build tree beside a brelk-daemon: the real daemon
// (linked too) or the scripted stand-in of tests/fixtures (copied). The app starts the daemon
// beside itself.
struct Install {
  explicit Install(const std::string& name, bool real_daemon);
  fs::path dir;
  fs::path app;
  fs::path daemon;
};

// The data folder of a HOME.
fs::path data_of(const fs::path& home);

// A client of a Unix socket that speaks JSON lines.
class LineClient {
 public:
  static std::optional<LineClient> connect(const fs::path& path, std::chrono::milliseconds limit);
  bool send(const json::Value& line);
  std::optional<json::Value> read(std::chrono::milliseconds limit);

 private:
  explicit LineClient(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
  std::string buffer_;
};

// brelk-app started under Xvfb in a temp HOME beside the daemon of `install`, with its mirror
// file, control socket, requests log (FAKE_LOG) and answers file. At the end the app is killed
// and the daemon named by the HOME's lock is stopped.
struct StartedApp {
  struct Options {
    // Extra environment variables.
    std::map<std::string, std::string> env;
    // The answers file's text; without it BRELK_TEST_ANSWERS is removed and no file is written.
    std::optional<std::string> answers;
    // Run once the HOME exists and before the app starts: what is made from the HOME's path.
    std::function<void(const fs::path& home, Options&)> of_home;
  };
  StartedApp(const Install& install, Options options);
  ~StartedApp();
  StartedApp(const StartedApp&) = delete;

  TempDir dir;
  fs::path home = dir.path / "h";
  fs::path mirror = dir.path / "mirror";
  fs::path requests = dir.path / "requests";
  fs::path control_socket = dir.path / "control";
  std::unique_ptr<Program> app;
  std::optional<LineClient> client;

  std::vector<json::Value> lines() const { return json_lines(mirror); }
  // Whether the mirror shows the connection in this state within `limit`.
  bool state(const std::string& name, std::chrono::milliseconds limit = 30s) const;
  bool connected() const { return state("connected"); }
  bool loaded() const;
  // Sends a line on the control socket (connected on first use) and reads its answer, or a text
  // naming what failed.
  json::Value ask(const json::Value& line, std::chrono::milliseconds limit);
};

}  // namespace brelk::app::testing
