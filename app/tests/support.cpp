/*
 * Runs brelk-app as a separate process in a throwaway home and lets a test watch and steer it from
 * outside. Install lays out an app with a daemon beside it, and StartedApp points the app at files
 * and a socket in its own temp folder, then starts it through Program. What the app does is read
 * back by polling the mirror file with wait_until, while questions go over the control socket
 * through LineClient. Failures come back as false, an empty optional or a text, so the calling
 * test decides what fails.
 */
#include "app/tests/support.hpp"

#include "app/link/helpers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace brelk::app::testing {

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the six X, so the pattern has to be a writable array.
  char pattern[] = "/tmp/baXXXXXX";
  const char* made = ::mkdtemp(pattern);
  path = made ? made : "/tmp";
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

Program::Program(const fs::path& binary, std::vector<std::string> args,
                 std::map<std::string, std::string> env, const fs::path& output_prefix)
    : err_(output_prefix.string() + ".err") {
  std::map<std::string, std::string> all;
  // Only the first equals sign splits a pair, so "A=b=c" gives the name A and the value "b=c".
  for (char** e = environ; *e; ++e) {
    std::string pair = *e;
    auto eq = pair.find('=');
    if (eq != std::string::npos) all[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  for (auto& [k, v] : env) {
    if (v.empty()) all.erase(k);
    else all[k] = v;
  }
  std::vector<std::string> pairs;
  for (auto& [k, v] : all) pairs.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers lead into the strings of pairs, so pairs must be complete before this loop and
  // unchanged until the spawn.
  for (auto& p : pairs) envp.push_back(p.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), binary.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = output_prefix.string() + ".out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps the output of an earlier program that was started with the same prefix.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // A failed spawn leaves pid_ at -1, which turns wait, signal and the destructor into no-ops.
  if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
  // Once status_ is set the process has been reaped and its number may belong to another one, so
  // it must not be signalled again.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

std::optional<int> Program::wait(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) return status_;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The process is looked at before the clock, so a limit of zero still notices one that has
    // already ended.
    int st = 0;
    pid_t got = ::waitpid(pid_, &st, WNOHANG);
    if (got == pid_) {
      // For example, an exit with 3 gives 3 and a death by SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

void Program::signal(int sig) const {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::string Program::err() const { return read_file(err_); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<json::Value> json_lines(const fs::path& path) {
  std::vector<json::Value> out;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    // A line still being written does not parse and is skipped; a caller that polls reads the file
    // anew and gets it later.
    if (auto v = json::parse(line)) out.push_back(std::move(*v));
  }
  return out;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string main_window() { return run("xdotool search --onlyvisible --name '^Brelk$' 2>/dev/null | head -1"); }

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    // One last look at the deadline catches a change that came during the final sleep.
    if (std::chrono::steady_clock::now() >= end) return ready();
    std::this_thread::sleep_for(20ms);
  }
}

bool mirror_shows_connection(const fs::path& mirror, const std::string& state, std::chrono::milliseconds limit) {
  // The whole file is read on each poll, so a state the app has passed through earlier counts too,
  // not just the present one.
  return wait_until([&] {
    for (auto& line : json_lines(mirror)) {
      if (line.value("emit", "") == "brelk:connection" && line["payload"].value("state", "") == state) return true;
    }
    return false;
  }, limit);
}

bool mirror_shows_page_start(const fs::path& mirror, std::chrono::milliseconds limit) {
  return wait_until([&] {
    for (auto& line : json_lines(mirror)) {
      if (line.contains("report") && line["report"].value("what", "") == "start") return true;
    }
    return false;
  }, limit);
}

Install::Install(const std::string& name, bool real_daemon)
    : dir(fs::path(BRELK_BIN_DIR).parent_path() / "tests" / "installs" / name),
      app(dir / "brelk-app"),
      daemon(dir / "brelk-daemon") {
  // Links and copies of an earlier run must go first, as making a hard link fails where the name
  // exists.
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::create_hard_link(BRELK_APP_BIN, app);
  if (real_daemon) {
    fs::create_hard_link(fs::path(BRELK_BIN_DIR) / "brelk-daemon", daemon);
  } else {
    fs::copy_file(fs::path(BRELK_SOURCE_DIR) / "app/tests/fixtures/fake-daemon.py", daemon);
    // The copy needs the execute bit to be started. Permissions belong to the file itself, so on a
    // hard link this would change the fixture in the source tree.
    fs::permissions(daemon, fs::perms::owner_all);
  }
}

fs::path data_of(const fs::path& home) { return home / ".local/share/com.quenor.brelk"; }

std::optional<LineClient> LineClient::connect(const fs::path& path, std::chrono::milliseconds limit) {
  std::optional<LineClient> out;
  wait_until([&] {
    // Each try takes a new socket, and the tries go on until something listens at the path.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zeroed and one byte is held back, so the path stays null-terminated; a longer
    // path is cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    out.emplace(LineClient(std::move(fd)));
    return true;
  }, limit);
  return out;
}

bool LineClient::send(const json::Value& line) {
  std::string text = json::dump(line) + "\n";
  // MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end the
  // test program. A partly sent line is false too.
  return ::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::optional<json::Value> LineClient::read(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // One receive can bring several lines or part of one, so what follows the first line end stays
    // in buffer_ for the next read.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      auto value = json::parse(std::string_view(buffer_).substr(0, nl));
      buffer_.erase(0, nl + 1);
      if (value) return *value;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{fd_.get(), POLLIN, 0};
    // Zero means the time ran out and a negative result is an error; both give no value.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

StartedApp::StartedApp(const Install& install, Options options) {
  fs::create_directories(home);
  // The hook may change the options, but the variables set below win over what it puts under the
  // same names.
  if (options.of_home) options.of_home(home, options);
  auto& env = options.env;
  env["HOME"] = home.string();
  env["BRELK_TEST_MIRROR"] = mirror.string();
  env["BRELK_TEST_CONTROL"] = control_socket.string();
  env["FAKE_LOG"] = requests.string();
  if (options.answers) {
    std::ofstream(dir.path / "answers") << *options.answers;
    env["BRELK_TEST_ANSWERS"] = (dir.path / "answers").string();
  } else {
    // Program takes an empty value as a removal, so a value inherited from the test's own
    // environment goes as well.
    env["BRELK_TEST_ANSWERS"] = "";
  }
  app = std::make_unique<Program>(install.app, std::vector<std::string>{}, env, dir.path / "app");
}

StartedApp::~StartedApp() {
  if (app) app->signal(SIGKILL);
  // The lock is read here because the home still exists: dir is the first member and so is
  // destroyed last.
  if (auto pid = read_lock_pid(data_of(home))) ::kill(static_cast<pid_t>(*pid), SIGTERM);
}

bool StartedApp::state(const std::string& name, std::chrono::milliseconds limit) const {
  return mirror_shows_connection(mirror, name, limit);
}

bool StartedApp::loaded() const { return mirror_shows_page_start(mirror, 30s); }

json::Value StartedApp::ask(const json::Value& line, std::chrono::milliseconds limit) {
  // The connection is kept for later questions, and answers are matched to them by order alone.
  if (!client) client = LineClient::connect(control_socket, 30s);
  if (!client) return "no control socket";
  if (!client->send(line)) return "not sent";
  auto answer = client->read(limit);
  return answer ? *answer : json::Value("no answer");
}

}  // namespace brelk::app::testing
