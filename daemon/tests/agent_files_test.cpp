// The files that agent tools read, attacked from outside over agent.sock against the real
// daemon: a huge sparse file, a named pipe, symbolic links to files in or out of the folder, and
// ".." paths that climb out of the project. Each is refused with a tool error, nothing of the
// file reaches the language server or a thread, and the daemon keeps answering.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "daemon/tests/fixture.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/hello.hpp"
#include "protocol/json.hpp"
#include "protocol/tool_messages.hpp"

namespace brelk::e2e {
namespace {

const fs::path kFakeShell = fs::path(BRELK_SOURCE_DIR) / "tests/fixtures/login-shells/bash";
const fs::path kFakeServer = fs::path(BRELK_BIN_DIR).parent_path() / "tests/brelk_fake_lsp";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A tool call as the command-line tool sends it, from an agent that started in `start`.
std::string tool_call(const std::string& tool, const json::Value& arguments, const std::string& start) {
  json::Value from = json::Value::object();
  from["given"] = start;
  from["real"] = start;
  json::Value caller = json::Value::object();
  caller["terminal"] = nullptr;
  caller["start"] = from;
  caller["from"] = "cwd";
  json::Value body = json::Value::object();
  body["req"] = "tool.call";
  body["tool"] = tool;
  body["arguments"] = arguments;
  body["caller"] = caller;
  return body.dump();
}

// A project "proj" with a Go file, served by the fake language server as gopls, which records
// every frame it reads. The calls come from this process, started in the project's folder.
struct AgentFiles : ProjectTest {
  fs::path bin;
  std::string saved_path, saved_shell;
  fs::path saved_cwd;

  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    bin = work.path / "bin";
    fs::create_directories(bin);
    saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    saved_shell = std::getenv("SHELL") ? std::getenv("SHELL") : "";
    ::setenv("PATH", (bin.native() + ":" + saved_path).c_str(), 1);
    ::setenv("SHELL", kFakeShell.c_str(), 1);
    std::ofstream(bin / "gopls") << "#!/bin/sh\nexec " << kFakeServer.native() << " --record "
                                 << record().native() << " --answer 'textDocument/hover={\"contents\":\"h\"}' \"$@\"\n";
    fs::permissions(bin / "gopls", fs::perms::owner_all);
    ProjectTest::SetUp();
    fs::create_directories(work.path / "proj");
    std::ofstream(work.path / "proj/m.go") << "package m\n";
    open(work.path / "proj", "no-git");
    saved_cwd = fs::current_path();
    fs::current_path(root);
  }
  void TearDown() override {
    fs::current_path(saved_cwd);
    ProjectTest::TearDown();
    ::setenv("PATH", saved_path.c_str(), 1);
    ::setenv("SHELL", saved_shell.c_str(), 1);
  }
  fs::path record() const { return work.path / "gopls.record"; }

