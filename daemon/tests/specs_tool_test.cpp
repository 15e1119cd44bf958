// The attach_spec tool through run/agent.sock of the real daemon, called as the tool server
// calls it: a change attached by its task list answers the plan and the project's specs, the
// same call again says unchanged, a relative path finds a plain task list in the project's
// folder, a path that is no spec is refused, and the plan beyond the project's twenty is refused.
#include <gtest/gtest.h>

#include <fstream>

#include "daemon/tests/fixture.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/tool_messages.hpp"

namespace brelk::e2e {
namespace {

struct SpecTool : ProjectTest {
  fs::path repo;
  void SetUp() override {
    ProjectTest::SetUp();
    repo = work.path / "repo";
    make_repo(repo);
    write(repo / "openspec/changes/add-x/tasks.md", "- [ ] 1.1 one\n");
    write(repo / "notes/tasks.md", "- [ ] a\n");
    write(repo / "README.md", "hello\n");
    open(repo, "branch");
  }
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  ToolAnswer call(const std::string& path) {
    ToolCall c;
    c.tool = "attach_spec";
    c.arguments = json::Value{{"path", path}};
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
  // The answer's text as JSON, for an answer without the error flag.
  json::Value ok(const ToolAnswer& a) {
    const auto* r = std::get_if<ToolResult>(&a.form);
    EXPECT_TRUE(r && !r->is_error) << (r ? r->text : "a failure");
    if (!r) return json::Value::object();
    auto v = json::parse(r->text);
    EXPECT_TRUE(v) << r->text;
    return v ? *v : json::Value::object();
  }
};

TEST_F(SpecTool, AnAttachAnswersTheSpecAndTheProjectsSpecs) {
  const auto change = (root / "openspec/changes/add-x").string();
  auto first = ok(call(change + "/tasks.md"));
  EXPECT_EQ(first["spec"], (json::Value{{"path", change}, {"name", "add-x"}, {"format", "openspec"},
                                        {"plan", change + "/tasks.md"}}))
      << first.dump();
  ASSERT_TRUE(first["specs"].is_array());
  EXPECT_EQ(first["specs"].size(), 1u);

  auto again = ok(call(change));
  EXPECT_EQ(again["spec"].value("unchanged", false), true) << again.dump();
  EXPECT_EQ(again["specs"].size(), 1u);

  auto plain = ok(call("notes/tasks.md"));
  EXPECT_EQ(plain["spec"], (json::Value{{"path", (root / "notes").string()}, {"name", "notes"}, {"format", "plain"},
                                        {"plan", (root / "notes/tasks.md").string()}}))
      << plain.dump();
  EXPECT_EQ(plain["specs"].size(), 2u);

  EXPECT_EQ(call((root / "README.md").string()),
            ToolAnswer::result(agent_text::fill("E35", {{"path", (root / "README.md").string()}}), true));
}

TEST_F(SpecTool, TheSpecBeyondTheProjectsTwentyIsRefused) {
  for (int i = 0; i < 20; ++i) {
    const auto change = root / "openspec/changes" / ("c-" + std::to_string(i));
    write(change / "tasks.md", "- [ ] one\n");
    auto a = call(change.string());
    const auto* r = std::get_if<ToolResult>(&a.form);
    ASSERT_TRUE(r && !r->is_error) << i << ": " << (r ? r->text : "a failure");
  }
  EXPECT_EQ(call((root / "openspec/changes/add-x").string()), ToolAnswer::result(agent_text::fill("E36", {}), true));
}

}  // namespace
}  // namespace brelk::e2e
