#pragma once
// The text scan pool: a few "text-scan" threads shared by every text search of every window.
// A search gives the pool cursors, each a source of units (one unit reads and scans one file or
// one piece of scrollback, under the key of the folder it reads from). The pool turns between
// searches after every unit, lets no second unit of a key start before a first of that search's
// has finished, holds back every unit of a key while one of its units has run a quarter of the
// stall time, and replaces a worker whose unit hangs.
//
//   Pool::with_release(parallelism, stall, release, idle)   half of `parallelism` workers, 1 to 4;
//                          `release` gets the key of a stuck unit once no unit of that key is
//                          stuck any more (it must not block: it sends a hub message). A worker
//                          that found no work for `idle` (a minute) ends.
//   Pool::start_with(token, value, on_done)   a scan handle, or none while more than 4 units
//                          are stuck (on_done is then dropped unrun). The search is live while
//                          the token holds `value`. An accepted search starts the workers that are missing.
//   ScanHandle::push(cursor) / close()   more work; no more work. After close the scan is
//                          complete when its cursors run out and its units end; on_done then
//                          runs exactly once, on whichever thread ends it. A search cancelled
//                          (its token moved) starts no further unit and never runs on_done.
//   Pool::reap()           the keys of units that have become stuck (run for at least stall)
//                          since the last call; each of the first 4 outstanding gets a
//                          replacement worker, which ends when its stuck unit returns.
//   Pool::processors()     the processors this process may run on (2 when unknown).
//   Pool::workers() / threads()   the pool's base size; its "text-scan" threads alive now.
// Lock order: the pool's lock, then a scan's queue lock. Cursors run under both and must only
// pick the next unit, never read it; units run with no lock held. A cursor that ran out is kept
// until its scan is gone, so its units may use what the cursor holds without a share of it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelk::search {

// The key a unit reads under. The units of one cursor share its text: handing out a unit copies
// no string, so the cursor allocates nothing while it holds the pool's lock.
class Key {
 public:
  Key(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  Key(const char* text) : Key(std::string(text)) {}
  const std::string& text() const { return *text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

// A job whose captures fit in three pointers is kept inside the function, with no allocation.
struct Work {
  Key key;
  std::move_only_function<void()> job;
};
using Cursor = std::move_only_function<std::optional<Work>()>;
using Token = std::shared_ptr<std::atomic<std::uint64_t>>;

namespace pool_detail {
struct Shared;
struct Active;
}  // namespace pool_detail

class Pool;

class ScanHandle {
 public:
  void push(Cursor cursor) const;
  void close() const;

 private:
  friend class Pool;
  ScanHandle(std::shared_ptr<pool_detail::Shared> shared, std::shared_ptr<pool_detail::Active> active)
      : shared_(std::move(shared)), active_(std::move(active)) {}
  std::shared_ptr<pool_detail::Shared> shared_;
  std::shared_ptr<pool_detail::Active> active_;
};

class Pool {
 public:
  using Release = std::function<void(const std::string& key)>;
  static constexpr std::size_t kMostWorkers = 4;
  static constexpr std::size_t kMostReplacements = 4;

  static constexpr std::chrono::seconds kIdle{60};

  static Pool with_release(std::size_t parallelism, std::chrono::steady_clock::duration stall,
                           Release release, std::chrono::steady_clock::duration idle = kIdle);
  Pool(Pool&&) = default;
  Pool& operator=(Pool&&) = default;
  // Asks idle workers to end and waits for every worker whose unit has returned; a worker whose
  // unit still hangs ends on its own when it returns.
  ~Pool();

  std::optional<ScanHandle> start_with(Token token, std::uint64_t value, std::move_only_function<void()> on_done);
  std::vector<std::string> reap();

  std::size_t workers() const { return workers_; }
  std::size_t threads() const;
  static std::size_t processors();

 private:
  Pool() = default;
  std::shared_ptr<pool_detail::Shared> shared_;
  std::size_t workers_ = 1;
};

}  // namespace brelk::search
