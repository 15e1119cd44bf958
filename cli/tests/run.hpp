#pragma once
// Test helpers: running `brelk` as a harness does, a short fresh HOME, and the fake agent.sock.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/frame.hpp"

namespace brelk::clitest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder under /tmp with a short name (socket paths must stay under 104 bytes), removed at the
// end with everything in it.
struct Home {
  Home();
  ~Home();
  Home(const Home&) = delete;
  fs::path path;
  fs::path socket() const { return socket_of(path); }
  static fs::path socket_of(const fs::path& home) {
    return home / ".local/share/com.quenor.brelk/run/agent.sock";
  }
};

struct Ran {
  int status = -1;  // the exit code, or 128 + the signal
  std::string out;
  std::string err;
  pid_t pid = -1;
  std::chrono::milliseconds took{0};
};

struct Spawn {
  std::vector<std::string> args;                     // after the program
  std::vector<std::pair<std::string, std::string>> set;  // variables set (over the test's own)
  std::vector<std::string> unset;                    // variables removed
  std::optional<std::string> input;                  // standard input; none: left open
  std::string program = std::string(BRELK_BIN_DIR) + "/brelk";
  std::optional<fs::path> cwd;
};

// Sets and removes variables of this process; puts back what was there when dropped.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  ~EnvGuard();
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs the program to its end (at most 30 s, then it is killed).
Ran run(const Spawn& s);

// A running program with pipes on its standard streams, for a conversation line by line.
class Child {
 public:
  explicit Child(const Spawn& s);
  ~Child();
  Child(const Child&) = delete;
  void write(const std::string& bytes);
  void close_input();
  // One line from standard output (without its line feed) within `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = 20s);
  // Waits for the end; gives the status, and what was left on stdout and stderr.
  Ran wait(std::chrono::milliseconds limit = 20s);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string buffer_;
};

// The fake daemon socket (tests/fixtures/agent-sock) in the data folder of `home`, running
// `steps` on each connection; stops when dropped.
class FakeSock {
 public:
  FakeSock(const fs::path& home, std::vector<std::string> steps);
  ~FakeSock();
  FakeSock(const FakeSock&) = delete;
  // The bytes received on connection n (from 1) once it closed; none within `limit`.
  std::optional<std::string> received(int n, std::chrono::milliseconds limit = 15s) const;

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int in_ = -1;
};

// The step "send=<file>" of a file in `home` that holds these frames, written with the
// protocol's writer.
std::string send_step(const fs::path& home, const std::string& name,
                      const std::vector<Frame>& frames);

// The frames in `bytes`, read with the protocol's reader; stops at the first that fails.
std::vector<Frame> frames_of(const std::string& bytes);

}  // namespace brelk::clitest
