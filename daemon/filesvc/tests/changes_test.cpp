// Reader batches on a hub with a real folder table and a real folder: which batches are stale,
// which wake the git status, and which windows hear of which paths; changes of viewed marks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "daemon/core/tests/rig.hpp"
#include "daemon/filesvc/file_hub.hpp"
#include "protocol/control_files.hpp"

namespace brelk::daemon::filesvc_hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

fs::path temp_folder() {
  char tmpl[] = "/tmp/brelk-filehub-XXXXXX";
  return fs::path(::mkdtemp(tmpl));
}

TEST(IndexLock, OnlyGitsOwnLockFile) {
  for (std::string_view p : {".git/index.lock", "sub/.git/index.lock", ".git/index.lock/", "a/b/.git/index.lock//"})
    EXPECT_TRUE(is_index_lock(p)) << p;
  for (std::string_view p : {"index.lock", "src/index.lock", "/", "", "x.git/index.lock", ".git/index.lock.x"})
    EXPECT_FALSE(is_index_lock(p)) << p;
}

struct Rig {
  std::size_t threads_before = thread_count();
  fs::path dir = temp_folder();
  fs::path root = dir / "work";
  std::pair<HubSender, HubReceiver> ch = channel<ToHub>();
  f::Folders table;
  FolderId folder = *FolderId::from_str("11111111111111111111111111111111");
  ProjectId project{1};
  std::vector<std::string> status_calls;
  std::vector<ProjectId> again;  // projects whose changes were to be read again
  std::shared_ptr<FileHub> fh;
  std::unique_ptr<Hub> hub;
  std::map<std::uint64_t, std::shared_ptr<Outbox>> boxes;
  std::uint64_t next_id = 1;

  Rig() {
    fs::create_directories(root / "docs");
    std::ofstream(root / "docs/a.md") << "a\n";
    f::Repaired r;
    r.projects[project] = f::ProjectBody{"p", 0, {}, {}};
    r.folders[folder] = f::FolderBody{root.string(), std::nullopt, project, 0, {}, false};
    table = f::Folders::from_records(std::move(r));
    table.entry(root.string())->reader = f::ReaderHandle{{}, std::nullopt, 7};

    Plugs plugs = Plugs::core();
    Seams seams;
    seams.table = [this](Hub&) { return &table; };
    seams.status_changed = [this](Hub&, const std::string& key, std::uint64_t reader) {
      status_calls.push_back(key + "#" + std::to_string(reader));
    };
    seams.changes_again = [this](Hub&, ProjectId p) { again.push_back(p); };
    fh = plug(plugs, std::move(seams));
    HubInit init;
    init.data_dir = dir;
    init.ui_socket = dir / "ui.sock";
    init.tx = ch.first;
    init.plugs = std::move(plugs);
    hub = std::make_unique<Hub>(std::move(init));
  }
  ~Rig() {
    for (auto& [n, b] : boxes) b->close();
    // The workers' threads end on their own once their folder drops them; the test waits for
    // that so that no thread outlives it with the state its libraries keep per thread.
    hub.reset();
    table = f::Folders{};
    for (int i = 0; i < 500 && thread_count() > threads_before; ++i) std::this_thread::sleep_for(10ms);
    fs::remove_all(dir);
  }

  void connect(std::uint64_t conn) {
    boxes[conn] = std::make_shared<Outbox>();
    hub->handle(msg::Connected{conn, boxes[conn]});
  }
  // Sends a request and runs the hub until the connection holds its reply.
  void ask(std::uint64_t conn, control::Name name, std::any body) {
    control::Request request{next_id++, control::Req{name, std::move(body)}};
    hub->handle(msg::Request{conn, std::move(request)});
    for (int i = 0; i < 200 && boxes[conn]->size() == 0; ++i) {
      if (auto m = ch.second.recv_for(50ms)) hub->handle(std::move(*m));
    }
    ASSERT_GT(boxes[conn]->size(), 0u);
    while (boxes[conn]->try_take()) {
    }
  }
  // The changed paths that wait for the connection.
  std::vector<std::vector<std::string>> changed(std::uint64_t conn) {
    std::vector<std::vector<std::string>> out;
    while (auto item = boxes[conn]->try_take())
      if (auto* c = std::get_if<out::Changed>(&*item)) out.push_back(c->paths);
    return out;
  }
  void batch(std::uint64_t reader, std::vector<std::string> paths, bool everything = false) {
    hub->handle(msg::FilesChanged{root.string(), std::move(paths), reader, everything});
  }
};

TEST(FilesChanged, StaleBatchesLocksAndWhoHearsOfWhat) {
  Rig rig;
  rig.connect(1);  // lists the top level and reads docs/a.md
  rig.connect(2);  // shows nothing
  rig.ask(1, control::Name::FilesList, control::req::FilesList{rig.project, rig.folder, "", std::nullopt});
  rig.ask(1, control::Name::FileRead, control::req::OnPath{rig.project, rig.folder, "docs/a.md"});

  using Paths = std::vector<std::vector<std::string>>;
  struct Case {
    std::uint64_t reader;
    std::vector<std::string> paths;
    bool everything;
    std::size_t status_calls;  // how many the batch adds
    Paths heard;
  };
  const std::vector<Case> cases{
      {8, {"x.txt"}, false, 0, {}},                                      // a replaced reader
      {7, {"x.txt"}, false, 1, {{"x.txt"}}},                             // a top-level file
      {7, {"deep/y"}, false, 1, {}},                                     // a level nobody lists
      {7, {"docs/a.md", "docs/b.md"}, false, 1, {{"docs/a.md"}}},        // the file read, not its sister
      {7, {".git/index.lock", "sub/.git/index.lock/"}, false, 0, {}},    // git's own lock only
      {7, {"index.lock"}, false, 1, {{"index.lock"}}},                   // a user's file of that name
      {7, {""}, true, 1, {{""}}},                                        // everything
  };
  for (const auto& c : cases) {
    const auto before = rig.status_calls.size();
    rig.batch(c.reader, c.paths, c.everything);
    EXPECT_EQ(rig.status_calls.size() - before, c.status_calls) << c.paths.front();
    EXPECT_EQ(rig.changed(1), c.heard) << c.paths.front();
    EXPECT_EQ(rig.changed(2), Paths{}) << c.paths.front();
  }
}

