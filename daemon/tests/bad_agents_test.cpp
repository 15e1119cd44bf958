// Bad agents and bad tools against the real daemon: language servers that crash, flood, never
// answer or send a frame past the limit; 96 agents calling tools at once; tool calls naming paths
// outside the project (by "..", by an absolute path, through a link). After each, a fresh window
// and a fresh agent are served and the daemon's resident memory stays bounded.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "daemon/tests/bad_peers_util.hpp"
#include "daemon/tests/fixture.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/hello.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

using Clock = std::chrono::steady_clock;

const fs::path kFakeShell = fs::path(BRELK_SOURCE_DIR) / "tests/fixtures/login-shells/bash";
const fs::path kFakeServer = fs::path(BRELK_BIN_DIR).parent_path() / "tests/brelk_fake_lsp";
constexpr std::size_t kMemorySlackKib = 256 * 1024;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A tool call as the command-line tool sends it, from an agent that started in `start`.
std::string tool_call(const std::string& tool, const json::Value& arguments, const std::string& start) {
  json::Value body = json::Value::object();
  body["req"] = "tool.call";
  body["tool"] = tool;
  body["arguments"] = arguments;
  json::Value from = json::Value::object();
  from["given"] = start;
  from["real"] = start;
  json::Value caller = json::Value::object();
  caller["terminal"] = nullptr;
  caller["start"] = from;
  caller["from"] = "cwd";
  body["caller"] = caller;
  return body.dump();
}

// A daemon with one window and a project, its memory at the start, and the checks that it still
// serves a fresh window and a fresh agent.
struct Served : ProjectTest {
  std::string saved_asan;
  std::size_t start_kib = 0;

  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    // Freed memory stays resident in the sanitizer's quarantine: keep it small, so that the
    // resident size shows what the daemon holds.
    saved_asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    if (saved_asan.find("quarantine_size_mb=") == std::string::npos) {
      ::setenv("ASAN_OPTIONS", (saved_asan + (saved_asan.empty() ? "" : ":") + "quarantine_size_mb=16").c_str(), 1);
    }
    ProjectTest::SetUp();
    start_kib = bad::rss_kib(daemon->pid()).value_or(0);
    ASSERT_GT(start_kib, 0u);
  }
  void TearDown() override {
    ProjectTest::TearDown();
    ::setenv("ASAN_OPTIONS", saved_asan.c_str(), 1);
  }

  // One tool call on a fresh agent connection; the answer, or nothing when the daemon closed
  // the connection without one.
  std::optional<ToolAnswer> call_tool(const std::string& body, std::chrono::milliseconds limit = 30s) {
    Peer peer = connect_to(daemon->agent_sock());
    if (!peer.send(hello_frame()) || !peer.send(control(body))) return std::nullopt;
    auto hello = peer.read(limit);
    if (!hello || hello->kind != Kind::Hello) return std::nullopt;
    auto answer = peer.read(limit);
    if (!answer) return std::nullopt;
    auto read = ToolAnswer::from_body(answer->body);
    EXPECT_TRUE(read) << answer->body;
    if (!read) return std::nullopt;
    return *read;
  }

  void expect_served(const std::string& after) {
    SCOPED_TRACE("served " + after);
    ASSERT_FALSE(daemon->wait_exit(0ms)) << "the daemon ended\n" << daemon->err();
    Window fresh(install, daemon->ui_sock());
    auto listed = fresh.ask("project.list");
    EXPECT_TRUE(listed.contains("ok")) << listed.dump();
    // Connections of agents the daemon has not let go of yet may crowd a new one for a moment.
    const auto end = Clock::now() + 5s;
    std::optional<ToolAnswer> answer;
    while (!answer && Clock::now() < end) {
      answer = call_tool(tool_call("list_threads", json::Value::object(), "/tmp"), 2s);
    }
    EXPECT_TRUE(answer) << "no agent was served";
    auto now = bad::rss_kib(daemon->pid());
    ASSERT_TRUE(now);
    EXPECT_LT(*now, start_kib + kMemorySlackKib) << "resident " << *now << " KiB, at start " << start_kib;
  }
};

