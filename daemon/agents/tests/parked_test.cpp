// Parked tool calls on a hub with a folder table and a fake file worker: the candidates of a
// create_threads item read in order, a read that never comes back, the 5-second limit, and the
// read marks of a list_threads answer.
#include "daemon/agents/hub/parked.hpp"

#include "daemon/agents/hub/calls.hpp"
#include "daemon/agents/tests/rig.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/tools/thread_ids.hpp"
#include "protocol/tool_messages.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;
namespace f = ::brelk::folders;

FolderId fid(char c) {
  FolderId id;
  id.bytes.fill(static_cast<std::uint8_t>(c));
  return id;
}

// What the fake worker was asked: the job number, the call, the folder's root and the path.
struct Sent {
  std::uint64_t job;
  std::uint64_t call;
  std::string root, rel;
  std::function<std::any(const std::filesystem::path&)> run;
};

struct Parked : ::testing::Test {
  fs::path root = temp_folder();
  std::string a = (root / "a").string();
  std::string ab = (root / "ab").string();  // a sibling sharing a prefix
  std::shared_ptr<std::vector<ToolUse>> routed = std::make_shared<std::vector<ToolUse>>();
  std::shared_ptr<std::string> answer_text = std::make_shared<std::string>("{}");
  Rig rig{true, plugs()};
  std::vector<Sent> sent;
  std::uint64_t jobs = 100;

  Plugs plugs() {
    Plugs p = Plugs::core();
    plug_calls(p);
    auto seen = routed;
    auto text = answer_text;
    for (auto tool : {"create_threads", "list_threads"}) {
      p.tools[tool_index(tool)] = [seen, text](Hub&, ToolUse& use) {
        use.reply.send(ToolAnswer::result(*text, false));
        seen->push_back(std::move(use));
      };
    }
    // The reader names the file it read; the worker runs it on the fake's own turn.
    p.tools.read_item = [](const tools::NewThread&, const fs::path& r, const std::string& rel) {
      return ItemRead{false, std::any((r / rel).string())};
    };
    return p;
  }

  Parked() {
    f::Repaired r;
    r.projects[ProjectId{1}] = f::ProjectBody{"P", 0, ProjectKind::in_place, ProjectState::active};
    r.folders[fid('a')] = f::FolderBody{a, std::nullopt, ProjectId{1}};
    r.folders[fid('b')] = f::FolderBody{ab, std::nullopt, ProjectId{1}};
    auto fh = std::make_shared<folders_hub::FolderHub>();
    fh->table = f::Folders::from_records(std::move(r));
    rig.hub->domains().folders = fh;
    calls(*rig.hub).send = [this](Hub&, std::uint64_t call, const FolderId&, const std::string& r,
                                  const std::string& rel, std::function<std::any(const fs::path&)> run) {
      sent.push_back({++jobs, call, r, rel, std::move(run)});
      return std::optional<std::uint64_t>(jobs);
    };
  }

  ReplyWaiter<ToolAnswer> ask(std::string tool, json::Value args, std::string start) {
    auto [reply, waiter] = oneshot<ToolAnswer>();
    Caller c;
    c.start = StartWire{start, start};
    msg::Ask m{std::move(reply), ToolCall{std::move(tool), std::move(args), c}, {1}, rig.t, {start}};
    tool_call(*rig.hub, m);
    return std::move(waiter);
  }
  json::Value create(std::vector<std::string> paths) {
    json::Value threads = json::Value::array();
    for (auto& p : paths) {
      json::Value t = json::Value::object();
      t["path"] = p;
      t["start_line"] = 1;
      t["start_text"] = "x";
      t["body"] = "b";
      threads.push_back(t);
    }
    json::Value args = json::Value::object();
    args["threads"] = threads;
    return args;
  }
  // The worker answers job `i`: the file is there, or not.
  void answer(std::size_t i, bool present) {
    ItemRead read{!present, present ? sent[i].run(sent[i].root) : std::any{}};
    if (present) read = std::any_cast<ItemRead>(read.value);
    calls(*rig.hub).set(sent[i].job, std::move(read));
    advance_calls(*rig.hub);
  }
};

