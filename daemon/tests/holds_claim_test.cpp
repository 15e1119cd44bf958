// The agents' claim_tasks tool through run/agent.sock of the real daemon, called by a known agent
// as its tool server calls it, with the holds then seen through run/ui.sock: the first claim of
// an open task attaches its plan, the same claim again is unchanged, an unknown task fails only
// its own item, and a caller that is no agent gets the refusal alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "daemon/tests/fixture.hpp"
#include "daemon/tests/harness_caller.hpp"
#include "daemon/tests/holds_window.hpp"
#include "protocol/agent_text.hpp"
#include "protocol/record.hpp"
#include "protocol/task.hpp"

namespace brelk::e2e {
namespace {

const std::string kConv = "5b7a1c2e-3d4f-4a6b-8c9d-0e1f2a3b4c5d";
const std::string kPlan = "openspec/changes/x/tasks.md";

json::Value claim_of(const std::vector<std::pair<std::string, std::string>>& items) {
  json::Value list = json::Value::array();
  for (const auto& [plan, task] : items) list.push_back(json::Value{{"plan", plan}, {"task", task}});
  return json::Value{{"tasks", std::move(list)}};
}
json::Value claim_of(const std::vector<std::string>& tasks) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& t : tasks) items.emplace_back(kPlan, t);
  return claim_of(items);
}
// The refusals, one item each, in this order.
const std::vector<std::pair<std::string, std::string>> kRefused{
    {kPlan, "3"}, {kPlan, "4"}, {"nope/tasks.md", "1"}, {"linked/changes/x/tasks.md", "1"}, {".git/tasks.md", "1"}};

// Run as "claude" by the test below: its child sends the session's start, then the calls, one
// answer a line.
const int kClaimer = [] {
  const char* sock = ::getenv("BRELK_CLAIMER_SOCK");
  if (!sock) return 0;
  const std::string root = ::getenv("BRELK_CLAIMER_ROOT");
  if (::chdir(root.c_str()) != 0) ::_exit(4);  // the harness works where its calls start
  fork_as_harness();
  if (!sent_session_start(sock, kConv, root)) ::_exit(3);
  const auto claim = [&](const std::string& conv, const json::Value& arguments) {
    return sent_tool_call(sock, "claim_tasks", arguments, root, conv, 20s);
  };
  std::ofstream out(::getenv("BRELK_CLAIMER_OUT"));
  out << claim(kConv, claim_of({"1", "1", "9"})) << "\n"
      << claim(kConv, claim_of(kRefused)) << "\n"
      << claim("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d", claim_of({"2"})) << "\n";
  out.close();
  ::_exit(0);
}();

struct ClaimE2e : ProjectTest {
  void SetUp() override {
    ProjectTest::SetUp();
    const fs::path repo = work.path / "repo";
    make_repo(repo);
    fs::create_directories(repo / "openspec/changes/x");
    std::ofstream(repo / kPlan) << "- [ ] 1 one\n- [ ] 2 two\n- [x] 3 done\n- [ ] 4 a\n- [ ] 4 b\n";
    git_in(repo, "add .");
    git_in(repo, "commit -q -m plan");
    fs::create_directory_symlink(repo / "openspec", repo / "linked");
    open(repo, "branch");
  }
  std::string project_name() {
    auto listed = w->ask("project.list");
    for (const auto& p : listed["ok"]["projects"])
      if (p["id"] == project) return p["name"];
    return "";
  }
};

TEST_F(ClaimE2e, AKnownAgentClaimsATaskAndTheWindowSeesItsHold) {
  const fs::path out = work.path / "answers";
  ::setenv("BRELK_CLAIMER_SOCK", daemon->agent_sock().c_str(), 1);
  ::setenv("BRELK_CLAIMER_ROOT", root.c_str(), 1);
  ::setenv("BRELK_CLAIMER_OUT", out.c_str(), 1);
  const auto ran = run_as_claude();
  for (auto v : {"BRELK_CLAIMER_SOCK", "BRELK_CLAIMER_ROOT", "BRELK_CLAIMER_OUT"}) ::unsetenv(v);
  ASSERT_TRUE(ran);
  std::ifstream in(out);
  std::string mine, refused, stranger;
  std::getline(in, mine);
  std::getline(in, refused);
  std::getline(in, stranger);

  const std::string name = project_name();
  const std::string plan = (root / kPlan).string();
  const std::string unknown =
      agent_text::fill("I24", {{"task", "9"}, {"plan", plan}});
  auto answer = ToolAnswer::from_body(mine);
  ASSERT_TRUE(answer) << mine;
  const auto* result = std::get_if<ToolResult>(&answer->form);
  ASSERT_TRUE(result) << mine;
  EXPECT_FALSE(result->is_error);
  EXPECT_EQ(result->text, R"({"failed":1,"project":")" + name + R"(","results":[{"index":0,"ok":true,"plan":")" +
                              plan + R"(","task":"1","spec_attached":true},{"index":1,"ok":true,"plan":")" + plan +
                              R"(","task":"1","unchanged":true},{"index":2,"ok":false,"error":)" +
                              json::Value(unknown).dump() + "}]}");
  auto parsed = record::from_text<ClaimTasksResult>(result->text);
  ASSERT_TRUE(parsed) << result->text;
  EXPECT_EQ(parsed->failed, 1u);

  auto table = ToolAnswer::from_body(refused);
  ASSERT_TRUE(table) << refused;
  const auto* listed = std::get_if<ToolResult>(&table->form);
  ASSERT_TRUE(listed) << refused;
  auto got = record::from_text<ClaimTasksResult>(listed->text);
  ASSERT_TRUE(got) << listed->text;
  const std::vector<std::string> want{
      agent_text::fill("I25", {{"task", "3"}, {"plan", plan}, {"marker", "[x]"}}),
      agent_text::fill("I27", {{"task", "4"}, {"plan", plan}}),
      agent_text::fill("I2", {{"tried", std::vector<std::string>{(root / "nope/tasks.md").string()}}}),
      agent_text::fill("I29", {{"plan", (root / "linked/changes/x/tasks.md").string()}}),
      agent_text::fill("I31", {}),
  };
  EXPECT_EQ(got->failed, want.size());
  ASSERT_EQ(got->results.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got->results[i].index, i);
    EXPECT_FALSE(got->results[i].ok);
    EXPECT_FALSE(got->results[i].plan);
    EXPECT_EQ(got->results[i].error, std::optional(want[i])) << i;
  }

  EXPECT_EQ(stranger, ToolAnswer::result(agent_text::fill("E55", {{"project", name}}), true).to_body());

  // The window was told, and lists the one hold once the attached plan was read.
  EXPECT_TRUE(w->event("holds.changed", [&](const json::Value& e) { return e["project"] == project; }));
  const Holds h = matched_holds(*w, project);
  ASSERT_EQ(h.holds.size(), 1u);
  EXPECT_TRUE(h.holds[0].matched);
  EXPECT_EQ(h.holds[0].number, "1");
  EXPECT_EQ(h.holds[0].how, HoldHow::claim);
  EXPECT_TRUE(h.holds[0].agent);
  EXPECT_EQ(h.holds[0].title, std::optional<std::string>("one"));
  EXPECT_FALSE(h.holds[0].terminal);
}

}  // namespace
}  // namespace brelk::e2e
