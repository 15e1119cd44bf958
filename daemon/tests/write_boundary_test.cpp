// Who wrote a changed file, through the real daemon: agents made by hook frames in real
// terminals, a task hold on a plan, file writes reported by tool ends, the author and collision
// rows in state.db, "project.holders", a change made with no agent around, the window's own saves
// that agents report, a write into a spec store that links its spec, and the plan flights an
// agent's end and revival show again.
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "daemon/tests/harness_relay.hpp"
#include "protocol/agent.hpp"
#include "protocol/hook.hpp"
#include "protocol/project.hpp"
#include "protocol/record.hpp"
#include "store/store.hpp"
#include "store/table_tx.hpp"
#include "store/tables_specs.hpp"
#include "protocol/spec_requests.hpp"

namespace brelk::e2e {
namespace {

const std::string kAda = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kBea = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kTasks = "openspec/changes/x/tasks.md";

std::uint64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

struct WriteBoundary : ProjectTest {
  std::int64_t link = 0;

  void SetUp() override {
    ProjectTest::SetUp();
    const fs::path repo = work.path / "app";
    make_repo(repo, {"a.txt"});
    fs::create_directories(repo / "openspec/changes/x");
    std::ofstream(repo / kTasks) << "- [ ] 1. one\n";
    git_in(repo, "add .");
    git_in(repo, "commit -q -m plan");
    open(repo, "branch");
  }

  fs::path db() const { return daemon->data() / "state.db"; }

  // Writes rows with `write` while the daemon is down, then starts it again.
  void while_down(const std::function<void(store::TableTx&)>& write) {
    w.reset();
    daemon.reset();
    {
      auto opened = store::Store::open(store::HeldLock::folder_only(home.path / ".local/share/com.quenor.brelk"));
      ASSERT_TRUE(opened);
      store::TableTx tx(opened->store);
      write(tx);
      ASSERT_TRUE(tx.commit());
    }
    daemon.emplace(install, home.path);
    w.emplace(install, daemon->ui_sock());
  }
  // The plan folder attached to the project, written while the daemon is down.
  void attach_plan() {
    const auto folder_id = FolderId::from_str(folder);
    ASSERT_TRUE(folder_id);
    while_down([&](store::TableTx& tx) {
      store::NewSpecLink l{project.get<std::int64_t>(), *folder_id, "openspec", "openspec/changes/x", "work", {}, false, 1};
      auto attached = store::spec_attach(tx, l, 20);
      ASSERT_TRUE(attached && attached->link);
      link = attached->link->id;
    });
  }
  // The agent of conversation `conversation` started in terminal `term`; its id.
  std::uint64_t start_agent(const std::string& conversation, const std::string& term, std::uint32_t pid,
                            const std::string& source = "startup") {
    auto p = event(conversation, "SessionStart");
    p["source"] = source;
    hook(p, term, pid);
    return agent_of(term);
  }
  // Bea's start of task 1 waits in terminal `term` until her agent comes there; her agent's id.
  std::uint64_t bea_holds_task_one(const std::string& term, std::uint32_t pid) {
    json::Value started;
    for (int i = 0; i < 100; ++i) {
      started = w->ask("task.start", json::Value{{"project", project}, {"spec", std::to_string(link)},
                                                  {"number", "1"}, {"text", "one"}, {"harness", "claude"},
                                                  {"terminal", term}, {"subtree", json::Value::array()}});
      if (started.value("code", "") != "unavailable") break;  // the plan is not read yet
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(started.contains("ok")) << started.dump();
    const auto bea = start_agent(kBea, term, pid);
    EXPECT_NE(bea, 0u) << daemon->log();
    EXPECT_EQ(poll("SELECT agent FROM task_hold", std::to_string(bea)), std::to_string(bea)) << daemon->log();
    return bea;
  }
  // Whether a "specs.changed" naming the plan comes within `limit`.
  bool plan_shown(std::chrono::milliseconds limit = 10s) {
    return w->event("specs.changed", [&](const json::Value& e) {
      auto changed = record::from_value<SpecsChanged>(e);
      EXPECT_TRUE(changed) << e.dump();
      return changed && std::find(changed->specs.begin(), changed->specs.end(), std::to_string(link)) !=
                            changed->specs.end();
    }, limit).has_value();
  }
  // Reads what the daemon sends for `span`, keeping none of it.
  void drain(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) (void)w->read_one(100ms);
    w->events.clear();
  }

