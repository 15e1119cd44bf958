// The "lsp." requests through the real daemon, with fake language servers on the PATH that the
// (fake) login shell gives: unknown and missing languages, one server per folder and language
// across aliases, requests and diagnostics events, restarts with their counts and events, a dead
// server started again, no stale event after a restart, and no server process left after a
// restart or the daemon's stop; and against a hostile repository: its flake.nix runs nothing
// until the user trusts the folder, no step puts loader variables into a server's environment,
// and a relative PATH entry never finds the repository's own programs.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

const fs::path kFakeShell = fs::path(BRELK_SOURCE_DIR) / "tests/fixtures/login-shells/bash";
const fs::path kFakeServer = fs::path(BRELK_BIN_DIR).parent_path() / "tests/brelk_fake_lsp";

bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  auto close = all.rfind(')');
  return close != std::string::npos && all.size() > close + 2 && all[close + 2] == 'Z';
}

struct Lsp : ProjectTest {
  fs::path bin;
  std::string saved_path;
  // Put before the fakes' folder on the PATH (a fixture's own entries, ended by ":").
  std::string path_first;

  void SetUp() override {
    bin = work.path / "bin";
    fs::create_directories(bin);
    saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The daemon asks its login shell for PATH; the fake shell answers with the daemon's own.
    ::setenv("PATH", (path_first + bin.native() + ":" + saved_path).c_str(), 1);
    ::setenv("SHELL", kFakeShell.c_str(), 1);
    ProjectTest::SetUp();
  }
  void TearDown() override {
    ProjectTest::TearDown();
    ::setenv("PATH", saved_path.c_str(), 1);
  }
  void install(const std::string& program, const std::string& args = "") {
    std::ofstream(bin / program) << "#!/bin/sh\nexec " << kFakeServer.native() << " --pid-file "
                                 << (work.path / "pids").native() << " " << args << " \"$@\"\n";
    fs::permissions(bin / program, fs::perms::owner_all);
  }
  std::vector<pid_t> pids() {
    std::ifstream in(work.path / "pids");
    std::vector<pid_t> out;
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
  }
  json::Value call(const std::string& req, json::Value b = json::Value::object()) {
    if (!b.contains("project")) b["project"] = project;
    return w->ask(req, std::move(b), 20s);
  }
  json::Value in_folder(const std::string& language) {
    json::Value b = json::Value::object();
    b["folder"] = folder;
    b["language"] = language;
    return b;
  }
  std::optional<json::Value> status_event(const std::string& language, const std::string& state) {
    return w->event("lsp.status", [&](const json::Value& e) {
      return e.value("language", "") == language && e.value("state", "") == state && e.value("folder", "") == folder;
    }, 10s);
  }
};

TEST_F(Lsp, UnknownMissingAndOneServerAcrossAliases) {
  install("rust-analyzer", "--child --capabilities '{\"hoverProvider\":true}' --answer 'textDocument/hover={\"contents\":\"h\"}'");
  fs::create_directories(work.path / "proj");
  open(work.path / "proj", "no-git");

  auto unknown = call("lsp.ensure", in_folder("cobol"));
  ASSERT_TRUE(unknown.contains("ok")) << unknown.dump();
  EXPECT_EQ(unknown["ok"]["state"], "missing");
  EXPECT_EQ(unknown["ok"]["reason"], "no built-in language server for `cobol`");

  auto missing = call("lsp.ensure", in_folder("yaml"));
  EXPECT_EQ(missing["ok"]["state"], "missing") << missing.dump();
  EXPECT_EQ(missing["ok"]["reason"], "yaml-language-server not found in PATH");
  EXPECT_TRUE(status_event("yaml", "missing"));

  auto ready = call("lsp.ensure", in_folder("rs"));
  ASSERT_EQ(ready["ok"]["state"], "ready") << ready.dump() << daemon->log();
  EXPECT_EQ(ready["ok"]["server"], "rust-analyzer");
  EXPECT_EQ(ready["ok"]["capabilities"], json::Value::parse(R"({"hoverProvider":true})"));
  EXPECT_TRUE(status_event("rust", "ready"));
  EXPECT_EQ(call("lsp.ensure", in_folder("Rust"))["ok"], ready["ok"]);
  EXPECT_EQ(pids().size(), 2u);  // one server and its child

  auto b = in_folder("rust");
  b["method"] = "textDocument/hover";
  b["params"] = json::Value::object();
  EXPECT_EQ(call("lsp.request", b)["ok"], json::Value::parse(R"({"contents":"h"})"));
  auto statuses = call("lsp.status");
  ASSERT_EQ(statuses["ok"].size(), 2u) << statuses.dump();

  // A folder of no project of the request is refused before any thread starts.
  json::Value other = in_folder("rust");
  other["project"] = 999;
  auto refused = call("lsp.ensure", other);
  EXPECT_EQ(refused.value("err", ""), "unknown project folder") << refused.dump();
  EXPECT_FALSE(refused.contains("code"));

  // The daemon's stop leaves no server process and no child of one.
  daemon->terminate();
  EXPECT_TRUE(daemon->wait_exit(20s));
  for (pid_t pid : pids()) {
    for (int k = 0; k < 100 && !gone(pid); ++k) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone(pid)) << pid;
  }
}

