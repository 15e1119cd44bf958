/*
 * Keeps a reference-counted table of watched folder paths and turns raw platform events into
 * reports for one callback. Arming adds a path to the table and the backend; destroying an Entry
 * takes its count back and drops or narrows the watch. The detached thread waits on the backend,
 * matches each batch against the table under one lock, then delivers the reports under another,
 * which it releases around the callback. The path checks at the end stand apart and use only lstat
 * and the user database.
 */
#include "git/sentinel.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/mount_watch.hpp"
#include "platform/thread.hpp"

namespace brelk::watcher {
namespace fs = std::filesystem;

// Owned jointly by the Sentinel, its thread and each Entry, so an Entry may outlive the Sentinel.
// `table_m` guards the two maps, the token counter and the backend's add and remove calls;
// `deliver_m` guards the queue and the delivery state. The two are not held together.
struct SentinelShared {
  struct Slot {
    // Tells this slot from a later one at the same path. `plain` and `entries` count the live
    // Entry objects of each mode, and the slot goes when both reach 0.
    std::uint64_t token = 0;
    std::uint32_t plain = 0;
    std::uint32_t entries = 0;
    int wd = -1;
  };
  using Report = std::pair<fs::path, SentinelKind>;

  std::unique_ptr<watch::FolderWatch> backend;
  std::mutex table_m;
  std::map<fs::path, Slot> paths;
  // Several paths can lead to the same folder and so share one descriptor. Each path in a set has
  // a slot in `paths` that carries the same `wd`, so both maps must change together.
  std::map<int, std::set<fs::path>> wds;
  std::uint64_t next_token = 1;

  std::mutex deliver_m;
  std::deque<Report> queue;
  bool delivering = false;
  std::thread::id deliverer;       // the thread delivering, while `delivering`
  std::condition_variable delivered;  // `delivering` went false
  SentinelCallback callback;

  std::atomic<bool> stop{false};
  std::atomic<bool> running{true};

  // Whether any path of the watch wants its entries (table lock held).
  bool wants_entries(int wd) const {
    auto it = wds.find(wd);
    if (it == wds.end()) return false;
    for (auto& p : it->second)
      if (auto s = paths.find(p); s != paths.end() && s->second.entries > 0) return true;
    return false;
  }

  // Forgets every path of a watch (table lock held) and reports each with `kind`.
  void forget(int wd, SentinelKind kind, std::vector<Report>& out) {
    // An unknown descriptor is ignored, so a second Gone or Ignored event for a watch already
    // forgotten reports nothing.
    auto it = wds.find(wd);
    if (it == wds.end()) return;
    for (auto& p : it->second) {
      paths.erase(p);
      out.emplace_back(p, kind);
    }
    wds.erase(it);
    backend->remove(wd);
  }

  // Queues the reports and delivers them, one at a time and with no lock held, unless another
  // thread is delivering already (it then delivers these too).
  void notify(std::vector<Report> reports) {
    std::unique_lock lock(deliver_m);
    if (stop.load(std::memory_order_acquire)) return;
    for (auto& r : reports) queue.push_back(std::move(r));
    if (delivering) return;
    // Must be set before the lock is first released: it makes other callers leave their reports in
    // the queue, and it is what the destructor waits on.
    delivering = true;
    deliverer = std::this_thread::get_id();
    while (!queue.empty() && !stop.load(std::memory_order_acquire)) {
      Report r = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      // An exception must not leave the loop, or `delivering` would stay true and the destructor
      // would wait forever.
      try {
        if (callback) callback(r.first, r.second);
      } catch (...) {
      }
      lock.lock();
    }
    // Only a stop leaves reports here; they are discarded, not delivered.
    queue.clear();
    delivering = false;
    delivered.notify_all();
  }

