// The roots of spec links that lie outside every folder of their project: the folder above the
// spec that is watched for it.
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/specs/split.hpp"
#include "platform/utf8.hpp"

namespace brelk::daemon::specs_hub {

namespace fs = std::filesystem;

namespace {

// The n-th parent folder of an absolute path ("/" counts); none past the top.
std::optional<fs::path> parent_at(fs::path p, int n) {
  // Dots are resolved by text alone, without asking the disk, so "/a/x/../b" counts as "/a/b".
  p = p.lexically_normal();
  if (!p.is_absolute()) return std::nullopt;
  // The parent of "/a/b/" is "/a/b", so a trailing slash would use up one of the n steps.
  if (p.native().size() > 1 && p.native().ends_with('/')) p = p.parent_path();
  for (int i = 0; i < n; ++i) {
    // The top may be reached but not passed: for "/a", n = 1 gives "/" and n = 2 gives nothing.
    if (p == p.root_path()) return std::nullopt;
    p = p.parent_path();
  }
  return p;
}

}  // namespace

// Meant for links without a folder, whose path is absolute; a relative path gives no root.
std::optional<OutsideRoot> root_of_link(const store::SpecLink& link) {
  const fs::path path(link.path);
  switch (format_of(link.format)) {
    case SpecFormat::openspec:
    case SpecFormat::initiative: {
      // Three steps up from a change: "/r/openspec/changes/x" has the root "/r", and
      // "/r/openspec/changes" is watched. A path with fewer than three levels has no root.
      auto root = parent_at(path, 3);
      if (!root) return std::nullopt;
      const char* top = format_of(link.format) == SpecFormat::initiative ? "openspec-initiative" : "openspec";
      return OutsideRoot{*root, *root / top / "changes", true};
    }
    // The folder that holds the file is watched and the one above it is the root:
    // "/r/notes/plan.md" gives "/r" and "/r/notes". For "/plan.md" there is no second parent, so
    // "/" serves as both.
    case SpecFormat::plain: {
      auto first = parent_at(path, 1);
      if (!first) return std::nullopt;
      auto second = parent_at(path, 2);
      return OutsideRoot{second ? *second : *first, *first, false};
    }
  }
  return std::nullopt;
}

}  // namespace brelk::daemon::specs_hub

// ---- watching the roots
//
// Each root's arm state is shared with its arming jobs on the plan pool: the paths watched now,
// the sentinel entries that wait for a missing watched folder (on its nearest existing
// ancestor; dropping them disarms), and whether the root waits to be armed again. One arming
// job runs per root at a time: a call while one runs only asks for another turn.

#include <mutex>

#include "git/sentinel.hpp"
#include "git/watcher.hpp"
#include "platform/log.hpp"

