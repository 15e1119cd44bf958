// Agents and changes through the real window under Xvfb: a stand-in daemon pushes
// "agents.changed" and "project.changes" events (written with the protocol's records), and the
// mirror shows the page events they become; an event whose record does not read reaches no page.
#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/bridge/bridge.hpp"
#include "app/link/helpers.hpp"
#include "app/tests/support.hpp"
#include "protocol/control_events.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::testing {
namespace {

const FolderId kFolder = *FolderId::from_str("00112233445566778899aabbccddeeff");

// Both tests share one running app, and its mirror, push file and error output only grow. The
// first test expects exactly one "brelk:agents" event in the whole mirror, so it has to run before
// the second, which counts from what is already there.
struct Records : ::testing::Test {
  static void SetUpTestSuite() {
    install = new Install("gui_records", false);
    dir = new TempDir();
    fs::create_directories(dir->path / "h");
    // Created empty before the app starts with its path in FAKE_PUSH; push_text later appends to
    // this same file.
    std::ofstream(dir->path / "push").close();
    app = new Program(install->app, {},
                      {{"HOME", (dir->path / "h").string()},
                       {"BRELK_TEST_MIRROR", (dir->path / "mirror").string()},
                       {"BRELK_TEST_ANSWERS", ""},
                       {"FAKE_DAEMON", "serve"},
                       {"FAKE_LIST", record::to_text(ProjectList{})},
                       {"FAKE_PUSH", (dir->path / "push").string()}},
                      dir->path / "app");
  }
  static void TearDownTestSuite() {
    app->signal(SIGTERM);
    app->wait(30s);
    // The daemon is a process of its own, so ending the app is not enough: its pid comes from the
    // lock found through the test's home, which must be read before dir is deleted.
    if (auto pid = read_lock_pid(data_of(dir->path / "h"))) ::kill(static_cast<pid_t>(*pid), SIGTERM);
    delete app;
    delete dir;
    delete install;
  }

  static std::vector<json::Value> mirror() { return json_lines(dir->path / "mirror"); }

  // The payloads of the page events of this name, in order, once there are `count` of them.
  static std::vector<json::Value> emitted(const std::string& name, std::size_t count) {
    // Each poll reads the whole mirror again, so the list is cleared first, or earlier events
    // would be counted twice. On a timeout the shorter list is returned, which is why callers
    // assert the size. A count of 0 is met by any reading and gives a snapshot.
    std::vector<json::Value> found;
    wait_until([&] {
      found.clear();
      for (auto& line : mirror()) {
        if (line.value("emit", "") == name) found.push_back(line["payload"]);
      }
      return found.size() >= count;
    }, 30s);
    return found;
  }

  // One event per line, appended. The temporary stream closes at the end of the statement, so the
  // line is flushed before the caller goes on.
  static void push_text(const std::string& body) { std::ofstream(dir->path / "push", std::ios::app) << body << "\n"; }
  static void push(const control::Event& event) { push_text(event.to_text()); }

  static void connected() {
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_TRUE(mirror_shows_connection(dir->path / "mirror", "connected", 30s)) << app->err();
    ASSERT_TRUE(mirror_shows_page_start(dir->path / "mirror", 30s)) << app->err();
  }