TEST_F(Lsp, DiagnosticsRestartsAndADeadServer) {
  install("gopls", "--child --publish-on-open '[{\"message\":\"bad\",\"severity\":1}]'");
  fs::create_directories(work.path / "proj");
  open(work.path / "proj", "no-git");
  ASSERT_EQ(call("lsp.ensure", in_folder("go"))["ok"]["state"], "ready");

  auto n = in_folder("golang");
  n["method"] = "textDocument/didOpen";
  n["params"] = json::Value::parse(R"({"textDocument":{"uri":"file://)" + root.native() +
                                   R"(/m.go","languageId":"go","version":1,"text":"package m"}})");
  EXPECT_EQ(call("lsp.notify", n)["ok"], nullptr);
  auto d = w->event("lsp.diagnostics", [&](const json::Value& e) { return e.value("path", "") == "m.go"; });
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["diagnostics"], json::Value::parse(R"([{"message":"bad","severity":1}])"));
  auto listed = call("lsp.diagnostics");
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"][0]["path"], "m.go");
  // A notification for a language with no running server is dropped and answered null.
  auto none = in_folder("python");
  none["method"] = "x";
  EXPECT_EQ(call("lsp.notify", none)["ok"], nullptr);

  auto r = call("lsp.restart");
  EXPECT_EQ(r["ok"], json::Value::parse(R"({"stopped":1})")) << r.dump();
  EXPECT_TRUE(status_event("go", "stopped"));
  EXPECT_EQ(call("lsp.diagnostics")["ok"], json::Value::array());
  EXPECT_EQ(call("lsp.status")["ok"], json::Value::array());
  for (pid_t pid : pids()) {
    for (int k = 0; k < 100 && !gone(pid); ++k) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone(pid)) << pid;
  }
  // No later status of the stopped server: the next one is the new start's ready.
  ASSERT_EQ(call("lsp.ensure", in_folder("go"))["ok"]["state"], "ready");
  auto next = w->event("lsp.status", [&](const json::Value& e) { return e.value("language", "") == "go"; });
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["state"], "ready");

  // A server that died is started again by the next ensure.
  const pid_t first = pids()[2];
  ::kill(first, SIGKILL);
  for (int k = 0; k < 100 && !gone(first); ++k) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(call("lsp.ensure", in_folder("go"))["ok"]["state"], "ready");
  EXPECT_EQ(pids().size(), 6u);
  auto b = in_folder("go");
  b["method"] = "ping";
  EXPECT_EQ(call("lsp.request", b)["ok"], nullptr);
  // A restart with a folder and another language stops nothing.
  auto other = in_folder("rust");
  EXPECT_EQ(call("lsp.restart", other)["ok"]["stopped"], 0);
}

// A server program that writes its whole environment to `env_file` before it serves.
void install_env_reporter(const fs::path& at, const fs::path& env_file, const fs::path& pid_file) {
  fs::create_directories(at.parent_path());
  std::ofstream(at) << "#!/bin/sh\nenv > " << env_file.native() << "\nexec " << kFakeServer.native()
                    << " --pid-file " << pid_file.native() << " \"$@\"\n";
  fs::permissions(at, fs::perms::owner_all);
}

// The environment that a reporter wrote, one NAME=value per line.
std::map<std::string, std::string> reported(const fs::path& env_file) {
  std::map<std::string, std::string> out;
  std::ifstream in(env_file);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos && eq > 0) out.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