struct BadAgents : Served {
  fs::path bin;
  std::string saved_path, saved_shell;

  void SetUp() override {
    bin = work.path / "bin";
    fs::create_directories(bin);
    saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    saved_shell = std::getenv("SHELL") ? std::getenv("SHELL") : "";
    // The daemon asks its login shell for PATH; the fake shell answers with the daemon's own.
    ::setenv("PATH", (bin.native() + ":" + saved_path).c_str(), 1);
    ::setenv("SHELL", kFakeShell.c_str(), 1);
    Served::SetUp();
    fs::create_directories(work.path / "proj");
    std::ofstream(work.path / "proj/m.go") << "package m\n";
    open(work.path / "proj", "no-git");
    fs::current_path(root);  // the agents' calls start in the project, where the test works
  }
  void TearDown() override {
    Served::TearDown();
    ::setenv("PATH", saved_path.c_str(), 1);
    ::setenv("SHELL", saved_shell.c_str(), 1);
  }

  void install_server(const std::string& program, const std::string& args) {
    std::ofstream(bin / program) << "#!/bin/sh\nexec " << kFakeServer.native() << " --record "
                                 << (work.path / (program + ".record")).native() << " " << args
                                 << " \"$@\"\n";
    fs::permissions(bin / program, fs::perms::owner_all);
  }
  json::Value in_folder(const std::string& language) {
    json::Value b = json::Value::object();
    b["project"] = project;
    b["folder"] = folder;
    b["language"] = language;
    return b;
  }
};

