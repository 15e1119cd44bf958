// The git status service through a real hub: a real folder table over real repositories made in
// a temp folder, real status threads, a window's outbox; the clock is a fake one moved by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "daemon/gitstatus/git_status.hpp"
#include "protocol/control_files.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::gitstatus {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the git status service inside a real hub and checks what reaches a window's outbox. Rig
// builds two repositories and a folder table by hand, then connects window 1. A test sends a
// git.watch request through watch, lets pump_results wait for the status threads and feed their
// messages back to the hub, and reads the resulting frames with take. Time for the hub moves only
// when a test adds to rig.t, while the threads run in real time. Frames left over from an earlier
// step would be counted in the next one, so tests drain the outbox between steps.
fs::path temp_folder() {
  char tmpl[] = "/tmp/brelk-gitstatus-XXXXXX";
  return fs::canonical(fs::path(::mkdtemp(tmpl)));
}

// A failed ASSERT returns from this helper alone: the test is marked as failed, but the caller
// goes on.
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The empty commit gives the repository a HEAD and leaves its working tree clean. The user name
// and email are passed on the command line, so the commit needs no git configuration on the
// machine.
void make_repo(const fs::path& dir) {
  fs::create_directories(dir);
  sh("git -C '" + dir.string() + "' init -q && git -C '" + dir.string() +
     "' -c user.name=t -c user.email=t@t commit -q --allow-empty -m first");
}

// Pads the number to 32 hex digits: 1 becomes 31 zeros and a 1.
FolderId folder_id(int n) { return *FolderId::from_str(fmt::format("{:032x}", n)); }

// The hub's plug and clock hold pointers into this object, so a Rig must stay where it was built.
// The members also initialize in order: repo and plain are derived from dir.
struct Rig {
  fs::path dir = temp_folder();
  fs::path repo = dir / "repo";
  fs::path plain = dir / "plain";
  Clock::time_point t = Clock::time_point{} + 1000h;
  std::pair<HubSender, HubReceiver> ch = channel<ToHub>();
  folders::Folders table;
  std::shared_ptr<Outbox> box = std::make_shared<Outbox>();
  std::unique_ptr<Hub> hub;
  std::uint64_t next_id = 1;

  Rig() {
    make_repo(repo);
    // The folder plain is itself no repository; only its subfolder is one.
    make_repo(plain / "inner");
    // This untracked file is the one change that makes project 1's first status total 1.
    std::ofstream(repo / "a.txt") << "a\n";
    folders::Repaired r;
    r.projects[ProjectId{1}] = folders::ProjectBody{"one", 0, {}, ProjectState::active};
    r.projects[ProjectId{2}] = folders::ProjectBody{"two", 0, {}, ProjectState::active};
    r.folders[folder_id(1)] = folders::FolderBody{repo.string(), {}, ProjectId{1}, 0, FolderRole::home, false};
    r.folders[folder_id(2)] = folders::FolderBody{plain.string(), {}, ProjectId{2}, 0, FolderRole::home, false};
    table = folders::Folders::from_records(std::move(r));
    folders::Effects effects;
    // Records inner as found without any scan of the disk. The effects are not used here.
    table.set_found(plain.string(), folders::View{{"inner"}, 0, false}, effects);

    Plugs plugs = Plugs::core();
    plug(plugs, [this](Hub&) { return &table; });
    HubInit init;
    init.data_dir = dir / "data";
    init.tx = ch.first;
    init.plugs = std::move(plugs);
    // Reads t at each call, so adding to rig.t moves the hub's time at once.
    init.clock = [this] { return t; };
    hub = std::make_unique<Hub>(std::move(init));
    hub->before_loop();
    hub->handle(msg::Connected{1, box});
    (void)take();  // what every window gets on connecting
  }
  ~Rig() {
    // The hub goes first, while the table, clock and outbox it refers to still exist and before
    // its folders are deleted.
    hub.reset();
    fs::remove_all(dir);
  }

  void watch(std::optional<std::int64_t> project, std::uint64_t conn = 1) {
    static const control::Table requests = [] {
      control::Table t;
      control::plug_files(t);
      return t;
    }();
    // The request takes the wire form and goes through the real parser. The first watch(1) gives
    // {"id":1,"req":"git.watch","project":1}; nullopt gives a null project.
    std::string body = fmt::format(R"({{"id":{},"req":"git.watch","project":{}}})", next_id++,
                                   project ? std::to_string(*project) : "null");
    auto request = control::Request::from_body(body, requests);
    ASSERT_TRUE(request) << body;
    hub->handle(msg::Request{conn, std::move(*request)});
  }
  // The frames that wait in the window's outbox, status frames included.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    while (auto item = box->try_take()) {
      if (auto* f = std::get_if<out::FrameItem>(&*item)) out.push_back(f->frame.body);
      if (auto* s = std::get_if<out::Status>(&*item)) out.push_back(s->frame.body);
    }
    return out;
  }
  // Runs the due steps, then hands the hub every worker result until `want` statuses came.
  void pump_results(int want) {
    hub->run_due();
    // Other messages are handed to the hub too, but only a StatusDone counts towards want.
    for (int got = 0; got < want;) {
      // This limit is real time, not rig.t, since the threads do real work.
      auto m = ch.second.recv_for(10s);
      ASSERT_TRUE(m) << "no status result";
      if (std::holds_alternative<msg::StatusDone>(*m)) ++got;
      hub->handle(std::move(*m));
      hub->run_due();
    }
  }
};

