// files.search through a real hub: a real folder table over folders made in a temp folder (one
// with a repository found inside it), real index threads, a window's outbox read through the
// protocol's readers; the clock is a fake one moved by hand.
#include "daemon/search/search_hub.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "protocol/control_files.hpp"
#include "protocol/json.hpp"
#include "protocol/search.hpp"
#include "tests/threads.hpp"

namespace brelk::daemon::search_hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

FolderId folder_id(int n) { return *FolderId::from_str(fmt::format("{:032x}", n)); }

struct Rig {
  fs::path dir;
  fs::path one, two;
  Clock::time_point t = Clock::time_point{} + 1000h;
  std::pair<HubSender, HubReceiver> ch = channel<ToHub>();
  folders::Folders table;
  std::shared_ptr<SearchHub> sh = std::make_shared<SearchHub>();
  std::shared_ptr<Outbox> box = std::make_shared<Outbox>();
  std::unique_ptr<Hub> hub;
  std::uint64_t next_id = 1;

  Rig() {
    char tmpl[] = "/tmp/brelk-names-XXXXXX";
    dir = fs::canonical(::mkdtemp(tmpl));
    one = dir / "one";
    two = dir / "two";
    for (const auto& p : {"src/main.rs", "docs/guide.md", "inner/lib/main.c", "inner/.git/HEAD"}) file(one / p);
    file(two / "main.py");
    folders::Repaired r;
    r.projects[ProjectId{1}] = folders::ProjectBody{"one", 0, {}, ProjectState::active};
    r.projects[ProjectId{2}] = folders::ProjectBody{"two", 0, {}, ProjectState::active};
    r.folders[folder_id(1)] = folders::FolderBody{one.string(), {}, ProjectId{1}, 0, FolderRole::home, false};
    r.folders[folder_id(2)] = folders::FolderBody{two.string(), {}, ProjectId{2}, 0, FolderRole::home, false};
    table = folders::Folders::from_records(std::move(r));
    folders::Effects effects;
    table.set_found(one.string(), folders::View{{"inner"}, 0, false}, effects);

    sh->names.table = [this](Hub&) { return &table; };
    Plugs plugs = Plugs::core();
    plug(plugs, sh);
    HubInit init;
    init.data_dir = dir / "data";
    init.tx = ch.first;
    init.plugs = std::move(plugs);
    init.clock = [this] { return t; };
    hub = std::make_unique<Hub>(std::move(init));
    hub->handle(msg::Connected{1, box});
    (void)take();
  }
  ~Rig() {
    hub.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static void file(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x\n";
  }

  void search(int project, std::string query, std::vector<files::SearchFile> check = {}) {
    static const control::Table requests = [] {
      control::Table tb;
      control::plug_files(tb);
      return tb;
    }();
    control::req::FilesSearch body{ProjectId{project}, std::move(query), std::move(check)};
    auto value = record::to_value(body);
    value["id"] = next_id++;
    value["req"] = "files.search";
    auto request = control::Request::from_value(value, requests);
    ASSERT_TRUE(request);
    hub->handle(msg::Request{1, std::move(*request)});
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    while (auto item = box->try_take()) {
      if (auto* f = std::get_if<out::FrameItem>(&*item)) out.push_back(f->frame.body);
    }
    return out;
  }
  // Hands the hub worker results until `done` says so (at most 20 s).
  template <class F>
  void pump(F done) {
    for (int k = 0; k < 2'000 && !done(); ++k) {
      if (auto m = ch.second.recv_for(10ms)) hub->handle(std::move(*m));
      hub->run_due();
    }
  }
};

struct Frames {
  std::vector<control::Reply> replies;
  std::vector<control::Event> events;
};
Frames read(const std::vector<std::string>& bodies) {
  Frames f;
  for (const auto& b : bodies) {
    auto v = *json::parse(b);
    if (v.contains("re")) {
      auto r = control::Reply::from_value(v);
      EXPECT_TRUE(r) << b;
      f.replies.push_back(*r);
    } else {
      auto e = control::Event::from_value(v);
      EXPECT_TRUE(e) << b;
      f.events.push_back(*e);
    }
  }
  return f;
}
files::SearchReply reply_of(const control::Reply& r) {
  EXPECT_TRUE(r.is_ok());
  auto read = record::from_value<files::SearchReply>(*r.value());
  EXPECT_TRUE(read);
  return *read;
}

TEST(FilesSearch, FirstSearchPartialThenIndexedThenFoundOnce) {
  Rig rig;
  rig.search(1, "main");
  std::vector<std::string> frames;
  rig.pump([&] {
    auto more = rig.take();
    frames.insert(frames.end(), more.begin(), more.end());
    return read(frames).events.size() == 1;
  });
  auto f = read(frames);
  ASSERT_EQ(f.replies.size(), 1u);
  EXPECT_TRUE(reply_of(f.replies[0]).partial);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].name(), "files.indexed");

  rig.search(1, "main");
  frames.clear();
  rig.pump([&] {
    auto more = rig.take();
    frames.insert(frames.end(), more.begin(), more.end());
    return !frames.empty();
  });
  f = read(frames);
  ASSERT_EQ(f.replies.size(), 1u);
  const auto reply = reply_of(f.replies[0]);
  EXPECT_FALSE(reply.partial);
  // The found repository's files come once, under the folder, with its path before them.
  // (the shorter name ranks first).
  EXPECT_EQ(reply.files, (std::vector<files::SearchFile>{{folder_id(1), "inner/lib/main.c"},
                                                          {folder_id(1), "src/main.rs"}}));
  EXPECT_EQ(reply.total, 2u);
  EXPECT_TRUE(reply.slow.empty());
}

