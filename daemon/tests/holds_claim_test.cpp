// The agents' claim_tasks tool through run/agent.sock of the real daemon, called by a known agent
// as its tool server calls it, with the holds then seen through run/ui.sock: the first claim of
// an open task attaches its plan, the same claim again is unchanged, an unknown task fails only
// its own item, and a caller that is no agent gets the refusal alone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/agent_text.hpp"
#include "protocol/hook.hpp"
#include "protocol/record.hpp"
#include "protocol/task.hpp"
#include "protocol/tool_messages.hpp"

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

// One claim_tasks call as the tool server sends it; the answer's body, or why there is none.
std::string sent_claim(const fs::path& sock, const std::string& start, const std::string& conv,
                       const json::Value& arguments) {
  ToolCall c;
  c.tool = "claim_tasks";
  c.arguments = arguments;
  c.caller.start = StartWire{start, start};
  c.caller.harness = "claude";
  c.caller.env = {{"CLAUDE_CODE_SESSION_ID", conv}};
  Peer p = connect_to(sock);
  if (!p.send(hello_frame()) || !p.send(AgentRequest{c}.to_frame()) || !p.read()) return "no hello";
  auto answer = p.read(20s);
  if (!answer) return "no answer";
  auto read = ToolAnswer::from_body(answer->body);
  return read ? read->to_body() : "unreadable";
}

// Run as "claude" by the test below: its child, as a harness's hook and tool server are, sends
// the session's start, then the calls, one answer a line.
const int kClaimer = [] {
  const char* sock = ::getenv("BRELK_CLAIMER_SOCK");
  if (!sock) return 0;
  const pid_t child = ::fork();
  if (child != 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  const std::string root = ::getenv("BRELK_CLAIMER_ROOT");
  HookFrame f;
  f.harness = "claude";
  f.input = json::Value{{"hook_event_name", "SessionStart"}, {"session_id", kConv}, {"cwd", root}, {"source", "startup"}};
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  f.at = static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
  {
    Peer p = connect_to(sock);
    if (!p.send(hello_frame()) || !p.send(f.to_frame()) || !p.closed()) ::_exit(3);
  }
  std::ofstream out(::getenv("BRELK_CLAIMER_OUT"));
  out << sent_claim(sock, root, kConv, claim_of({"1", "1", "9"})) << "\n"
      << sent_claim(sock, root, kConv, claim_of(kRefused)) << "\n"
      << sent_claim(sock, root, "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d", claim_of({"2"})) << "\n";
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
  Holds holds() {
    auto r = w->ask("task.holds", json::Value{{"project", project}});
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    auto value = record::from_value<Holds>(r["ok"]);
    EXPECT_TRUE(value) << r.dump();
    return value ? *value : Holds{};
  }
};

TEST_F(ClaimE2e, AKnownAgentClaimsATaskAndTheWindowSeesItsHold) {
  const fs::path out = work.path / "answers";
  ::setenv("BRELK_CLAIMER_SOCK", daemon->agent_sock().c_str(), 1);
  ::setenv("BRELK_CLAIMER_ROOT", root.c_str(), 1);
  ::setenv("BRELK_CLAIMER_OUT", out.c_str(), 1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    char name[] = "claude";
    char* argv[] = {name, nullptr};
    ::execv("/proc/self/exe", argv);
    ::_exit(127);
  }
  for (auto v : {"BRELK_CLAIMER_SOCK", "BRELK_CLAIMER_ROOT", "BRELK_CLAIMER_OUT"}) ::unsetenv(v);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
  Holds h;
  for (int i = 0; i < 100; ++i) {
    h = holds();
    if (!h.holds.empty() && h.holds[0].matched) break;
    std::this_thread::sleep_for(100ms);
  }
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
