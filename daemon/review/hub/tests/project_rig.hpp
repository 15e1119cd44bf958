#pragma once
// The hub the review threads' hub tests run on: a real state.db holding the project "p" whose
// one folder is `root`, the folder table that knows them, and one window (connection 1) whose
// frames are read through the protocol's records.
//
//   ProjectRig(prefix)     the folder and the work folder in it; no hub yet
//   begin()                the start-up values with the project stored and the folder table set;
//                          the test plugs its domains into them and then calls start()
//   start(init)            the hub, started, with the window connected
//   take()                 the frames the window got since the last take (kept in `seen` too)
//   send(req, body)        one request as the window sends it; its id
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "daemon/core/tests/hub_rig.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/review/hub/hub_threads.hpp"
#include "protocol/control_all.hpp"
#include "store/tables_projects.hpp"
#include "tests/wire.hpp"

namespace brelk::daemon::threads {

struct ProjectRig : rig::HubRig {
  std::filesystem::path root = dir / "work";
  std::shared_ptr<folders_hub::FolderHub> folders = std::make_shared<folders_hub::FolderHub>();
  std::shared_ptr<State> st = std::make_shared<State>();
  ProjectId project;
  FolderId folder;
  std::uint64_t next_id = 1;
  std::vector<json::Value> seen;  // every frame the window got, in order

  explicit ProjectRig(const std::string& prefix) : rig::HubRig(prefix) { std::filesystem::create_directories(root); }
  ~ProjectRig() {
    stop();
    folders->table = folders::Folders{};
  }

  HubInit begin() {
    HubInit i = init();
    store::NewProject p;
    p.name = "p";
    p.made_at = 10;
    store::NewFolder f;
    f.id = *FolderId::from_str("11111111111111111111111111111111");
    f.path = root.string();
    p.folders.push_back(f);
    {
      store::TableTx tx(*i.store);
      auto made = store::insert_project(tx, p);
      EXPECT_TRUE(made);
      EXPECT_TRUE(tx.commit());
      project = ProjectId{made->project.id};
    }
    folder = f.id;
    folders::Repaired r;
    r.projects[project] = folders::ProjectBody{"p", 10};
    r.folders[folder] = folders::FolderBody{root.string(), std::nullopt, project, 1, {}, false};
    folders->table = folders::Folders::from_records(std::move(r));
    return i;
  }
  void start(HubInit i) {
    hub = std::make_unique<Hub>(std::move(i));
    hub->domains().folders = folders;
    hub->before_loop();
    hub->handle(msg::Connected{1, box});
    take();
  }

  std::vector<json::Value> take() {
    std::vector<json::Value> out;
    for (auto& body : rig::frame_bodies(*box)) {
      auto fault = wire::fault(Frame{body, Kind::Control});
      EXPECT_FALSE(fault) << *fault;
      out.push_back(*json::parse(body));
      seen.push_back(out.back());
    }
    return out;
  }
  std::uint64_t send(const std::string& req, json::Value body) {
    static const control::Table table = [] {
      control::Table tb;
      control::plug_all(tb);
      return tb;
    }();
    const std::uint64_t id = next_id++;
    body["id"] = id;
    body["req"] = req;
    auto request = control::Request::from_body(body.dump(), table);
    EXPECT_TRUE(request) << body.dump();
    hub->handle(msg::Request{1, std::move(*request)});
    return id;
  }
};

}  // namespace brelk::daemon::threads
