#include "files/reader.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "files/tests/support.hpp"

namespace brelk::folders {
namespace {

struct Reports {
  std::mutex m;
  std::condition_variable cv;
  std::vector<ReaderReport> got;
  Sink sink() {
    return [this](ReaderReport r) {
      std::lock_guard g(m);
      got.push_back(std::move(r));
      cv.notify_all();
      return true;
    };
  }
  // Waits for a State report that passes `want`.
  std::optional<report::State> state(const std::function<bool(const FolderState&)>& want) {
    std::unique_lock g(m);
    std::optional<report::State> out;
    cv.wait_for(g, std::chrono::seconds(10), [&] {
      for (const auto& r : got)
        if (auto* s = std::get_if<report::State>(&r); s && want(s->state)) out = *s;
      return out.has_value();
    });
    return out;
  }
  std::optional<report::Found> found() {
    std::unique_lock g(m);
    std::optional<report::Found> out;
    cv.wait_for(g, std::chrono::seconds(10), [&] {
      for (const auto& r : got)
        if (auto* s = std::get_if<report::Found>(&r)) out = *s;
      return out.has_value();
    });
    return out;
  }
};

struct Running {
  std::shared_ptr<Live> live;
  Sender<ToReader> tx;
  std::thread thread;
  Reports reports;
  Running(const fs::path& path, std::uint64_t n = 1) {
    live = Live::start(Hooks{});
    auto [s, r] = make_inbox<ToReader>();
    {
      std::lock_guard g(live->routes->lock);
      live->routes->table.add_reader(n, path, s);
    }
    tx = s;
    thread = std::move(*spawn_reader(n, path.string(), std::nullopt, live, std::move(r), reports.sink()));
  }
  ~Running() {
    {
      std::lock_guard g(live->routes->lock);
      live->routes->table.remove_reader(1);
    }
    tx.reset();
    thread.join();
  }
};

template <class T>
bool is(const FolderState& s) {
  return std::holds_alternative<T>(s.value);
}

TEST(ReaderTest, ARepositoryShowsItsBranchAndFollowsACheckout) {
  test::TempDir d;
  test::make_repo(d.path / "r");
  Running run(d.path / "r");
  auto s = run.reports.state(is<folder_state::Branch>);
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<folder_state::Branch>(s->state.value).name, "main");
  EXPECT_TRUE(s->identity);
  test::run("git -C '" + (d.path / "r").string() + "' checkout -q --detach");
  EXPECT_TRUE(run.reports.state(is<folder_state::Detached>));
}

TEST(ReaderTest, APlainFolderReportsTheRepositoriesBelowIt) {
  test::TempDir d;
  test::make_repo(d.path / "one");
  test::make_repo(d.path / "two/deep");
  Running run(d.path);
  auto f = run.reports.found();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->view.shown, (std::vector<std::string>{"one", "two/deep"}));
  EXPECT_EQ(f->trigger, "link");
  EXPECT_TRUE(run.reports.state(is<folder_state::NoGit>));
}

TEST(ReaderTest, ADeletedFolderIsMissingAndComesBack) {
  test::TempDir d;
  fs::create_directories(d.path / "w");
  Running run(d.path / "w");
  ASSERT_TRUE(run.reports.state(is<folder_state::NoGit>));
  fs::remove_all(d.path / "w");
  auto m = run.reports.state(is<folder_state::Missing>);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<folder_state::Missing>(m->state.value).near, d.path.string());
  {
    std::lock_guard g(run.reports.m);
    run.reports.got.clear();
  }
  test::make_repo(d.path / "w");
  EXPECT_TRUE(run.reports.state(is<folder_state::Branch>));
}

}  // namespace
}  // namespace brelk::folders
