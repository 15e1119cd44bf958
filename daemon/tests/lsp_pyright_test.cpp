// A real language server through the daemon, when pyright (npm package "pyright") is installed:
// ensure, hover and diagnostics on a small Python file. Skipped with a message otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

const fs::path kFakeShell = fs::path(BRELK_SOURCE_DIR) / "tests/fixtures/login-shells/bash";

// Tries the PATH entries in order and returns the first that holds an executable `program`. An
// unset PATH is read like an empty one.
std::optional<fs::path> on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  std::size_t start = 0;
  // `<=` rather than `<` keeps the empty entry after a trailing colon: for "/bin:" the second pass
  // has start 5, equal to the size, and tests the bare program name, relative to the current
  // directory.
  while (start <= rest.size()) {
    auto colon = rest.find(':', start);
    fs::path p = fs::path(rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start)) / program;
    if (::access(p.c_str(), X_OK) == 0) return p;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

struct RealServer : ProjectTest {
  void SetUp() override {
    // The skip returns from SetUp before the base fixture's setup, and gtest then leaves out the
    // test body.
    if (!on_path("pyright-langserver")) GTEST_SKIP() << "pyright-langserver is not on PATH (npm install -g pyright)";
    // The fake login shell answers with the daemon's own PATH, which finds the real server.
    ::setenv("SHELL", kFakeShell.c_str(), 1);
    ProjectTest::SetUp();
  }
};

TEST_F(RealServer, PyrightEnsureHoverAndDiagnostics) {
  fs::create_directories(work.path / "py");
  // The last line assigns a str to an int, so the type checker has an error to report.
  const std::string text = "def greet(name: str) -> str:\n    return name\n\nx: int = greet(\"a\")\n";
  std::ofstream(work.path / "py/a.py") << text;
  open(work.path / "py", "no-git");
  // The three fields shared by the requests below; the notification and the hover each copy them
  // and add a method and params.
  json::Value b = json::Value::object();
  b["project"] = project;
  b["folder"] = folder;
  b["language"] = "python";
  auto ready = w->ask("lsp.ensure", b, 60s);
  ASSERT_EQ(ready["ok"]["state"], "ready") << ready.dump();
  EXPECT_EQ(ready["ok"]["server"], "pyright-langserver");
  EXPECT_TRUE(ready["ok"]["capabilities"].contains("hoverProvider")) << ready.dump();

  const std::string uri = "file://" + root.native() + "/a.py";
  json::Value open_doc = b;
  open_doc["method"] = "textDocument/didOpen";
  open_doc["params"] = json::Value{{"textDocument", {{"uri", uri}, {"languageId", "python"}, {"version", 1}, {"text", text}}}};
  EXPECT_EQ(w->ask("lsp.notify", open_doc)["ok"], nullptr);

  json::Value hover = b;
  hover["method"] = "textDocument/hover";
  hover["params"] = json::Value{{"textDocument", {{"uri", uri}}}, {"position", {{"line", 3}, {"character", 10}}}};
  auto h = w->ask("lsp.request", hover, 60s);
  ASSERT_TRUE(h.contains("ok")) << h.dump();
  EXPECT_NE(h["ok"].dump().find("greet"), std::string::npos) << h.dump();

  // Events with an empty list are passed over, since a server may publish one before it has found
  // the error.
  auto d = w->event("lsp.diagnostics", [](const json::Value& e) {
    return e.value("path", "") == "a.py" && !e.at("diagnostics").empty();
  }, 60s);
  ASSERT_TRUE(d) << daemon->log();
  EXPECT_NE((*d)["diagnostics"].dump().find("int"), std::string::npos) << d->dump();
}

}  // namespace
}  // namespace brelk::e2e