namespace brelk::daemon::specs_hub {

// Used by the hub and by pool jobs, so its fields are touched under m. It is held by shared
// pointer: a job still at work keeps it alive after its root has left the hub's map.
struct Armed {
  std::mutex m;
  std::set<std::filesystem::path> watched;
  std::vector<watcher::Entry> entries;
  bool waiting = false;   // a wanted folder is missing: arm again once parts appear
  bool exhausted = false;  // the watches ran out: logged once, left to the due reads
};

// Either pointer stays null when its part did not start, so each use checks first. Jobs hold the
// whole struct by shared pointer.
struct OutsideTools {
  std::unique_ptr<watcher::Watcher> watcher;
  std::unique_ptr<watcher::Sentinel> sentinel;
};

namespace {

// Compares whole parts, so "/r/ab" does not count as below "/r/a". A folder counts as below
// itself.
bool below_or_at(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto a = specs::split_path(folder.native());
  const auto b = specs::split_path(path.native());
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Keeps the links that are held, have no end state and belong to no folder. If the store cannot be
// read the list is empty, and callers then mark nothing.
std::vector<store::SpecLink> outside_links(Hub& hub) {
  auto open = spec_tx<std::vector<store::SpecLink>>(hub, false, [](store::TableTx& tx) {
    return store::spec_links_open(tx);
  });
  std::vector<store::SpecLink> out;
  if (!open) return out;
  for (auto& l : *open)
    if (!l.folder && !l.end_state && l.state == store::SpecLinkState::Held) out.push_back(std::move(l));
  return out;
}

// Watched paths changed: every outside link whose watched folder holds one is due.
void outside_changed(Hub& hub, const std::vector<std::filesystem::path>& paths) {
  auto& st = state_of(hub);
  std::vector<std::string> texts;
  for (const auto& p : paths) texts.push_back(p.native());
  // The paths are absolute, so they are given as lying under "/" rather than under a checkout.
  spec_leaves_changed(hub, "/", texts);
  const auto now = hub.now();
  for (const auto& link : outside_links(hub)) {
    auto root = root_of_link(link);
    if (!root) continue;
    // An empty list stands for "something changed, unknown what" and makes each outside link with
    // a root due.
    const bool hit = paths.empty() || std::any_of(paths.begin(), paths.end(), [&](const auto& p) {
                       return below_or_at(p, root->watched);
                     });
    // A link already marked keeps its mark, so a stream of changes does not move its time.
    if (hit && !st.due.marked(link.id)) st.due.mark(link.id, now);
  }
}

// Both tools are made at the first call and kept. One that fails to start stays null and is not
// tried again, since the struct itself then exists.
OutsideTools& tools_of(Hub& hub) {
  auto& st = state_of(hub);
  if (!st.outside_tools) {
    st.outside_tools = std::make_shared<OutsideTools>();
    HubSender tx = hub.tx();
    // The callbacks hold only a sender and post their work to the hub, so the specs' state is
    // touched in hub messages and not in the callback.
    auto made = watcher::Watcher::create([tx](watcher::Watched w) {
      std::vector<std::filesystem::path> paths;
      // For any other kind the list stays empty, which outside_changed takes as a change to
      // everything.
      if (w.kind == watcher::Watched::Kind::Changed) paths = std::move(w.paths);
      (void)tx.send(msg::RunOnHub::of([paths = std::move(paths)](Hub& h) { outside_changed(h, paths); }));
    });
    if (made) st.outside_tools->watcher = std::move(*made);
    else log::line("the watcher of spec folders outside the projects did not start: " + made.error().message());
    auto sentinel = watcher::Sentinel::create([tx](const std::filesystem::path& path, watcher::SentinelKind) {
      (void)tx.send(msg::RunOnHub::of([path](Hub& h) {
        auto& s = state_of(h);
        for (auto& [name, root] : s.outside) {
          bool concerned = false;
          // Looks both ways. An event on "/r/openspec" concerns the wanted "/r/openspec/changes"
          // because a part of its path may have appeared; an event below the wanted folder
          // concerns it too.
          for (const auto& want : root.wanted) concerned = concerned || below_or_at(want, path) || below_or_at(path, want);
          if (!concerned) continue;
          {
            // Only sets the wish to arm again; outside_rearm_step acts on it. The lock is let go
            // before the links are marked.
            std::lock_guard lock(root.armed->m);
            root.armed->waiting = true;
          }
          specs_mark_root(h, name);
        }
      }));
    });
    if (sentinel) st.outside_tools->sentinel = std::move(*sentinel);
  }
  return *st.outside_tools;
}

}  // namespace

// The root is compared in its lossy text form, since that is the key of the outside map. Unlike
// outside_changed, this marks a link even if it already has a mark.
void specs_mark_root(Hub& hub, const std::string& root) {
  auto& st = state_of(hub);
  const auto now = hub.now();
  for (const auto& link : outside_links(hub)) {
    auto r = root_of_link(link);
    if (r && utf8::lossy(r->root.native()) == root) st.due.mark(link.id, now);
  }
}

void specs_arm(Hub& hub, const std::string& name) {
  auto& st = state_of(hub);
  auto it = st.outside.find(name);
  if (it == st.outside.end()) return;
  auto& root = it->second;
  // The flag goes up here and comes down in the job's Deferred, or at the end of this function if
  // the pool refuses the job. A path that left it up would keep the root from being armed again.
  if (root.arming->exchange(true)) return;  // one job per root; the running one is enough
  // Called for its effect: it makes the tools before the shared pointer to them is copied for the
  // job.
  auto& tools = tools_of(hub);
  std::shared_ptr<OutsideTools> shared = st.outside_tools;
  // The job works on copies of the wanted set and the shared pointers, so it needs nothing from
  // the map entry, which may be erased meanwhile.
  specs::PoolJob job = [name, wanted = root.wanted, armed = root.armed, arming = root.arming,
                        shared]() mutable -> std::optional<specs::Deferred> {
    std::vector<std::string> logs;
    {
      std::lock_guard lock(armed->m);
      armed->waiting = false;
      // Old sentinel entries go first; the loop below makes new ones for folders that are still
      // missing.
      armed->entries.clear();
      // Gives up watches on folders no longer wanted before adding new ones, which frees their
      // share of the watch limit.
      for (auto w = armed->watched.begin(); w != armed->watched.end();) {
        if (wanted.contains(*w)) {
          ++w;
          continue;
        }
        if (shared->watcher) shared->watcher->unwatch(*w, 1);
        w = armed->watched.erase(w);
      }
      // Folders already watched are skipped, so arming again is cheap. Without a watcher nothing
      // is armed and no wait is set.
      for (const auto& path : wanted) {
        if (armed->watched.contains(path) || !shared->watcher) continue;
        auto done = shared->watcher->watch(path, 1, watcher::WatchMode::Recursive);
        if (done) {
          armed->watched.insert(path);
          continue;
        }
        // Running out of watches does not set the wait, so this case by itself causes no retry
        // every few seconds.
        if (done.error().code == ENOSPC) {
          if (!armed->exhausted) logs.push_back("the watches ran out for the spec folder " + name + "; it is read when due");
          armed->exhausted = true;
          continue;
        }
        // Missing: wait on the entries of the nearest existing ancestor.
        armed->waiting = true;
        if (!shared->sentinel) continue;
        std::filesystem::path up = path;
        // With the error code is_directory does not throw; a folder that cannot be examined counts
        // as missing and the climb goes on. If only "/r" exists, "/r/openspec/changes" ends at
        // "/r".
        std::error_code ec;
        while (up.has_parent_path() && up != up.root_path() && !std::filesystem::is_directory(up, ec)) up = up.parent_path();
        if (auto entry = shared->sentinel->arm_entries(up)) armed->entries.push_back(std::move(*entry));
      }
    }
    // Runs with the hub after the job. The links are marked due because a change made before the
    // watch was in place raised no event; the read catches it.
    return specs::Deferred([name, arming, logs = std::move(logs)](Hub& h) {
      arming->store(false);
      for (const auto& l : logs) log::line(l);
      specs_mark_root(h, name);
    });
  };
  (void)tools;
  // A refused job has no Deferred to lower the flag, so it is lowered here.
  if (!pool_submit(hub, Lane::keyed("outside:" + name), std::move(job))) root.arming->store(false);
}

// The map entry goes at once and the watches are given up later in the pool. The job therefore
// holds the arm state and tools itself; the tools may be null if nothing was ever armed.
void specs_drop_root(Hub& hub, const std::string& name) {
  auto& st = state_of(hub);
  auto it = st.outside.find(name);
  if (it == st.outside.end()) return;
  specs::PoolJob job = [armed = it->second.armed, shared = st.outside_tools]() -> std::optional<specs::Deferred> {
    std::lock_guard lock(armed->m);
    for (const auto& w : armed->watched)
      if (shared && shared->watcher) shared->watcher->unwatch(w, 1);
    armed->watched.clear();
    armed->entries.clear();
    return std::nullopt;
  };
  (void)pool_submit(hub, Lane::keyed("outside:" + name), std::move(job));
  st.outside.erase(it);
}

// Brings the watched roots in line with the open links. Links with the same root share one entry,
// and their watched folders are merged into one set, so two changes in "/r/openspec/changes" need
// one watch.
void outside_roots_step(Hub& hub, const std::vector<store::SpecLink>& open) {
  auto& st = state_of(hub);
  std::map<std::string, std::set<std::filesystem::path>> wanted;
  for (const auto& link : open) {
    if (link.folder || link.end_state || link.state != store::SpecLinkState::Held) continue;
    if (auto r = root_of_link(link)) wanted[utf8::lossy(r->root.native())].insert(r->watched);
  }
  // The names are gathered first because specs_drop_root erases from the map, which must not
  // happen while it is being walked.
  std::vector<std::string> gone;
  for (const auto& [name, _] : st.outside)
    if (!wanted.contains(name)) gone.push_back(name);
  for (const auto& name : gone) specs_drop_root(hub, name);
  for (auto& [name, paths] : wanted) {
    auto [it, fresh] = st.outside.try_emplace(name);
    // The same set as before leaves the root alone, so repeated calls cost no pool job.
    if (!fresh && it->second.wanted == paths) continue;
    // A new entry has null pointers; both must be filled before the lines below use them.
    if (fresh) {
      it->second.armed = std::make_shared<Armed>();
      it->second.arming = std::make_shared<std::atomic<bool>>(false);
    }
    it->second.wanted = std::move(paths);
    if (it->second.arming->load()) {
      std::lock_guard lock(it->second.armed->m);
      it->second.armed->waiting = true;  // the running job had the old set: arm again after it
    } else {
      specs_arm(hub, name);
    }
  }
}

// Tries again for roots that wait, at most once in five seconds. The first turn that finds one
// arms it at once; if it still waits, the next try comes five seconds later.
void outside_rearm_step(Hub& hub, Clock::time_point now) {
  auto& st = state_of(hub);
  std::vector<std::string> waiting;
  for (auto& [name, root] : st.outside) {
    std::lock_guard lock(root.armed->m);
    if (root.armed->waiting && !root.arming->load()) waiting.push_back(name);
  }
  // With nothing waiting the pause is dropped, so a root that starts to wait later is not held up
  // by an old one.
  if (waiting.empty()) {
    st.outside_rearm.reset();
    return;
  }
  if (st.outside_rearm && now < *st.outside_rearm) return;
  st.outside_rearm = now + std::chrono::seconds(5);
  for (const auto& name : waiting) {
    // Marked as well as armed, so the links are read even while their folders cannot be watched.
    specs_mark_root(hub, name);
    specs_arm(hub, name);
  }
}

}  // namespace brelk::daemon::specs_hub