json::Value parsed(const std::string& text) { return *json::parse(text); }

TEST(GitWatch, UnknownProjectIsRefusedAndNoneEndsTheFollowing) {
  Rig rig;
  rig.watch(7);
  auto frames = rig.take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(parsed(frames[0])["err"], "the daemon has no project 7");
  EXPECT_FALSE(state(*rig.hub)->watchers.contains(1));
  // With nobody watching, the service gives the hub no time to wake up for.
  EXPECT_EQ(rig.hub->waits(rig.t)[static_cast<std::size_t>(WaitSource::GitStatus)], std::nullopt);

  rig.watch(std::nullopt);  // following nothing: still ok
  frames = rig.take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(parsed(frames[0])["ok"].is_null());
}

TEST(GitWatch, ReplyThenReadingThenTheStatusAndAChangeIsReadAgain) {
  Rig rig;
  rig.watch(1);
  auto frames = rig.take();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(parsed(frames[0])["ok"].is_null());
  EXPECT_EQ(frames[1], fmt::format(R"({{"ev":"git.status","project":1,"folder":"{}","status":{{"kind":"reading"}}}})",
                                   folder_id(1).text()));

  rig.pump_results(1);
  frames = rig.take();
  ASSERT_EQ(frames.size(), 1u);
  auto ev = parsed(frames[0]);
  EXPECT_EQ(ev["status"]["kind"], "files");
  EXPECT_EQ(ev["status"]["total"], 1);
  EXPECT_EQ(ev["status"]["files"][0]["path"], "a.txt");
  EXPECT_EQ(state(*rig.hub)->state.counts[rig.repo.string()], 1u);

  // A second watch gets the last status at once, with no read.
  rig.watch(1);
  frames = rig.take();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(parsed(frames[1])["status"]["total"], 1);

  // A change on disk reported by the folder's reader: read again once the 300 ms gap passed.
  std::ofstream(rig.repo / "b.txt") << "b\n";
  // Reader number 0 stands for a folder entry that has no reader, as in this hand-built table.
  changed(*rig.hub, rig.repo.string(), 0);
  rig.hub->run_due();
  // The clock has not moved since the first read, so the gap still holds the new read back.
  EXPECT_TRUE(rig.take().empty());
  rig.t += 1s;
  rig.pump_results(1);
  frames = rig.take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(parsed(frames[0])["status"]["total"], 2);

  // The same status again sends nothing.
  changed(*rig.hub, rig.repo.string(), 0);
  rig.t += 1s;
  // Waiting for the result proves that a read took place, so the empty outbox comes from the
  // unchanged status.
  rig.pump_results(1);
  EXPECT_TRUE(rig.take().empty());
}

TEST(GitWatch, AFolderWithoutRepositorySettlesAndItsFoundRepositoryIsRead) {
  Rig rig;
  rig.watch(2);
  auto frames = rig.take();
  ASSERT_EQ(frames.size(), 3u);  // the reply, the folder, the repository found inside it
  EXPECT_FALSE(parsed(frames[1]).contains("repo"));
  EXPECT_EQ(parsed(frames[2])["repo"], "inner");

  rig.pump_results(2);
  frames = rig.take();
  ASSERT_EQ(frames.size(), 2u);
  // The two reads run on separate threads and may finish in either order, so the frames are
  // matched by repository.
  std::map<std::string, std::string> by_repo;
  for (auto& f : frames) {
    auto ev = parsed(f);
    by_repo[ev.contains("repo") ? ev["repo"].get<std::string>() : ""] = json::dump(ev["status"]);
  }
  // Outside a repository the status settles as an empty file list, the same as for a clean one,
  // and does not stay at reading.
  EXPECT_EQ(by_repo[""], R"({"files":[],"kind":"files","total":0})");
  EXPECT_EQ(by_repo["inner"], R"({"files":[],"kind":"files","total":0})");
}

