// Who may speak on ui.sock, against the real daemon: the process that sends the hello is the one
// checked (not the one that connected), a preloaded or traced window app is refused, and a
// flood of silent connections is cut before it costs the daemon its descriptors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "daemon/tests/fixture.hpp"
#include "protocol/hello.hpp"

extern char** environ;

namespace brelk::e2e {
namespace {

int connect_raw(const fs::path& socket) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// This process's environment with `extra` ("NAME=value") in place of variables of those names.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  auto name_of = [](const std::string& pair) { return pair.substr(0, pair.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string pair = *e;
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || name_of(x) == name_of(pair);
    if (!replaced) env.push_back(pair);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

void reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The window app started by the test itself, with an environment of its own.
struct Started {
  pid_t pid = -1;
  Peer peer;
};

Started start_app(const Install& install, const fs::path& socket,
                  const std::vector<std::string>& extra_env) {
  int to_app[2];
  int from_app[2];
  EXPECT_EQ(::pipe2(to_app, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(from_app, O_CLOEXEC), 0);
  std::vector<std::string> args{install.app.string(), socket.string()};
  auto env = environment_with(extra_env);
  auto argv = pointers(args);
  auto envp = pointers(env);
  Started s;
  s.pid = ::fork();
  if (s.pid == 0) {
    ::dup2(to_app[0], 0);
    ::dup2(from_app[1], 1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(to_app[0]);
  ::close(from_app[1]);
  s.peer = Peer(Fd(from_app[0]), Fd(to_app[1]));
  return s;
}

struct UiTrust : ProjectTest {};

TEST_F(UiTrust, TheSenderOfTheHelloIsChecked) {
  // A program connects, leaves the socket to a child and runs the real brelk-app itself: the
  // process that connected is then brelk-app, but the hello comes from the child.
  int result[2];
  ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
  int keep_app[2];  // brelk-app's standard input, kept open so that it waits
  ASSERT_EQ(::pipe(keep_app), 0);
  std::vector<std::string> args{install.app.string(), daemon->ui_sock().string()};
  auto argv = pointers(args);
  const std::string socket = daemon->ui_sock().string();
  const Frame hello = hello_frame();
  std::string hello_bytes;
  {
    StringSink sink;
    ASSERT_TRUE(write_frame(sink, hello));
    hello_bytes = sink.bytes;
  }
  pid_t racer = ::fork();
  if (racer == 0) {
    int s = connect_raw(socket);
    if (s < 0) ::_exit(3);
    if (::fork() == 0) {
      ::usleep(500'000);  // brelk-app runs in the parent by now
      (void)!::write(s, hello_bytes.data(), hello_bytes.size());
      char kind[5] = {};
      ssize_t got = ::recv(s, kind, sizeof kind, MSG_WAITALL);
      char answer = got == 5 ? kind[4] : 0;
      (void)!::write(result[1], &answer, 1);
      ::_exit(0);
    }
    ::dup2(keep_app[0], 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(result[1]);
  ::close(keep_app[0]);
  char answer = 0;
  pollfd p{result[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);
  ASSERT_EQ(::read(result[0], &answer, 1), 1);
  EXPECT_EQ(static_cast<int>(answer), static_cast<int>(Kind::Refusal));
  EXPECT_TRUE(daemon->wait_log("it does not run the installed brelk-app"));
  ::close(result[0]);
  ::close(keep_app[1]);
  reap(racer);
}

// A program writes the hello itself and then runs the real brelk-app, while a child it made
// before keeps the socket to read what the daemon sends. The daemon is held still until the exec
// is done, so that its check sees brelk-app running under the sender's pid.
TEST_F(UiTrust, AHelloWrittenBeforeAnExecOfTheAppIsRefused) {
  struct Case {
    bool close_on_exec;
    std::string log;
  } cases[] = {
      {false, "its end of the connection is older than its program"},
      {true, "it does not hold its end of the connection"},
  };
  std::string hello_bytes;
  {
    StringSink sink;
    ASSERT_TRUE(write_frame(sink, hello_frame()));
    hello_bytes = sink.bytes;
  }
  const std::string socket = daemon->ui_sock().string();
  for (const auto& c : cases) {
    int result[2];
    ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
    int keep_app[2];  // brelk-app's standard input, kept open so that it waits
    ASSERT_EQ(::pipe(keep_app), 0);
    std::vector<std::string> args{install.app.string(), socket};
    auto argv = pointers(args);
    ASSERT_EQ(::kill(daemon->pid(), SIGSTOP), 0);
    pid_t writer = ::fork();
    if (writer == 0) {
      int s = connect_raw(socket);
      if (s < 0) ::_exit(3);
      if (!c.close_on_exec) ::fcntl(s, F_SETFD, 0);
      if (::fork() == 0) {
        char kind[5] = {};
        ssize_t got = ::recv(s, kind, sizeof kind, MSG_WAITALL);
        char answer = got == 5 ? kind[4] : 0;
        (void)!::write(result[1], &answer, 1);
        ::_exit(0);
      }
      (void)!::write(s, hello_bytes.data(), hello_bytes.size());
      ::dup2(keep_app[0], 0);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(result[1]);
    ::close(keep_app[0]);
    const fs::path exe = "/proc/" + std::to_string(writer) + "/exe";
    bool ran = false;
    for (int i = 0; i < 500 && !ran; ++i) {
      std::error_code ec;
      ran = fs::equivalent(exe, install.app, ec);
      if (!ran) std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(::kill(daemon->pid(), SIGCONT), 0);
    ASSERT_TRUE(ran);
    char answer = 0;
    pollfd p{result[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    ASSERT_EQ(::read(result[0], &answer, 1), 1);
    EXPECT_EQ(static_cast<int>(answer), static_cast<int>(Kind::Refusal)) << c.log;
    EXPECT_TRUE(daemon->wait_log(c.log)) << c.log;
    ::close(result[0]);
    ::close(keep_app[1]);
    reap(writer);
  }
}

TEST_F(UiTrust, APreloadedOrTracedAppIsRefused) {
  struct Case {
    std::string name;
    std::vector<std::string> env;
    bool traced;
    std::string log;
  } cases[] = {
      {"plain", {}, false, ""},
      {"preload",
       {"LD_PRELOAD=libm.so.6", "ASAN_OPTIONS=verify_asan_link_order=0"},
       false,
       "it was started with LD_PRELOAD"},
      {"traced", {}, true, "another process traces it"},
  };
  for (auto& c : cases) {
    Started app = start_app(install, daemon->ui_sock(), c.env);
    if (c.traced) {
      ASSERT_EQ(::ptrace(PTRACE_SEIZE, app.pid, nullptr, nullptr), 0) << std::strerror(errno);
    }
    ASSERT_TRUE(app.peer.send(hello_frame())) << c.name;
    auto frame = app.peer.read();
    ASSERT_TRUE(frame) << c.name << ": " << frame.error().message;
    if (c.log.empty()) {
      EXPECT_EQ(frame->kind, Kind::Hello) << c.name;
    } else {
      EXPECT_EQ(frame->kind, Kind::Refusal) << c.name;
      EXPECT_TRUE(daemon->wait_log(c.log)) << c.name;
    }
    reap(app.pid);
  }
}

TEST_F(UiTrust, SilentFloodLeavesTheWindowWorking) {
  open(work.path, "no-git");
  std::vector<Peer> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(connect_to(daemon->ui_sock()));
  EXPECT_TRUE(daemon->wait_log("16 connections wait for their first frame, so the daemon closes it"));
  // Past the sixteen that wait, every silent connection is closed at once, long before the
  // five seconds a waiting one is given.
  EXPECT_TRUE(silent.back().closed(2s));
  // Connections of other programs wait in places of their own: a window app that starts now
  // is still served.
  App fresh(install, daemon->ui_sock());
  ASSERT_TRUE(fresh.send(hello_frame()));
  auto greeted = fresh.read();
  ASSERT_TRUE(greeted) << greeted.error().message;
  EXPECT_EQ(greeted->kind, Kind::Hello);

  auto b = body("made.txt");
  b["text"] = "made\n";
  b["stamp"] = nullptr;
  auto written = w->ask("files.write", b);
  EXPECT_TRUE(written.contains("ok")) << written.dump();
  json::Value t = json::Value::object();
  t["project"] = project;
  t["folder"] = folder;
  auto opened = w->ask("terminal.open", t);
  EXPECT_TRUE(opened.contains("ok")) << opened.dump();

  // A new file takes the mask the daemon was started with, not its own 077.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((root / "made.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

}  // namespace
}  // namespace brelk::e2e
