// Runs the built programs as a user would and checks their --version and usage answers.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/hello.hpp"

extern char** environ;

namespace {

// status stays -1 when the program did not start or was ended by a signal, so it matches none of
// the expected codes.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Takes over fd and closes it. Reading stops at the end of the stream or at an error, and returns
// what came before.
std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Ran run(const std::string& program, const std::vector<std::string>& args) {
  const std::string path = std::string(BRELK_BIN_DIR) + "/" + program;
  std::vector<char*> argv;
  // posix_spawn takes non-const pointers, hence the casts. They point into path and args, which
  // outlive the call.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2];
  int err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order added: the write ends become 1 and 2, then the read
  // ends are closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  pid_t pid = -1;
  // The error number is the return value, and pid is meaningful only when that is 0, which the
  // wait below checks first.
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now, so read_all sees the end of each stream once the
  // program exits.
  Ran r;
  EXPECT_EQ(spawned, 0) << path;
  r.out = read_all(out[0]);  // the outputs are short: neither pipe fills while the other waits
  r.err = read_all(err[0]);
  int status = 0;
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  }
  return r;
}

TEST(Version, BothProgramsPrintTheBuild) {
  const std::string build = brelk::BuildId::current().text();
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string daemon_usage = "usage: brelk-daemon [--version]\n";
  const std::string cli_usage =
      "usage: brelk <hook <harness> [word] [--env name]... [--answer] [--reply json]|mcp "
      "<harness> [--env name]...>\n";
  // The first argument decides: after --version more words are ignored, while -v, --versionx and
  // --Version are refused, so the match is exact and case counts. Usage goes to standard error
  // with status 2, and the build text to standard output with 0.
  const std::vector<Case> cases = {
      {"brelk-daemon", {"--version"}, 0, "brelk-daemon " + build + "\n", ""},
      {"brelk-daemon", {"--version", "more"}, 0, "brelk-daemon " + build + "\n", ""},
      {"brelk-daemon", {"-v"}, 2, "", daemon_usage},
      {"brelk-daemon", {"--versionx"}, 2, "", daemon_usage},
      {"brelk", {"--version"}, 0, "brelk " + build + "\n", ""},
      {"brelk", {"--version", "more"}, 0, "brelk " + build + "\n", ""},
      {"brelk", {}, 2, "", cli_usage},
      {"brelk", {"help"}, 2, "", cli_usage},
      {"brelk", {"--Version"}, 2, "", cli_usage},
  };
  for (const auto& c : cases) {
    const Ran r = run(c.program, c.args);
    // Names only the first argument, so the cases with and without "more" share the label "brelk
    // --version".
    const std::string what = c.program + (c.args.empty() ? "" : " " + c.args.front());
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

}  // namespace