// The status keys follow the folder table from turn to turn: a repository found inside a folder
// that goes loses its slot and thread while the other keys keep theirs, and one that comes back
// is read again.
TEST(GitWatch, TheStatusKeysFollowTheTableAsFoundRepositoriesComeAndGo) {
  Rig rig;
  auto other = std::make_shared<Outbox>();
  rig.hub->handle(msg::Connected{2, other});
  // Window 2 follows project 1 while window 1 follows project 2, which keeps three keys in use:
  // repo, plain and inner.
  rig.watch(1, 2);
  rig.watch(2);
  (void)rig.take();
  rig.pump_results(3);
  (void)rig.take();
  auto* gs = state(*rig.hub);
  ASSERT_NE(gs, nullptr);
  const std::string inner = (rig.plain / "inner").string();
  const std::string plain = rig.plain.string();
  const std::string repo = rig.repo.string();
  for (const auto& key : {repo, plain, inner}) {
    EXPECT_TRUE(gs->state.threads.contains(key)) << key;
    EXPECT_NE(gs->state.statuses.slot(key), nullptr) << key;
  }

  folders::Effects gone;
  // Only the table forgets inner; the repository stays on disk. The next run_due must notice this
  // by itself.
  rig.table.set_found(plain, folders::View{{}, 0, false}, gone);
  rig.hub->run_due();
  EXPECT_FALSE(gs->state.threads.contains(inner));
  EXPECT_EQ(gs->state.statuses.slot(inner), nullptr);
  for (const auto& key : {repo, plain}) {
    EXPECT_TRUE(gs->state.threads.contains(key)) << key;
    EXPECT_NE(gs->state.statuses.slot(key), nullptr) << key;
  }

  folders::Effects back;
  rig.table.set_found(plain, folders::View{{"inner"}, 0, false}, back);
  rig.watch(2);
  (void)rig.take();
  rig.pump_results(1);
  bool read = false;
  for (const auto& f : rig.take()) {
    auto ev = parsed(f);
    // A reading frame for inner is not enough: the kind must be files, which shows that a read
    // finished.
    read = read || (ev.contains("repo") && ev["repo"] == "inner" && ev["status"]["kind"] == "files");
  }
  EXPECT_TRUE(read);
  EXPECT_TRUE(gs->state.threads.contains(inner));
}

TEST(GitWatch, WindowsOfOtherProjectsAndClosedConnectionsGetNothing) {
  Rig rig;
  auto other = std::make_shared<Outbox>();
  rig.hub->handle(msg::Connected{2, other});
  rig.watch(2, 2);
  rig.watch(1);
  (void)rig.take();
  while (other->try_take()) {
  }
  // Three results: one for project 1's repo, two for project 2's plain and inner.
  rig.pump_results(3);
  for (auto& f : rig.take()) EXPECT_EQ(parsed(f)["project"], 1) << f;
  while (auto item = other->try_take()) {
    auto* s = std::get_if<out::Status>(&*item);
    ASSERT_TRUE(s);
    EXPECT_EQ(parsed(s->frame.body)["project"], 2);
  }
  rig.hub->handle(msg::Disconnected{2});
  EXPECT_FALSE(state(*rig.hub)->watchers.contains(2));
}

TEST(GitWatch, AWriteOfTheDaemonReadsTheOwningKeyAgain) {
  Rig rig;
  rig.watch(2);
  rig.pump_results(2);
  (void)rig.take();
  std::ofstream(rig.plain / "inner" / "new.txt") << "n\n";
  // The path is relative to folder 2, but the key to read again is inner, the repository that
  // contains the file. The status then names it relative to that repository, as new.txt.
  status_after_write(*rig.hub, folder_id(2), "inner/new.txt");
  status_after_write(*rig.hub, folder_id(9), "x");  // unknown folder: nothing
  rig.t += 1s;
  rig.pump_results(1);
  auto frames = rig.take();
  ASSERT_EQ(frames.size(), 1u);
  auto ev = parsed(frames[0]);
  EXPECT_EQ(ev["repo"], "inner");
  EXPECT_EQ(ev["status"]["files"][0]["path"], "new.txt");
}

TEST(FilesTotal, CountsOfStatuses) {
  struct Case {
    std::string bytes;
    std::optional<std::uint64_t> total;
  };
  // A numeric total wins over the list, so 6000 stands beside an empty one. With total absent or
  // not a number, the list's length counts: 2 and 1, whatever its elements are. A status without
  // files, or text that is not JSON, has no count, which differs from 0.
  for (const auto& c : std::vector<Case>{
           {R"({"kind":"files","files":[],"total":6000})", 6000},
           {R"({"kind":"files","files":[{"path":"a"},{"path":"b"}]})", 2},
           {R"({"kind":"files","files":[1],"total":"x"})", 1},
           {R"({"kind":"reading"})", std::nullopt},
           {"not json", std::nullopt},
       }) {
    EXPECT_EQ(files_total(c.bytes), c.total) << c.bytes;
  }
}

}  // namespace
}  // namespace brelk::daemon::gitstatus
