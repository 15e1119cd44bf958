// The file index's thread and the shared listing permits: answers through the outlet, the walk
// in the background with its Done notice, permits never more than two in use across indexes,
// stale leases, and the end of the thread when its handle goes.
#include "daemon/search/index_thread.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "daemon/search/disk_lister.hpp"
#include "tests/received.hpp"
#include "tests/threads.hpp"

namespace brelk::search::index {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Tree {
  fs::path dir;
  explicit Tree(int folders = 3) {
    char tmpl[] = "/tmp/brelk-index-thread-XXXXXX";
    dir = fs::canonical(::mkdtemp(tmpl));
    for (int f = 0; f < folders; ++f) {
      fs::create_directories(dir / ("f" + std::to_string(f)) / "inner");
      std::ofstream(dir / ("f" + std::to_string(f)) / "inner" / "main.rs") << "x";
      std::ofstream(dir / ("f" + std::to_string(f)) / "notes.md") << "x";
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The answers of the indexes a test made; an index's thread can still answer after its handle and
// its test have gone, as the daemon's indexes share the hub's channel.
struct Answers : brelk::testing::Received<Answer> {
  Outlet outlet() { return sink(); }
  // The first answer of kind A from `from` on, waiting up to 20 s.
  template <class A>
  std::optional<A> next(std::size_t& from) {
    std::unique_lock l(m);
    std::optional<A> out;
    cv.wait_for(l, 20s, [&] {
      for (; from < got.size(); ++from) {
        if (auto* a = std::get_if<A>(&got[from])) {
          out = *a;
          ++from;
          return true;
        }
      }
      return false;
    });
    return out;
  }
};

std::unique_ptr<Lister> lister() { return std::make_unique<DiskLister>([](const std::string&) { return false; }); }

TEST(Permits, LimitAndStaleLeases) {
  auto permits = Permits::make(2, 50ms);
  auto a = permits->try_acquire();
  auto b = permits->try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(permits->try_acquire());
  auto [tx, rx] = bounded<Msg>(4);
  permits->add_waiter(tx);
  a.reset();  // a release wakes the waiters
  auto woken = rx.try_recv();
  ASSERT_TRUE(woken);
  EXPECT_TRUE(std::holds_alternative<msg::Wake>(*woken));
  auto c = permits->try_acquire();
  ASSERT_TRUE(c);
  EXPECT_FALSE(permits->try_acquire());
  std::this_thread::sleep_for(60ms);  // both holders are stale now
  auto d = permits->try_acquire();
  EXPECT_TRUE(d);
  EXPECT_EQ(permits->in_use(), 1u);
  EXPECT_EQ(permits->peak(), 2u);
}

TEST(IndexThread, FirstSearchPartialThenDoneThenFound) {
  Tree t;
  Answers answers;
  Counters counters;
  auto permits = Permits::make();
  auto h = IndexHandle::spawn(t.dir.string(), lister(), answers.outlet(), counters, permits, {});
  ASSERT_TRUE(h);
  std::size_t at = 0;
  ASSERT_EQ(h->search(msg::Search{"main", {}, {}, 7, false}), Offer::taken);
  auto first = answers.next<answer::Found>(at);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 7u);
  EXPECT_TRUE(first->found.partial);
  std::size_t done_at = 0;
  ASSERT_TRUE(answers.next<answer::Done>(done_at));
  ASSERT_EQ(h->search(msg::Search{"main", {"f0/gone.rs"}, {}, 8, false}), Offer::taken);
  auto second = answers.next<answer::Found>(at);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->found.partial);
  EXPECT_EQ(second->found.paths.size(), 3u);
  EXPECT_EQ(second->found.gone, (std::vector<std::string>{"f0/gone.rs"}));
  EXPECT_EQ(h->count(), 6u);
  ASSERT_EQ(h->files(msg::Files{{"f1"}, false, 3}), Offer::taken);  // a new skip set: listed again
  std::size_t files_at = 0;
  auto listed = answers.next<answer::Files>(files_at);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->tag, 3u);
  EXPECT_TRUE(listed->partial);
}

TEST(IndexThread, ListingPermitsAreNeverMoreThanTwo) {
  std::vector<std::unique_ptr<Tree>> trees;
  Answers answers;
  Counters counters;
  auto permits = Permits::make();
  std::vector<IndexHandle> handles;
  for (int k = 0; k < 5; ++k) {
    trees.push_back(std::make_unique<Tree>(40));
    auto h = IndexHandle::spawn(trees.back()->dir.string(), lister(), answers.outlet(), counters, permits, {});
    ASSERT_TRUE(h);
    handles.push_back(std::move(*h));
  }
  for (auto& h : handles) ASSERT_EQ(h.files(msg::Files{{}, false, 0}), Offer::taken);
  std::size_t at = 0;
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(answers.next<answer::Done>(at)) << k;
  EXPECT_EQ(counters.total->load(), 5u * 80u);
  EXPECT_LE(permits->peak(), 2u);
  EXPECT_GE(permits->peak(), 1u);
  EXPECT_EQ(permits->in_use(), 0u);
}

TEST(IndexThread, DroppingTheHandleEndsTheThread) {
  Tree t;
  Answers answers;
  Counters counters;
  auto h = IndexHandle::spawn(t.dir.string(), lister(), answers.outlet(), counters, Permits::make(), {});
  ASSERT_TRUE(h);
  ASSERT_EQ(h->files(msg::Files{{}, false, 0}), Offer::taken);
  std::size_t at = 0;
  ASSERT_TRUE(answers.next<answer::Done>(at));
  EXPECT_EQ(counters.total->load(), 6u);
  auto flags_alive = [&] { return h->alive(); };
  EXPECT_TRUE(flags_alive());
  IndexHandle moved = std::move(*h);
  { IndexHandle gone = std::move(moved); }
  for (int k = 0; k < 400 && counters.total->load() != 0; ++k) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(counters.total->load(), 0u);  // the ended index gave its count back
}

TEST(IndexThread, AnIdleIndexEndsAndRefusesWhatComesAfter) {
  Tree t;
  Answers answers;
  Counters counters;
  auto h = IndexHandle::spawn(t.dir.string(), lister(), answers.outlet(), counters, Permits::make(), {}, 100ms);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->search(msg::Search{"main", {}, {}, 1, false}), Offer::taken);
  std::size_t at = 0;
  ASSERT_TRUE(answers.next<answer::Found>(at));
  ASSERT_TRUE(answers.next<answer::Done>(at));  // the walk ends: only then may the index idle
  // Polled with a generous bound: the thread goes some time after its idle span.
  for (int k = 0; k < 2000 && (h->alive() || brelk::testing::threads_named("file-index") > 0); ++k)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(h->alive());
  EXPECT_TRUE(h->idled());
  EXPECT_EQ(brelk::testing::threads_named("file-index"), 0);
  EXPECT_EQ(counters.total->load(), 0u);  // the index went with its thread
  // Refused, never left unread: the hub then starts a new index.
  EXPECT_EQ(h->search(msg::Search{"main", {}, {}, 2, false}), Offer::closed);
}

