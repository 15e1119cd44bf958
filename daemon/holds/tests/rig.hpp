#pragma once
// A hub for the holds' tests: a fake clock, a real state.db, real spec reads run by hand on the
// test thread (the plan pool is a list), git repositories made with the git program, live
// agents in the agent table, and one window whose events are read back through the records.
#include <gtest/gtest.h>

#include <cstdlib>

#include "daemon/agents/hub/state.hpp"
#include "daemon/holds/holds_hub.hpp"
#include "daemon/holds/plug.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/specs/tests/tree.hpp"
#include "protocol/control_events.hpp"
#include "store/tables_agents.hpp"
#include "store/tables_projects.hpp"

namespace brelk::daemon::holds::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using specs::test::Tree;

inline void git(const fs::path& dir, const std::string& args) {
  const std::string cmd = "git -C '" + dir.string() +
                          "' -c user.name=t -c user.email=t@t -c init.defaultBranch=main " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

struct Rig {
  Tree tree;
  Clock::time_point t = Clock::time_point{} + 1000h;
  std::pair<HubSender, HubReceiver> ch = channel<ToHub>();
  std::unique_ptr<Hub> hub;
  std::shared_ptr<Outbox> box = std::make_shared<Outbox>();
  std::vector<std::pair<specs_hub::Lane, specs::PoolJob>> jobs;
  std::int64_t wall = 1'700'000'000;
  int next_folder = 1;

  Rig() { open(); }
  ~Rig() { close(); }

  void open() {
    fs::create_directories(tree / "data/run");
    HubInit init;
    auto opened = store::Store::open(store::HeldLock::folder_only(tree / "data"));
    EXPECT_TRUE(opened);
    init.store.emplace(std::move(opened->store));
    init.data_dir = tree / "data";
    init.ui_socket = tree / "data/run/ui.sock";
    init.tx = ch.first;
    init.plugs = Plugs::core();
    init.clock = [this] { return t; };
    init.hooks.stop_watcher = true;
    hub = std::make_unique<Hub>(std::move(init));
    auto& st = specs_hub::state_of(*hub);
    st.seams.wall_ms = [this] { return wall * 1000; };
    st.seams.submit = [this](Hub&, specs_hub::Lane lane, specs::PoolJob job) {
      jobs.emplace_back(std::move(lane), std::move(job));
      return true;
    };
    plug_specs(st.seams);
    holds_restore(*hub);
    state(*hub).wall_s = [this] { return wall; };
    hub->handle(msg::Connected{1, box});
    (void)events();
  }
  void close() {
    box->close();
    jobs.clear();
    hub.reset();
  }
  // The daemon stops and starts again on the same state.db.
  void restart() {
    close();
    box = std::make_shared<Outbox>();
    open();
  }

  Mirror& m() { return mirror(*hub); }

  std::vector<control::Event> events() {
    std::vector<control::Event> out;
    while (auto item = box->try_take()) {
      if (auto* f = std::get_if<out::FrameItem>(&*item)) {
        auto ev = control::Event::from_text(f->frame.body);
        EXPECT_TRUE(ev) << f->frame.body;
        if (ev) out.push_back(std::move(*ev));
      }
    }
    return out;
  }
  // The projects of the "holds.changed" events sent since the last look.
  std::vector<std::int64_t> changed() {
    std::vector<std::int64_t> out;
    for (auto& e : events())
      if (auto* x = std::get_if<control::ev::HoldsChanged>(&e.value)) out.push_back(x->project.value);
    return out;
  }

  // A project with one folder below the tree; with `repo` the folder is a git repository with
  // one commit.
  std::pair<std::int64_t, FolderId> project(const std::string& name, const std::string& dir, bool repo) {
    fs::create_directories(tree / dir);
    if (repo) {
      git(tree / dir, "init");
      tree.put(dir + "/README", "x\n");
      git(tree / dir, "add README");
      git(tree / dir, "commit -m first");
    }
    store::NewProject p{name, store::ProjectKind::InPlace, store::ProjectState::Active, 1, {}};
    store::NewFolder f;
    f.id = *FolderId::from_str(std::string(30, '0') + (next_folder < 10 ? "0" : "") + std::to_string(next_folder));
    ++next_folder;
    f.role = store::FolderRole::Home;
    f.path = (tree / dir).string();
    p.folders.push_back(f);
    store::TableTx tx(*hub->store());
    auto made = store::insert_project(tx, p);
    EXPECT_TRUE(made);
    EXPECT_TRUE(tx.commit());
    return {made->project.id, made->folders.at(0).id};
  }

  // A live agent of the project, in the store and in the agent table.
  std::int64_t agent(std::int64_t project, const std::string& name, AgentState state = AgentState::working) {
    store::NewAgent a{"claude", name, project, wall, std::nullopt, std::nullopt};
    auto row = store::agent_insert(*hub->store(), a);
    EXPECT_TRUE(row);
    agents::Live l;
    l.id = row->id;
    l.project = ProjectId{project};
    l.harness = "claude";
    l.name = name;
    l.state = state;
    agents::state(*hub).table.live[l.id] = l;
    return l.id;
  }

  // Attaches the plan at `rel` (a change folder, or a plain tasks.md) and runs its first read.
  std::int64_t attach(std::int64_t project, const std::string& rel, SpecFormat format = SpecFormat::openspec) {
    specs_hub::AttachSpec s;
    s.project = project;
    s.format = format;
    s.target = tree / rel;
    auto made = specs_hub::spec_attach_commit(*hub, s);
    EXPECT_TRUE(made);
    run_jobs();
    return made ? made->link.id : 0;
  }
  store::SpecLink link(std::int64_t id) {
    store::TableTx tx(*hub->store());
    auto l = store::spec_link(tx, id);
    EXPECT_TRUE(l && *l);
    return **l;
  }
  void run_jobs() {
    while (!jobs.empty()) {
      auto taken = std::move(jobs);
      jobs.clear();
      for (auto& [lane, job] : taken)
        if (auto op = job()) (*op)(*hub);
    }
  }
  // One read of the plan, as a change notice would cause it.
  void read(std::int64_t id) {
    auto l = link(id);
    EXPECT_TRUE(specs_hub::spec_submit_read(*hub, l, specs_hub::spec_checkouts(*hub, l.project)));
    run_jobs();
  }
  // The clock moves on; the plan turn runs its timers and the reads they make due.
  void pass(Clock::duration d) {
    t += d;
    specs_hub::specs_poll(*hub, t);
    run_jobs();
  }

  // A hold written through the store, then the mirror reloaded.
  std::int64_t hold(std::int64_t project, std::int64_t spec, const std::string& number, const std::string& text,
                    std::optional<std::int64_t> agent, std::optional<TerminalId> terminal = std::nullopt) {
    store::HoldMake h;
    h.project = project;
    h.spec = spec;
    h.number = number;
    h.text = text;
    h.agent = agent;
    h.terminal = terminal;
    h.how = terminal ? store::HoldHow::Start : store::HoldHow::Claim;
    h.at = wall++;
    EXPECT_TRUE(holds_apply(*hub, "a test hold", {store::hold_make_step(h)}));
    holds_reload(*hub);
    std::int64_t id = 0;
    for (const auto& [k, row] : m().holds) id = std::max(id, k);
    if (terminal) m().waiting[id] = Waiting{0, t};
    return id;
  }
};

// The project "p" in w/app with its agents ada and bea, and the plan x whose task 1 bea holds,
// on the agents' fake wall clock `ns` (in nanoseconds).
struct HeldByBea : ::testing::Test {
  Rig rig;
  std::int64_t project = 0;
  FolderId folder;
  std::int64_t ada = 0, bea = 0;
  std::int64_t spec = 0;
  std::uint64_t ns = 1'700'000'000'000'000'000;
  void SetUp() override {
    auto made = rig.project("p", "w/app", true);
    project = made.first;
    folder = made.second;
    ada = rig.agent(project, "ada");
    bea = rig.agent(project, "bea");
    rig.tree.put("w/app/openspec/changes/x/tasks.md", "- [ ] 1. one\n");
    spec = rig.attach(project, "w/app/openspec/changes/x");
    rig.hold(project, spec, "1", "one", bea);
    agents::state(*rig.hub).wall_ns = [this] { return static_cast<std::int64_t>(ns); };
  }
  std::string root() const { return (rig.tree / "w/app").string(); }
};

inline TerminalId terminal_id(int n) {
  return *TerminalId::from_str(std::string(30, 'a') + (n < 10 ? "0" : "") + std::to_string(n));
}

}  // namespace brelk::daemon::holds::test