TEST_F(Parked, CandidatesAreReadInOrderAndTheFirstPresentOneIsTheHit) {
  // From a/sub: the start folder first, then a. Present in both: the start folder's file.
  auto w = ask("create_threads", create({"x.c", "y.c", "z.c", ab + "/m.c"}), a + "/sub");
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[0].rel, "sub/x.c");
  EXPECT_EQ(sent[1].rel, "x.c");
  EXPECT_EQ(sent[6].root, ab);  // the absolute path in the sibling folder, not in a
  EXPECT_EQ(sent[6].rel, "m.c");
  answer(1, true);  // x.c: the second candidate comes first; the first still waits
  EXPECT_TRUE(routed->empty());
  answer(0, true);
  answer(2, false);  // y.c: only in a
  answer(3, true);
  answer(4, false);  // z.c: nowhere
  answer(5, false);
  EXPECT_TRUE(routed->empty());
  answer(6, false);  // the absolute path: absent
  ASSERT_EQ(routed->size(), 1u);
  EXPECT_EQ(w.wait_for(1s), ToolAnswer::result("{}", false));
  const auto& items = routed->front().items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(std::any_cast<std::string>(items[0].read), a + "/sub/x.c");
  EXPECT_EQ(items[0].at, (Mapped{"sub/x.c", a + "/sub/x.c", fid('a')}));
  EXPECT_EQ(std::any_cast<std::string>(items[1].read), a + "/y.c");
  ASSERT_TRUE(items[2].refusal);
  EXPECT_EQ(items[2].refusal->render(),
            agent_text::fill("I2", {{"tried", std::vector<std::string>{a + "/sub/z.c", a + "/z.c"}}}));
  EXPECT_EQ(items[3].refusal->render(), agent_text::fill("I2", {{"tried", std::vector<std::string>{ab + "/m.c"}}}));
  EXPECT_TRUE(calls(*rig.hub).pending.empty());
  EXPECT_TRUE(calls(*rig.hub).reads.empty());
}

TEST_F(Parked, APathOutsideTheProjectIsRefusedWithoutARead) {
  auto w = ask("create_threads", create({root.string() + "/elsewhere/f.c"}), a);
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(routed->size(), 1u);  // nothing to wait for: finished in the same turn
  EXPECT_EQ(routed->front().items[0].refusal->code(), "I1");
}

TEST_F(Parked, AReadThatNeverReturnsGivesI17AfterFourSeconds) {
  auto w = ask("create_threads", create({"x.c", "y.c"}), a);
  ASSERT_EQ(sent.size(), 2u);
  answer(1, true);
  EXPECT_EQ(calls(*rig.hub).wait(rig.t), Clock::duration(4s));
  rig.t += 3s;
  EXPECT_EQ(calls(*rig.hub).wait(rig.t), Clock::duration(1s));
  advance_calls(*rig.hub);
  EXPECT_TRUE(routed->empty());
  rig.t += 1s;
  EXPECT_EQ(calls(*rig.hub).wait(rig.t), Clock::duration::zero());
  advance_calls(*rig.hub);
  ASSERT_EQ(routed->size(), 1u);
  const auto& items = routed->front().items;
  EXPECT_EQ(items[0].refusal->render(), agent_text::fill("I17", {{"path", a + "/x.c"}}));
  EXPECT_FALSE(items[1].refusal);  // the other item still applies
  EXPECT_FALSE(calls(*rig.hub).wait(rig.t));
  // The late answer finds its call gone.
  answer(0, true);
  EXPECT_EQ(routed->size(), 1u);
}

TEST_F(Parked, ACallFinishedPastItsLimitAppliesNothing) {
  auto w = ask("create_threads", create({"x.c"}), a);
  rig.t += 5s + 1ms;
  answer(0, true);
  EXPECT_TRUE(routed->empty());
  EXPECT_EQ(w.wait_for(1s), ToolAnswer::result(agent_text::fill("E2", {}), true));
  EXPECT_NE(rig.log().find("a tool call passed its limit of 5 seconds, so the hub applies nothing"),
            std::string::npos);
}

TEST(ReturnedIds, DepthFirstThroughThreadsAndThread) {
  auto t = [](std::int64_t n) { return tools::id::encode_with(tools::id::prefix(tools::id::Kind::thread), n); };
  std::string text = R"({"a":[{"threads":[{"id":")" + t(3) + R"("},{"id":"junk"}]}],"thread":{"id":")" + t(1) +
                     R"("},"threads":[{"id":")" + t(2) + R"("}],"z":{"id":")" + t(9) + R"("}})";
  // The object's own "threads" and "thread" first, then its values in key order.
  EXPECT_EQ(returned_thread_ids(text), (std::vector<std::int64_t>{2, 1, 3}));
  EXPECT_TRUE(returned_thread_ids("not json").empty());
}