TEST(IndexThread, NoSearchIsLostWhileTheIndexEndsIdle) {
  Tree t(1);
  Answers answers;
  Counters counters;
  auto permits = Permits::make();
  std::mt19937 rng(4);
  auto h = IndexHandle::spawn(t.dir.string(), lister(), answers.outlet(), counters, permits, {}, 1ms);
  ASSERT_TRUE(h);
  int ended = 0;
  std::vector<std::uint64_t> taken;
  // Searches land just before, at and after each idle end; a refused one goes to a new index,
  // as the hub does.
  for (std::uint64_t id = 1; id <= 300; ++id) {
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    auto offered = h->search(msg::Search{"main", {}, {}, id, false});
    // (A new index can itself end before this thread offers the search, when this thread waits
    // longer than the 1 ms idle span for a processor; with the daemon's span of a minute the
    // hub's one try more never meets that. So here a new index is made until one takes it.)
    for (int tries = 0; offered == Offer::closed && tries < 100; ++tries) {
      ++ended;
      h = IndexHandle::spawn(t.dir.string(), lister(), answers.outlet(), counters, permits, {}, 1ms);
      ASSERT_TRUE(h);
      offered = h->search(msg::Search{"main", {}, {}, id, false});
    }
    ASSERT_EQ(offered, Offer::taken) << id;
    taken.push_back(id);
  }
  std::unique_lock l(answers.m);
  const bool all = answers.cv.wait_for(l, 20s, [&] {
    std::set<std::uint64_t> found;
    for (const auto& a : answers.got)
      if (const auto* f = std::get_if<answer::Found>(&a)) found.insert(f->id);
    return found.size() == taken.size();
  });
  EXPECT_TRUE(all) << "a search taken by an index that ended was never answered";
  EXPECT_GT(ended, 0);
}

}  // namespace
}  // namespace brelk::search::index
