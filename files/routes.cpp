/*
 * Matches file system events against a table of paths and filters and posts messages to the
 * readers they concern. Live::start builds the watcher and the sentinel, whose callbacks take the
 * table's mutex and run on_watched or on_sentinel under it, so messages are sent with the lock
 * held. A Changed event is looked up by its root and tested by each entry's filter, while lost
 * events and sentinel events go through all the readers. Paths and readers are held in separate
 * maps joined by the reader's number, so a reader needs both add_reader and add to receive
 * changes.
 */
#include "files/routes.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <set>

#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace brelk::folders {

// The comparison is on the text alone: no link or ".." is resolved. "/a/b/c" below "/a/b/" gives
// "c", "/a/bc" is not below "/a/b", and equal paths give an empty path, which callers must tell
// apart from none.
std::optional<fs::path> rest_below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *r) return std::nullopt;
    ++p;
  }
  fs::path rest;
  // Empty components are dropped here too, so "x/" and "x" give the same rest and callers can
  // compare it with plain names.
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  return rest;
}

// Takes a path relative to the common git folder. "refs/remotes/origin/main" passes, but
// "refs/remotes" itself does not, nor does "refs/remotes/origin/main.lock", which git holds only
// while it updates the reference. Another local branch passes through the filter's own `branch` in
// git_read.
bool list_reference(const fs::path& rel) {
  if (rel == "refs/heads/main" || rel == "refs/heads/master") return true;
  auto rest = rest_below(rel, "refs/remotes");
  if (!rest || rest->empty()) return false;
  return rel.extension() != ".lock";
}

// "worktrees/x" passes as a worktree that came or went, and "worktrees/x/HEAD" as a change in it.
// "worktrees" alone and "worktrees/x/index" do not pass.
bool worktree_metadata(const fs::path& rel) {
  std::vector<std::string> parts;
  for (const auto& c : rel) parts.push_back(c.string());
  if (parts.empty() || parts[0] != "worktrees") return false;
  if (parts.size() == 2) return true;
  return parts.size() == 3 && (parts[2] == "HEAD" || parts[2] == "gitdir" || parts[2] == "locked");
}

bool git_read(const Filter& f, const fs::path& route, const fs::path& changed) {
  auto rel = rest_below(changed, route);
  if (!rel) return false;
  // A change reported on the route itself names no file to test, so it passes under every filter.
  if (rel->empty()) return true;
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, filter::GitDir>) {
          static const std::array<const char*, 5> names{"HEAD", "index", "MERGE_HEAD", "CHERRY_PICK_HEAD",
                                                        "REVERT_HEAD"};
          for (auto* n : names)
            if (*rel == n) return true;
          return false;
        } else if constexpr (std::is_same_v<T, filter::Work>) {
          return *rel == ".git";
        } else {
          // Git can move references out of their own files into packed-refs, so a change there may
          // concern the branch or the lists.
          if (*rel == "packed-refs" || *rel == "info/exclude") return true;
          if (v.branch && *rel == *v.branch) return true;
          if (list_reference(*rel)) return true;
          return worktree_metadata(*rel);
        }
      },
      f);
}

bool index_lock(const Filter& f, const fs::path& route, const fs::path& changed) {
  auto rel = rest_below(changed, route);
  if (!rel || rel->empty()) return false;
  if (!std::holds_alternative<filter::GitDir>(f)) return false;
  return *rel == "index.lock";
}

// A number that is already there gets a new inbox and root and loses its `near` path. Its entries
// in the path table are left as they are.
void Routes::add_reader(std::uint64_t number, fs::path root, Sender<ToReader> inbox) {
  readers_.insert_or_assign(number, Reader{std::move(inbox), std::move(root), std::nullopt});
}

// The number's paths stay in the table until remove_all; until then send finds no reader for them
// and does nothing.
void Routes::remove_reader(std::uint64_t number) { readers_.erase(number); }

// A reader may hold several filters on one path, but an equal pair is stored once, so a single
// remove undoes repeated adds. Common filters with different branches are not equal: after a
// branch switch the old filter must be removed with its old branch value.
void Routes::add(const fs::path& path, std::uint64_t number, const Filter& f) {
  auto& list = paths_[path.string()];
  for (const auto& [n, g] : list)
    if (n == number && g == f) return;
  list.emplace_back(number, f);
}

void Routes::remove(const fs::path& path, std::uint64_t number, const Filter& f) {
  auto it = paths_.find(path.string());
  if (it == paths_.end()) return;
  std::erase_if(it->second, [&](const auto& p) { return p.first == number && p.second == f; });
  // An emptied list is erased with its key, so `at` gives null for a path without readers.
  if (it->second.empty()) paths_.erase(it);
}

void Routes::remove_all(std::uint64_t number) {
  for (auto it = paths_.begin(); it != paths_.end();) {
    std::erase_if(it->second, [&](const auto& p) { return p.first == number; });
    if (it->second.empty())
      it = paths_.erase(it);
    else
      ++it;
  }
}

void Routes::send(std::uint64_t number, ToReader message) const {
  auto it = readers_.find(number);
  if (it != readers_.end()) it->second.inbox.send(std::move(message));
}

void Routes::set_near(std::uint64_t number, std::optional<fs::path> near) {
  auto it = readers_.find(number);
  if (it != readers_.end()) it->second.near = std::move(near);
}

// The pointer leads into the table, so it may be used only under the same lock and before the
// path's entries change.
const std::vector<std::pair<std::uint64_t, Filter>>* Routes::at(const fs::path& path) const {
  auto it = paths_.find(path.string());
  return it == paths_.end() ? nullptr : &it->second;
}

