#pragma once
// A hub for the specs' library tests: a fake clock, a fake pool whose jobs run by hand, a real
// state.db in a temp tree, one window connection whose events are read back through the
// protocol's readers.
#include <gtest/gtest.h>

#include "daemon/plans/keys.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/specs/tests/tree.hpp"
#include "protocol/control_events.hpp"
#include "protocol/record.hpp"

namespace brelk::daemon::specs_hub::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using specs::test::Tree;

struct Rig {
  Tree tree;
  Clock::time_point t = Clock::time_point{} + 1000h;
  std::pair<HubSender, HubReceiver> ch = channel<ToHub>();
  std::unique_ptr<Hub> hub;
  std::shared_ptr<Outbox> box = std::make_shared<Outbox>();
  // The fake pool: jobs kept to run by hand, or refused.
  std::vector<std::pair<Lane, specs::PoolJob>> jobs;
  bool refuse = false;
  std::int64_t wall_ms = 1'700'000'000'000;  // the wall clock of pins, activity and expiry

  Rig() {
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
    auto& st = state_of(*hub);
    st.seams.wall_ms = [this] { return wall_ms; };
    st.seams.submit = [this](Hub&, Lane lane, specs::PoolJob job) {
      if (refuse) return false;
      jobs.emplace_back(std::move(lane), std::move(job));
      return true;
    };
    hub->handle(msg::Connected{1, box});
    events();
  }
  ~Rig() {
    box->close();
    hub.reset();
  }
  State& st() { return state_of(*hub); }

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
  template <class E>
  std::vector<E> events_of() {
    std::vector<E> out;
    for (auto& e : events())
      if (auto* x = std::get_if<E>(&e.value)) out.push_back(*x);
    return out;
  }

  // A project whose folders are the given checkouts below the tree.
  std::pair<std::int64_t, std::vector<FolderId>> project(const std::string& name, const std::vector<std::string>& dirs) {
    store::NewProject p{name, store::ProjectKind::InPlace, store::ProjectState::Active, 1, {}};
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      fs::create_directories(tree / dirs[i]);
      store::NewFolder f;
      auto id = FolderId::from_str(std::string(31, '0') + std::to_string(next_folder++ % 10));
      f.id = *id;
      f.role = i == 0 ? store::FolderRole::Home : store::FolderRole::Attached;
      f.path = (tree / dirs[i]).string();
      p.folders.push_back(f);
    }
    store::TableTx tx(*hub->store());
    auto made = store::insert_project(tx, p);
    EXPECT_TRUE(made);
    EXPECT_TRUE(tx.commit());
    std::vector<FolderId> ids;
    for (auto& f : made->folders) ids.push_back(f.id);
    return {made->project.id, ids};
  }
  int next_folder = 1;

  // Runs every job the fake pool holds and the deferred operations they hand back.
  void run_jobs() {
    auto taken = std::move(jobs);
    jobs.clear();
    for (auto& [lane, job] : taken)
      if (auto op = job()) (*op)(*hub);
  }
  // A held link of the project in its first folder.
  std::int64_t attach(std::int64_t project, const FolderId& folder, const std::string& path) {
    auto attached = spec_tx<store::AttachOutcome>(*hub, true, [&](store::TableTx& tx) {
      store::NewSpecLink l{project, folder, "openspec", path, "work", {}, false, 1};
      return store::spec_attach(tx, l, 20);
    });
    EXPECT_TRUE(attached && attached->link);
    return attached && attached->link ? attached->link->id : 0;
  }
  std::size_t link_count() {
    store::TableTx tx(*hub->store());
    auto links = store::spec_links_open(tx);
    return links ? links->size() : 0;
  }
};

inline specs::ReadOutcome outcome_of(std::uint64_t number, const std::string& tasks, fs::path place = "/x") {
  specs::ReadOutcome o;
  o.number = number;
  o.read.parsed = plans::parse(tasks);
  o.read.place = specs::place::Live{place};
  o.read.documents = {SpecDocument{"tasks.md", DocumentKind::tasks}};
  o.canonical = place;
  return o;
}


}  // namespace brelk::daemon::specs_hub::test
