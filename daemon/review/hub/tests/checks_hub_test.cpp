// The re-anchor checks on a real hub with a real folder, its real file worker and a real
// state.db, on a fake clock: checks that never answer are given up and sent again, a window's
// read of the file carries the check, a store that moved its file aside empties every project's
// threads, a store that cannot save refuses thread writes, and threads of an ended delivery go to
// the agent they are assigned to.
#include <gtest/gtest.h>

#include <fstream>

#include "daemon/agents/hub/state.hpp"
#include "daemon/filesvc/file_hub.hpp"
#include "daemon/review/hub/checks.hpp"
#include "daemon/review/hub/tests/project_rig.hpp"
#include "store/tables_agents.hpp"

namespace brelk::daemon::threads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rig : ProjectRig {
  Rig() : ProjectRig("brelk-checks") {
    std::ofstream(root / "a.txt") << "one\ntwo\nthree\nfour\n";
    HubInit init = begin();
    auto* entry = folders->table.entry(root.string());
    entry->reader = folders::ReaderHandle{{}, std::nullopt, 7};
    entry->shown = FolderState{folder_state::NoGit{}};
    filesvc_hub::Seams seams;
    seams.table = folders_hub::table;
    auto files = filesvc_hub::plug(init.plugs, std::move(seams));
    st->wall = [] { return std::int64_t{1'700'000'000}; };
    st->give_up = 2s;
    plug(init.plugs, files, st);
    start(std::move(init));
  }
  json::Value on_file(json::Value b = json::Value::object()) {
    b["project"] = project.value;
    b["folder"] = folder.text();
    b["path"] = "a.txt";
    return b;
  }
  // Hands the hub the workers' messages and runs its due steps until `done` holds for a frame
  // (or 5 s pass); the frame.
  std::optional<json::Value> until(const std::function<bool(const json::Value&)>& done,
                                   bool deliver = true) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
      for (auto& f : take())
        if (done(f)) return f;
      if (deliver) {
        if (auto m = ch.second.recv_for(20ms)) hub->handle(std::move(*m));
      } else {
        std::this_thread::sleep_for(20ms);
      }
      hub->run_due();
    }
    return std::nullopt;
  }
  std::optional<json::Value> reply(std::uint64_t id) {
    return until([&](const json::Value& f) { return f.contains("re") && f["re"] == id; });
  }
  // The thread made on line `line` with its selected text.
  std::uint64_t create(std::uint32_t line, const std::string& text, int token) {
    auto b = on_file();
    b["line"] = line;
    b["span"] = 0;
    b["text"] = text;
    b["body"] = "look";
    char tok[33];
    std::snprintf(tok, sizeof tok, "%032x", token);
    b["token"] = tok;
    auto r = reply(send("thread.create", b));
    EXPECT_TRUE(r && r->contains("ok")) << (r ? r->dump() : "no reply");
    return r ? (*r)["ok"]["id"].get<std::uint64_t>() : 0;
  }
  static std::function<bool(const json::Value&)> line_of(std::uint64_t id, std::uint32_t line) {
    return [=](const json::Value& f) {
      if (f.value("ev", "") != "threads.changed") return false;
      for (const auto& x : f["threads"])
        if (x["id"] == id && x["line"] == line) return true;
      return false;
    };
  }
  std::size_t count(std::string_view what) const {
    std::size_t n = 0;
    const auto text = log();
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST(Checks, ACheckWithNoResultIsGivenUpLoggedAndSentAgain) {
  Rig rig;
  const auto id = rig.create(2, "two", 1);
  std::ofstream(rig.root / "a.txt") << "zero\none\ntwo\nthree\nfour\n";
  rig.st->anchors.request_folder(rig.folder);
  rig.hub->run_due();  // the check goes to the worker, whose answer the hub never takes
  const auto first = rig.st->anchors.find({rig.folder, "a.txt"})->in_flight;
  ASSERT_TRUE(first);
  rig.t += 1s;
  rig.hub->run_due();
  EXPECT_EQ(rig.count("a check job got no result in"), 0u);
  rig.t += 1500ms;
  rig.hub->run_due();
  EXPECT_EQ(rig.count("a check job got no result in 2 s"), 1u);
  rig.hub->run_due();
  const auto second = rig.st->anchors.find({rig.folder, "a.txt"})->in_flight;
  ASSERT_TRUE(second) << "the given-up file was not checked again";
  EXPECT_NE(*first, *second);
  // Both answers come now: the first is stale and writes nothing, the second moves the thread.
  ASSERT_TRUE(rig.until(Rig::line_of(id, 3)));
  EXPECT_FALSE(rig.st->anchors.find({rig.folder, "a.txt"})->in_flight);
}

TEST(Checks, AWindowsReadCarriesTheCheckOfTheFile) {
  Rig rig;
  const auto id = rig.create(2, "two", 2);
  std::ofstream(rig.root / "a.txt") << "zero\none\ntwo\nthree\nfour\n";
  ASSERT_TRUE(rig.st->anchors.ready().empty());  // nothing asked for a check
  const auto read = rig.send("file.read", rig.on_file());
  ASSERT_TRUE(rig.reply(read));
  ASSERT_TRUE(rig.until(Rig::line_of(id, 3))) << "the read did not re-anchor the thread";
  EXPECT_TRUE(rig.st->check_jobs.empty());  // no check job of its own went out

  // A read while the file's check is in flight carries none and asks for one more after it.
  std::ofstream(rig.root / "a.txt") << "zero\nzero\none\ntwo\nthree\nfour\n";
  rig.st->anchors.request_folder(rig.folder);
  rig.hub->run_due();
  ASSERT_TRUE(rig.st->anchors.find({rig.folder, "a.txt"})->in_flight);
  rig.send("file.read", rig.on_file());
  EXPECT_TRUE(rig.st->anchors.find({rig.folder, "a.txt"})->again);
  ASSERT_TRUE(rig.until(Rig::line_of(id, 4)));
}

TEST(Checks, AStoreMovedAsideEmptiesEveryProjectsThreadsForEveryWindow) {
  Rig rig;
  rig.create(2, "two", 3);
  auto* store = rig.hub->store();
  store->drop_connection();
  fs::remove(rig.dir / "state.db-wal");
  fs::remove(rig.dir / "state.db-shm");
  std::ofstream(rig.dir / "state.db", std::ios::trunc) << std::string(8192, 'z');
  ASSERT_TRUE(store->connection());
  auto out = store->write(store::Record::of(store::Record::Kind::Window), "{}");
  ASSERT_TRUE(out && out->moved);
  rig.hub->run_due();
  auto frames = rig.take();
  ASSERT_EQ(frames.size(), 2u);
  std::int64_t epoch = 0;
  {
    store::TableTx tx(*store);
    epoch = *tx.epoch();
  }
  EXPECT_EQ(frames[0].dump(), json::parse(R"({"ev":"threads.changed","project":)" + std::to_string(rig.project.value) +
                                          R"(,"epoch":)" + std::to_string(epoch) +
                                          R"(,"cursor":0,"threads":[],"gone":{"threads":[],"comments":[]}})")
                                  ->dump());
  EXPECT_EQ(frames[1]["ev"], "notices");
  EXPECT_EQ(frames[1]["list"][0]["name"], out->moved->filename().string());
  EXPECT_TRUE(rig.st->anchors.keys().empty());
  rig.hub->run_due();
  EXPECT_TRUE(rig.take().empty());  // once per move
}

TEST(Checks, AStoreThatCannotSaveRefusesThreadWritesWithOneLogLine) {
  Rig rig;
  const auto id = rig.create(2, "two", 4);
  rig.hub->after_commit(std::unexpected(store::StoreError::move(store::FsError{13, "rename: denied"})));
  rig.take();
  auto b = json::Value::object();
  b["project"] = rig.project.value;
  b["thread"] = id;
  auto r = rig.reply(rig.send("thread.resolve", b));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["code"], "cannot-save") << r->dump();
  EXPECT_EQ(rig.count("fails with cannot-save"), 1u);
  EXPECT_EQ(rig.count("thread.resolve "), 1u);
}

TEST(Checks, AssigningAThreadOfAnEndedDeliveryHandsEveryEndedThreadToTheAgent) {
  Rig rig;
  const auto a = rig.create(1, "one", 5);
  const auto b = rig.create(2, "two", 6);
  const auto c = rig.create(3, "three", 7);
  auto& agents = agents::state(*rig.hub);
  std::int64_t agent = 0;
  {
    store::TableTx tx(*rig.hub->store());
    store::NewAgent n;
    n.harness = "claude";
    n.name = "helper";
    n.project = rig.project.value;
    n.started_at = 1;
    auto row = store::agent_insert(tx, n);
    ASSERT_TRUE(row);
    ASSERT_TRUE(tx.commit());
    agent = row->id;
    auto live = agents::Live::from_row(*row);
    live.state = AgentState::idle;
    agents.table.live.emplace(agent, std::move(live));
  }
  agents.delivery[a] = "ended";
  agents.delivery[c] = "ended";
  agents.delivery[b] = "sent";
  auto body = json::Value::object();
  body["project"] = rig.project.value;
  body["thread"] = a;
  body["agent"] = agent;
  auto r = rig.reply(rig.send("thread.assign", body));
  ASSERT_TRUE(r && r->contains("ok")) << (r ? r->dump() : "");
  // No channel reaches this agent, so both wait for the user to hand them over by hand.
  EXPECT_EQ(agents.delivery[a], "manual");
  EXPECT_EQ(agents.delivery[c], "manual");
  EXPECT_EQ(agents.delivery[b], "sent");
  store::TableTx tx(*rig.hub->store());
  for (auto id : {a, c}) EXPECT_EQ((*store::thread(tx, id))->agent, agent) << id;
  EXPECT_FALSE((*store::thread(tx, b))->agent);
  // The window hears of the new delivery texts.
  bool told = false;
  for (const auto& f : rig.seen)
    if (f.value("ev", "") == "threads.changed")
      for (const auto& x : f["threads"])
        if (x["id"] == c && x.value("delivery", "") == "manual") told = true;
  EXPECT_TRUE(told);
  EXPECT_EQ(rig.log().find("another transaction"), std::string::npos) << rig.log();
}


// The agents' thread tools as their plugged routes take them: a create_threads call waits for
// its read on the folder's worker and answers once it is in; the windows hear of the new thread,
// and list_threads shows it.
TEST(Checks, AnAgentsNewThreadIsReadOnTheWorkerThenListed) {
  Rig rig;
  auto call = [&](const char* tool, tools::Checked checked) {
    auto [tx, rx] = oneshot<ToolAnswer>();
    ToolUse use{OwnedScope{}, Caller{}, std::move(checked), std::move(tx), rig.hub->now()};
    use.scope.project = rig.project;
    use.scope.project_name = "p";
    use.scope.rows = {FolderRow{rig.root.string(), std::nullopt, rig.folder, rig.project}};
    rig.hub->plugs().tools[tool_index(tool)](*rig.hub, use);
    return std::move(rx);
  };
  auto pending = call("create_threads",
                      tools::CreateThreads{{tools::NewThread{"a.txt", 3, std::nullopt, "three", "why?", std::nullopt},
                                            tools::NewThread{"a.txt", 1, std::nullopt, "nine", "no", std::nullopt}}});
  if (auto early = pending.wait_for(0ms)) FAIL() << "answered before its file was read: " << std::get<ToolResult>(early->form).text;
  auto told = rig.until([](const json::Value& f) { return f.value("ev", "") == "threads.changed" && f["threads"].size() == 1; });
  auto answer = pending.wait_for(1s);
  ASSERT_TRUE(told) << (answer ? std::get<ToolResult>(answer->form).text : "no answer") << rig.log();
  ASSERT_TRUE(answer);
  const auto& result = std::get<ToolResult>(answer->form);
  EXPECT_FALSE(result.is_error);
  auto a = *json::parse(result.text);
  EXPECT_EQ(a["failed"], 1);
  EXPECT_EQ(a["results"][0]["path"], (rig.root / "a.txt").string());
  EXPECT_EQ((*told)["threads"][0]["line"], 3);
  EXPECT_EQ((*told)["threads"][0]["author"], "agent");

  auto listed = call("list_threads", tools::ListThreads{}).wait_for(1s);
  ASSERT_TRUE(listed);
  auto l = *json::parse(std::get<ToolResult>(listed->form).text);
  ASSERT_EQ(l["threads"].size(), 1u);
  EXPECT_EQ(l["threads"][0]["id"], a["results"][0]["thread_id"]);
  EXPECT_EQ(l["threads"][0]["start_text"], "three");
}


// The text of a tool's answer, with its error mark; "no answer" when none came.
std::pair<std::string, bool> answered(std::optional<ToolAnswer> a) {
  if (!a) return {"no answer", false};
  const auto* r = std::get_if<ToolResult>(&a->form);
  return r ? std::pair{r->text, r->is_error} : std::pair{std::string("not a result"), false};
}

// An agent's write while the store cannot start one is refused with the one E5 reason for it,
// also once a create's read came back; a read of the thread tables that fails answers that Brelk
// could not read its data.
TEST(Checks, AgentsToolsWhileTheStoreCannotSaveOrReadAnswerE5) {
  const std::string cannot_save = "Brelk could not do this: Brelk cannot save its data now. Tell the developer.";
  {
    Rig rig;
    auto call = [&](const char* tool, tools::Checked checked) {
      auto [tx, rx] = oneshot<ToolAnswer>();
      ToolUse use{OwnedScope{}, Caller{}, std::move(checked), std::move(tx), rig.hub->now()};
      use.scope.project = rig.project;
      use.scope.project_name = "p";
      use.scope.rows = {FolderRow{rig.root.string(), std::nullopt, rig.folder, rig.project}};
      rig.hub->plugs().tools[tool_index(tool)](*rig.hub, use);
      return std::move(rx);
    };
    rig.hub->after_commit(std::unexpected(store::StoreError::move(store::FsError{13, "rename: denied"})));
    ASSERT_TRUE(rig.hub->store_broken());
    EXPECT_EQ(answered(call("update_threads", tools::UpdateThreads{}).wait_for(0ms)), std::pair(cannot_save, true));
    EXPECT_EQ(answered(call("create_comments", tools::CreateComments{}).wait_for(0ms)), std::pair(cannot_save, true));
    EXPECT_EQ(answered(call("merge_threads", tools::MergeThreads{}).wait_for(0ms)), std::pair(cannot_save, true));
    auto create = call("create_threads", tools::CreateThreads{{tools::NewThread{"a.txt", 3, std::nullopt, "three",
                                                                                "why?", std::nullopt}}});
    // Its file is read on the folder's worker first; the answer comes once the read is in.
    std::optional<ToolAnswer> created;
    for (int i = 0; i < 250 && !(created = create.wait_for(0ms)); ++i) {
      if (auto m = rig.ch.second.recv_for(20ms)) rig.hub->handle(std::move(*m));
    }
    EXPECT_EQ(answered(std::move(created)), std::pair(cannot_save, true));
  }
  Rig rig;
  ASSERT_TRUE((*rig.hub->store()->connection())->exec("DROP TABLE thread_gone"));
  auto [tx, rx] = oneshot<ToolAnswer>();
  ToolUse use{OwnedScope{}, Caller{}, tools::ListThreads{}, std::move(tx), rig.hub->now()};
  use.scope.project = rig.project;
  use.scope.project_name = "p";
  use.scope.rows = {FolderRow{rig.root.string(), std::nullopt, rig.folder, rig.project}};
  rig.hub->plugs().tools[tool_index("list_threads")](*rig.hub, use);
  EXPECT_EQ(answered(rx.wait_for(0ms)),
            std::pair(std::string("Brelk could not do this: Brelk could not read its data. Tell the developer."), true));
  EXPECT_NE(rig.log().find("thread_gone"), std::string::npos) << rig.log();
}

// A worker whose inbox was full takes no check until it next hands the hub a result; the file
// stays wanted meanwhile.
TEST(Checks, ABusyWorkerIsSkippedUntilItReports) {
  Rig rig;
  const auto id = rig.create(2, "two", 8);
  std::ofstream(rig.root / "a.txt") << "zero\none\ntwo\nthree\nfour\n";
  const AnchorKey key{rig.folder, "a.txt"};
  rig.st->anchors.request_folder(rig.folder);
  auto job = rig.st->anchors.send(key, 0, rig.hub->now());
  ASSERT_TRUE(job);
  check_refused(*rig.hub, *rig.st, *job, rig.folder, true);  // as a full inbox refuses it
  EXPECT_TRUE(rig.st->busy.contains(rig.folder));
  rig.hub->run_due();
  EXPECT_FALSE(rig.st->anchors.find(key)->in_flight);
  EXPECT_EQ(rig.st->anchors.ready(), std::vector<AnchorKey>{key});
  // The worker answers a window's listing: it is not busy any more, and the check goes out.
  auto listing = json::Value::object();
  listing["project"] = rig.project.value;
  listing["folder"] = rig.folder.text();
  listing["path"] = "";
  rig.send("files.list", listing);
  ASSERT_TRUE(rig.until(Rig::line_of(id, 3)));
  EXPECT_FALSE(rig.st->busy.contains(rig.folder));
}

}  // namespace
}  // namespace brelk::daemon::threads