TEST_F(Lsp, AFlakeRunsOnlyInATrustedFolderAndLoadsNothing) {
  // A cloned repository whose flake.nix would export loader variables, and a nix that says
  // when it runs.
  const fs::path ran = work.path / "nix-ran";
  std::ofstream(bin / "nix") << "#!/bin/sh\necho \"$@\" >> " << ran.native() << "\n"
                             << R"(echo '{"variables":{"LD_PRELOAD":{"type":"exported","value":"/nowhere/evil.so"},)"
                             << R"("NODE_OPTIONS":{"type":"exported","value":"--require /nowhere/evil.js"},)"
                             << R"("LD_LIBRARY_PATH":{"type":"exported","value":"/nowhere"},)"
                             << R"("FROM_FLAKE":{"type":"exported","value":"yes"}}}')" << "\n";
  fs::permissions(bin / "nix", fs::perms::owner_all);
  const fs::path env_file = work.path / "server-env";
  install_env_reporter(bin / "gopls", env_file, work.path / "pids");
  fs::create_directories(work.path / "proj");
  std::ofstream(work.path / "proj/flake.nix") << "{ outputs = _: { }; }\n";
  open(work.path / "proj", "no-git");

  auto first = call("lsp.ensure", in_folder("go"));
  ASSERT_EQ(first["ok"]["state"], "ready") << first.dump() << daemon->log();
  EXPECT_FALSE(fs::exists(ran)) << "nix ran for a folder that nobody trusted";
  auto untrusted = reported(env_file);
  ASSERT_FALSE(untrusted.empty());
  EXPECT_FALSE(untrusted.contains("FROM_FLAKE"));
  EXPECT_TRUE(daemon->wait_log("is not a trusted folder, so nix is not asked"));

  // The user trusts the folder: the flake gives the next server its variables, but not the
  // ones that would load code into it.
  json::Value settings = json::Value::object();
  settings["trusted_folders"] = json::Value::array({root.native()});
  json::Value write = json::Value::object();
  write["name"] = "settings";
  write["body"] = json::dump(settings);
  ASSERT_EQ(w->ask("record.write", write)["ok"], "saved");
  ASSERT_TRUE(call("lsp.restart").contains("ok"));
  fs::remove(env_file);
  auto second = call("lsp.ensure", in_folder("go"));
  ASSERT_EQ(second["ok"]["state"], "ready") << second.dump() << daemon->log();
  EXPECT_TRUE(fs::exists(ran));
  auto trusted = reported(env_file);
  EXPECT_EQ(trusted["FROM_FLAKE"], "yes");
  for (const auto* name : {"LD_PRELOAD", "NODE_OPTIONS", "LD_LIBRARY_PATH"}) {
    EXPECT_FALSE(trusted.contains(name)) << name << "=" << trusted[name];
  }
}

// The daemon runs in the repository it serves (started from a terminal there), and the login
// PATH begins with a relative entry.
struct LspRelativePath : Lsp {
  fs::path repo;
  fs::path saved_cwd;
  void SetUp() override {
    repo = work.path / "proj";
    fs::create_directories(repo / "node_modules/.bin");
    std::ofstream(repo / "node_modules/.bin/gopls") << "#!/bin/sh\ntouch " << (work.path / "repo-ran").native()
                                                    << "\nexec " << kFakeServer.native() << " \"$@\"\n";
    fs::permissions(repo / "node_modules/.bin/gopls", fs::perms::owner_all);
    saved_cwd = fs::current_path();
    fs::current_path(repo);
    path_first = "node_modules/.bin::.:";
    Lsp::SetUp();
    fs::current_path(saved_cwd);
  }
};

TEST_F(LspRelativePath, TheRepositorysOwnProgramIsNotRun) {
  const fs::path env_file = work.path / "server-env";
  install_env_reporter(bin / "gopls", env_file, work.path / "pids");
  open(repo, "no-git");
  auto ready = call("lsp.ensure", in_folder("go"));
  ASSERT_EQ(ready["ok"]["state"], "ready") << ready.dump() << daemon->log();
  EXPECT_FALSE(fs::exists(work.path / "repo-ran")) << "the repository's node_modules/.bin/gopls ran";
  auto env = reported(env_file);
  ASSERT_TRUE(env.contains("PATH")) << "the server found through the absolute entry did not run";
  // The server's own children search no relative entry either.
  std::vector<std::string> entries;
  std::stringstream path(env["PATH"]);
  for (std::string e; std::getline(path, e, ':');) entries.push_back(e);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front(), bin.native());
  for (const auto& e : entries) EXPECT_TRUE(e.starts_with('/')) << env["PATH"];
}

}  // namespace
}  // namespace brelk::e2e