// Each server misbehaves in its own way; the start ends within its bound and the hub keeps
// serving meanwhile.
TEST_F(BadAgents, LanguageServersThatCrashFloodOrNeverAnswer) {
  const std::string flood_uri = "file://" + root.native() + "/m.go";
  struct Case {
    std::string what, program, language, args, state;
  };
  const Case cases[] = {
      {"crashes at its start", "rust-analyzer", "rust", "--exit-on initialize", "failed"},
      {"never answers", "yaml-language-server", "yaml", "--silent", "failed"},
      {"a frame past the limit", "typescript-language-server", "typescript",
       "--raw 'Content-Length: 99999999999\\r\\n\\r\\n'", ""},
      {"floods diagnostics", "gopls", "go", "--flood " + flood_uri, "ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install_server(c.program, c.args);
    // The hub answers other requests while the start waits on the server.
    std::atomic<bool> answered{false};
    std::thread other([&] {
      Window side(install, daemon->ui_sock());
      answered = side.ask("project.list", json::Value::object(), 5s).contains("ok");
    });
    const auto started = Clock::now();
    auto ensure = w->ask("lsp.ensure", in_folder(c.language), 30s);
    other.join();
    EXPECT_TRUE(answered);
    ASSERT_TRUE(ensure.contains("ok")) << ensure.dump();
    if (!c.state.empty()) {
      EXPECT_EQ(ensure["ok"]["state"], c.state) << ensure.dump();
    }
    EXPECT_LT(Clock::now() - started, 20s);
    // Let a flood run for two seconds, the window reading what comes: a window that reads nothing
    // is closed once 64 MiB of frames wait for it, which the flood reaches in about that time.
    w->wait_event([](const json::Value&) { return false; }, 2s);
    expect_served("a server that " + c.what);
  }
  // The flood reached the window.
  EXPECT_TRUE(w->event("lsp.diagnostics", [](const json::Value& e) { return e.value("path", "") == "m.go"; }));
  // The flooding server is still asked and answers between its frames; a restart ends it.
  json::Value b = in_folder("go");
  b["method"] = "ping";
  auto ping = w->ask("lsp.request", b, 30s);
  EXPECT_TRUE(ping.contains("ok")) << ping.dump();
  json::Value all = json::Value::object();
  all["project"] = project;
  auto restart = w->ask("lsp.restart", all, 30s);
  EXPECT_TRUE(restart.contains("ok")) << restart.dump();
  expect_served("the restart");
}

TEST_F(BadAgents, NinetySixAgentsCallToolsAtOnce) {
  std::atomic<int> answered{0}, closed{0}, bad{0};
  std::vector<std::thread> agents;
  for (int i = 0; i < 96; ++i) {
    agents.emplace_back([&, i] {
      Peer peer = connect_to(daemon->agent_sock());
      if (!peer.send(hello_frame()) ||
          !peer.send(control(tool_call("list_threads", json::Value::object(), i % 2 ? "/tmp" : root.native())))) {
        ++closed;
        return;
      }
      for (;;) {
        auto frame = peer.read(20s);
        if (!frame) {
          (frame.error().kind == "timed-out" ? bad : closed)++;
          return;
        }
        if (frame->kind == Kind::Hello) continue;
        if (ToolAnswer::from_body(frame->body)) {
          ++answered;
        } else {
          ++bad;
        }
        return;
      }
    });
  }
  for (auto& t : agents) t.join();
  // Past its bound of tool connections the daemon closes a new one; none hangs, none is misread.
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(answered + closed, 96);
  EXPECT_GE(answered, 32);
  expect_served("96 agents at once");
}

TEST_F(BadAgents, ToolPathsOutsideTheProjectAreRefused) {
  install_server("gopls", "--answer 'textDocument/hover={\"contents\":\"h\"}'");
  fs::create_directories(work.path / "secret");
  std::ofstream(work.path / "secret/s.go") << "package SECRET\n";
  fs::create_symlink(work.path / "secret", root / "link");
  std::ofstream(work.path / "outside.go") << "package SECRET\n";

  auto hover = [&](const std::string& path) {
    json::Value args = json::Value::object();
    args["action"] = "hover";
    args["path"] = path;
    args["line"] = 1;
    args["column"] = 1;
    return call_tool(tool_call("lsp", args, root.native()));
  };
  const std::string not_in = "is not in the project";
  const std::string through_link = "the path holds a symbolic link";
  const std::pair<std::string, std::string> outside[] = {
      {"../outside.go", not_in},
      {(work.path / "outside.go").native(), not_in},
      {root.native() + "/link/../../outside.go", not_in},
      {"link/s.go", through_link},
      {"link/../../outside.go", not_in},
  };
  for (const auto& [path, text] : outside) {
    SCOPED_TRACE(path);
    auto answer = hover(path);
    ASSERT_TRUE(answer);
    const auto* r = std::get_if<ToolResult>(&answer->form);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_error) << r->text;
    EXPECT_NE(r->text.find(text), std::string::npos) << r->text;
  }
  // A path inside is answered, and the server never saw a byte of the files outside.
  auto inside = hover("m.go");
  ASSERT_TRUE(inside);
  const auto* r = std::get_if<ToolResult>(&inside->form);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->is_error) << r->text;
  EXPECT_EQ(slurp(work.path / "gopls.record").find("SECRET"), std::string::npos);
  expect_served("paths outside");
}

