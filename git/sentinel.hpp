#pragma once
// The sentinel notices what the file watcher cannot: that a watched folder itself was deleted,
// moved away or lost with its volume, that entries of a folder came or went (to learn when a
// missing folder appears), and that volumes were mounted or unmounted. One thread
// "brelk-sentinel" waits on the platform's folder and mount watch (platform/mount_watch.hpp).
//
//   Sentinel::create(callback)  starts the thread; the callback gets (path, kind).
//   arm(path)          an Entry that reports Gone / Revoked for the folder.
//   arm_entries(path)  the same, and Written when its entries change.
//   arm_chain(path)    plain entries on the folder and every ancestor below "/"; a missing one
//                      fails the whole call with "the path does not exist", others are listed in
//                      `failed` and the walk goes on.
//   running()          whether the thread still runs.
//   Dropping an Entry disarms it; one of a slot the sentinel already dropped (Gone, Revoked)
//   does nothing. Dropping the Sentinel stops the thread.
//
// A folder that is Gone or Revoked is disarmed by the sentinel and reported once. Reports are
// queued and delivered one at a time with no lock held, so a callback may arm or drop entries.
//
//   check::check_path(path)  a folder (device, inode); missing (whether its volume is
//                      unmounted, and the nearest folder above it); or unreadable.
//   check::volume_roots()  where removable volumes are mounted: /media/<user>, /media, /mnt and
//                      /run/media/<user>. A missing path below a root is "unmounted" when the
//                      root's next component is gone or is no mount point any more (it lies on
//                      the root's own device).
//
// Other callers name the kinds by number: Revoked 0, Gone 1, Written 2, Volumes 3 (path "/");
// their "entry (path, mode 1)" is arm_entries(path), the entry on the nearest existing ancestor
// of a missing folder that reports Written when the folder may be back.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "git/watcher.hpp"
#include "platform/sys_error.hpp"

namespace brelk::watcher {

enum class SentinelKind : std::uint8_t { Revoked = 0, Gone = 1, Written = 2, Volumes = 3 };

using SentinelCallback = std::function<void(const std::filesystem::path&, SentinelKind)>;

struct SentinelShared;

class Entry {
 public:
  Entry(std::filesystem::path path, std::shared_ptr<SentinelShared> shared, std::uint64_t token, bool entries)
      : path_(std::move(path)), shared_(std::move(shared)), token_(token), entries_(entries) {}
  Entry(Entry&&) noexcept = default;
  Entry& operator=(Entry&&) noexcept = default;
  ~Entry();
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t token() const { return token_; }

 private:
  std::filesystem::path path_;
  std::shared_ptr<SentinelShared> shared_;
  std::uint64_t token_ = 0;
  bool entries_ = false;
};

struct Chain {
  std::vector<Entry> entries;
  std::vector<std::pair<std::filesystem::path, WatchError>> failed;
};

class Sentinel {
 public:
  static SysResult<std::unique_ptr<Sentinel>> create(SentinelCallback callback);
  // Waits for a delivery in progress: the callback never runs once the sentinel is gone.
  ~Sentinel();
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;

  std::expected<Entry, WatchError> arm(const std::filesystem::path& path) { return entry(path, false); }
  std::expected<Entry, WatchError> arm_entries(const std::filesystem::path& path) { return entry(path, true); }
  std::expected<Chain, WatchError> arm_chain(const std::filesystem::path& path);
  bool running() const;

 private:
  explicit Sentinel(std::shared_ptr<SentinelShared> s) : shared_(std::move(s)) {}
  std::expected<Entry, WatchError> entry(const std::filesystem::path& path, bool entries);
  std::shared_ptr<SentinelShared> shared_;
};

namespace check {

struct Folder {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const Folder&) const = default;
};
struct Missing {
  bool unmounted = false;
  std::filesystem::path nearest;
  bool operator==(const Missing&) const = default;
};
struct Unreadable {
  enum class Reason { Denied, NotPermitted, Other };
  Reason reason = Reason::Other;
  std::string text;
  bool operator==(const Unreadable&) const = default;
};
using PathCheck = std::variant<Folder, Missing, Unreadable>;

std::vector<std::filesystem::path> volume_roots();
PathCheck check_path(const std::filesystem::path& path);
PathCheck check_path(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

}  // namespace check

}  // namespace brelk::watcher