TEST_F(Parked, AListAnswerMarksOnlyTheCallersSentThreadsItShowsAsRead) {
  // An agent of project 1 with three threads: two sent, one of them shown; another agent's.
  std::vector<std::int64_t> ids;
  std::int64_t me = 0;
  {
    store::TableTx tx(*rig.hub->store());
    ASSERT_TRUE(tx.begin());
    store::NewProject np{"P", store::ProjectKind::InPlace, store::ProjectState::Active, 0,
                         {store::NewFolder{fid('a'), store::FolderRole::Home, a}}};
    auto project = store::insert_project(tx, np);
    ASSERT_TRUE(project);
    ASSERT_EQ(project->project.id, 1);
    std::vector<std::int64_t> agents;
    for (int i = 0; i < 2; ++i) {
      auto row = store::agent_insert(tx, store::NewAgent{"claude", "c", 1, 0, std::nullopt, std::nullopt});
      ASSERT_TRUE(row);
      agents.push_back(row->id);
    }
    me = agents[0];
    for (auto agent : {agents[0], agents[0], agents[0], agents[1]}) {
      store::NewThread n;
      n.project = 1;
      n.folder = fid('a');
      n.path = "f.c";
      n.agent = agent;
      auto id = store::insert_thread(tx, n);
      ASSERT_TRUE(id) << id.error().text();
      ids.push_back(id->id);
    }
    ASSERT_TRUE(tx.commit());
  }
  auto& l = rig.add(me, std::nullopt, AgentState::working);
  l.pid = 4'190'002;
  l.conversation = "0f8fad5b-d9cb-469f-a165-70867728950e";
  auto& delivery = state(*rig.hub).delivery;
  for (auto id : ids) delivery[id] = "sent";
  auto t = [](std::int64_t n) { return tools::id::encode_with(tools::id::prefix(tools::id::Kind::thread), n); };
  *answer_text = R"({"threads":[{"id":")" + t(ids[0]) + R"("},{"id":")" + t(ids[3]) + R"("}]})";
  auto [reply, waiter] = oneshot<ToolAnswer>();
  Caller c;
  c.start = StartWire{a, a};
  c.harness = "claude";
  c.env = {{"CLAUDE_CODE_SESSION_ID", "0f8fad5b-d9cb-469f-a165-70867728950e"}};
  msg::Ask m{std::move(reply), ToolCall{"list_threads", json::Value::object(), c}, {4'190'002, 1}, rig.t, {a}};
  tool_call(*rig.hub, m);
  EXPECT_EQ(waiter.wait_for(1s), ToolAnswer::result(*answer_text, false));
  EXPECT_EQ(routed->front().scope.agent, me);
  EXPECT_TRUE(routed->front().scope.agent_flag);
  EXPECT_EQ(delivery[ids[0]], "read");
  EXPECT_EQ(delivery[ids[1]], "sent");  // not shown
  EXPECT_EQ(delivery[ids[2]], "sent");
  EXPECT_EQ(delivery[ids[3]], "sent");  // another agent's

  // Every written thread sits on one file: it is looked at again once; a missing thread is none.
  std::vector<std::pair<FolderId, std::string>> looked;
  state(*rig.hub).pair_changed = [&](Hub&, const FolderId& f, const std::string& p) { looked.emplace_back(f, p); };
  after_agent_write(*rig.hub, {ids[0], ids[1], 999'999, ids[3]});
  EXPECT_EQ(looked, (std::vector<std::pair<FolderId, std::string>>{{fid('a'), "f.c"}}));
}

TEST(WriteFailed, ReasonByKind) {
  EXPECT_EQ(write_failed(store::TableWrite::full()),
            ToolAnswer::result(agent_text::fill("E5", {{"reason", "the disk is full"}}), true));
  EXPECT_EQ(write_failed(store::TableWrite::moved("/x")),
            ToolAnswer::result(agent_text::fill("E5", {{"reason", "Brelk reset its data, so it saved nothing"}}), true));
}

}  // namespace
}  // namespace brelk::daemon::agents
