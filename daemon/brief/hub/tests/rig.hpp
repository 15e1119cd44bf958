/*
 * Builds a hub in a temporary folder, with one stored project over a fresh git repository, and
 * lets a test drive it by hand. Requests go in through ask, and pool jobs pile up until run_jobs.
 * Both clocks stand still until moved: advance moves the monotonic one, while a test changes
 * `wall` itself. The hub's callbacks capture this object, so it must stay where it was built.
 */
#pragma once
// A hub for the brief's library tests: a fake monotonic clock, a test wall clock, a pool whose
// jobs run by hand, one window connection and a real state.db holding one project over a real
// git repository (made with the git command).
#include <gtest/gtest.h>

#include "daemon/brief/hub/brief_hub.hpp"
#include "daemon/core/outbox.hpp"
#include "daemon/core/requests.hpp"
#include "daemon/core/tests/rig.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "store/tables_brief.hpp"
#include "store/tables_projects.hpp"

namespace brelk::daemon::brief_hub::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A failed ASSERT returns from this helper only; the constructor that called it goes on.
inline void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

struct Rig {
  rig::ThreadsEnd threads_end;
  fs::path dir = rig::temp_folder("brelk-brief");
  Clock::time_point t = Clock::time_point{} + 1000h;
  std::int64_t wall = 1'800'000'000;
  std::pair<HubSender, HubReceiver> ch = channel<ToHub>();
  std::unique_ptr<Hub> hub;
  std::shared_ptr<Outbox> box = std::make_shared<Outbox>();
  std::vector<std::pair<specs::Lane, specs::PoolJob>> jobs;
  ProjectId project;
  std::uint64_t next_id = 1;

  explicit Rig(bool with_store = true) {
    (void)rig::the_log();
    sh("git -c init.defaultBranch=main init -q '" + (dir / "repo").string() + "' && git -C '" +
       (dir / "repo").string() + "' -c user.name=t -c user.email=t@t commit -q --allow-empty -m first");
    auto init = rig::hub_init(dir / "data", ch.first, [this] { return t; }, true);
    init.hooks.stop_watcher = true;
    init.hooks.wall_seconds = [this] { return wall; };
    init.hooks.brief_read_limit = 2s;
    Plugs plugs = Plugs::core();
    folders_hub::plug(plugs);
    plug(plugs);
    init.plugs = std::move(plugs);
    {
      store::TableTx tx(*init.store);
      store::NewProject p{"p", store::ProjectKind::InPlace, store::ProjectState::Active, 1, {}};
      store::NewFolder f;
      f.id = *FolderId::from_str(std::string(31, '0') + "1");
      f.path = (dir / "repo").string();
      p.folders.push_back(f);
      auto made = store::insert_project(tx, p);
      EXPECT_TRUE(made);
      EXPECT_TRUE(tx.commit());
      project = ProjectId{made->project.id};
    }
    // Dropped after the project is inserted, so `project` holds a real id even for a hub without a
    // store.
    if (!with_store) init.store.reset();
    hub = std::make_unique<Hub>(std::move(init));
    // Set before restore and before_loop, so jobs submitted during startup are held back too.
    specs_hub::state_of(*hub).seams.submit = [this](Hub&, specs::Lane lane, specs::PoolJob job) {
      jobs.emplace_back(std::move(lane), std::move(job));
      return true;
    };
    hub->restore();
    hub->before_loop();
    hub->handle(msg::Connected{1, box});
    (void)rig::frames(*box);
  }
  // The hub goes before the folder is removed, since its store lives there.
  ~Rig() {
    box->close();
    hub.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void ask(const std::string& req, ProjectId p) {
    auto r = control::Request::from_body(
        fmt::format(R"({{"id":{},"req":"{}","project":{}}})", next_id++, req, p.value), *requests::table());
    ASSERT_TRUE(r) << r.error().message;
    hub->handle(msg::Request{1, std::move(*r)});
  }
  void run_jobs() {
    // The list is taken out first, so a job submitted while these run waits for the next call. A
    // job may return no operation, and then nothing is applied to the hub.
    auto taken = std::move(jobs);
    jobs.clear();
    for (auto& [lane, job] : taken)
      if (auto op = job()) (*op)(*hub);
  }
  void advance(Clock::duration d) {
    t += d;
    specs_hub::run_waits(*hub, t);
    hub->run_due();
  }
  std::optional<store::BriefMark> mark() {
    store::TableTx tx(*hub->store());
    auto m = store::brief_mark(tx, project.value);
    // A failed read and a missing mark both come back as empty.
    return m && *m ? std::optional(**m) : std::nullopt;
  }
};

}  // namespace brelk::daemon::brief_hub::test
