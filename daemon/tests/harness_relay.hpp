#pragma once
// A harness's processes as the daemon sees them, for tests that send hook frames and tool calls
// of their own: tests/fixtures/harness-relay/claude carries every connection made to its socket
// on to run/agent.sock from a child of its own. The daemon then sees each frame come from a
// process whose parent runs "claude", in the relay's working folder and, when the relay was
// typed into a terminal, below that terminal's shell: where a real hook command runs.
//
//   HarnessRelay(agent_sock, listen, cwd)   the relay started by the test in `cwd`, outside the
//                               daemon's terminals; it ends with the object.
//   relay_in_terminal(test, listen)   the relay typed into the test's terminal (in the shell's
//                               folder, a job of the shell); true once it listens on `listen`.
//   terminal_relay(test, term)  the socket of the relay in terminal `term` (default: the
//                               test's), typed into it at the first call.
//   send_hook(socket, frame)    hello and frame, then waits for the daemon to close.
//   agent_where(w, match)       the first agent of the window's next "agents.changed" events that
//                               `match` accepts, read by its record.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/agent.hpp"
#include "protocol/hook.hpp"
#include "protocol/record.hpp"

extern char** environ;

namespace brelk::e2e {

inline const fs::path kHarnessRelay = fs::path(BRELK_SOURCE_DIR) / "tests/fixtures/harness-relay/claude";

inline bool appears(const fs::path& file, std::chrono::milliseconds limit = 10s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return fs::exists(file);
}

class HarnessRelay {
 public:
  HarnessRelay(const fs::path& agent_sock, fs::path listen, const fs::path& cwd) : sock(std::move(listen)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::string program = kHarnessRelay.string(), a = sock.string(), b = agent_sock.string();
    char* argv[] = {program.data(), a.data(), b.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_GT(pid_, 0);
    EXPECT_TRUE(appears(sock)) << "the harness relay does not listen on " << sock;
  }
  ~HarnessRelay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  HarnessRelay(const HarnessRelay&) = delete;

  fs::path sock;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

inline bool relay_in_terminal(ProjectTest& test, const fs::path& listen) {
  // A job of the shell, not a subshell's: its parent is the shell for as long as it runs.
  test.type("'" + kHarnessRelay.string() + "' '" + listen.string() + "' '" + test.daemon->agent_sock().string() +
            "' < /dev/null > /dev/null 2>&1 &\n");
  return appears(listen);
}

// The socket of the relay in the terminal `term` (the test's own by default), typed into it at
// the first call.
inline fs::path terminal_relay(ProjectTest& test, std::string term = "") {
  if (term.empty()) term = test.terminal;
  const fs::path sock = test.work.path / ("relay-" + term + ".sock");
  if (fs::exists(sock)) return sock;
  std::swap(test.terminal, term);
  EXPECT_TRUE(relay_in_terminal(test, sock)) << test.daemon->log();
  std::swap(test.terminal, term);
  return sock;
}

inline void send_hook(const fs::path& socket, const HookFrame& f) {
  Peer p = connect_to(socket);
  ASSERT_TRUE(p.send(hello_frame()));
  ASSERT_TRUE(p.send(f.to_frame()));
  EXPECT_TRUE(p.closed());
}

inline std::optional<Agent> agent_where(Window& w, const std::function<bool(const Agent&)>& match,
                                       std::chrono::milliseconds limit = 10s) {
  std::optional<Agent> found;
  w.event(
      "agents.changed",
      [&](const json::Value& e) {
        for (const auto& v : e.at("agents")) {
          auto a = record::from_value<Agent>(v);
          EXPECT_TRUE(a) << v.dump();
          if (a && match(*a)) {
            found = *a;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

}  // namespace brelk::e2e