TEST(FilesSearch, IndexesEndAfterTheirIdleSpanAndTheNextSearchStartsThemAgain) {
  Rig rig;
  rig.sh->names.index_idle = 100ms;
  std::vector<std::string> frames;
  auto until_indexed = [&] {
    frames.clear();
    rig.pump([&] {
      auto more = rig.take();
      frames.insert(frames.end(), more.begin(), more.end());
      return read(frames).events.size() == 1;
    });
    auto f = read(frames);
    ASSERT_EQ(f.replies.size(), 1u);
    EXPECT_TRUE(reply_of(f.replies[0]).slow.empty());
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].name(), "files.indexed");
  };
  rig.search(1, "main");
  until_indexed();
  // The folder's index and the found repository's: polled with a generous bound.
  for (int k = 0; k < 2'000 && brelk::testing::threads_named("file-index") > 0; ++k) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(brelk::testing::threads_named("file-index"), 0);
  rig.sh->names.index_idle = 1h;
  rig.search(1, "main");  // new indexes, walked again
  until_indexed();
  EXPECT_EQ(brelk::testing::threads_named("file-index"), 2);
  // Once walked, the new indexes find what the first ones did.
  rig.search(1, "main");
  frames.clear();
  rig.pump([&] {
    auto more = rig.take();
    frames.insert(frames.end(), more.begin(), more.end());
    return !frames.empty();
  });
  auto f = read(frames);
  ASSERT_EQ(f.replies.size(), 1u);
  const auto reply = reply_of(f.replies[0]);
  EXPECT_TRUE(reply.slow.empty());
  EXPECT_EQ(reply.files, (std::vector<files::SearchFile>{{folder_id(1), "inner/lib/main.c"},
                                                          {folder_id(1), "src/main.rs"}}));
}

TEST(FilesSearch, Refusals) {
  Rig rig;
  const std::vector<std::tuple<int, std::string, std::size_t, std::string>> cases = {
      {9, "x", 0, "the daemon has no project 9"},
      {1, std::string(257, 'a'), 0, "the query is longer than 256 bytes"},
      {1, "a\tb", 0, "the query holds a control character"},
      {1, "x", 101, "the check holds more than 100 files"},
  };
  for (const auto& [project, query, checks, message] : cases) {
    std::vector<files::SearchFile> check(checks, files::SearchFile{folder_id(1), "a"});
    rig.search(project, query, check);
    auto f = read(rig.take());
    ASSERT_EQ(f.replies.size(), 1u) << message;
    ASSERT_TRUE(f.replies[0].error());
    EXPECT_EQ(f.replies[0].error()->message, message);
  }
  std::vector<files::SearchFile> hundred(100, files::SearchFile{folder_id(1), "src/main.rs"});
  rig.search(1, std::string(256, 'a'), hundred);  // both at their limits: accepted, in flight
  rig.search(1, "x");
  auto f = read(rig.take());
  ASSERT_EQ(f.replies.size(), 1u);
  ASSERT_TRUE(f.replies[0].error());
  EXPECT_EQ(f.replies[0].error()->message, "a search of this project is in flight: send the query after its reply");
  rig.search(2, "x");  // another project is fine
  rig.pump([&] { return rig.sh->names.open.empty(); });
  EXPECT_EQ(read(rig.take()).replies.size(), 2u);
}