// Marks that changed reach every window, and the folder's project has its changes read again.
TEST(ViewedChanged, EveryWindowHearsAndTheProjectIsReadAgain) {
  Rig rig;
  rig.connect(1);
  rig.connect(2);
  for (std::uint64_t conn : {1, 2}) (void)rig::frames(*rig.boxes[conn]);
  send_viewed_changed(*rig.hub, *rig.fh, rig.folder, {"docs/a.md"});
  EXPECT_EQ(rig.again, std::vector<ProjectId>{rig.project});
  for (std::uint64_t conn : {1, 2}) {
    auto frames = rig::frames(*rig.boxes[conn]);
    ASSERT_EQ(frames.size(), 1u) << conn;
    EXPECT_EQ(frames[0], (json::Value{{"ev", "viewed.changed"}, {"project", rig.project.value},
                                      {"folder", rig.folder.text()}, {"paths", {"docs/a.md"}}}));
  }
  // A folder the table does not know has no project: nothing is sent.
  send_viewed_changed(*rig.hub, *rig.fh, *FolderId::from_str(std::string(32, '2')), {"x"});
  EXPECT_EQ(rig.again.size(), 1u);
  EXPECT_TRUE(rig::frames(*rig.boxes[1]).empty());
}

// A found repository's reader that lost its events: the windows that list the repository's own
// top level or a level below it hear of those levels.
TEST(FilesChanged, EverythingOfAFoundRepositoryReachesItsLevels) {
  Rig rig;
  ASSERT_EQ(std::system(("git init -q '" + (rig.root / "inner").string() + "'").c_str()), 0);
  fs::create_directories(rig.root / "inner/sub");
  f::Effects effects;
  ASSERT_TRUE(rig.table.set_found(rig.root.string(), ::brelk::folders::View{{"inner"}, 0, false}, effects));
  const std::string inner = f::Folders::key_of(rig.root.string(), "inner");
  ASSERT_NE(rig.table.entry(inner), nullptr);
  rig.table.entry(inner)->reader = f::ReaderHandle{{}, rig.root.string(), 9};
  rig.connect(1);  // lists the repository's top level and a level inside it
  rig.connect(2);  // lists only the folder's own top level
  rig.ask(1, control::Name::FilesList, control::req::FilesList{rig.project, rig.folder, "inner", std::nullopt});
  rig.ask(1, control::Name::FilesList, control::req::FilesList{rig.project, rig.folder, "inner/sub", std::nullopt});
  rig.ask(2, control::Name::FilesList, control::req::FilesList{rig.project, rig.folder, "", std::nullopt});
  rig.hub->handle(msg::FilesChanged{inner, {""}, 9, true});
  using Paths = std::vector<std::vector<std::string>>;
  EXPECT_EQ(rig.changed(1), (Paths{{"inner", "inner/sub"}}));
  EXPECT_EQ(rig.changed(2), Paths{});
  rig.table.entry(inner)->reader.reset();
}

// The ignored folders a listing met reach the reader that owns each: the folder's own, or the
// reader of the repository found below it, relative to that repository.
TEST(HandListing, IgnoredFoldersGoToTheReaderThatOwnsThem) {
  Rig rig;
  const std::string root = rig.root.string();
  f::Effects effects;
  ASSERT_TRUE(rig.table.set_found(root, ::brelk::folders::View{{"inner"}, 0, false}, effects));
  const std::string inner = f::Folders::key_of(root, "inner");
  auto [own_tx, own_rx] = ::brelk::folders::make_inbox<::brelk::folders::ToReader>();
  auto [inner_tx, inner_rx] = ::brelk::folders::make_inbox<::brelk::folders::ToReader>();
  rig.table.entry(root)->reader = f::ReaderHandle{own_tx, std::nullopt, 7};
  ASSERT_NE(rig.table.entry(inner), nullptr);
  rig.table.entry(inner)->reader = f::ReaderHandle{inner_tx, root, 8};

  FileHub fh;
  fh.seams.table = [&](Hub&) { return &rig.table; };
  fsv::Open open;
  open.folder = rig.folder;
  hand_listing(*rig.hub, fh, open, {"build", "inner", "inner/out", "inner/sub/dist"});

  auto paths_of = [](::brelk::folders::Receiver<::brelk::folders::ToReader>& rx) {
    std::vector<std::string> out;
    while (auto m = rx.try_recv()) {
      auto* extra = std::get_if<::brelk::folders::to_reader::ExtraFolders>(&*m);
      EXPECT_NE(extra, nullptr);
      if (extra) for (const auto& p : extra->paths) out.push_back(p.string());
    }
    return out;
  };
  EXPECT_EQ(paths_of(own_rx), (std::vector<std::string>{"build", "inner"}));
  EXPECT_EQ(paths_of(inner_rx), (std::vector<std::string>{"out", "sub/dist"}));

  // A listing that met no ignored folder sends nothing.
  hand_listing(*rig.hub, fh, open, {});
  EXPECT_FALSE(own_rx.try_recv());
  rig.table.entry(root)->reader.reset();
  rig.table.entry(inner)->reader.reset();
}

}  // namespace
}  // namespace brelk::daemon::filesvc_hub