static bool at_or_below(const fs::path& a, const fs::path& b) { return rest_below(a, b).has_value(); }

// The event's root must be spelled exactly as the path given to add, because the lookup is by
// string. A reader gets at most one Changed per event, even with several filters on the root, and
// it carries all the event's paths, not just the one that passed.
void Routes::on_watched(const watcher::Watched& event) const {
  if (event.kind == watcher::Watched::Kind::Changed) {
    auto it = paths_.find(event.root.string());
    if (it == paths_.end()) return;
    std::set<std::uint64_t> served;
    for (const auto& [number, f] : it->second) {
      if (served.contains(number)) continue;
      for (const auto& p : event.paths) {
        bool pass = std::holds_alternative<filter::Work>(f)
                        ? at_or_below(p, event.root)
                        : (git_read(f, event.root, p) || index_lock(f, event.root, p));
        if (!pass) continue;
        served.insert(number);
        send(number, to_reader::Changed{event.root, event.paths});
        break;
      }
    }
    return;
  }
  // Lost events.
  for (const auto& [number, reader] : readers_) {
    bool hit = !event.path;
    if (!hit) {
      const fs::path& lost = *event.path;
      // Both directions count: a loss at "/a" concerns a reader on "/a/b", and so does a loss at
      // "/a/b/c".
      hit = at_or_below(reader.root, lost) || at_or_below(lost, reader.root);
      // A reader can also have routes outside its root, such as the common git folder of a linked
      // worktree, so these are tested when the root was not hit.
      for (auto it = paths_.begin(); !hit && it != paths_.end(); ++it) {
        fs::path route = it->first;
        if (!at_or_below(route, lost) && !at_or_below(lost, route)) continue;
        for (const auto& pr : it->second)
          if (pr.first == number) hit = true;
      }
    }
    if (hit) reader.inbox.send(to_reader::Rescan{});
  }
}

// Kind 3 reaches every reader, and a reader's `near` path lets any kind through. Kinds 0 and 1 on
// "/v" also reach a reader whose root is "/v/p"; kind 2 does not, unless "/v" is its `near` path.
void Routes::on_sentinel(const fs::path& path, std::uint8_t kind) const {
  for (const auto& [number, reader] : readers_) {
    bool near = reader.near && *reader.near == path;
    bool pass = kind == 3 || near || ((kind == 0 || kind == 1) && at_or_below(reader.root, path));
    if (pass) reader.inbox.send(to_reader::Check{kind});
  }
}

fs::path home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  std::array<char, 4096> buf{};
  passwd pw{};
  passwd* out = nullptr;
  // The entry's strings lie in `buf`, so the folder is copied into the returned path before the
  // buffer goes.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir) return out->pw_dir;
  return "/var/empty";
}

std::shared_ptr<Live> Live::start(const Hooks& hooks) {
  auto live = std::make_shared<Live>();
  if (hooks.stop_watcher) {
    log::line("the watcher did not start: a test hook stops it, so the folders get no live update");
  } else {
    std::weak_ptr<LockedRoutes> routes = live->routes;
    auto made = watcher::Watcher::create(
        [routes](watcher::Watched w) {
          // The weak pointer keeps the callback from prolonging the table's life. `r` must be
          // declared before the guard: the mutex is then released before `r` can drop the last
          // reference to it.
          auto r = routes.lock();
          if (!r) return;
          std::lock_guard g(r->lock);
          r->table.on_watched(w);
        },
        hooks.watcher_capacity.value_or(watcher::Watcher::kCapacity));
    if (made)
      live->watcher = std::move(*made);
    else
      log::linef("the watcher did not start, so the folders get no live update: {}", made.error().message());
  }
  {
    std::weak_ptr<LockedRoutes> routes = live->routes;
    auto made = watcher::Sentinel::create([routes](const fs::path& path, watcher::SentinelKind kind) {
      auto r = routes.lock();
      if (!r) return;
      std::lock_guard g(r->lock);
      r->table.on_sentinel(path, static_cast<std::uint8_t>(kind));
    });
    if (made)
      live->sentinel = std::move(*made);
    else
      log::linef("the path sentinel did not start, so the folders get no live update: {}", made.error().message());
  }
  std::error_code ec;
  fs::path home = home_folder();
  // With the error code, a home that cannot be resolved does not throw, and its unresolved path is
  // used instead.
  fs::path canon = fs::canonical(home, ec);
  live->protected_ = git::Protected::of(ec ? home : canon);
  if (hooks.kept_count) live->limits.kept = *hooks.kept_count;
  if (hooks.folder_count) live->limits.max_folders = *hooks.folder_count;
  live->check_pause = hooks.check_pause;
  live->batch_pause = hooks.batch_pause;
  live->search_pause = hooks.search_pause ? static_cast<std::uint64_t>(hooks.search_pause->count()) : 0;
  live->observe_search = hooks.observe_search;
  return live;
}

FolderState from_head(const git::Head& head, const fs::path& repository, const std::optional<fs::path>& workdir) {
  std::string repo = utf8::lossy(repository.string());
  std::optional<std::string> wd;
  if (workdir) wd = utf8::lossy(workdir->string());
  // Detached takes a plain string, so a missing short id becomes "", while Branch keeps it
  // optional.
  if (head.detached)
    return FolderState{folder_state::Detached{head.short_id.value_or(""), repo, wd}};
  return FolderState{folder_state::Branch{head.name, head.unborn, repo, wd, head.short_id}};
}

}  // namespace brelk::folders