  static Install* install;
  static TempDir* dir;
  static Program* app;
};

Install* Records::install = nullptr;
TempDir* Records::dir = nullptr;
Program* Records::app = nullptr;

Agent agent(std::uint64_t id) {
  Agent a;
  a.id = id;
  a.project = ProjectId{7};
  a.harness = "claude";
  a.name = "Fix";
  a.state = AgentState::working;
  a.started_at = 100;
  a.resume = Resume::no("in a turn");
  return a;
}

TEST_F(Records, AgentsAndChangesReachThePageAsTheWritersWroteThem) {
  connected();
  Agent full = agent(1);
  full.terminal = *TerminalId::from_str("ffeeddccbbaa99887766554433221100");
  full.folder = kFolder;
  full.activity = AgentActivity{activity::Shell{Private("make")}};
  full.tasks.shells = 2;
  full.fork = Resume::yes();
  full.shown = true;
  Agent other = agent(2);
  other.activity = AgentActivity{activity::Other{}};
  // The order matters below: index 0 is the agent with the optional fields filled, 1 has no
  // activity, 2 has the "other" activity.
  const control::ev::AgentsChanged agents{ProjectId{7}, {full, agent(3), other}};
  push(control::Event{agents});

  changes::ChangedFile file;
  file.path = "src/a.rs";
  file.badge = files::Badge::added;
  file.author = changes::Author::agent;
  file.agent = AgentRef{"1", "Fix"};
  file.stamp = Stamp{"5", 6};
  changes::Branch branch;
  branch.state = changes::BranchState::unpushed;
  branch.commits = {changes::BranchCommit{"c1", "c", "Fix it", "Ann", 1700000000}};
  const control::ev::ProjectChanges ok{ProjectId{7}, kFolder, "r1",
                                       changes::SessionChanges{changes::ChangesOk{{file}, false, branch, "main"}}};
  const control::ev::ProjectChanges unavailable{
      ProjectId{7}, kFolder, std::nullopt,
      changes::SessionChanges{changes::ChangesUnavailable{changes::Unavailable::no_git, std::nullopt}}};
  push(control::Event{ok});
  push(control::Event{unavailable});

  const auto pages = emitted("brelk:agents", 1);
  ASSERT_EQ(pages.size(), 1u) << app->err();
  // The agent whose activity was "other" reaches the page with none.
  control::ev::AgentsChanged kept = agents;
  // The expected event is the sent one less this single field, so a change to any other agent or
  // field fails the comparison.
  kept.agents[2].activity.reset();
  EXPECT_EQ(pages[0], *json::parse(record::to_text(kept)));
  EXPECT_FALSE(pages[0]["agents"][2].contains("activity")) << json::dump(pages[0]);
  // The command is wrapped in Private in the record, yet the page gets its plain text.
  EXPECT_EQ(pages[0]["agents"][0]["activity"], (json::Value{{"kind", "shell"}, {"command", "make"}}));

  const auto changes = emitted("brelk:project-changes", 2);
  ASSERT_EQ(changes.size(), 2u) << app->err();
  // The expected value comes from the app's own payload function, so the lines after it check the
  // repo and the changes separately.
  EXPECT_EQ(changes[0], *json::parse(bridge::payload::project_changes(ok)));
  EXPECT_EQ(changes[0]["repo"], "r1");
  EXPECT_EQ(changes[0]["changes"], *json::parse(record::to_text(ok.changes)));
  EXPECT_EQ(changes[1], *json::parse(bridge::payload::project_changes(unavailable)));
  // An unset repo leaves the key out altogether; it is not sent as null.
  EXPECT_FALSE(changes[1].contains("repo"));
  for (auto& line : mirror()) {
    if (line.value("emit", "").starts_with("brelk:agents") || line.value("emit", "") == "brelk:project-changes") {
      EXPECT_EQ(line["to"], "main");
    }
  }
}

TEST_F(Records, AnEventWhoseRecordDoesNotReadReachesNoPageAndTheNextOneDoes) {
  connected();
  // The events of the earlier test are still in the mirror, so these counts are the base for the
  // checks below.
  const std::size_t agents_before = emitted("brelk:agents", 0).size();
  const std::size_t changes_before = emitted("brelk:project-changes", 0).size();
  const auto unread = [] {
    const std::string err = app->err();
    std::size_t n = 0;
    // Searching on from at + 1 steps past the match just found; from at itself the loop would
    // never end.
    for (auto at = err.find("does not read"); at != std::string::npos; at = err.find("does not read", at + 1)) ++n;
    return n;
  };
  const std::size_t unread_before = unread();
  // Built as trees from what the writers give: no record writes these faults.
  auto no_resume = *json::parse(control::Event{control::ev::AgentsChanged{ProjectId{7}, {agent(4)}}}.to_text());
  // The reader needs this field, so one agent without it costs the whole event: agent 4 reaches no
  // page.
  no_resume["agents"][0].erase("resume");
  push_text(json::dump(no_resume));
  auto bad_kind = *json::parse(control::Event{control::ev::ProjectChanges{
      ProjectId{7}, kFolder, std::nullopt, changes::SessionChanges{changes::ChangesOk{}}}}.to_text());
  bad_kind["changes"]["kind"] = "Ok";
  push_text(json::dump(bad_kind));
  const control::ev::AgentsChanged next{ProjectId{8}, {agent(5)}};
  // The sound event goes last as a marker: once it shows in the mirror, the two faulty ones pushed
  // before it have had their turn, so the unchanged count of changes means dropped, not late.
  push(control::Event{next});

  const auto pages = emitted("brelk:agents", agents_before + 1);
  ASSERT_EQ(pages.size(), agents_before + 1) << app->err();
  EXPECT_EQ(pages.back(), *json::parse(record::to_text(next)));
  EXPECT_EQ(emitted("brelk:project-changes", 0).size(), changes_before);
  const std::string err = app->err();
  // The error output is cumulative, so the check is on the difference: one message for each faulty
  // event and none for the sound one.
  EXPECT_EQ(unread(), unread_before + 2) << err;
  EXPECT_NE(err.find("missing field `resume`"), std::string::npos) << err;
  EXPECT_NE(err.find("unknown variant `Ok`"), std::string::npos) << err;
}

}  // namespace
}  // namespace brelk::app::testing
