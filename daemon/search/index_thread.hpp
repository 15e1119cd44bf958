#pragma once
// The thread of one file index ("file-index") behind its bounded inbox, and the listing permits
// that all indexes share.
//
//   Permits::make(limit, lease)   at most `limit` listings at once (2); a holder older than
//                          `lease` (30 s) counts as stale and is dropped by the next try.
//   Permits::try_acquire() a Permit (released when it is dropped) or none; in_use(), peak().
//   IndexHandle::spawn(path, lister, outlet, counters, permits, limits, idle)   starts the
//                          thread; the system's error when none can start. A thread whose walk
//                          is done and that had no message for `idle` (a minute) ends with its
//                          index: a folder nobody searches keeps no thread, and the hub starts a
//                          new index at the next search.
//   IndexHandle::search(...) / files(...)   offer a request to the inbox (256 at most):
//                          taken, full, or closed once the thread ended; the hub never waits.
//   IndexHandle::alive() / idled()   whether the thread runs; whether it ended idle.
//   IndexHandle::changed(paths, lost)   offers a change notice; a refused one sets `missed`,
//                          and the thread rebuilds the index.
//   ~IndexHandle           sets stop, offers Wake, drops the inbox: the thread ends.
// The thread answers through `outlet` (false: the hub is gone, the thread ends): a Found for
// each search, the shared file list for each files request, and Done when a walk that had work
// completed or the index reset.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <variant>

#include "daemon/search/bounded.hpp"
#include "daemon/search/index.hpp"
#include "platform/sys_error.hpp"

namespace brelk::search::index {

namespace msg {
struct Search {
  std::string query;
  std::vector<std::string> check;
  std::vector<std::string> skip;
  std::uint64_t id = 0;
  bool room = false;
};
struct Files {
  std::vector<std::string> skip;
  bool room = false;
  std::uint64_t tag = 0;
};
struct Changed {
  std::vector<std::string> paths;
  bool lost = false;
};
struct Wake {};
}  // namespace msg
using Msg = std::variant<msg::Search, msg::Files, msg::Changed, msg::Wake>;
using Inbox = BoundedSender<Msg>;
inline constexpr std::size_t kInboxCapacity = 256;

namespace answer {
struct Found {
  std::uint64_t id = 0;
  index::Found found;
};
struct Files {
  Snapshot files;
  bool partial = false;
  bool capped = false;
  std::uint64_t tag = 0;
};
struct Done {};
}  // namespace answer
using Answer = std::variant<answer::Found, answer::Files, answer::Done>;
using Outlet = std::function<bool(Answer)>;

class Permits : public std::enable_shared_from_this<Permits> {
 public:
  using Clock = std::chrono::steady_clock;
  class Permit {
   public:
    Permit(std::shared_ptr<Permits> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
    Permit(Permit&& o) noexcept : owner_(std::move(o.owner_)), id_(o.id_) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        if (owner_) owner_->release(id_);
        owner_ = std::move(o.owner_);
        id_ = o.id_;
      }
      return *this;
    }
    ~Permit();

   private:
    std::shared_ptr<Permits> owner_;
    std::uint64_t id_ = 0;
  };

  static std::shared_ptr<Permits> make(std::size_t limit = 2, Clock::duration lease = std::chrono::seconds(30));
  std::optional<Permit> try_acquire();
  void add_waiter(Inbox waiter);
  // The time until the first holder's lease runs out; none when nobody holds a permit.
  std::optional<Clock::duration> shortest_lease() const;
  std::size_t in_use() const;
  std::size_t peak() const;

 private:
  Permits(std::size_t limit, Clock::duration lease) : limit_(limit), lease_(lease) {}
  static void wake(std::vector<Inbox> waiters);
  void release(std::uint64_t id);

  mutable std::mutex m_;
  std::vector<Inbox> waiters_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Clock::time_point> holders_;
  std::size_t limit_;
  Clock::duration lease_;
  std::size_t peak_ = 0;
};

struct Flags {
  std::atomic<bool> missed{false};
  std::atomic<bool> alive{true};
  std::atomic<bool> stop{false};
  std::atomic<bool> idled{false};
};

inline constexpr std::chrono::milliseconds kIdle{60'000};

class IndexHandle {
 public:
  static SysResult<IndexHandle> spawn(std::string path, std::unique_ptr<Lister> lister, Outlet outlet,
                                      Counters counters, std::shared_ptr<Permits> permits, Limits limits,
                                      std::chrono::milliseconds idle = kIdle);
  IndexHandle(IndexHandle&&) noexcept = default;
  IndexHandle& operator=(IndexHandle&&) noexcept = default;
  ~IndexHandle();

  Offer search(msg::Search m) const { return inbox_.offer(std::move(m)); }
  Offer files(msg::Files m) const { return inbox_.offer(std::move(m)); }
  void changed(const std::vector<std::string>& paths, bool lost) const;
  std::size_t count() const { return counters_.own->load(); }
  bool alive() const { return flags_->alive.load(); }
  bool idled() const { return flags_->idled.load(); }

 private:
  IndexHandle() = default;
  Inbox inbox_;
  std::shared_ptr<Flags> flags_;
  Counters counters_;
};

}  // namespace brelk::search::index