  // Sends one hook frame as the hook command does, from the terminal `term` with shell `pid`.
  void hook(json::Value input, const std::string& term, std::uint32_t pid) {
    HookFrame f;
    f.harness = "claude";
    f.input = std::move(input);
    f.at = now_ns();
    f.terminal = term;
    f.parent = pid;
    send_hook(terminal_relay(*this, term), f);
  }
  json::Value event(const std::string& conversation, const std::string& name) const {
    return json::Value{{"hook_event_name", name}, {"session_id", conversation}, {"cwd", root.string()}};
  }
  json::Value tool(const std::string& conversation, const std::string& name, const std::string& call,
                   const std::string& path) const {
    auto e = event(conversation, name);
    e["tool_name"] = "Write";
    e["tool_use_id"] = call;
    e["tool_input"] = json::Value{{"file_path", path}, {"content", "x"}};
    return e;
  }
  // The id of the agent the terminal's next "agents.changed" shows.
  std::uint64_t agent_of(const std::string& term) {
    std::uint64_t id = 0;
    w->event("agents.changed", [&](const json::Value& e) {
      for (const auto& v : e.at("agents")) {
        auto a = record::from_value<Agent>(v);
        EXPECT_TRUE(a) << v.dump();
        if (a && a->terminal && a->terminal->text() == term) id = a->id;
      }
      return id != 0;
    });
    return id;
  }
  // What `statement` gives once it gives `want` (polled for 10 s), else its last answer.
  std::string poll(const std::string& statement, const std::string& want) {
    std::string got;
    for (int i = 0; i < 100; ++i) {
      got = sql(db(), statement);
      if (got == want) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }
  json::Value holders(json::Value body) { return w->ask("project.holders", std::move(body)); }
  std::optional<Project> listed() {
    auto r = w->ask("project.list");
    auto list = record::from_value<ProjectList>(r["ok"]);
    EXPECT_TRUE(list) << r.dump();
    if (!list) return std::nullopt;
    for (auto& p : list->projects)
      if (p.id.value == project.get<std::int64_t>()) return p;
    return std::nullopt;
  }
};

TEST_F(WriteBoundary, AnAgentsWriteIntoAHeldPlanGetsItsAuthorAndACollision) {
  attach_plan();
  open_terminal();
  const std::string t1 = terminal;
  const std::uint32_t s1 = shell;
  fs::remove(work.path / "shell.pid");  // where the second shell writes its own id
  open_terminal();
  const std::string t2 = terminal;
  const std::uint32_t s2 = shell;

  // Bea holds task 1 of the plan: the start waits in her terminal until her agent comes.
  json::Value started;
  for (int i = 0; i < 100; ++i) {
    started = w->ask("task.start", json::Value{{"project", project}, {"spec", std::to_string(link)},
                                                {"number", "1"}, {"text", "one"}, {"harness", "claude"},
                                                {"terminal", t2}, {"subtree", json::Value::array()}});
    if (started.value("code", "") != "unavailable") break;  // the plan is not read yet
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  auto p = event(kBea, "SessionStart");
  p["source"] = "startup";
  hook(p, t2, s2);
  const auto bea = agent_of(t2);
  ASSERT_NE(bea, 0u) << daemon->log();
  p = event(kAda, "SessionStart");
  p["source"] = "startup";
  hook(p, t1, s1);
  const auto ada = agent_of(t1);
  ASSERT_NE(ada, 0u) << daemon->log();
  ASSERT_EQ(poll("SELECT agent FROM task_hold", std::to_string(bea)), std::to_string(bea)) << daemon->log();

  // Ada writes Bea's plan file with a file tool.
  hook(tool(kAda, "PreToolUse", "u1", (root / kTasks).string()), t1, s1);
  std::ofstream(root / kTasks) << "- [ ] 1. one\n- [ ] 2. two\n";
  hook(tool(kAda, "PostToolUse", "u1", (root / kTasks).string()), t1, s1);
  const std::string by_ada = "agent|" + std::to_string(ada);
  EXPECT_EQ(poll("SELECT author, agent FROM file_author WHERE path = '" + kTasks + "'", by_ada), by_ada)
      << daemon->log();
  const std::string collision = std::to_string(ada) + "|" + kTasks + "|" + project.dump();
  EXPECT_EQ(poll("SELECT agent, path, other FROM collision", collision), collision) << daemon->log();

  // The window sees the holder with the time of the write, and the collision in the project list.
  auto held = holders(body(kTasks));
  ASSERT_TRUE(held.contains("ok")) << held.dump();
  auto value = record::from_value<Holders>(held["ok"]);
  ASSERT_TRUE(value) << held.dump();
  ASSERT_EQ(value->holders.size(), 1u) << held.dump();
  EXPECT_EQ(value->holders[0].project.value, project.get<std::int64_t>());
  EXPECT_TRUE(value->holders[0].wrote_at) << held.dump();
  auto free_path = record::from_value<Holders>(holders(body("a.txt"))["ok"]);
  ASSERT_TRUE(free_path);
  EXPECT_TRUE(free_path->holders.empty());
  auto listed_project = listed();
  ASSERT_TRUE(listed_project);
  ASSERT_EQ(listed_project->collisions.size(), 1u);
  EXPECT_EQ(listed_project->collisions[0].path, kTasks);
  EXPECT_EQ(listed_project->collisions[0].agent.id, std::to_string(ada));

  // Paths with control characters or dot parts write nothing.
  fs::create_directories(root / "sub");
  for (const std::string& bad : {(root / "sub/../b.txt").string(), (root / "c\x01.txt").string(),
                                 (root / "./d.txt").string()}) {
    hook(tool(kAda, "PostToolUse", "u2", bad), t1, s1);
  }
  std::ofstream(root / "a.txt") << "changed\n";
  hook(tool(kAda, "PostToolUse", "u3", (root / "a.txt").string()), t1, s1);
  EXPECT_EQ(poll("SELECT author FROM file_author WHERE path = 'a.txt'", "agent"), "agent");
  EXPECT_EQ(sql(db(), "SELECT count(*) FROM file_author WHERE path NOT IN ('a.txt', '" + kTasks + "')"), "0");
  EXPECT_EQ(sql(db(), "SELECT count(*) FROM collision"), "1");
}

TEST_F(WriteBoundary, APlainShellInTheFolderLeavesAWindowsChangeUnattributed) {
  open_terminal();
  const std::string t1 = terminal;
  const std::uint32_t s1 = shell;
  auto p = event(kAda, "SessionStart");
  p["source"] = "startup";
  hook(p, t1, s1);
  const auto ada = agent_of(t1);
  ASSERT_NE(ada, 0u) << daemon->log();
  // A shell command of the agent runs: the change in it is the agent's while no plain shell works
  // in the folder.
  auto bash = event(kAda, "PreToolUse");
  bash["tool_name"] = "Bash";
  bash["tool_use_id"] = "b1";
  bash["tool_input"] = json::Value{{"command", "make"}};
  hook(bash, t1, s1);
  std::ofstream(root / "a.txt") << "built\n";
  const std::string by_ada = "agent|" + std::to_string(ada);
  EXPECT_EQ(poll("SELECT author, agent FROM file_author WHERE path = 'a.txt'", by_ada), by_ada) << daemon->log();
  // The user opens a plain shell in the folder: the next change during the command is nobody's.
  fs::remove(work.path / "shell.pid");
  open_terminal();
  std::ofstream(root / "b.txt") << "new\n";
  EXPECT_EQ(poll("SELECT author FROM file_author WHERE path = 'b.txt'", "unattributed"), "unattributed")
      << daemon->log();
}

TEST_F(WriteBoundary, TheUsersSaveStaysTheirsWhileAnAgentWorksThere) {
  open_terminal();
  auto p = event(kAda, "SessionStart");
  p["source"] = "startup";
  hook(p, terminal, shell);
  ASSERT_NE(agent_of(terminal), 0u) << daemon->log();
  auto save = body("new.txt");
  save["text"] = "mine\n";
  save["stamp"] = nullptr;
  auto saved = w->ask("files.write", save);
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_EQ(poll("SELECT author FROM file_author WHERE path = 'new.txt'", "you"), "you");
  // The agent's tool end names the saved file, which still holds the save: it stays the user's.
  hook(tool(kAda, "PostToolUse", "u1", (root / "new.txt").string()), terminal, shell);
  // A change with the agent around and no window or report is nobody's; the reads it causes
  // leave the saved file as it was decided.
  std::ofstream(root / "a.txt") << "who?\n";
  EXPECT_EQ(poll("SELECT author FROM file_author WHERE path = 'a.txt'", "unattributed"), "unattributed")
      << daemon->log();
  EXPECT_EQ(sql(db(), "SELECT author FROM file_author WHERE path = 'new.txt'"), "you");
}

TEST_F(WriteBoundary, TheWindowsSaveOfAHeldPlanIsTheUsersThoughAnotherAgentNamesIt) {
  attach_plan();
  open_terminal();
  const std::string t1 = terminal;
  const std::uint32_t s1 = shell;
  fs::remove(work.path / "shell.pid");
  open_terminal();
  bea_holds_task_one(terminal, shell);
  const auto ada = start_agent(kAda, t1, s1);
  ASSERT_NE(ada, 0u) << daemon->log();

  // The user saves the plan from the window while both agents work in the folder.
  json::Value at{{"project", project}, {"spec", std::to_string(link)}, {"path", "tasks.md"}};
  auto read = w->ask("spec.read", at);
  ASSERT_TRUE(read.contains("ok")) << read.dump();
  auto save = at;
  save["text"] = "- [ ] 1. one\n- [ ] 2. mine\n";
  save["stamp"] = read["ok"]["stamp"];
  auto saved = w->ask("spec.write", save);
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_EQ(poll("SELECT author FROM file_author WHERE path = '" + kTasks + "'", "you"), "you") << daemon->log();

  // Ada's tool end names the plan as she left it before the save: no write of hers, and no
  // collision with Bea's hold.
  hook(tool(kAda, "PostToolUse", "u1", (root / kTasks).string()), t1, s1);
  std::ofstream(root / "a.txt") << "hers\n";
  hook(tool(kAda, "PostToolUse", "u2", (root / "a.txt").string()), t1, s1);
  EXPECT_EQ(poll("SELECT author FROM file_author WHERE path = 'a.txt'", "agent"), "agent") << daemon->log();
  EXPECT_EQ(sql(db(), "SELECT author FROM file_author WHERE path = '" + kTasks + "'"), "you");
  EXPECT_EQ(sql(db(), "SELECT count(*) FROM collision"), "0");

  // A write of hers after the save is hers again, and collides.
  std::ofstream(root / kTasks) << "- [ ] 1. one\n- [ ] 2. hers\n";
  hook(tool(kAda, "PostToolUse", "u3", (root / kTasks).string()), t1, s1);
  const std::string by_ada = "agent|" + std::to_string(ada);
  EXPECT_EQ(poll("SELECT author, agent FROM file_author WHERE path = '" + kTasks + "'", by_ada), by_ada)
      << daemon->log();
  EXPECT_EQ(sql(db(), "SELECT count(*) FROM collision"), "1");
}

TEST_F(WriteBoundary, AnAgentsWriteIntoASpecStoreLinksItsSpecToTheProjectOnce) {
  const fs::path store_root = fs::canonical(work.path) / "team";
  const fs::path change = store_root / "openspec/changes/add-x";
  fs::create_directories(change);
  std::ofstream(change / "tasks.md") << "- [ ] 1.1 x\n";
  while_down([&](store::TableTx& tx) { ASSERT_TRUE(store::spec_store_replace(tx, {{store_root.string(), "team"}}, 1)); });
  open_terminal();
  const auto ada = start_agent(kAda, terminal, shell);
  ASSERT_NE(ada, 0u) << daemon->log();

  const std::string linked = "write|" + std::to_string(ada) + "|" + change.string();
  for (const std::string call : {"w1", "w2"}) {
    std::ofstream(change / "tasks.md", std::ios::app) << "- [ ] 1.2 " << call << "\n";
    hook(tool(kAda, "PostToolUse", call, (change / "tasks.md").string()), terminal, shell);
    EXPECT_EQ(poll("SELECT how, agent, path FROM spec_link WHERE how = 'write'", linked), linked) << daemon->log();
  }
  // A write elsewhere in the store that names no spec links nothing.
  std::ofstream(store_root / "notes.md") << "x\n";
  hook(tool(kAda, "PostToolUse", "w3", (store_root / "notes.md").string()), terminal, shell);
  auto list = w->ask("specs.list", json::Value{{"project", project}});
  ASSERT_TRUE(list.contains("ok")) << list.dump();
  std::vector<std::string> written;
  for (const auto& s : list["ok"]["specs"])
    if (s.value("how", "") == "write") written.push_back(s.value("path", ""));
  EXPECT_EQ(written, std::vector<std::string>{change.string()}) << list.dump();
  EXPECT_EQ(sql(db(), "SELECT count(*) FROM spec_link WHERE how = 'write'"), "1");
}

TEST_F(WriteBoundary, AnAgentsEndAndRevivalShowTheFlightOfThePlanItHolds) {
  attach_plan();
  open_terminal();
  bea_holds_task_one(terminal, shell);
  drain(1s);

  auto end = event(kBea, "SessionEnd");
  end["reason"] = "exit";
  hook(end, terminal, shell);
  EXPECT_TRUE(plan_shown()) << daemon->log();

  drain(1s);
  hook(event(kBea, "UserPromptSubmit"), terminal, shell);  // the conversation goes on: revived
  EXPECT_TRUE(plan_shown()) << daemon->log();
}

TEST_F(WriteBoundary, HoldersRefuseWhatTheyCannotAnswer) {
  struct Case {
    std::string what;
    json::Value body;
    std::string err;
    std::string code;
  };
  auto with = [&](const std::string& key, json::Value v, const std::string& path) {
    auto b = body(path);
    b[key] = std::move(v);
    return b;
  };
  const std::vector<Case> cases = {
      {"an absolute path", body("/etc/passwd"), "the path is not a relative path", "invalid"},
      {"a dot part", body("sub/../a.txt"), "the path is not a relative path", "invalid"},
      {"an empty path", body(""), "the path is not a relative path", "invalid"},
      {"another folder", with("folder", std::string(32, '7'), "a.txt"), "the project has no such folder", "not-found"},
      {"an unknown project", with("project", 987654, "a.txt"), "the project has no such project", "not-found"},
  };
  for (const auto& c : cases) {
    auto r = holders(c.body);
    EXPECT_EQ(r.value("err", ""), c.err) << c.what << ": " << r.dump();
    EXPECT_EQ(r.value("code", ""), c.code) << c.what << ": " << r.dump();
  }
}

}  // namespace
}  // namespace brelk::e2e