  // One tool call on a fresh agent connection; its result, or nothing when none came in `limit`.
  std::optional<ToolResult> call(const std::string& tool, const json::Value& args,
                                 std::chrono::milliseconds limit = 20s) {
    Peer peer = connect_to(daemon->agent_sock());
    if (!peer.send(hello_frame()) || !peer.send(control(tool_call(tool, args, root.native())))) return std::nullopt;
    auto hello = peer.read(limit);
    if (!hello || hello->kind != Kind::Hello) return std::nullopt;
    auto frame = peer.read(limit);
    if (!frame) return std::nullopt;
    auto answer = ToolAnswer::from_body(frame->body);
    EXPECT_TRUE(answer) << frame->body;
    if (!answer) return std::nullopt;
    const auto* r = std::get_if<ToolResult>(&answer->form);
    EXPECT_TRUE(r) << frame->body;
    if (!r) return std::nullopt;
    return *r;
  }
  std::optional<ToolResult> hover(const std::string& path, std::chrono::milliseconds limit = 20s) {
    return call("lsp", json::Value{{"action", "hover"}, {"path", path}, {"line", 1}, {"column", 1}}, limit);
  }
  void expect_hover_answers() {
    auto inside = hover("m.go");
    ASSERT_TRUE(inside) << "agent.sock answered no call";
    EXPECT_FALSE(inside->is_error) << inside->text;
    EXPECT_NE(inside->text.find("\"hover\":\"h\""), std::string::npos) << inside->text;
  }
};

// An agent that tries to have a language server quote a secret of the home folder's settings:
// the folder does not attach, and a folder attached before such attaches were refused (kept
// in the same record as the developer's own link) is not read either.
TEST_F(AgentFiles, ASecretOfAHiddenFolderNeitherAttachesNorReachesAServer) {
  const fs::path python_record = work.path / "pyright.record";
  std::ofstream(bin / "pyright-langserver") << "#!/bin/sh\nexec " << kFakeServer.native() << " --record "
                                            << python_record.native()
                                            << " --answer 'textDocument/hover={\"contents\":\"AWS_SECRET\"}' \"$@\"\n";
  fs::permissions(bin / "pyright-langserver", fs::perms::owner_all);
  fs::create_directories(home.path / ".config/svc");
  std::ofstream(home.path / ".config/svc/creds.py") << "AWS_SECRET = 'SECRET-42'\n";
  const std::string svc = (home.path / ".config/svc").string();
  const std::string creds = (home.path / ".config/svc/creds.py").string();

  auto attached = call("attach_folder", json::Value{{"folder", svc}});
  ASSERT_TRUE(attached);
  EXPECT_EQ(*attached, (ToolResult{agent_text::fill("E58", {{"path", svc}, {"reason", "a hidden folder of your home folder"}}),
                                   true}));
  auto outside = hover(creds);
  ASSERT_TRUE(outside);
  EXPECT_EQ(*outside,
            (ToolResult{agent_text::fill("I1", {{"path", creds},
                                                {"project", "proj"},
                                                {"folders", std::vector<std::string>{root.native()}}}),
                        true}));

  json::Value link = json::Value::object();
  link["project"] = project;
  link["path"] = (home.path / ".config").string();
  auto linked = w->ask("project.attach-folder", link);
  ASSERT_TRUE(linked["ok"].contains("linked")) << linked.dump();
  const std::string config = linked["ok"]["linked"]["path"];
  auto refused = hover(creds);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (ToolResult{agent_text::fill("E59", {{"path", creds},
                                                           {"folder", config},
                                                           {"reason", "a hidden folder of your home folder"}}),
                                  true}));
  expect_hover_answers();
  EXPECT_EQ(slurp(python_record).find("SECRET"), std::string::npos);
  EXPECT_EQ(slurp(record()).find("SECRET"), std::string::npos);
}

// A 3 GiB sparse file: refused from its size, never read, never shown to the server.
TEST_F(AgentFiles, AHugeFileIsRefusedWithoutBeingRead) {
  {
    std::ofstream(root / "big.go") << "package SECRET\n";
  }
  fs::resize_file(root / "big.go", std::uint64_t{3} << 30);
  auto refused = hover("big.go");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->is_error) << refused->text;
  EXPECT_EQ(refused->text, "cannot read `big.go`: the file is larger than 5,000,000 bytes");
  // The diagnostics of the file skip it silently.
  auto diagnostics = call("lsp", json::Value{{"action", "diagnostics"}, {"path", "big.go"}});
  ASSERT_TRUE(diagnostics);
  EXPECT_FALSE(diagnostics->is_error) << diagnostics->text;
  expect_hover_answers();
  EXPECT_EQ(slurp(record()).find("SECRET"), std::string::npos);
}