  // The thread body. Each round handles one batch of events and ends with a delivery; a stop, or a
  // wait error other than EINTR, ends the loop.
  void run() {
    for (;;) {
      std::vector<watch::RawEvent> raw;
      auto r = backend->wait(raw);
      if (!r) {
        if (r.error().code == EINTR) continue;
        std::fprintf(stderr, "sentinel: the event thread stops: %s\n", r.error().message().c_str());
        break;
      }
      if (*r == watch::FolderWatch::Woke::Stop || stop.load(std::memory_order_acquire)) break;
      std::vector<Report> out;
      bool volumes = false;
      {
        // Held for the whole batch but released before `notify`, since the callback may arm or
        // drop entries, which takes this lock.
        std::lock_guard lock(table_m);
        for (auto& e : raw) {
          using K = watch::RawEvent::Kind;
          switch (e.kind) {
            case K::Volumes: volumes = true; break;
            case K::Revoked: forget(e.wd, SentinelKind::Revoked, out); break;
            case K::Gone:
            case K::Ignored: forget(e.wd, SentinelKind::Gone, out); break;
            case K::Written: {
              auto it = wds.find(e.wd);
              if (it == wds.end()) break;
              // Paths on one watch can differ in mode: with one plain path and one wanting
              // entries, only the second is reported.
              for (auto& p : it->second)
                if (auto s = paths.find(p); s != paths.end() && s->second.entries > 0)
                  out.emplace_back(p, SentinelKind::Written);
              break;
            }
          }
        }
      }
      // However many volume events a batch holds, they give one report, placed after those of the
      // folders.
      if (volumes) out.emplace_back("/", SentinelKind::Volumes);
      notify(std::move(out));
    }
    running.store(false);
  }
};

Entry::~Entry() {
  // A moved-from Entry has a null `shared_` and holds no count.
  if (!shared_) return;
  std::lock_guard lock(shared_->table_m);
  auto it = shared_->paths.find(path_);
  // If the folder was forgotten and its path armed again, the slot has a new token, and this older
  // Entry must not lower the new count.
  if (it == shared_->paths.end() || it->second.token != token_) return;
  auto& slot = it->second;
  auto& count = entries_ ? slot.entries : slot.plain;
  if (count > 0) --count;
  // Copied because erasing the slot below invalidates `slot`.
  int wd = slot.wd;
  if (slot.entries == 0 && slot.plain == 0) {
    shared_->paths.erase(it);
    auto w = shared_->wds.find(wd);
    if (w != shared_->wds.end()) {
      w->second.erase(path_);
      if (w->second.empty()) {
        shared_->wds.erase(w);
        shared_->backend->remove(wd);
        return;
      }
    }
  }
  // The last Entry that wanted entries is gone but other paths or plain entries still use the
  // watch, so it is added again with the narrower mask.
  if (entries_ && !shared_->wants_entries(wd)) {
    auto w = shared_->wds.find(wd);
    if (w != shared_->wds.end() && !w->second.empty())
      (void)shared_->backend->add(*w->second.begin(), false);  // a failure keeps the wider watch
  }
}

SysResult<std::unique_ptr<Sentinel>> Sentinel::create(SentinelCallback callback) {
  auto shared = std::make_shared<SentinelShared>();
  auto backend = watch::FolderWatch::create();
  if (!backend) return std::unexpected(backend.error());
  shared->backend = std::move(*backend);
  shared->callback = std::move(callback);
  // The thread's copy of `shared` keeps the state alive after the Sentinel is gone, which is why
  // it can be detached.
  auto t = thread::spawn("brelk-sentinel", [shared] { shared->run(); });
  if (!t) return std::unexpected(t.error());
  t->detach();
  return std::unique_ptr<Sentinel>(new Sentinel(shared));
}

// Once the destructor returns, the callback is not running and never runs again (unless the
// callback itself ends the sentinel, which then cannot wait for itself).
Sentinel::~Sentinel() {
  // Set before `deliver_m` is taken: once the wait below ends, a later `notify` sees the flag
  // under that lock and returns without calling back.
  shared_->stop.store(true, std::memory_order_release);
  shared_->backend->stop();
  std::unique_lock lock(shared_->deliver_m);
  if (shared_->delivering && shared_->deliverer == std::this_thread::get_id()) return;
  shared_->delivered.wait(lock, [&] { return !shared_->delivering; });
}

bool Sentinel::running() const { return shared_->running.load(std::memory_order_acquire); }

std::expected<Entry, WatchError> Sentinel::entry(const fs::path& path, bool entries) {
  auto& s = *shared_;
  std::lock_guard lock(s.table_m);
  if (auto it = s.paths.find(path); it != s.paths.end()) {
    auto& slot = it->second;
    // Worked out before the count goes up, because afterwards this request itself would make
    // `wants_entries` true and the watch would never be widened.
    bool widen = entries && !s.wants_entries(slot.wd);
    (entries ? slot.entries : slot.plain)++;
    if (widen) {
      auto r = s.backend->add(path, true);
      if (!r) {
        (entries ? slot.entries : slot.plain)--;
        return std::unexpected(WatchError::from_io(r.error().code));
      }
    }
    // Entries on the same path share the slot's token, so each can find the slot and take back its
    // own count.
    return Entry(path, shared_, slot.token, entries);
  }
  auto wd = s.backend->add(path, entries);
  if (!wd) {
    if (wd.error().code == EINVAL) return std::unexpected(WatchError::io("InvalidInput", wd.error().message()));
    return std::unexpected(WatchError::from_io(wd.error().code));
  }
  // Another path of the same folder may want entries: the second add replaced its mask.
  if (!entries && s.wants_entries(*wd)) (void)s.backend->add(path, true);
  std::uint64_t token = s.next_token++;
  s.paths[path] = SentinelShared::Slot{token, entries ? 0u : 1u, entries ? 1u : 0u, *wd};
  s.wds[*wd].insert(path);
  return Entry(path, shared_, token, entries);
}

std::expected<Chain, WatchError> Sentinel::arm_chain(const fs::path& path) {
  Chain chain;
  // For "/a/b" this arms "/a/b" and then "/a"; the root itself is left out.
  for (fs::path p = path; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    auto e = arm(p);
    if (e) {
      chain.entries.push_back(std::move(*e));
    } else if (e.error().missing) {
      return std::unexpected(e.error());  // the entries armed so far are dropped with `chain`
    } else {
      chain.failed.emplace_back(p, e.error());
    }
    if (p.parent_path() == p) break;
  }
  return chain;
}

namespace check {

// Without a passwd entry for the effective user, only "/media" and "/mnt" are returned.
std::vector<fs::path> volume_roots() {
  std::string user;
  if (passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) user = pw->pw_name;
  std::vector<fs::path> roots;
  if (!user.empty()) roots.push_back(fs::path("/media") / user);
  roots.push_back("/media");
  roots.push_back("/mnt");
  if (!user.empty()) roots.push_back(fs::path("/run/media") / user);
  return roots;
}

PathCheck check_path(const fs::path& path) { return check_path(path, volume_roots()); }

PathCheck check_path(const fs::path& path, const std::vector<fs::path>& roots) {
  struct stat st{};
  // lstat does not follow a link, so a symlink to a folder does not count as a Folder; like a
  // plain file, it falls through to Missing.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Folder{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  } else {
    int err = errno;
    // ENOENT and ENOTDIR mean that nothing is there; other errors leave it open whether the folder
    // exists, so they give Unreadable.
    if (err != ENOENT && err != ENOTDIR) {
      auto reason = err == EACCES   ? Unreadable::Reason::Denied
                    : err == EPERM ? Unreadable::Reason::NotPermitted
                                   : Unreadable::Reason::Other;
      return Unreadable{reason, std::strerror(err)};
    }
  }
  Missing m;
  // The longest root that the path lies strictly below decides.
  const fs::path* best = nullptr;
  // Counted in path components, with "/" as one: for "/media/u/usb/repo", "/media/u" (3) beats
  // "/media" (2), and component 3, "usb", is then the volume to check.
  std::size_t best_len = 0;
  for (auto& r : roots) {
    std::size_t n = std::distance(r.begin(), r.end());
    if (below(path, r) && std::distance(path.begin(), path.end()) > static_cast<std::ptrdiff_t>(n) &&
        (!best || n > best_len)) {
      best = &r;
      best_len = n;
    }
  }
  if (best) {
    auto first = path.begin();
    std::advance(first, static_cast<std::ptrdiff_t>(best_len));
    struct stat vol{}, root{};
    // A volume folder that exists but has its root's device number is an ordinary directory left
    // behind, with nothing mounted on it.
    if (::lstat((*best / *first).c_str(), &vol) != 0) m.unmounted = true;
    else if (::lstat(best->c_str(), &root) == 0 && vol.st_dev == root.st_dev) m.unmounted = true;
  }
  // Stays "/" when the walk finds no directory. Symlinked ancestors are passed over, since lstat
  // does not report them as directories.
  m.nearest = "/";
  for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
    struct stat a{};
    if (::lstat(p.c_str(), &a) == 0 && S_ISDIR(a.st_mode)) {
      m.nearest = p;
      break;
    }
    if (p == p.parent_path()) break;
  }
  return m;
}

}  // namespace check

}  // namespace brelk::watcher
