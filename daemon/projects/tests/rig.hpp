#pragma once
// The test hub of the projects: a fake clock, a fake wall clock, a thread seam whose bodies the
// test runs by hand, a real state.db and the folder table, with one window connected.
#include <gtest/gtest.h>

#include <thread>

#include "daemon/core/tests/hub_rig.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/projects_hub.hpp"

namespace brelk::daemon::projects {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using K = store::Record::Kind;

fs::path temp_folder() { return rig::temp_folder("brelk-projects"); }

struct Rig : rig::HubRig {
  std::int64_t wall = 1'700'000'000;
  std::shared_ptr<folders_hub::FolderHub> fh = std::make_shared<folders_hub::FolderHub>();
  State st;
  // The thread seam: bodies kept to run by hand, or a start that fails.
  std::vector<std::move_only_function<void()>> bodies;
  bool threads_fail = false;
  std::uint64_t next_request = 1;

  Rig() : rig::HubRig("brelk-projects") {
    hub = std::make_unique<Hub>(init());
    hub->domains().folders = fh;
    // The hub's closures find the projects' state where the plug would have put it.
    hub->domains().projects = std::shared_ptr<State>(&st, [](State*) {});
    st.seams = standard_seams();
    st.seams.wall = [this] { return wall; };
    st.seams.spawn = [this](std::string, std::move_only_function<void()> body) -> SysResult<std::thread> {
      if (threads_fail) return sys_fail(EAGAIN);
      bodies.push_back(std::move(body));
      return std::thread([] {});
    };
    hub->handle(msg::Connected{1, box});
    take();
  }
  // The hub reaches the projects' state and the seam's bodies: it ends before they do.
  ~Rig() { stop(); }
  std::vector<json::Value> take() { return rig::frames(*box); }
  // Sends one request and returns the frames it gave.
  template <class R>
  std::vector<json::Value> send(control::Name name, R body) {
    control::Request request;
    request.id = next_request++;
    request.req = control::Req{name, std::move(body)};
    project_request(*hub, st, 1, request);
    return take();
  }
  template <class R>
  json::Value ask(control::Name name, R body) {
    auto frames = send(name, std::move(body));
    EXPECT_EQ(frames.size(), 1u);
    return frames.empty() ? json::Value() : frames.back();
  }
  ProjectId make(const std::string& name, store::ProjectState state = store::ProjectState::Active) {
    fs::create_directories(dir / name);
    store::NewProject p{name, store::ProjectKind::InPlace, state, wall, {}};
    store::NewFolder f;
    f.id = *folders::random_id();
    f.path = (dir / name).string();
    p.folders.push_back(f);
    auto made = make_project(*hub, st, p, std::nullopt, {});
    EXPECT_TRUE(made) << made.error().message;
    return made->id;
  }
  std::optional<std::string> record(K kind, ProjectId p) {
    auto r = hub->store()->read(store::Record::of_project(kind, p.value));
    return r ? *r : std::nullopt;
  }
  // Runs the bodies the seam kept and hands their messages to the hub.
  void run_jobs() {
    for (auto& b : bodies) b();
    bodies.clear();
    while (auto m = ch.second.try_recv()) {
      if (auto* done = std::get_if<msg::ProjectsDone>(&*m)) on_done(*hub, st, *done);
      if (auto* run = std::get_if<msg::RunOnHub>(&*m)) run->job->run(*hub);
    }
  }
};

}  // namespace
}  // namespace brelk::daemon::projects