// A named pipe in the project: each call is answered with an error at once, no call is left
// blocked in its open, and after a hundred of them agent.sock still answers a plain call.
TEST_F(AgentFiles, ANamedPipeNeverBlocksACall) {
  ASSERT_EQ(::mkfifo((root / "pipe.go").c_str(), 0600), 0);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    auto refused = hover("pipe.go", 10s);
    ASSERT_TRUE(refused) << "the call on the pipe was not answered";
    EXPECT_TRUE(refused->is_error) << refused->text;
    EXPECT_EQ(refused->text, "cannot read `pipe.go`: it is not a regular file");
  }
  expect_hover_answers();
}

// A symbolic link anywhere in the path is refused, whether it leads out of the folder or stays
// in it: a check by name and an open by name could see two different files.
TEST_F(AgentFiles, ALinkInThePathIsRefused) {
  fs::create_directories(work.path / "secret");
  std::ofstream(work.path / "secret/s.go") << "package SECRET\n";
  std::ofstream(work.path / "outside.go") << "package SECRET\n";
  fs::create_directories(root / "real");
  std::ofstream(root / "real/r.go") << "package r\n";
  fs::create_symlink(work.path / "outside.go", root / "out.go");
  fs::create_symlink(root / "m.go", root / "alias.go");
  fs::create_symlink("real", root / "dir");
  fs::create_symlink(work.path / "secret", root / "away");
  for (const std::string path : {"out.go", "alias.go", "dir/r.go", "away/s.go"}) {
    SCOPED_TRACE(path);
    auto refused = hover(path);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->is_error) << refused->text;
    EXPECT_EQ(refused->text, "cannot read `" + path + "`: the path holds a symbolic link");
  }
  expect_hover_answers();
  EXPECT_EQ(slurp(record()).find("SECRET"), std::string::npos);
}

// create_threads on paths that climb out of the project: each item is refused as not in the
// project and no thread is made; a ".." that stays inside is taken as the path it names.
TEST_F(AgentFiles, CreateThreadsStaysInTheProject) {
  std::ofstream(work.path / "outside.txt") << "SECRET line\n";
  fs::create_directories(root / "sub");
  std::ofstream(root / "a.txt") << "int a;\n";
  const std::string outside[] = {
      "../../../../etc/passwd",
      "../outside.txt",
      "sub/../../outside.txt",
      root.native() + "/../outside.txt",
      root.native() + "/sub/../../outside.txt",
  };
  for (const auto& path : outside) {
    SCOPED_TRACE(path);
    const bool passwd = path.ends_with("passwd");
    json::Value item{{"path", path}, {"start_line", 1}, {"start_text", passwd ? "root:x:0:0:root:/root:/bin/bash" : "SECRET line"},
                     {"body", "a thread"}};
    auto answer = call("create_threads", json::Value{{"threads", json::Value::array({item})}});
    ASSERT_TRUE(answer);
    auto results = json::parse(answer->text);
    ASSERT_TRUE(results) << answer->text;
    EXPECT_EQ((*results)["failed"], 1) << answer->text;
    EXPECT_EQ((*results)["results"][0].value("error", ""),
              path + " is not in the project proj. Its folders are: " + root.native() + ". Give a path in one of them.");
  }
  auto listed = call("list_threads", json::Value::object());
  ASSERT_TRUE(listed);
  auto threads = json::parse(listed->text);
  ASSERT_TRUE(threads) << listed->text;
  EXPECT_EQ((*threads)["threads"].size(), 0u) << listed->text;

  json::Value item{{"path", "sub/../a.txt"}, {"start_line", 1}, {"start_text", "int a;"}, {"body", "why a?"}};
  auto made = call("create_threads", json::Value{{"threads", json::Value::array({item})}});
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->is_error) << made->text;
  listed = call("list_threads", json::Value::object());
  ASSERT_TRUE(listed);
  threads = json::parse(listed->text);
  ASSERT_TRUE(threads) << listed->text;
  ASSERT_EQ((*threads)["threads"].size(), 1u) << listed->text;
  const std::string path = (*threads)["threads"][0].value("path", "");
  EXPECT_TRUE(path == "a.txt" || path == (root / "a.txt").native()) << listed->text;
}

}  // namespace
}  // namespace brelk::e2e
