// The path-request queue and the carrying out of plans on a hub with a fake clock and a real
// state.db: strict queue order, the deadline, a late resolver, a closed store.
#include <gtest/gtest.h>

#include <thread>

#include "daemon/core/tests/rig.hpp"
#include "daemon/folders/folder_hub.hpp"

namespace brelk::daemon::folders_hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A window's outbox; the frames that wait are taken by the test.
struct Window {
  std::shared_ptr<Outbox> box = std::make_shared<Outbox>();
  std::vector<json::Value> take() { return rig::frames(*box); }
  ~Window() { box->close(); }
};

struct Rig {
  rig::ThreadsEnd threads_end;
  std::size_t log_start = rig::the_log().text().size();
  fs::path dir = rig::temp_folder("brelk-folderhub");
  Clock::time_point t = Clock::time_point{} + 1000h;
  std::pair<HubSender, HubReceiver> ch = channel<ToHub>();
  std::unique_ptr<Hub> hub;
  FolderHub fh;
  Window window;

  explicit Rig(bool with_store = true) {
    HubInit init = rig::hub_init(dir, ch.first, [this] { return t; }, with_store);
    init.hooks.stop_watcher = true;
    hub = std::make_unique<Hub>(std::move(init));
    hub->handle(msg::Connected{1, window.box});
    window.take();
  }
  ~Rig() {
    hub.reset();
    fs::remove_all(dir);
  }
  std::string log() const { return rig::the_log().text().substr(log_start); }
  void resolved(std::uint64_t key, const fs::path& path) {
    msg::Resolved m{std::variant<f::Resolved, f::Refusal>(f::Resolved{std::nullopt, path.string(), path.string()}), key};
    on_resolved(*hub, fh, m);
  }
  // The replies among the waiting frames, by request id.
  std::map<std::uint64_t, json::Value> replies() {
    std::map<std::uint64_t, json::Value> out;
    for (auto& v : window.take())
      if (v.contains("re")) out[v["re"].get<std::uint64_t>()] = v;
    return out;
  }
};

f::pending::Ask open_ask() { return f::pending::Ask{f::pending::AskKind::Open, false, {}, {}, {}}; }

TEST(FolderHub, RequestsAreAnsweredInQueueOrderAndAtTheirDeadline) {
  Rig rig;
  fs::create_directories(rig.dir / "a");
  fs::create_directories(rig.dir / "b");
  auto first = push_request(*rig.hub, rig.fh, 1, 10, open_ask());
  rig.t += 1s;
  auto second = push_request(*rig.hub, rig.fh, 1, 11, open_ask());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(wait_requests(rig.fh, rig.t), 3s);

  // The second folder answers first: it waits behind the first.
  rig.resolved(*second, rig.dir / "b");
  due_requests(*rig.hub, rig.fh);
  EXPECT_TRUE(rig.replies().empty());

  // The first passes its deadline: "the folder does not answer", then the second is carried out.
  rig.t += 3s;
  due_requests(*rig.hub, rig.fh);
  auto replies = rig.replies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[10].dump(), R"({"err":"the folder does not answer","re":10})");
  ASSERT_TRUE(replies[11]["ok"].contains("opened")) << replies[11].dump();
  EXPECT_EQ(replies[11]["ok"]["opened"]["folders"][0]["path"], (rig.dir / "b").string());
  EXPECT_TRUE(rig.fh.requests.empty());
  EXPECT_FALSE(wait_requests(rig.fh, rig.t));
  EXPECT_EQ(rig.fh.table.projects().size(), 1u);
  EXPECT_NE(rig.log().find("a path request passed its deadline: open for request 10"), std::string::npos);

  // The first resolver ends late: one line, nothing answered again.
  rig.resolved(*first, rig.dir / "a");
  due_requests(*rig.hub, rig.fh);
  EXPECT_TRUE(rig.replies().empty());
  auto log = rig.log();
  const std::string late = "a resolver ended after the deadline of its request";
  ASSERT_NE(log.find(late), std::string::npos);
  EXPECT_EQ(log.find(late), log.rfind(late));
}

TEST(FolderHub, AClosedStoreAnswersAndChangesNothing) {
  Rig rig(false);
  fs::create_directories(rig.dir / "a");
  auto key = push_request(*rig.hub, rig.fh, 1, 5, open_ask());
  ASSERT_TRUE(key);
  rig.resolved(*key, rig.dir / "a");
  due_requests(*rig.hub, rig.fh);
  auto replies = rig.replies();
  EXPECT_EQ(replies[5].dump(), R"({"err":"the store is closed","re":5})");
  EXPECT_TRUE(rig.fh.table.projects().empty());
  EXPECT_TRUE(rig.fh.table.paths().empty());
  EXPECT_NE(rig.log().find("a project change was not written: the store is closed"), std::string::npos);
}

TEST(FolderHub, ARefusedResolveKeepsItsCode) {
  Rig rig;
  auto key = push_request(*rig.hub, rig.fh, 1, 6, open_ask());
  msg::Resolved m{std::variant<f::Resolved, f::Refusal>(
                      f::Refusal{control::ErrorCode::not_found, "the path /x is not a folder"}),
                  *key};
  on_resolved(*rig.hub, rig.fh, m);
  due_requests(*rig.hub, rig.fh);
  EXPECT_EQ(rig.replies()[6].dump(),
            R"({"code":"not-found","err":"the path /x is not a folder","re":6})");
}

}  // namespace
}  // namespace brelk::daemon::folders_hub
