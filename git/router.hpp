#pragma once
// The watch event router: the routing table that the watcher and the router thread share, the
// channel between them, and the thread "brelk-router" that gathers changed paths per watched
// path (100 ms after the last event, at most 1 s after the first, at most 1024 paths) and
// hands them to the owner's callback.
//
//   keeps(key, root, path, open)  whether the routes of `key`, watching `root`, want `path`
//                       (one-level routes take only direct entries; quiet prefixes silence
//                       what lies below them, except a ".git" entry right below one and the
//                       linked-worktree files of a ".git" folder; open files always pass).
//   below(path, root)   `path` lies at or below `root`, compared component by component.
//   Router              the thread's state without the thread, driven with explicit instants:
//                       handle(item, now) routes one item; take_due(now) gives the batches due;
//                       deadline() the earliest moment one is due.
//   Handler             what the file-event stream calls: sends events and errors to the router
//                       without waiting (a full channel sets the overflow flag instead).
//   run(receiver, overflow, table, callback)  the thread body; ends when every sender is gone,
//                       after delivering every batch that still waits.
//
// A batch holds only changed paths at or below its watched path, so a rename from one watched
// folder into another puts each side into its own folder's batch.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/inotify_stream.hpp"

namespace brelk::watcher {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

enum class WatchMode { Recursive, OneLevel };

struct Route {
  std::vector<std::filesystem::path> quiet;
  WatchMode mode = WatchMode::Recursive;
  bool covered = false;
};

// The routes at one path, by route number.
using Key = std::map<std::uint64_t, Route>;

struct HoldState {
  bool writing = true;
  Instant released{};
};

struct Table {
  std::map<std::filesystem::path, Key> keys;
  std::set<std::filesystem::path> open;
  std::map<std::filesystem::path, HoldState> held;
};

struct SharedTable {
  mutable std::shared_mutex lock;
  Table table;
};

struct Watched {
  enum class Kind { Changed, Rescan };
  Kind kind = Kind::Changed;
  std::filesystem::path root;                // Changed
  std::vector<std::filesystem::path> paths;  // Changed
  std::optional<std::filesystem::path> path; // Rescan: none = everything
  static Watched changed(std::filesystem::path r, std::vector<std::filesystem::path> p) {
    return {Kind::Changed, std::move(r), std::move(p), {}};
  }
  static Watched rescan(std::optional<std::filesystem::path> p = {}) { return {Kind::Rescan, {}, {}, std::move(p)}; }
  bool operator==(const Watched&) const = default;
};

struct Item {
  enum class Kind { Event, Error, Rewatched };
  Kind kind = Kind::Rewatched;
  watch::Event event;
  std::string error;
};

// A bounded channel of items with many senders and one receiver.
class Channel {
 public:
  enum class Sent { Ok, Full, Closed };
  enum class Got { Item, Timeout, Closed };
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}

  Sent try_send(Item item);
  // Waits until an item comes, `until` passes (none: no limit) or every sender is gone.
  Got recv(Item& out, std::optional<Instant> until);
  void add_sender();
  void drop_sender();
  void close_receiver();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Item> q_;
  std::size_t capacity_;
  std::size_t senders_ = 0;
  bool receiver_gone_ = false;
};

// One counted sending end; the channel closes when the last one goes.
class Sender {
 public:
  explicit Sender(std::shared_ptr<Channel> c) : c_(std::move(c)) { c_->add_sender(); }
  Sender(const Sender& o) : c_(o.c_) { c_->add_sender(); }
  Sender& operator=(const Sender&) = delete;
  ~Sender() { c_->drop_sender(); }
  Channel::Sent try_send(Item item) const { return c_->try_send(std::move(item)); }

 private:
  std::shared_ptr<Channel> c_;
};

// Sends without waiting; a full channel raises the overflow flag, a closed one drops the item.
void send_or_flag(const Sender& sender, std::atomic<bool>& overflow, Item item);

struct Handler {
  std::shared_ptr<Sender> sender;
  std::shared_ptr<std::atomic<bool>> overflow;
  void operator()(std::expected<watch::Event, watch::StreamError> r) const;
};

// The text of a stream error in router log lines.
std::string error_text(const watch::StreamError& e);

bool below(const std::filesystem::path& path, const std::filesystem::path& root);
bool keeps(const Key& key, const std::filesystem::path& root, const std::filesystem::path& path,
           const std::set<std::filesystem::path>& open);

inline constexpr std::size_t kBatchPaths = 1024;
inline constexpr std::chrono::milliseconds kQuiet{100};
inline constexpr std::chrono::milliseconds kCeiling{1000};

class Router {
 public:
  using Callback = std::function<void(Watched)>;
  Router(std::shared_ptr<SharedTable> table, Callback callback)
      : table_(std::move(table)), callback_(std::move(callback)) {}

  void handle(const Item& item, Instant now);
  void deliver_due(Instant now);
  std::optional<Instant> deadline() const;
  bool empty() const { return pending_.empty(); }
  void call(Watched w) { callback_(std::move(w)); }
  void drop_callback() { callback_ = nullptr; }

 private:
  struct Pending {
    Instant first{}, last{};
    std::set<std::filesystem::path> seen;
    std::vector<std::filesystem::path> paths;
    bool over = false;
  };
  void route(const watch::Event& event, Instant now);

  std::shared_ptr<SharedTable> table_;
  Callback callback_;
  std::map<std::filesystem::path, Pending> pending_;
};

void run(std::shared_ptr<Channel> channel, std::shared_ptr<std::atomic<bool>> overflow,
         std::shared_ptr<SharedTable> table, Router::Callback callback);

}  // namespace brelk::watcher
