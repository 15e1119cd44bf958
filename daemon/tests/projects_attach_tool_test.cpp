// The agents' attach_folder tool through run/agent.sock of the real daemon, sent as the MCP
// server sends it: a repository answers with its name, path and branch, the same folder again
// with "unchanged", a plain folder with "no_git", a missing or relative path with E37.
#include <gtest/gtest.h>

#include "daemon/tests/fixture.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/tool_messages.hpp"

namespace brelk::e2e {
namespace {

struct AttachTool : ProjectTest {
  void SetUp() override {
    ProjectTest::SetUp();
    fs::create_directories(work.path / "home");
    open(work.path / "home", "no-git");
  }
  ToolAnswer attach(const std::string& folder) {
    ToolCall c;
    c.tool = "attach_folder";
    c.arguments = json::Value{{"folder", folder}};
    c.caller.start = StartWire{root.string(), root.string()};
    fs::current_path(root);  // the caller works where it says it started
    Peer p = connect_to(daemon->agent_sock());
    EXPECT_TRUE(p.send(hello_frame()));
    EXPECT_TRUE(p.send(AgentRequest{c}.to_frame()));
    EXPECT_TRUE(p.read());
    auto answer = p.read(15s);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
    if (!answer) return ToolAnswer::failure("no answer");
    auto read = ToolAnswer::from_body(answer->body);
    EXPECT_TRUE(read) << answer->body;
    return read ? *read : ToolAnswer::failure("unreadable");
  }
  std::string name() const {
    auto listed = const_cast<AttachTool*>(this)->w->ask("project.list");
    for (const auto& p : listed["ok"]["projects"]) {
      if (p["id"] == project) return p["name"];
    }
    return "";
  }
};

TEST_F(AttachTool, AnswersWithTheFolderInItsKeyOrder) {
  make_repo(work.path / "tree");
  const auto tree = fs::canonical(work.path / "tree").string();
  const std::string project_name = name();
  const std::string folder = R"({"repository":"tree","path":")" + tree + R"(","branch":"main")";
  EXPECT_EQ(attach(tree), ToolAnswer::result(R"({"project":")" + project_name + R"(","folder":)" + folder + "}}",
                                             false));
  EXPECT_EQ(attach(tree), ToolAnswer::result(R"({"project":")" + project_name + R"(","folder":)" + folder +
                                                 R"(,"unchanged":true}})",
                                             false));
  // The window sees the new folder too.
  auto listed = w->ask("project.list");
  bool seen = false;
  for (const auto& p : listed["ok"]["projects"]) {
    for (const auto& f : p.value("folders", json::Value::array())) seen = seen || f.value("path", "") == tree;
  }
  EXPECT_TRUE(seen) << listed.dump();

  fs::create_directories(work.path / "plain");
  const auto plain = fs::canonical(work.path / "plain").string();
  EXPECT_EQ(attach(plain), ToolAnswer::result(R"({"project":")" + project_name + R"(","folder":{"path":")" + plain +
                                                  R"(","no_git":true}})",
                                              false));

  const auto missing = (work.path / "not-there").string();
  EXPECT_EQ(attach(missing), ToolAnswer::result(agent_text::fill("E37", {{"path", missing}}), true));
  EXPECT_TRUE(daemon->wait_log("attach_folder fails: "));
  EXPECT_EQ(attach("relative/path"), ToolAnswer::result(agent_text::fill("E37", {{"path", "relative/path"}}), true));
}

}  // namespace
}  // namespace brelk::e2e