// A harness command that hangs during its set-up: the run ends at its limit with a reason, its
// processes are ended, and the hub serves everyone meanwhile.
TEST_F(BadAgents, AHarnessThatHangsInItsSetUp) {
  const fs::path pids = work.path / "claude.pids";
  // The first run hangs with a child and ignores SIGTERM; later runs fail at once, so that the
  // set-up's other commands do not each wait out the limit.
  std::ofstream(bin / "claude") << "#!/bin/bash\n[ -e '" << pids.native() << "' ] && { echo broken >&2; exit 1; }\n"
                                << "trap '' TERM\necho $$ >> '" << pids.native() << "'\nsleep 1000 &\necho $! >> '"
                                << pids.native() << "'\nwait\n";
  fs::permissions(bin / "claude", fs::perms::owner_all);
  json::Value claude = json::Value::object();
  claude["harness"] = "claude";
  auto added = w->ask("install.add", claude, 20s);
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  for (int k = 0; k < 200 && !fs::exists(pids); ++k) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(pids)) << daemon->log();
  expect_served("a set-up hanging");
  auto busy = w->ask("install.add", claude);
  EXPECT_EQ(busy.value("code", ""), "busy") << busy.dump();

  auto changed = w->event("install.changed", [](const json::Value& e) { return e.value("harness", "") == "claude"; }, 60s);
  ASSERT_TRUE(changed) << daemon->log();
  EXPECT_TRUE(changed->contains("reason")) << changed->dump();
  std::ifstream in(pids);
  for (pid_t p; in >> p;) {
    for (int k = 0; k < 100 && ::kill(p, 0) == 0; ++k) std::this_thread::sleep_for(50ms);
    EXPECT_NE(::kill(p, 0), 0) << "set-up process " << p << " still runs";
  }
  // The next set-up is taken.
  auto state = w->ask("install.state", claude, 60s);
  EXPECT_TRUE(state.contains("ok")) << state.dump();
  expect_served("a set-up ended at its limit");
}

// The id an agent gives a thread: "t_" and the row number in base 32, at least six digits.
std::string thread_id(std::uint64_t n) {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[n % 32]);
    n /= 32;
  } while (n > 0);
  while (digits.size() < 6) digits.insert(digits.begin(), 'a');
  return "t_" + digits;
}

// Threads of another project, specs outside the project and pull requests of a repository of no
// folder of the project are refused, and nothing of the other project shows.
TEST_F(BadAgents, OtherProjectsThreadsSpecsAndPullRequestsAreRefused) {
  fs::create_directories(work.path / "other");
  std::ofstream(work.path / "other/b.txt") << "b\n";
  auto opened = w->ask("project.open", json::Value{{"path", fs::canonical(work.path / "other").string()}});
  ASSERT_TRUE(opened.contains("ok") && opened["ok"].contains("opened")) << opened.dump();
  const auto other = opened["ok"]["opened"]["id"];
  const auto other_folder = opened["ok"]["opened"]["folders"][0]["id"];
  auto create = [&](const json::Value& p, const json::Value& f, const std::string& path, const std::string& text,
                    const std::string& body, const char* token) {
    auto made = w->ask("thread.create", json::Value{{"project", p}, {"folder", f}, {"path", path}, {"line", 1},
                                                    {"span", 0}, {"text", text}, {"body", body}, {"token", token}});
    EXPECT_TRUE(made.contains("ok")) << made.dump();
    return made.value("ok", json::Value::object()).value("id", std::uint64_t{0});
  };
  const auto theirs = create(other, other_folder, "b.txt", "b", "SECRET of the other project",
                             "00000000000000000000000000000001");
  ASSERT_GT(theirs, 0u);

  auto get = [&](const std::string& id) {
    return call_tool(tool_call("get_threads", json::Value{{"ids", json::Value::array({id})}}, root.native()));
  };
  auto refused = get(thread_id(theirs));
  ASSERT_TRUE(refused);
  const auto* r = std::get_if<ToolResult>(&refused->form);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text.find("SECRET"), std::string::npos) << r->text;
  auto results = json::parse(r->text);
  ASSERT_TRUE(results) << r->text;
  EXPECT_EQ((*results)["failed"], 1);
  EXPECT_EQ((*results)["results"][0].value("error", ""),
            "No thread with the id \"" + thread_id(theirs) + "\" is in the project proj. Call list_threads to get the ids.");
  auto listed = call_tool(tool_call("list_threads", json::Value::object(), root.native()));
  ASSERT_TRUE(listed);
  const auto* l = std::get_if<ToolResult>(&listed->form);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->text.find("SECRET"), std::string::npos) << l->text;

  // A pull request of a repository that no folder of the project holds.
  auto pull = call_tool(tool_call("attach_pull_request",
                                  json::Value{{"url", "https://github.com/someone/else/pull/7"}}, root.native()));
  ASSERT_TRUE(pull);
  const auto* p = std::get_if<ToolResult>(&pull->form);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->is_error) << p->text;
  // A folder that holds no spec is refused and linked to nothing. (A plan folder elsewhere is
  // taken: agents attach the specs they start from, wherever those are.)
  auto spec = call_tool(tool_call("attach_spec", json::Value{{"path", "/etc"}}, root.native()));
  ASSERT_TRUE(spec);
  const auto* a = std::get_if<ToolResult>(&spec->form);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->is_error) << a->text;
  expect_served("other projects' threads, specs and pull requests");
}