TEST(FilesSearch, CheckFilesReportGone) {
  Rig rig;
  rig.search(2, "");
  rig.pump([&] { return rig.sh->names.open.empty() && rig.sh->names.waits.empty(); });
  (void)rig.take();
  fs::remove(rig.two / "main.py");
  rig.search(2, "", {{folder_id(2), "main.py"}});
  rig.pump([&] { return rig.sh->names.open.empty(); });
  auto f = read(rig.take());
  ASSERT_EQ(f.replies.size(), 1u);
  const auto reply = reply_of(f.replies[0]);
  EXPECT_EQ(reply.gone, (std::vector<files::SearchFile>{{folder_id(2), "main.py"}}));
  EXPECT_EQ(reply.files, (std::vector<files::SearchFile>{{folder_id(2), "main.py"}}));  // not yet told
  rig.search(2, "", {{folder_id(1), "src/main.rs"}});  // a folder of another project
  f = read(rig.take());
  ASSERT_EQ(f.replies.size(), 1u);
  EXPECT_TRUE(f.replies[0].error());
}

TEST(FilesSearch, DeadlineMarksAStalledIndexSlowAndEvictionForgetsIt) {
  Rig rig;
  rig.search(2, "main");
  // Until its walk ends, the index may hold nothing, and there would be nothing to make room from.
  rig.pump([&] { return rig.sh->names.open.empty() && rig.sh->names.waits.empty(); });
  (void)rig.take();
  // A search whose answer the hub never handles: its deadline passes first.
  rig.search(2, "main");
  rig.t += kNameSearchTime;
  rig.hub->run_due();
  auto f = read(rig.take());
  ASSERT_EQ(f.replies.size(), 1u);
  EXPECT_EQ(reply_of(f.replies[0]).slow, (std::vector<FolderId>{folder_id(2)}));
  EXPECT_TRUE(rig.sh->names.slow.contains(rig.two.string()));
  // While slow, the next search does not ask it.
  rig.search(2, "main");
  f = read(rig.take());
  ASSERT_EQ(f.replies.size(), 1u);
  EXPECT_EQ(reply_of(f.replies[0]).slow, (std::vector<FolderId>{folder_id(2)}));
  // Eviction to make room drops the handle and its mark; a later search finds the files again.
  rig.sh->names.limits.max_total = 1;
  rig.search(1, "main");
  EXPECT_FALSE(rig.table.entry(rig.two.string())->index);
  EXPECT_FALSE(rig.sh->names.slow.contains(rig.two.string()));
  rig.sh->names.limits.max_total = 600'000;
  rig.pump([&] { return rig.sh->names.open.empty(); });
  (void)rig.take();
  rig.search(2, "main");
  std::vector<std::string> frames;
  rig.pump([&] {
    auto more = rig.take();
    frames.insert(frames.end(), more.begin(), more.end());
    for (const auto& r : read(frames).replies) {
      if (!reply_of(r).files.empty()) return true;
    }
    if (rig.sh->names.open.empty() && read(frames).events.size() == 1) rig.search(2, "main");
    return false;
  });
  bool found = false;
  for (const auto& r : read(frames).replies) found = found || !reply_of(r).files.empty();
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace brelk::daemon::search_hub

namespace brelk::daemon::search_hub {
namespace {

TEST(FilesSearch, ChangeNoticesReachTheIndexOfTheFoundRepository) {
  Rig rig;
  rig.search(1, "main");
  rig.pump([&] { return rig.sh->names.open.empty() && rig.sh->names.waits.empty(); });
  (void)rig.take();
  Rig::file(rig.one / "inner/lib/mainly.c");
  Rig::file(rig.one / "src/main2.rs");
  index_changes(rig.table, rig.one.string(), {"inner/lib/mainly.c", "src/main2.rs"}, false);
  rig.search(1, "main");
  rig.pump([&] { return rig.sh->names.open.empty(); });
  auto f = read(rig.take());
  ASSERT_EQ(f.replies.size(), 1u);
  const auto reply = reply_of(f.replies[0]);
  EXPECT_EQ(reply.total, 4u);
  EXPECT_NE(std::find(reply.files.begin(), reply.files.end(), files::SearchFile{folder_id(1), "inner/lib/mainly.c"}),
            reply.files.end());
  EXPECT_NE(std::find(reply.files.begin(), reply.files.end(), files::SearchFile{folder_id(1), "src/main2.rs"}),
            reply.files.end());
}

}  // namespace
}  // namespace brelk::daemon::search_hub

namespace brelk::daemon::search_hub {
namespace {

// An index that goes with its folder entry counts as finished: the window that waits for it
// hears files.indexed, and a slow mark it had does not outlive it.
TEST(FilesSearch, AnIndexLeavingWithItsFolderEndsTheWait) {
  Rig rig;
  rig.search(1, "main");
  std::vector<std::string> frames;
  rig.pump([&] {
    auto more = rig.take();
    frames.insert(frames.end(), more.begin(), more.end());
    return !read(frames).replies.empty();
  });
  ASSERT_TRUE(reply_of(read(frames).replies.at(0)).partial);
  const auto key = std::make_pair(std::uint64_t{1}, ProjectId{1});
  ASSERT_TRUE(rig.sh->names.waits.contains(key));
  const auto waiting = rig.sh->names.waits.at(key);
  for (const auto& path : waiting) {
    rig.sh->names.slow.insert(path);
    rig.table.entry(path)->index.reset();
    unindexed(*rig.hub, rig.sh->names, path);
    EXPECT_FALSE(rig.sh->names.slow.contains(path));
  }
  EXPECT_TRUE(rig.sh->names.waits.empty());
  const auto f = read(rig.take());
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].name(), "files.indexed");
}

}  // namespace
}  // namespace brelk::daemon::search_hub

