/*
 * Follows one folder on a thread of its own: its git state, the watches that tell of changes and,
 * when it has no git, the repositories below it. run gathers messages from the inbox into batches,
 * check looks at the folder and arms the watches, and reports leave through the sink; a sink that
 * answers false, or a closed inbox, ends the thread. A batch is worked through first and then
 * decides whether the state is read again. The Reader belongs to its thread, while the route table
 * in Live is shared and is changed here under its lock.
 */
#include "files/reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "git/found.hpp"
#include "git/ignore.hpp"
#include "git/locate.hpp"
#include "git/reads.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "platform/utf8.hpp"

namespace brelk::folders {

FolderState state_of_git(const git::GitState& s) {
  using K = git::GitState::Kind;
  if (s.kind == K::NoRepository) return FolderState{folder_state::NoGit{}};
  if (s.kind == K::NotReadable)
    return FolderState{folder_state::GitNotReadable{
        s.not_readable == git::GitNotReadable::Owner ? GitNotReadable::owner : GitNotReadable::error, s.text}};
  // Any kind other than the two above ends up here as not supported; the starting value keeps r
  // defined if no case matches.
  GitNotSupported r = GitNotSupported::extension;
  switch (s.not_supported) {
    case git::GitNotSupported::Reftable: r = GitNotSupported::reftable; break;
    case git::GitNotSupported::Sha256: r = GitNotSupported::sha256; break;
    case git::GitNotSupported::Bare: r = GitNotSupported::bare; break;
    case git::GitNotSupported::Extension: r = GitNotSupported::extension; break;
  }
  return FolderState{folder_state::GitNotSupported{r, s.text}};
}

namespace {

using Clock = std::chrono::steady_clock;

// A path that does not resolve comes back as given, so callers get a usable path even for a folder
// that is gone.
fs::path canonical_or(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

// State of one reader. With found_root set it follows a repository found below that root and runs
// no search of its own; without it, a folder that has no git is searched.
struct Reader {
  std::uint64_t number = 0;
  fs::path path;
  std::optional<std::string> found_root;
  std::shared_ptr<Live> live;
  Sink sink;

  // Device and inode of the folder last seen present; another pair at the same path means that the
  // folder was replaced.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
  // The canonical path that holds the Work route, empty until a watch succeeds. Relative paths are
  // measured from it.
  std::optional<fs::path> watched;
  // The sentinel's entries on the present folder and each ancestor below "/" (its removal,
  // move or lost volume), and, while it is missing, the entry on its nearest existing ancestor
  // whose entries tell when it may be back.
  std::vector<watcher::Entry> chain;
  std::optional<fs::path> near;
  std::optional<watcher::Entry> near_entry;
  bool chain_failed = false;
  // The sentinel said that a volume went away since the folder was last seen present.
  bool vanished = false;
  // The git routes that were granted, kept apart from routes so that set_git can compare them with
  // what the state asks for now.
  std::vector<std::pair<fs::path, Filter>> git_routes;
  // This reader's own record of its part of the shared table, which it can consult without the
  // lock.
  std::map<fs::path, std::vector<Filter>> routes;
  // Empty until a full search has run, and emptied again once the folder has git.
  std::optional<FoundSet> found;
  std::set<std::string> kept_quiet;
  // Relative to the folder: ignored work-tree folders made quiet, ignored folders that are not
  // (they hold tracked files or the project's plan folders), and the plan folders the hub last
  // sent.
  std::set<fs::path> ignored;
  std::set<fs::path> held_back;
  std::set<fs::path> spec_folders;
  // Set while the git folder is in doubt; any change under a held route then leads to a new check.
  bool follows_index = false;
  bool problem = false;
  // Found mode: the last check could not open the repository as one; the hub has the folders
  // that found it look at the path again.
  bool found_notice = false;

  std::string text() const { return utf8::lossy(path.string()); }

  // Builds the list anew from every filter on the path, since one path can carry several. The Work
  // route leaves out .git, which is followed through routes of its own.
  void set_quiet(const fs::path& p) {
    if (!live->watcher) return;
    auto it = routes.find(p);
    if (it == routes.end()) return;
    std::set<fs::path> quiet;
    for (const auto& f : it->second) {
      if (std::holds_alternative<filter::Work>(f)) {
        quiet.insert(".git");
        for (const auto& k : kept_quiet) quiet.insert(k);
        for (const auto& k : ignored) quiet.insert(k);
      } else {
        for (const char* n : {"objects", "logs", "lfs", "modules", "worktrees", "rr-cache"}) quiet.insert(n);
      }
    }
    live->watcher->set_quiet(p, number, std::vector<fs::path>(quiet.begin(), quiet.end()));
  }

  // Asks the watcher for `p` under `f`; false after a refusal (logged, problem flag set).
  bool watch(const fs::path& p, const Filter& f) {
    constexpr auto mode = watcher::WatchMode::Recursive;
    auto list = routes.contains(p) ? routes[p] : std::vector<Filter>{};
    // Asking again for a filter already held succeeds without touching the table or the watcher.
    if (std::find(list.begin(), list.end(), f) != list.end()) return true;
    bool fresh = list.empty();
    bool only_git = !fresh && std::all_of(list.begin(), list.end(),
                                          [](const Filter& g) { return std::holds_alternative<filter::GitDir>(g); });
    list.push_back(f);
    {
      // The route goes in before the watch starts, so that an event arriving at once already finds
      // it.
      std::lock_guard g(live->routes->lock);
      live->routes->table.add(p, number, f);
    }
    // One watch serves all filters of a path. It is asked for with the first filter, and again
    // when a path held for GitDir alone gets a filter of another kind.
    if ((fresh || (only_git && !std::holds_alternative<filter::GitDir>(f))) && live->watcher) {
      bool below_found = found_root && rest_below(p, canonical_or(*found_root)).has_value();
      auto r = below_found ? live->watcher->watch_covered(p, number, mode) : live->watcher->watch(p, number, mode);
      if (!r) {
        {
          // A refused watch takes its route back, and routes was not changed yet, so a later call
          // tries again.
          std::lock_guard g(live->routes->lock);
          live->routes->table.remove(p, number, f);
        }
        log::linef("reader {}: a watch of its folder fails: {}", number, r.error().message());
        problem = true;
        return false;
      }
    }
    routes[p] = std::move(list);
    set_quiet(p);
    return true;
  }

  // The watch itself goes with the last filter of the path; until then the quiet list is cut to
  // what the remaining filters need.
  void unwatch(const fs::path& p, const Filter& f) {
    auto it = routes.find(p);
    if (it == routes.end()) return;
    std::erase(it->second, f);
    {
      std::lock_guard g(live->routes->lock);
      live->routes->table.remove(p, number, f);
    }
    if (it->second.empty()) {
      routes.erase(it);
      if (live->watcher) live->watcher->unwatch(p, number);
    } else {
      set_quiet(p);
    }
  }

  // Works from a copy because unwatch erases from routes. The map sorts a folder before what lies
  // below it, so the reverse order releases the deeper paths first.
  void unwatch_all() {
    std::vector<std::pair<fs::path, Filter>> all;
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
      for (const auto& f : it->second) all.emplace_back(it->first, f);
    for (const auto& [p, f] : all) unwatch(p, f);
  }

  void drop_near() {
    if (!near) return;
    near_entry.reset();
    near.reset();
    std::lock_guard g(live->routes->lock);
    live->routes->table.set_near(number, std::nullopt);
  }

  // Forgets the present folder so that the next check follows it from scratch.
  void drop_present() {
    chain.clear();
    chain_failed = false;
    identity.reset();
    // Both lists are emptied because unwatch_all below gives up their watches; left filled, they
    // would make the next check believe that it still holds them.
    git_routes.clear();
    watched.reset();
    ignored.clear();
    unwatch_all();
  }

  void arm_near(const fs::path& at) {
    if (!live->sentinel) return;  // the daemon logged at start that it has none
    auto e = live->sentinel->arm_entries(at);
    if (!e) {
      // near stays unset after a refusal, so the next check that finds the folder missing tries
      // again.
      log::linef("reader {}: the sentinel does not arm on {}: {}", number, utf8::lossy(at.string()),
                 e.error().message());
      problem = true;
      return;
    }
    near_entry.emplace(std::move(*e));
    near = at;
    std::lock_guard g(live->routes->lock);
    live->routes->table.set_near(number, near);
  }

  // False when the folder or an ancestor went while arming: the check must look again.
  bool arm_chain(const fs::path& at) {
    // Without a sentinel the check goes on, and the folder is followed by the watcher alone.
    if (!live->sentinel) return true;
    chain.clear();
    chain_failed = false;
    auto c = live->sentinel->arm_chain(at);
    if (!c && c.error().missing) {
      chain_failed = true;
      return false;
    }
    if (!c) {
      log::linef("reader {}: the sentinel does not arm on {}: {}", number, utf8::lossy(at.string()),
                 c.error().message());
      chain_failed = true;
    } else {
      for (const auto& [p, err] : c->failed)
        log::linef("reader {}: the sentinel does not arm on {}: {}", number, utf8::lossy(p.string()), err.message());
      // Entries that could be armed are kept even when others failed; the flag makes the next
      // check arm the whole chain again.
      chain_failed = !c->failed.empty();
      chain = std::move(c->entries);
    }
    if (chain_failed) problem = true;
    return true;
  }

  void cleanup() {
    {
      // Runs after the loop has ended. Taking the routes out first means that events still under
      // way find no route to this reader.
      std::lock_guard g(live->routes->lock);
      live->routes->table.remove_all(number);
    }
    near_entry.reset();
    near.reset();
    chain.clear();
    // The routes are gone from the table; release the watcher's watches.
    for (const auto& [p, fl] : routes)
      if (live->watcher) live->watcher->unwatch(p, number);
    routes.clear();
  }

  // Moves the git watches from the old set to the new one, touching what differs. A refusal stops
  // it, and since git_routes lists what was granted, the next check asks for the rest.
  bool set_git(const std::vector<std::pair<fs::path, Filter>>& next) {
    for (const auto& r : std::vector(git_routes))
      if (std::find(next.begin(), next.end(), r) == next.end()) {
        unwatch(r.first, r.second);
        std::erase(git_routes, r);
      }
    for (const auto& r : next) {
      if (std::find(git_routes.begin(), git_routes.end(), r) != git_routes.end()) continue;
      if (!watch(r.first, r.second)) return false;
      git_routes.push_back(r);
    }
    return true;
  }

  // Gives the state together with the routes that can change it. In a plain repository the common
  // and the git folder are the same path, which then carries two filters; in a linked work tree
  // they differ. When HEAD cannot be read there are no routes, and set_git drops those held.
  std::pair<FolderState, std::vector<std::pair<fs::path, Filter>>> located_state(const git::Located& l) {
    auto h = git::head(l.repo.get());
    if (!h) return {state_of_git(h.error()), {}};
    std::optional<fs::path> branch;
    // For main the Common filter gets refs/heads/main; a detached HEAD names no branch to follow.
    if (!h->detached) branch = fs::path("refs/heads") / h->name;
    fs::path common = canonical_or(l.common_dir), gitdir = canonical_or(l.git_dir);
    std::optional<fs::path> wd;
    if (!l.workdir.empty()) wd = canonical_or(l.workdir);
    return {from_head(*h, gitdir, wd), {{common, filter::Common{branch}}, {gitdir, filter::GitDir{}}}};
  }

  // Brings the watches in line with what is on disk and returns the state. The folder can change
  // while it is being looked at, so an attempt that notices this starts over, up to four times.
  FolderState check() {
    problem = false;
    found_notice = false;
    std::optional<FolderState> last_missing;
    for (int attempt = 0; attempt < 4; ++attempt) {
      fs::path target = found_root ? canonical_or(path) : path;
      namespace check = watcher::check;
      check::PathCheck seen = check::check_path(target, live->volume_roots);
      // An unreadable folder gives up its watches and its sentinel entries, the one on an ancestor
      // included.
      if (auto* u = std::get_if<check::Unreadable>(&seen)) {
        drop_present();
        drop_near();
        return FolderState{folder_state::NotReadable{
            u->reason == check::Unreadable::Reason::Other ? NotReadable::error : NotReadable::permission, u->text}};
      }
      if (auto* m = std::get_if<check::Missing>(&seen)) {
        drop_present();
        // vanished carries the sentinel's word about a lost volume until the folder is seen again,
        // since the path test alone may just find nothing there.
        MissingCause cause = m->unmounted || vanished ? MissingCause::unmounted : MissingCause::gone;
        last_missing = FolderState{folder_state::Missing{cause, utf8::lossy(m->nearest.string())}};
        // An entry already on the nearest ancestor is kept; a new one is armed when that ancestor
        // has changed.
        if (!near || *near != m->nearest) {
          drop_near();
          arm_near(m->nearest);
        }
        // It may have come back before the entry was armed, whose report would then be lost.
        auto again = check::check_path(target, live->volume_roots);
        auto* still = std::get_if<check::Missing>(&again);
        if (still && still->nearest == m->nearest) return *last_missing;
        // The folder is back or its nearest ancestor is another one, so the answer just formed is
        // stale.
        continue;
      }
      const auto& folder = std::get<check::Folder>(seen);
      std::pair<std::uint64_t, std::uint64_t> id{folder.device, folder.inode};
      vanished = false;
      drop_near();
      // Another folder now stands at this path, and the old watches and entries belong to the one
      // that is gone.
      if (identity && *identity != id) drop_present();
      // A failed chain is armed again here on later checks. A false answer means that something
      // went in between, and the next attempt will see it as missing.
      if ((chain.empty() || chain_failed) && !arm_chain(target)) continue;
      identity = id;
      if (live->check_pause.count()) std::this_thread::sleep_for(live->check_pause);
      fs::path canon = canonical_or(target);
      // The path now resolves to another place, as when a link in it was changed, so the Work
      // route has to move.
      if (watched && *watched != canon) {
        unwatch(*watched, filter::Work{});
        watched.reset();
      }
      bool first_watch = false;
      if (!watched) {
        if (watch(canon, filter::Work{})) {
          watched = canon;
          first_watch = true;
        }
      }
      FolderState state;
      std::vector<std::pair<fs::path, Filter>> git;
      if (found_root) {
        auto opened = git::found::open_found(canonical_or(*found_root), canon, live->protected_);
        follows_index = false;
        found_notice = false;
        using FK = git::found::FoundError::Kind;
        if (opened) {
          std::tie(state, git) = located_state(*opened);
        } else if (opened.error().kind == FK::Open) {
          state = state_of_git(opened.error().state);
        } else if (opened.error().kind == FK::Bare) {
          state = FolderState{folder_state::GitNotSupported{GitNotSupported::bare, ""}};
        } else if (opened.error().kind == FK::Doubt) {
          // A git folder that is not settled yet (a clone in progress): every change in it
          // counts, so that the state is read again once it is whole.
          state = FolderState{};
          // lstat does not follow a link, so this route is set just for a real .git folder and not
          // for a link or a file of that name.
          struct stat st{};
          if (::lstat((canon / ".git").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            git.emplace_back(canon / ".git", filter::GitDir{});
            follows_index = true;
          }
        } else {
          // For the remaining kinds the state says nothing definite, and the notice lets the hub
          // have the path looked at again.
          state = FolderState{};
          found_notice = true;
        }
      } else {
        auto l = git::locate(path);
        if (l)
          std::tie(state, git) = located_state(*l);
        else
          state = state_of_git(l.error());
      }
      // The result can be dropped here, because a refused watch has already set problem, which
      // goes out with the state.
      set_git(git);
      // Read after the watch is up, so that a change made during the reading is still reported. It
      // needs watched, which is set above.
      if (first_watch) read_rules({});
      return state;
    }
    // Four attempts did not settle. The last missing state is the best answer there is, and
    // problem marks it as doubtful.
    problem = true;
    return last_missing.value_or(FolderState{});
  }


  // The repository of the watched folder, opened the way its state was read.
  std::optional<git::Located> locate_here() const {
    // The repository is opened anew on each call and nothing is cached, so callers fetch it once
    // per round and pass it on.
    if (!watched) return std::nullopt;
    if (found_root) {
      auto opened = git::found::open_found(canonical_or(*found_root), *watched, live->protected_);
      if (opened) return std::move(*opened);
      return std::nullopt;
    }
    auto l = git::locate(*watched);
    if (l) return std::move(*l);
    return std::nullopt;
  }

  // Whether the ignore rules of the folder's parent drop the folder `rel` (relative to the
  // watched folder). Without a repository only the default names count.
  static bool is_ignored_folder(const std::optional<git::Located>& located, const std::optional<git::Scope>& scope,
                                const fs::path& rel) {
    if (!rel.has_filename() || rel.filename() == "." || rel.filename() == "..") return false;
    fs::path parent = rel.parent_path();
    // A parent that is not valid UTF-8 is not put to the rules; the folder counts as not ignored
    // and stays heard.
    if (!utf8::valid(parent.string())) return false;
    if (located && scope) {
      if (auto in_workdir = scope->to_workdir(parent)) {
        auto rules = git::Ignores::guarded(located->repo.get(), located->guard, *in_workdir);
        if (auto r = rules.is_ignored(rel.filename(), git::EntryKind::Folder)) return *r;
      }
    }
    // Also reached when the parent lies outside the work tree or the rules give no answer.
    return git::ignore::default_ignored(rel, git::EntryKind::Folder);
  }

  std::optional<git::Scope> scope_of(const std::optional<git::Located>& located) const {
    if (!located || !watched) return std::nullopt;
    return git::Scope::of(*located, *watched);
  }

  // A folder path as the hub or the watcher gives it, made relative to the folder; none when it
  // lies outside the folder or names the folder itself.
  std::optional<fs::path> relative(const fs::path& p) const {
    fs::path rel;
    if (p.is_absolute()) {
      auto r = rest_below(p, watched ? *watched : canonical_or(path));
      // The sender may use the canonical path or the one the reader was given, so both are tried.
      if (!r) r = rest_below(p, path);
      if (!r) return std::nullopt;
      rel = *r;
    } else {
      rel = p.lexically_normal();
    }
    if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
    // A normalised path keeps its closing slash; docs/ becomes docs, so that it compares equal to
    // the same folder named without one.
    if (!rel.empty() && rel.native().back() == '/') rel = rel.parent_path();
    return rel;
  }

  bool is_folder(const fs::path& rel) const {
    // lstat makes a link to a folder count as no folder.
    struct stat st{};
    return watched && ::lstat((*watched / rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  static bool inside(const fs::path& p, const fs::path& folder) {
    auto r = rest_below(p, folder);
    return r.has_value();
  }

  // Sorts candidates into ignored (made quiet) and held back (ignored, yet followed: they hold
  // tracked files, or spec folders that must stay heard).
  void set_ignored(const std::vector<fs::path>& candidates, bool recheck) {
    std::optional<git::Located> located;
    // Opening the repository is left out when there is nothing to sort.
    if (watched && !candidates.empty()) located = locate_here();
    auto scope = scope_of(located);
    std::set<fs::path> back, drop;
    for (const auto& c : candidates) {
      // A candidate that holds a spec folder stays heard whatever the index says. One named
      // openspec skips this test and is judged by its tracked files.
      bool spec = c.filename() != "openspec" &&
                  std::any_of(spec_folders.begin(), spec_folders.end(),
                              [&](const fs::path& s) { return inside(s, c); });
      if (spec) {
        back.insert(c);
        continue;
      }
      // Without recheck the earlier answer stands and the index is not asked again. After a change
      // of the index, the rules or the spec folders the answers may be wrong, and recheck must be
      // set.
      if (!recheck) {
        if (held_back.contains(c)) {
          back.insert(c);
          continue;
        }
        if (ignored.contains(c)) {
          drop.insert(c);
          continue;
        }
      }
      // Without a repository nothing is tracked, so a candidate that holds no spec folder is made
      // quiet.
      bool tracked = false;
      if (located && scope) {
        if (auto in_workdir = scope->to_workdir(c)) {
          auto t = git::reads::tracked_under(located->repo.get(), in_workdir->generic_string());
          // An index that cannot be read says nothing: keep hearing the folder.
          tracked = !t || *t;
        }
      }
      (tracked ? back : drop).insert(c);
    }
    // Both sets are replaced, not added to. A known folder that the caller leaves out of
    // candidates is forgotten and heard again.
    held_back = std::move(back);
    std::set<fs::path> next;
    for (const auto& d : drop) {
      // Quieting build covers build/out as well, so the inner folder is left out of the list.
      bool nested = std::any_of(drop.begin(), drop.end(), [&](const fs::path& o) { return o != d && inside(d, o); });
      if (!nested) next.insert(d);
    }
    // The watcher is not bothered when the list stays the same.
    if (next == ignored) return;
    ignored = std::move(next);
    if (watched) set_quiet(*watched);
  }

  // Reads the ignored folders of the first level again, keeps those still ignored deeper down,
  // and sorts them all afresh.
  void read_rules(const std::vector<fs::path>& extra) {
    if (!watched) return;
    auto located = locate_here();
    auto scope = scope_of(located);
    std::vector<fs::path> out;
    std::error_code ec;
    // Just the first level is listed. Deeper ignored folders come from the earlier sets and from
    // extra, so they must have been learned before.
    for (fs::directory_iterator it(*watched, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code tec;
      // is_directory follows links, hence the second test: a link to a folder is not a candidate.
      if (!it->is_directory(tec) || it->is_symlink(tec)) continue;
      fs::path name = it->path().filename();
      if (name == ".git") continue;
      if (is_ignored_folder(located, scope, name)) out.push_back(name);
    }
    auto add = [&](const fs::path& p) {
      if (std::find(out.begin(), out.end(), p) == out.end() && is_ignored_folder(located, scope, p)) out.push_back(p);
    };
    // Known folders are put to the rules again, and one that is no longer ignored drops out here
    // and is heard again.
    std::set<fs::path> both(ignored.begin(), ignored.end());
    both.insert(held_back.begin(), held_back.end());
    for (const auto& p : both) add(p);
    for (const auto& e : extra)
      if (auto rel = relative(e); rel && is_folder(*rel)) add(*rel);
    set_ignored(out, true);
  }

  // Folders that may have appeared with these changes: the changed paths and their ancestors
  // inside the folder that are folders now and that the rules drop.
  void learn_folders(const std::vector<fs::path>& paths) {
    if (!watched || paths.empty()) return;
    std::set<fs::path> seen;
    for (const auto& p : paths) {
      auto rel = relative(p);
      if (!rel) continue;
      // For a/b/c.txt this notes a/b/c.txt, a/b and a. An ancestor already in seen ends the climb,
      // because those above it were noted with it.
      for (fs::path up = *rel; !up.empty(); up = up.parent_path()) {
        if (!seen.insert(up).second) break;
      }
    }
    std::optional<git::Located> located;
    std::optional<git::Scope> scope;
    bool opened = false;
    std::vector<fs::path> fresh;
    for (const auto& f : seen) {
      if (*f.begin() == ".git" || ignored.contains(f) || held_back.contains(f)) continue;
      // Anything below a quiet folder is covered already. Folders below a held back one are still
      // considered, as they may be made quiet themselves.
      if (std::any_of(ignored.begin(), ignored.end(), [&](const fs::path& i) { return inside(f, i); })) continue;
      if (!is_folder(f)) continue;
      // The repository is opened once, and not before some path turns out to be an unknown folder.
      if (!opened) {
        located = locate_here();
        scope = scope_of(located);
        opened = true;
      }
      if (is_ignored_folder(located, scope, f)) fresh.push_back(f);
    }
    if (fresh.empty()) return;
    // set_ignored replaces its sets, so the known folders go along with the new ones; without
    // recheck their earlier answers are kept.
    std::vector<fs::path> all(ignored.begin(), ignored.end());
    all.insert(all.end(), held_back.begin(), held_back.end());
    all.insert(all.end(), fresh.begin(), fresh.end());
    set_ignored(all, false);
  }

  std::vector<fs::path> both_sets() const {
    std::vector<fs::path> all(ignored.begin(), ignored.end());
    all.insert(all.end(), held_back.begin(), held_back.end());
    return all;
  }

  // Replaces the found set with the result of a new search, so earlier finds that are gone
  // disappear with it. False means that the sink refused the report.
  bool full_search(const std::string& trigger) {
    auto began = Clock::now();
    // exchange takes the pause and clears it in one step, so a pause that was set delays one
    // search.
    if (auto p = live->search_pause.exchange(0)) std::this_thread::sleep_for(std::chrono::milliseconds(p));
    fs::path root = watched ? *watched : canonical_or(path);
    auto s = search(root, std::nullopt, live->limits, live->protected_);
    FoundSet set;
    // shown takes the hits in the sequence the search gave them, which is the order that insert
    // expects; those past kept become the hidden paths.
    set.shown = s.found;
    set.cap = live->limits.kept;
    set.hidden = std::set<std::string>(s.cut.begin(), s.cut.end());
    set.incomplete = s.incomplete;
    bool ok = send_found(set, trigger, s.levels, began, root);
    found_quiet(set.shown);
    found = std::move(set);
    return ok;
  }

  bool send_found(const FoundSet& set, const std::string& trigger, std::uint64_t levels, Clock::time_point began,
                  const fs::path& root) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    return sink(report::Found{number, set.view(), trigger, levels, static_cast<std::uint64_t>(ms),
                              utf8::lossy(root.string()), text()});
  }

  // Mutes the shown repositories in this folder's own watch. An empty list lets all of them be
  // heard again.
  void found_quiet(const std::vector<std::string>& list) {
    std::set<std::string> next(list.begin(), list.end());
    if (next == kept_quiet) return;
    kept_quiet = std::move(next);
    if (watched) set_quiet(*watched);
  }

  // A round over candidates and changed paths with a found set held; false when the hub is gone.
  bool candidates(const std::vector<std::string>& cands, const std::vector<std::string>& changed) {
    auto began = Clock::now();
    fs::path root = watched ? *watched : canonical_or(path);
    std::vector<std::string> added, removed;
    bool refill = false;
    auto check_candidate = [&](const std::string& rel) {
      // A path inside a found repository is passed over, as the search does not look into
      // repositories either. The known repository itself goes on to the probe, which tells whether
      // it still is one.
      if (!within(root, rel, live->protected_, true) || found->holds_below(rel)) return;
      if (is_repository(root, rel, live->protected_)) {
        bool known = std::find(found->shown.begin(), found->shown.end(), rel) != found->shown.end() ||
                     found->hidden.contains(rel) || std::find(added.begin(), added.end(), rel) != added.end();
        if (!known) added.push_back(rel);
        return;
      }
      // No longer a repository: an unknown path gives 0 and changes nothing, while 2 asks for a
      // new search to fill the gap in shown.
      int r = found->remove(rel);
      if (r == 1) removed.push_back(rel);
      if (r == 2) refill = true;
    };
    for (const auto& c : cands) check_candidate(c);
    for (const auto& p : changed) {
      auto at = p.find("/.git");
      // For lib/.git/HEAD at is 3 and p[8] is a slash, so lib is checked. In lib/.gitignore p[8]
      // is the letter i, and the path is treated like any other.
      if (at != std::string::npos && at > 0 && (p.size() == at + 5 || p[at + 5] == '/')) {
        check_candidate(p.substr(0, at));
        continue;
      }
      if (found->owner(p)) continue;  // inside a found repository: its own reader follows it
      // A new folder may hold a repository: search from it.
      auto first = p.substr(0, p.find('/'));
      if (within(root, p, live->protected_, true)) {
        auto s = search(root, p, live->limits, live->protected_);
        // Repeats are harmless in added, because merge passes over a path it already holds.
        for (auto& f : s.found) added.push_back(f);
        for (auto& f : s.cut) added.push_back(f);
      }
      // A found repository that vanished.
      if (std::find(found->shown.begin(), found->shown.end(), first) != found->shown.end() ||
          found->hidden.contains(first))
        check_candidate(first);
    }
    // The new search sees the additions and removals of this round as well, so they need no report
    // of their own.
    if (refill) return full_search("event");
    bool changed_set = found->merge(added);
    if (changed_set || !removed.empty()) {
      found_quiet(found->shown);
      return send_found(*found, "event", 0, began, root);
    }
    return true;
  }

  // Each turn checks when there is a trigger, reports, waits for a message and works through the
  // batch. The first turn runs before any message, because trigger begins as start.
  void run(Receiver<ToReader>& inbox) {
    std::optional<std::string> trigger = "start";
    std::vector<std::string> pending_changes;
    bool everything = false;
    while (true) {
      if (trigger) {
        FolderState state = check();
        if (!found_root) {
          // The first search goes out as link. After an event with a set already held the full
          // search is left out, since candidates keeps that set up to date from the changed paths.
          if (std::holds_alternative<folder_state::NoGit>(state.value)) {
            std::string label = *trigger == "start" ? "link" : *trigger;
            if (!(label == "event" && found))
              if (!full_search(label)) return;
          } else {
            // The folder has git or cannot be read as a plain one, so the set no longer applies
            // and its quiet paths are heard again.
            found.reset();
            found_quiet({});
          }
        }
        if (!sink(report::State{text(), state, identity, number, problem})) return;
        if (found_root && found_notice && !sink(report::FoundNotice{text(), number})) return;
      }
      if (!pending_changes.empty() || everything) {
        // The changes of a batch follow the state, so the hub already has the new state when it
        // hears of them.
        if (!sink(report::Changes{std::move(pending_changes), text(), number, everything})) return;
        // A vector that was moved from holds unspecified contents; clear makes it empty for
        // certain.
        pending_changes.clear();
        everything = false;
      }
      auto first = inbox.recv();
      if (!first) return;
      // The pause lets a burst of events gather, so that one round deals with them together.
      if (live->batch_pause.count()) std::this_thread::sleep_for(live->batch_pause);
      std::vector<ToReader> batch{std::move(*first)};
      while (auto more = inbox.try_recv()) batch.push_back(std::move(*more));
      // The sentinel's kinds: 0 the volume went away, 1 the folder or an ancestor was removed or
      // moved (their entries are disarmed by the sentinel itself), 3 the mounts changed.
      auto has_kind = [&](std::uint8_t k) {
        return std::any_of(batch.begin(), batch.end(), [&](const ToReader& m) {
          auto* c = std::get_if<to_reader::Check>(&m);
          return c && c->kind == k;
        });
      };
      // The flag lasts beyond this round and is cleared by the check that sees the folder present.
      if (has_kind(0)) vanished = true;
      if (has_kind(0) || has_kind(1)) {
        // An empty chain makes the next check arm it again; the old entries no longer report.
        chain.clear();
        drop_near();
      }
      if (has_kind(3)) drop_near();
      bool rescan = false, checked = false, git_changed = false, rules_changed = false, index_changed = false;
      std::vector<std::string> changed, cands;
      std::vector<fs::path> extra;
      std::optional<std::vector<fs::path>> specs;
      std::unordered_set<std::string> seen;
      auto add_changed = [&](std::string r) {
        // Keeps the first occurrence and the order of arrival. The set receives a copy before the
        // text is moved.
        if (seen.insert(r).second) changed.push_back(std::move(r));
      };
      // A file of a git folder, relative to the folder when it lies inside it.
      auto git_file = [&](const fs::path& p, const char* fallback) {
        // In a linked work tree the git folder lies elsewhere, and the fallback names the file as
        // if it were in an ordinary .git.
        auto rel = rest_below(p, watched ? *watched : canonical_or(path));
        return rel && !rel->empty() ? utf8::lossy(rel->string()) : std::string(fallback);
      };
      for (auto& m : batch) {
        if (auto* c = std::get_if<to_reader::Changed>(&m)) {
          auto it = routes.find(c->root);
          // The route was given up while the message was on its way, so its paths no longer
          // concern this reader.
          if (it == routes.end()) continue;
          for (const auto& p : c->paths)
            for (const auto& f : it->second) {
              // Every filter of the route judges the path for itself, so one file can count for
              // the git state under one filter and be listed under another.
              if (git_read(f, c->root, p) || follows_index) git_changed = true;
              if (std::holds_alternative<filter::GitDir>(f)) {
                auto in_git = rest_below(p, c->root);
                if (in_git && *in_git == "index") {
                  index_changed = true;
                  add_changed(git_file(p, ".git/index"));
                } else if (index_lock(f, c->root, p)) {
                  add_changed(git_file(p, ".git/index.lock"));
                }
                continue;
              }
              if (std::holds_alternative<filter::Common>(f)) {
                auto in_git = rest_below(p, c->root);
                // This file holds ignore rules for the whole repository, so a change to it counts
                // like one to a .gitignore.
                if (in_git && *in_git == "info/exclude") rules_changed = true;
                continue;
              }
              auto rel = rest_below(p, watched ? *watched : c->root);
              // Changes in .git arrive through the git routes, and listing them here would report
              // them as files of the folder.
              if (!rel || rel->empty() || *rel->begin() == ".git") continue;
              if (rel->filename() == ".gitignore") rules_changed = true;
              add_changed(utf8::lossy(rel->string()));
            }
        } else if (std::holds_alternative<to_reader::Rescan>(m)) {
          rescan = true;
        } else if (std::holds_alternative<to_reader::Check>(m)) {
          checked = true;
        } else if (auto* k = std::get_if<to_reader::Candidates>(&m)) {
          for (const auto& p : k->paths) cands.push_back(utf8::lossy(p.string()));
        } else if (auto* x = std::get_if<to_reader::ExtraFolders>(&m)) {
          extra.insert(extra.end(), x->paths.begin(), x->paths.end());
        } else if (auto* sp = std::get_if<to_reader::SpecFolders>(&m)) {
          specs = sp->paths;  // the last set of the batch wins
        }
      }
      // Past the cap the list no longer tells everything, so the round is raised to a rescan,
      // which reports the whole folder as changed.
      if (changed.size() > kChangedCap) {
        changed.resize(kChangedCap);
        rescan = true;
      }
      // Done before any folder is learned below, so that new folders are sorted against the
      // current spec folders. An unchanged set costs no reading of the index.
      if (specs) {
        std::set<fs::path> next;
        for (const auto& sp : *specs)
          if (auto rel = relative(sp)) next.insert(*rel);
        if (next != spec_folders) {
          spec_folders = std::move(next);
          set_ignored(both_sets(), true);
        }
      }
      if (!found_root && found && !rescan && !checked && (!cands.empty() || !changed.empty()))
        if (!candidates(cands, changed)) return;
      {
        std::vector<fs::path> learn(extra);
        for (const auto& c : changed) learn.emplace_back(c);
        // A change of rules can affect any folder, so the sets are built again. A change of the
        // index can affect just what is tracked, so there the known folders are sorted afresh.
        if (rescan || rules_changed) {
          read_rules(extra);
          learn_folders(learn);
        } else if (index_changed) {
          set_ignored(both_sets(), true);
          learn_folders(learn);
        } else {
          learn_folders(learn);
        }
      }
      if (rescan || rules_changed) {
        // With everything set, one empty path, the folder itself, replaces the list of single
        // changes.
        pending_changes = {""};
        everything = true;
      } else {
        pending_changes = std::move(changed);
      }
      // The first that applies names the trigger. Plain file changes give none: they are reported,
      // but the state is not read again.
      trigger = rescan ? std::optional<std::string>("rescan")
                : git_changed ? std::optional<std::string>("event")
                : checked     ? std::optional<std::string>("check")
                              : std::nullopt;
    }
  }
};

}  // namespace

SysResult<std::thread> spawn_reader(std::uint64_t number, std::string path, std::optional<std::string> found_root,
                                    std::shared_ptr<Live> live, Receiver<ToReader> inbox, Sink sink) {
  // The closure shares ownership of the receiver, which therefore lives at least as long as the
  // closure does.
  auto box = std::make_shared<Receiver<ToReader>>(std::move(inbox));
  return thread::spawn(fmt::format("reader-{}", number), [number, path = std::move(path),
                                                          found_root = std::move(found_root), live = std::move(live),
                                                          box, sink = std::move(sink)]() mutable {
    Reader r;
    r.number = number;
    r.path = path;
    r.found_root = found_root;
    r.live = live;
    r.sink = std::move(sink);
    if (found_root) log::linef("found reader {} starts", number);
    r.run(*box);
    // run returns on a closed inbox or a refused report, and both ways lead through here; without
    // it the shared table would keep routes for a reader that has ended.
    r.cleanup();
    if (found_root) log::linef("found reader {} ends", number);
  });
}

}  // namespace brelk::folders