// gh found by the user's login shell is the fake of tests/fixtures/gh, its answers under HOME.
struct BadGh : Served {
  fs::path fake() const { return home.path / "gh-fake"; }
  void SetUp() override {
    Served::SetUp();
    for (const char* name : {".bash_profile", ".zprofile"}) {
      std::ofstream(home.path / name) << "export PATH=" << BRELK_SOURCE_DIR << "/tests/fixtures/gh:/usr/bin:/bin\n";
    }
    fs::create_directories(fake() / "answers");
    std::ofstream(fake() / "rules") << "pr list *\tlist\n";
  }
  void answer(const std::string& file, const std::string& bytes) {
    std::ofstream(fake() / "answers" / file, std::ios::binary) << bytes;
  }
  // A repository on branch "work" whose origin is a GitHub repository, opened as the project.
  void open_repo() {
    const fs::path r = work.path / "demo";
    sh("git init -q -b main '" + r.string() + "' && git -C '" + r.string() +
       "' remote add origin https://github.com/octo/demo.git && git -C '" + r.string() +
       "' -c user.name=t -c user.email=t@e commit -q --allow-empty -m one && git -C '" + r.string() +
       "' checkout -q -b work");
    open(r, "branch");
  }
  std::optional<pid_t> first_call_pid(std::chrono::milliseconds limit = 30s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      std::ifstream in(fake() / "calls/0000/pid");
      pid_t pid = 0;
      if (in >> pid) return pid;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
};

TEST_F(BadGh, InvalidJsonIsAFailedRead) {
  answer("list.out", "[{\"number\": 1, \"title\": ");
  open_repo();
  ASSERT_TRUE(first_call_pid()) << daemon->log();
  EXPECT_TRUE(daemon->wait_log("a gh job failed with the class error", 30s)) << daemon->log();
  expect_served("gh printed invalid JSON");
}

TEST_F(BadGh, HundredMegabytesAreCutAtTheCap) {
  answer("list.out", "[" + std::string(100 * 1024 * 1024, ' '));
  open_repo();
  ASSERT_TRUE(first_call_pid()) << daemon->log();
  EXPECT_TRUE(daemon->wait_log("a gh job failed", 30s)) << daemon->log();
  expect_served("gh printed 100 MB");
}

TEST_F(BadGh, AHangingRunIsEndedAtItsLimit) {
  answer("list.sleep", "1000");
  answer("list.stubborn", "");
  open_repo();
  auto pid = first_call_pid();
  ASSERT_TRUE(pid) << daemon->log();
  // While gh hangs, the hub serves everyone.
  expect_served("gh hanging");
  // Past its limit (20 s) and the grace of a stop (2 s) the run and its child are killed.
  EXPECT_TRUE(daemon->wait_log("a gh job failed", 40s)) << daemon->log();
  std::ifstream child_file(fake() / "calls/0000/child");
  pid_t child = 0;
  child_file >> child;
  for (pid_t p : {*pid, child}) {
    if (p <= 0) continue;
    for (int k = 0; k < 100 && ::kill(p, 0) == 0; ++k) std::this_thread::sleep_for(50ms);
    EXPECT_NE(::kill(p, 0), 0) << "gh process " << p << " still runs";
  }
  expect_served("a gh run killed at its limit");
}

}  // namespace
}  // namespace brelk::e2e