namespace brelk::daemon::search_hub {
namespace {

void text_search(Rig& rig, int project, const std::string& query) {
  static const control::Table requests = [] {
    control::Table tb;
    control::plug_files(tb);
    return tb;
  }();
  search::TextSearch body;
  body.query = query;
  body.projects = {ProjectId{project}};
  auto value = record::to_value(body);
  value["id"] = rig.next_id++;
  value["req"] = "files.text_search";
  auto request = control::Request::from_value(value, requests);
  ASSERT_TRUE(request);
  rig.hub->handle(msg::Request{1, std::move(*request)});
}

search::TextReply text_reply_of(const control::Reply& r) {
  EXPECT_TRUE(r.is_ok());
  auto read = record::from_value<search::TextReply>(*r.value());
  EXPECT_TRUE(read);
  return *read;
}

// A key whose file list has not come by the deadline: the reply is stopped and lists its
// folder as slow, the key is marked slow, and the next search does not ask its index but lists
// the folder as slow at once; a file list from it clears the mark.
TEST(TextSearchOnTheHub, DeadlineMarksAWaitingKeySlow) {
  Rig rig;
  text_search(rig, 2, "x");
  rig.t += kNameSearchTime;
  rig.hub->run_due();
  auto f = read(rig.take());
  ASSERT_EQ(f.replies.size(), 1u);
  const auto stopped = text_reply_of(f.replies[0]);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.slow, (std::vector<FolderId>{folder_id(2)}));
  EXPECT_TRUE(rig.sh->names.slow.contains(rig.two.string()));

  text_search(rig, 2, "x");
  std::vector<std::string> frames;
  rig.pump([&] {
    auto more = rig.take();
    frames.insert(frames.end(), more.begin(), more.end());
    // The skipped reply can come before the first search's late file list.
    return !read(frames).replies.empty() && !rig.sh->names.slow.contains(rig.two.string());
  });
  f = read(frames);
  ASSERT_EQ(f.replies.size(), 1u);
  const auto skipped = text_reply_of(f.replies[0]);
  EXPECT_FALSE(skipped.stopped);
  EXPECT_EQ(skipped.slow, (std::vector<FolderId>{folder_id(2)}));
  EXPECT_TRUE(skipped.files.empty());
  // The late file list of the first search still clears the mark.
  EXPECT_FALSE(rig.sh->names.slow.contains(rig.two.string()));
}

// With the lists in, the scan finds the text of both folders' files, the found repository's
// under the folder with its path.
TEST(TextSearchOnTheHub, FindsTextInTheFolderAndItsFoundRepository) {
  Rig rig;
  std::ofstream(rig.one / "src/main.rs") << "fn main() { needle }\n";
  std::ofstream(rig.one / "inner/lib/main.c") << "int needle;\n";
  search::TextReply reply;
  for (int k = 0; k < 50; ++k) {
    text_search(rig, 1, "needle");
    std::vector<std::string> frames;
    rig.pump([&] {
      auto more = rig.take();
      frames.insert(frames.end(), more.begin(), more.end());
      return !read(frames).replies.empty();
    });
    reply = text_reply_of(read(frames).replies.at(0));
    if (!reply.partial) break;
  }
  ASSERT_EQ(reply.files.size(), 2u);
  EXPECT_EQ(reply.files[0].path, "src/main.rs");
  EXPECT_EQ(reply.files[1].path, "inner/lib/main.c");
  EXPECT_EQ(reply.files[1].folder, folder_id(1));
}

}  // namespace
}  // namespace brelk::daemon::search_hub
