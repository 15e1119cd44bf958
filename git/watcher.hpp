#pragma once
// The file watcher: many routes share one set of inotify watches. Each route names a path, a
// mode and optionally that an ancestor's recursive watch already covers it; the watcher keeps
// the smallest set of stream watches that serves every route and hands the events to the router
// thread "brelk-router" (git/router.hpp), which calls the owner's callback.
//
//   Watcher::create(callback, capacity)  starts the stream and the router (capacity of the
//                        router's channel, 16384 by default).
//   add(path, route, mode, covered)  sets what `route` wants at `path` and reconciles; gives
//                        whether the set of watches changed. When the path's own watch fails the
//                        change is undone and the failure returned. `covered` none keeps the
//                        route's flag (false for a new route). watch() passes none,
//                        watch_covered() true.
//   unwatch(path, route) removes the route; false when it was not there.
//   set_quiet(path, route, prefixes)  the route's quiet prefixes (only those quiet_prefix
//                        allows); false for an unknown path or route.
//   set_open(paths)      the files open in the window; never quiet.
//   inject_overflow(path) asks the router for a rescan of the path, or of everything.
//   held()               the handle with which the daemon's own writes mark their paths.
//   watched()            the stream watches open now (for tests and diagnostics).
//
//   Held::hold(path)     marks the path as being written; give the guard back to release it.
//   Held::guard(path)    holds and returns a HoldGuard that releases the path when it goes,
//                        so a write that fails or throws never silences the path for good.
//   Held::release(path)  the path was written now: its events are dropped for two seconds more;
//                        entries released more than a whole second before are forgotten.
//
//   quiet_prefix(path)   a relative path of plain names, not "HEAD", "index", "packed-refs" and
//                        not below "refs".
//   kind_of(error)       the short text of a WatchError for log lines.
//
// How other callers name these: a "reader number" is a route; "mode 1" (a git-side watch below
// a found root) is watch_covered(path, route, Recursive) and "mode 2" (a plain watch) is
// watch(path, route, Recursive or OneLevel); "lost events (optional path)" is Watched::Rescan
// and "changed (root, paths)" Watched::Changed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "git/router.hpp"
#include "platform/inotify_stream.hpp"
#include "platform/sys_error.hpp"

namespace brelk::watcher {

struct WatchError {
  bool missing = false;      // "the path does not exist"
  int code = 0;              // the operating-system error, 0 when none
  std::string kind = "Other";  // the error kind's name when there is no code
  std::string text;          // the error's own text

  static WatchError does_not_exist() { return {true, 0, "NotFound", "the path does not exist"}; }
  static WatchError from_io(int code);
  static WatchError io(std::string kind, std::string text) { return {false, 0, std::move(kind), std::move(text)}; }
  static WatchError from_stream_error(const watch::StreamError& e);
  std::string message() const { return text; }
  bool operator==(const WatchError&) const = default;
};

std::string kind_of(const WatchError& e);
bool quiet_prefix(const std::filesystem::path& path);

class HoldGuard;

class Held {
 public:
  Held() = default;
  explicit Held(std::shared_ptr<SharedTable> table) : table_(std::move(table)) {}
  void hold(const std::filesystem::path& path) const;
  void release(const std::filesystem::path& path) const { release_at(path, Clock::now()); }
  void release_at(const std::filesystem::path& path, Instant now) const;
  [[nodiscard]] HoldGuard guard(const std::filesystem::path& path) const;

 private:
  std::shared_ptr<SharedTable> table_;
};

class HoldGuard {
 public:
  HoldGuard(Held held, std::filesystem::path path) : held_(std::move(held)), path_(std::move(path)) {}
  HoldGuard(HoldGuard&& o) noexcept : held_(o.held_), path_(std::move(o.path_)), live_(std::exchange(o.live_, false)) {}
  HoldGuard(const HoldGuard&) = delete;
  HoldGuard& operator=(const HoldGuard&) = delete;
  HoldGuard& operator=(HoldGuard&&) = delete;
  ~HoldGuard() {
    if (live_) held_.release(path_);
  }

 private:
  Held held_;
  std::filesystem::path path_;
  bool live_ = true;
};

class Watcher {
 public:
  using Callback = Router::Callback;
  static constexpr std::size_t kCapacity = 16384;

  static SysResult<std::unique_ptr<Watcher>> create(Callback callback, std::size_t capacity = kCapacity);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  std::expected<bool, WatchError> add(const std::filesystem::path& path, std::uint64_t route, WatchMode mode,
                                      std::optional<bool> covered);
  std::expected<bool, WatchError> watch(const std::filesystem::path& path, std::uint64_t route, WatchMode mode) {
    return add(path, route, mode, std::nullopt);
  }
  std::expected<bool, WatchError> watch_covered(const std::filesystem::path& path, std::uint64_t route,
                                                WatchMode mode) {
    return add(path, route, mode, true);
  }
  bool unwatch(const std::filesystem::path& path, std::uint64_t route);
  bool set_quiet(const std::filesystem::path& path, std::uint64_t route,
                 const std::vector<std::filesystem::path>& prefixes);
  void set_open(std::set<std::filesystem::path> paths);
  void inject_overflow(std::optional<std::filesystem::path> path);
  Held held() const { return Held(table_); }
  std::map<std::filesystem::path, WatchMode> watched() const;

  struct Reconciled {
    std::vector<std::pair<std::filesystem::path, WatchError>> failed;
    bool changed = false;
  };

 private:
  Watcher() = default;
  Reconciled reconcile();  // with streams_m_ held
  void log_failed(const std::filesystem::path& path, const WatchError& e) const;
  void send(Item item);

  std::shared_ptr<Channel> channel_;
  std::unique_ptr<Sender> sender_;
  std::shared_ptr<std::atomic<bool>> overflow_;
  std::shared_ptr<SharedTable> table_;
  mutable std::mutex streams_m_;
  std::unique_ptr<watch::InotifyStream> stream_;
  std::map<std::filesystem::path, WatchMode> watched_;
};

}  // namespace brelk::watcher
