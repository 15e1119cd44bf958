/*
 * Keeps three linked maps in memory: projects, folders, and the paths followed because a folder
 * sits there or because another followed path found a repository there. Planning methods are const
 * and read these maps; `apply` changes them once a write has been made. A change to a path's
 * folders or finders runs through `resync`, which compares the reader the path has with the one it
 * now needs and queues starts and stops in `Effects`. Reader reports come in through `set_read`
 * and `set_found`, and `refresh` then turns them into the shown state. A small deadline queue for
 * waiting requests closes the code.
 */
#include "files/folders_table.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "platform/utf8.hpp"
#include "protocol/record.hpp"

namespace brelk::folders {

namespace {

ProjectKind kind_of(store::ProjectKind k) {
  return k == store::ProjectKind::Worktree ? ProjectKind::worktree : ProjectKind::in_place;
}
// Any value other than Making or Archived reads as active.
ProjectState state_of_row(store::ProjectState s) {
  switch (s) {
    case store::ProjectState::Making: return ProjectState::making;
    case store::ProjectState::Archived: return ProjectState::archived;
    default: return ProjectState::active;
  }
}
FolderRole role_of(store::FolderRole r) {
  return r == store::FolderRole::Attached ? FolderRole::attached : FolderRole::home;
}
FolderBody body_of(const store::FolderRow& r) {
  // Filled by position, so the order must match the fields of FolderBody: path, given, project,
  // linked_at, role, made.
  return FolderBody{r.path, r.given, ProjectId{r.project}, r.linked_at, role_of(r.role), r.made};
}
ProjectBody body_of(const store::ProjectRow& r) {
  return ProjectBody{r.name, r.made_at, kind_of(r.kind), state_of_row(r.state)};
}

// The rest of `path` below `prefix` when prefix is a path prefix of it ("" when equal).
std::optional<std::string> rest_of(const std::string& path, const std::string& prefix) {
  if (path == prefix) return std::string();
  // The root already ends in its separator, so the general test below would look for a second
  // slash and miss "/etc"; here it gives "etc".
  if (prefix == "/") return path.starts_with('/') ? std::optional(path.substr(1)) : std::nullopt;
  // The separator test keeps "/work/app2" from counting as below "/work/app", while
  // "/work/app/src" gives "src".
  if (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/')
    return path.substr(prefix.size() + 1);
  return std::nullopt;
}

}  // namespace

// Indexes the rows by id. When two rows share an id, the later one wins.
Repaired Repaired::of(const std::vector<store::ProjectRow>& projects, const std::vector<store::FolderRow>& folders) {
  Repaired r;
  for (const auto& p : projects) r.projects.insert_or_assign(ProjectId{p.id}, body_of(p));
  for (const auto& f : folders) r.folders.insert_or_assign(f.id, body_of(f));
  return r;
}

// A folder at the path outranks any finder. Without one, the shortest finder serves the path: with
// finders "/work/team" and "/work" the answer is "/work". On equal lengths the first in set order
// stays, so the choice does not waver between calls.
std::optional<std::string> PathEntry::wanted() const {
  if (!folders.empty()) return std::string();
  if (finders.empty()) return std::nullopt;
  const std::string* best = nullptr;
  for (const auto& f : finders)
    if (!best || f.size() < best->size()) best = &f;
  return *best;
}

// Text for the mismatch error in `apply`. The last branch takes whatever is not Open, Link or
// Relink, so a new kind of plan needs its own branch before it.
std::string debug_of(const Plan& p) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, plan::Open>)
          return fmt::format("Open {{ project: NewProject {{ name: {:?} }} }}", v.project.name);
        else if constexpr (std::is_same_v<T, plan::Link>)
          return fmt::format("Link {{ project: {}, folder: {} }}", v.project.debug(), v.folder.id.debug());
        else if constexpr (std::is_same_v<T, plan::Relink>)
          return fmt::format("Relink {{ folder: {}, path: {:?} }}", v.folder.debug(), v.path);
        else
          return fmt::format("Unlink {{ folder: {} }}", v.folder.debug());
      },
      p);
}

std::expected<FolderId, std::string> random_id() {
  FolderId id;
  // getentropy either fills the whole buffer or fails with errno set, so a partly random id is not
  // returned.
  if (getentropy(id.bytes.data(), id.bytes.size()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return id;
}

// Equal names fall back to the number beside them, which keeps the order of projects with the same
// name fixed.
bool name_order(const std::pair<std::string, std::int64_t>& a, const std::pair<std::string, std::int64_t>& b) {
  int c = name_compare(a.first, b.first);
  if (c != 0) return c < 0;
  return a.second < b.second;
}

std::int64_t now_seconds() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A clock set before 1970 would give a negative count; it becomes 0.
  return s < 0 ? 0 : s;
}

// Joins each folder to its path without a `resync`, so no effects come out and the entries begin
// with no reader. The rows carry no identity either, so until one is set, `same_in` and `open` can
// match these entries by path text alone.
Folders Folders::from_records(Repaired repaired) {
  Folders t;
  t.projects_ = std::move(repaired.projects);
  t.folders_ = std::move(repaired.folders);
  for (const auto& [id, body] : t.folders_) t.join(id, body.path, std::nullopt);
  return t;
}

// Map nodes do not move, so the pointer survives inserts and erasures of other paths. It dangles
// once `resync` erases this very entry.
PathEntry* Folders::entry(const std::string& path) {
  auto it = paths_.find(path);
  return it == paths_.end() ? nullptr : &it->second;
}
const PathEntry* Folders::entry(const std::string& path) const {
  auto it = paths_.find(path);
  return it == paths_.end() ? nullptr : &it->second;
}

// An unknown path gives the default state, the same one that `refresh` uses for "still being
// read".
FolderState Folders::state_of(const std::string& path) const {
  const auto* e = entry(path);
  return e ? e->shown : FolderState{};
}

std::optional<Folder> Folders::folder(const FolderId& id) const {
  auto it = folders_.find(id);
  if (it == folders_.end()) return std::nullopt;
  const auto& b = it->second;
  // The time is clamped before the cast, since a negative value would turn into a huge unsigned
  // one. The state is read at this moment, so the result is a snapshot.
  return Folder{id, b.role, b.path, static_cast<std::uint64_t>(std::max<std::int64_t>(b.linked_at, 0)), b.made,
                state_of(b.path)};
}

std::vector<Folder> Folders::folders_of_project(ProjectId project) const {
  std::vector<std::pair<const FolderId*, const FolderBody*>> list;
  for (const auto& [id, b] : folders_)
    if (b.project == project) list.emplace_back(&id, &b);
  std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) {
    // The home folder sorts first, then the older link, then the smaller id, so two folders linked
    // in the same second still have a fixed order.
    bool hx = x.second->role == FolderRole::home, hy = y.second->role == FolderRole::home;
    if (hx != hy) return hx;
    if (x.second->linked_at != y.second->linked_at) return x.second->linked_at < y.second->linked_at;
    return *x.first < *y.first;
  });
  std::vector<Folder> out;
  // The ids were just taken from `folders_`, so `folder` has a value for each.
  for (const auto& [id, b] : list) out.push_back(*folder(*id));
  return out;
}

// The result follows the id order of the entry's set, and an id without a body is skipped.
std::vector<std::pair<ProjectId, FolderId>> Folders::folders_of(const std::string& path) const {
  std::vector<std::pair<ProjectId, FolderId>> out;
  const auto* e = entry(path);
  if (!e) return out;
  for (const auto& id : e->folders)
    if (auto it = folders_.find(id); it != folders_.end()) out.emplace_back(it->second.project, id);
  return out;
}

std::vector<std::string> Folders::finders_of(const std::string& path) const {
  const auto* e = entry(path);
  return e ? std::vector<std::string>(e->finders.begin(), e->finders.end()) : std::vector<std::string>{};
}

// Folders at the path itself come first with an empty `rel`, then the folders at each finder. If
// "/work" holds folder F and found "/work/lib", asking for "/work/lib" gives F with `rel` "lib".
// It goes one step only: the finders of a finder are not followed.
std::vector<Shown> Folders::shown(const std::string& path) const {
  std::vector<Shown> out;
  const auto* e = entry(path);
  if (!e) return out;
  for (const auto& [p, f] : folders_of(path)) out.push_back({f, p, ""});
  for (const auto& finder : e->finders) {
    auto rest = rest_of(path, finder);
    // The rest must be valid UTF-8 to be given as `rel`, so a finder whose rest is not is passed
    // over.
    if (!rest || !utf8::valid(*rest)) continue;
    for (const auto& [p, f] : folders_of(finder)) out.push_back({f, p, *rest});
  }
  return out;
}

// Must give the same answer as testing each result of `shown`; a change to the rules there has to
// be made here too. It stops at the first project that matches and builds no lists.
bool Folders::shown_in(const std::string& path, const std::function<bool(ProjectId)>& project) const {
  const auto* e = entry(path);
  if (!e) return false;
  auto any = [&](const PathEntry& x) {
    for (const auto& id : x.folders)
      if (auto it = folders_.find(id); it != folders_.end() && project(it->second.project)) return true;
    return false;
  };
  if (any(*e)) return true;
  for (const auto& finder : e->finders) {
    // As shown(): the path lies below the finder, and the rest reads as text.
    std::string_view rest;
    // The same cases as `rest_of`, written out on a view into `path` so that no string is copied.
    if (path == finder) rest = {};
    else if (finder == "/" && path.starts_with('/')) rest = std::string_view(path).substr(1);
    else if (path.size() > finder.size() && path.starts_with(finder) && path[finder.size()] == '/')
      rest = std::string_view(path).substr(finder.size() + 1);
    else continue;
    if (!utf8::valid(rest)) continue;
    if (const auto* f = entry(finder); f && any(*f)) return true;
  }
  return false;
}

std::optional<FolderId> Folders::home_of(ProjectId project) const {
  for (const auto& [id, b] : folders_)
    if (b.project == project && b.role == FolderRole::home) return id;
  return std::nullopt;
}

// Both making and archived projects count as not active, so `has_project` refuses them just like
// an unknown id.
bool Folders::is_active(ProjectId project) const {
  auto it = projects_.find(project);
  return it != projects_.end() && it->second.state == ProjectState::active;
}

std::optional<Refusal> Folders::has_project(ProjectId project) const {
  if (is_active(project)) return std::nullopt;
  return Refusal{ErrorCode::not_found, fmt::format("the daemon has no project {}", project.text())};
}

// Returns a copy of the body. A folder that exists under another project gets the same not_found
// as one that does not exist.
std::expected<FolderBody, Refusal> Folders::folder_in(ProjectId project, const FolderId& folder) const {
  if (auto r = has_project(project)) return std::unexpected(*r);
  auto it = folders_.find(folder);
  if (it == folders_.end() || it->second.project != project)
    return std::unexpected(Refusal{ErrorCode::not_found,
                                   fmt::format("the project {} has no folder {}", project.text(), folder.text())});
  return it->second;
}

// Finds a folder of the project at the same place, by path text or by device and file number, so a
// directory reached under another name still matches. Both sides need an identity for the second
// test. `except` lets `relink` leave out the folder being moved.
std::optional<FolderId> Folders::same_in(ProjectId project, const Resolved& resolved,
                                         std::optional<FolderId> except) const {
  for (const auto& [id, b] : folders_) {
    if (b.project != project || (except && *except == id)) continue;
    if (b.path == resolved.path) return id;
    const auto* e = entry(b.path);
    if (e && e->identity && resolved.identity && *e->identity == *resolved.identity) return id;
  }
  return std::nullopt;
}

Project Folders::bare_project(ProjectId project) const {
  // `at` throws for an unknown id, so the project must already be in the table; `apply` inserts it
  // before calling this.
  const auto& b = projects_.at(project);
  Project p;
  p.id = project;
  p.name = b.name;
  p.kind = b.kind;
  p.state = b.state;
  p.made_at = static_cast<std::uint64_t>(std::max<std::int64_t>(b.made_at, 0));
  p.folders = folders_of_project(project);
  return p;
}

// The key under which a found repository is followed: "/work" and "lib" give "/work/lib". Code
// that adds or drops a finder must build the key here, or the two would name different entries.
std::string Folders::key_of(const std::string& folder_path, const std::string& found) {
  return utf8::lossy((fs::path(folder_path) / found).string());
}

// Draws again while the id is already in the table; a failing source ends the loop with a refusal
// that has no code.
std::expected<FolderId, Refusal> Folders::draw(const RandomSource& random) const {
  while (true) {
    auto id = random();
    if (!id) return std::unexpected(Refusal{std::nullopt, fmt::format("no random id: {}", id.error())});
    if (!folders_.contains(*id)) return *id;
  }
}

// Without `force`, a place that projects already hold is answered with the list of those projects
// and nothing is planned. With `force` that search is skipped and a new project is planned in any
// case.
Outcome<Plan> Folders::open(const Resolved& resolved, bool force, std::int64_t now, const RandomSource& random) const {
  if (!force) {
    std::map<ProjectId, bool> holders;  // project -> holds as home
    const auto* re = entry(resolved.path);
    for (const auto& [id, b] : folders_) {
      auto pit = projects_.find(b.project);
      // Only archived projects are passed over here; one still in the making counts as a holder,
      // unlike in `is_active`.
      if (pit == projects_.end() || pit->second.state == ProjectState::archived) continue;
      const auto* e = entry(b.path);
      bool same = b.path == resolved.path ||
                  (e && e->identity && resolved.identity && *e->identity == *resolved.identity);
      (void)re;
      if (!same) continue;
      // A project may hold the place through more than one folder; one home among them is enough
      // to mark it as home.
      holders[b.project] = holders[b.project] || b.role == FolderRole::home;
    }
    if (!holders.empty()) {
      std::vector<std::tuple<bool, std::string, ProjectId>> list;
      for (const auto& [p, home] : holders) list.emplace_back(home, projects_.at(p).name, p);
      // Projects that have the place as their home come first, and within each group `name_order`
      // decides.
      std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) {
        if (std::get<0>(x) != std::get<0>(y)) return std::get<0>(x);
        return name_order({std::get<1>(x), std::get<2>(x).value}, {std::get<1>(y), std::get<2>(y).value});
      });
      Held held{resolved.path, {}};
      for (const auto& [home, name, p] : list) held.projects.push_back(HeldBy{p, name});
      return Reply{record::to_value(OpenResult{held})};
    }
  }
  auto id = draw(random);
  if (!id) return id.error();
  // The project takes the last part of the path as its name: "/work/app" gives "app".
  auto name = fs::path(resolved.path).filename().string();
  // The root has no file name; push_back rather than assigning a literal, which g++ 12 at -O3
  // falsely reports as an overlapping copy (-Wrestrict).
  if (name.empty()) name.push_back('/');
  store::NewProject np;
  np.name = utf8::lossy(name);
  np.kind = store::ProjectKind::InPlace;
  np.state = store::ProjectState::Active;
  np.made_at = now;
  np.folders.push_back(store::NewFolder{*id, store::FolderRole::Home, resolved.path, now, resolved.given, false,
                                        std::nullopt});
  return Plan{plan::Open{std::move(np), resolved.identity}};
}

// Plans a new folder only when the project does not cover the path yet. The same place answers
// with the existing folder, and a path inside a linked folder answers with that folder.
Outcome<Plan> Folders::link(ProjectId project, const Resolved& resolved, std::int64_t now,
                            const RandomSource& random) const {
  if (auto r = has_project(project)) return *r;
  if (auto same = same_in(project, resolved, std::nullopt)) return Reply{record::to_value(LinkResult{*same})};
  std::optional<std::pair<std::size_t, FolderId>> inner;
  for (const auto& [id, b] : folders_) {
    if (b.project != project || b.path == resolved.path) continue;
    auto rest = rest_of(resolved.path, b.path);
    if (!rest || rest->empty()) continue;
    // The longest path is the closest parent: with "/work" and "/work/app" linked, "/work/app/src"
    // answers with the folder at "/work/app".
    if (!inner || b.path.size() >= inner->first) inner = {b.path.size(), id};
  }
  if (inner) return Reply{record::to_value(LinkResult{inner->second})};
  auto id = draw(random);
  if (!id) return id.error();
  return Plan{plan::Link{project,
                         store::NewFolder{*id, store::FolderRole::Attached, resolved.path, now, resolved.given, false,
                                          std::nullopt},
                         resolved.identity}};
}

// Three outcomes for a valid folder: another folder of the project is already at the target, so
// its id is the answer; the path text differs, so a plan is made; or the path is unchanged, so
// nothing is written and the folder is named for a refresh.
Outcome<ReplyRefresh, Plan> Folders::relink(ProjectId project, const FolderId& folder, const Resolved& resolved,
                                            std::int64_t now) const {
  auto body = folder_in(project, folder);
  if (!body) return body.error();
  if (auto other = same_in(project, resolved, folder)) return Reply{record::to_value(RelinkResult{*other})};
  if (body->path != resolved.path)
    return Plan{plan::Relink{folder, resolved.path, resolved.given, now, resolved.identity}};
  return ReplyRefresh{record::to_value(RelinkResult{*this->folder(folder)}), folder};
}

std::variant<Refusal, Plan> Folders::unlink_with(ProjectId project, const FolderId& folder,
                                                 std::vector<TerminalId> terminals) const {
  auto body = folder_in(project, folder);
  if (!body) return body.error();
  if (body->role == FolderRole::home) return Refusal{ErrorCode::refused, "the home folder of a project does not unlink"};
  // The terminals only travel with the plan; `apply` does not read them.
  return Plan{plan::Unlink{folder, std::move(terminals)}};
}

// Returns true when the path was not followed before. The identity is stored only in that case; an
// existing entry keeps what it has.
bool Folders::join(const FolderId& folder, const std::string& path, std::optional<Identity> identity) {
  if (auto* e = entry(path)) {
    e->folders.insert(folder);
    return false;
  }
  PathEntry e;
  e.identity = identity;
  e.folders.insert(folder);
  paths_.emplace(path, std::move(e));
  return true;
}

void Folders::join_effects(const FolderId& folder, const std::string& path, std::optional<Identity> identity,
                           Effects& effects) {
  bool made = join(folder, path, identity);
  // A new entry has no reader, and an unforced `resync` would leave it so; `made` as the force
  // flag gets its first reader queued.
  resync(path, made, effects);
  if (!made) {
    const auto* e = entry(path);
    // A path followed earlier may already have a known state, so the folder that just joined is
    // named in the effects.
    if (e && !(e->shown == FolderState{})) effects.state = folder;
  }
}

// Calls `resync` and is called by it, so losing one finder can run down a chain of found paths.
void Folders::drop_finder(const std::string& key, const std::string& finder, Effects& effects) {
  if (auto* k = entry(key)) {
    k->finders.erase(finder);
    resync(key, false, effects);
  }
}

// Brings one path's reader in line with `wanted`. An entry nobody needs is erased, a reader
// serving the right finder is left alone, and one serving another is stopped and a start queued.
// `force` matters only for an entry without a reader.
void Folders::resync(const std::string& path, bool force, Effects& effects) {
  auto it = paths_.find(path);
  if (it == paths_.end()) return;
  auto wanted = it->second.wanted();
  if (!wanted) {
    // The entry leaves the map before the found paths are dropped, so its view can still be
    // walked, and a chain that leads back to this path finds nothing and ends.
    PathEntry e = std::move(it->second);
    paths_.erase(it);
    if (e.reader) effects.stop.push_back(std::move(*e.reader));
    effects.unindex.push_back(path);
    // Withdraws a start queued earlier in the same effects, since the path is no longer followed.
    std::erase(effects.start, path);
    if (e.found)
      for (const auto& f : e.found->shown) drop_finder(key_of(path, f), path, effects);
    return;
  }
  auto& e = it->second;
  if (e.reader) {
    // A reader without a finder serves the path itself, which `wanted` writes as an empty string;
    // this makes the two comparable.
    std::string serves = e.reader->finder.value_or("");
    if (serves == *wanted) return;
    effects.stop.push_back(std::move(*e.reader));
    e.reader.reset();
  } else if (!force) {
    // With no reader and no force there is nothing to replace; a start queued earlier stands.
    return;
  }
  std::optional<View> taken;
  // Only a path that serves its own folders keeps a found view. Once it is read for a finder
  // instead, the view is taken away and the paths found through it lose this finder.
  if (!wanted->empty()) taken = std::exchange(e.found, std::nullopt);
  if (std::find(effects.start.begin(), effects.start.end(), path) == effects.start.end())
    effects.start.push_back(path);
  if (taken)
    for (const auto& f : taken->shown) drop_finder(key_of(path, f), path, effects);
}

// Works out the shown state and returns true only if it changed. Any read state but NoGit is shown
// as it is. NoGit without a found view stays "still being read", because the search has not
// reported yet; with a view it becomes NoGit, with details if something was found or the search
// was incomplete.
bool Folders::refresh(const std::string& path) {
  auto* e = entry(path);
  if (!e) return false;
  FolderState next;
  if (!std::holds_alternative<folder_state::NoGit>(e->read.value)) {
    next = e->read;
  } else if (!e->found) {
    next = FolderState{};
  } else if (!e->found->shown.empty() || e->found->incomplete) {
    Found found;
    found.more = e->found->hidden;
    found.cut = e->found->incomplete;
    for (const auto& f : e->found->shown) {
      // Takes the shown state of the found paths, so those need their own refresh first for this
      // one to pick up their news.
      auto s = state_of(key_of(path, f));
      bool keep = std::holds_alternative<folder_state::Branch>(s.value) ||
                  std::holds_alternative<folder_state::Detached>(s.value) ||
                  std::holds_alternative<folder_state::GitNotReadable>(s.value) ||
                  std::holds_alternative<folder_state::GitNotSupported>(s.value);
      // A found repository whose state is not known yet is shown as still being read.
      found.repositories.push_back(FoundRepository{f, keep ? s : FolderState{}});
    }
    next = FolderState{folder_state::NoGit{found}};
  } else {
    next = FolderState{folder_state::NoGit{}};
  }
  if (next == e->shown) return false;
  e->shown = std::move(next);
  return true;
}

// Stores the report only; the shown state follows at the next `refresh`.
bool Folders::set_read(const std::string& path, FolderState state) {
  auto* e = entry(path);
  if (!e) return false;
  e->read = std::move(state);
  return true;
}

// Compares the new view with the old one and touches only the paths that went or came. Returns
// whether the list of shown paths differs, its order included; a change in the hidden count alone
// gives false.
bool Folders::set_found(const std::string& path, const View& view, Effects& effects) {
  auto* e = entry(path);
  if (!e) return false;
  // Copied before the new view replaces it, as both lists are needed for the comparison.
  std::vector<std::string> old = e->found ? e->found->shown : std::vector<std::string>{};
  e->found = view;
  for (const auto& f : old)
    if (std::find(view.shown.begin(), view.shown.end(), f) == view.shown.end()) drop_finder(key_of(path, f), path, effects);
  for (const auto& f : view.shown) {
    if (std::find(old.begin(), old.end(), f) != old.end()) continue;
    auto key = key_of(path, f);
    auto [it, made] = paths_.try_emplace(key);
    it->second.finders.insert(path);
    // A new entry is forced so that it gets a reader. An existing one may switch: read for
    // "/work/team", it moves to "/work" once that shorter finder joins, unless a folder sits
    // there.
    resync(key, made, effects);
  }
  return old != view.shown;
}

bool Folders::clear_found(const std::string& path, Effects& effects) {
  auto* e = entry(path);
  if (!e || !e->found) return false;
  // Moved out and cleared first, so the loop walks a local list while the drops change the table.
  View v = std::move(*e->found);
  e->found.reset();
  for (const auto& f : v.shown) drop_finder(key_of(path, f), path, effects);
  return true;
}

void Folders::leave(const FolderId& id, const std::string& path, Effects& effects) {
  auto* e = entry(path);
  if (!e) return;
  e->folders.erase(id);
  // Other folders at the path keep its reader as it is. After the last one leaves, the entry
  // either goes or passes to a finder.
  if (e->folders.empty()) resync(path, false, effects);
}

// Follows a finished write. Open and Link take their rows from `w` and fail before any change if
// it holds another kind; Relink and Unlink work from the plan alone. The reply is built after the
// maps are updated, so it shows the new table.
std::expected<Applied, std::string> Folders::apply(const Plan& p, const Wrote& w) {
  Effects effects;
  auto fault = [&] { return std::unexpected(fmt::format("the store wrote another change than {}", debug_of(p))); };
  if (const auto* o = std::get_if<plan::Open>(&p)) {
    const auto* wp = std::get_if<wrote::Project>(&w);
    if (!wp) return fault();
    ProjectId id{wp->inserted.project.id};
    projects_.insert_or_assign(id, body_of(wp->inserted.project));
    for (const auto& row : wp->inserted.folders) {
      folders_.insert_or_assign(row.id, body_of(row));
      join_effects(row.id, row.path, o->identity, effects);
    }
    return Applied{record::to_value(OpenResult{bare_project(id)}), id, std::move(effects)};
  }
  if (const auto* l = std::get_if<plan::Link>(&p)) {
    const auto* wf = std::get_if<wrote::Folder>(&w);
    if (!wf) return fault();
    folders_.insert_or_assign(wf->row.id, body_of(wf->row));
    join_effects(wf->row.id, wf->row.path, l->identity, effects);
    return Applied{record::to_value(LinkResult{*folder(wf->row.id)}), ProjectId{wf->row.project}, std::move(effects)};
  }
  if (const auto* r = std::get_if<plan::Relink>(&p)) {
    auto it = folders_.find(r->folder);
    if (it == folders_.end()) return std::unexpected(std::string("the plan names a folder"));
    // Copied before the body is overwritten, since `leave` needs the old path.
    std::string old = it->second.path;
    it->second.path = r->path;
    it->second.given = r->given;
    it->second.linked_at = r->at;
    ProjectId project = it->second.project;
    // Leaving comes first because it can erase the target too. Moving a folder from "/work" to
    // "/work/lib", found only through "/work", drops both entries; the join then makes "/work/lib"
    // anew and queues its start.
    leave(r->folder, old, effects);
    join_effects(r->folder, r->path, r->identity, effects);
    auto f = folder(r->folder);
    if (!f) return std::unexpected(std::string("the folder exists"));
    return Applied{record::to_value(RelinkResult{*f}), project, std::move(effects)};
  }
  const auto& u = std::get<plan::Unlink>(p);
  auto it = folders_.find(u.folder);
  if (it == folders_.end()) return std::unexpected(std::string("the plan names a folder"));
  // The path and project are still needed after the erase, so the body is moved out first.
  FolderBody b = std::move(it->second);
  folders_.erase(it);
  leave(u.folder, b.path, effects);
  return Applied{json::Value(nullptr), b.project, std::move(effects)};
}

Effects Folders::remove_project(ProjectId project) {
  Effects effects;
  projects_.erase(project);
  // Collected first, because erasing from `folders_` inside the loop over it would invalidate the
  // iterator.
  std::vector<std::pair<FolderId, std::string>> gone;
  for (const auto& [id, b] : folders_)
    if (b.project == project) gone.emplace_back(id, b.path);
  for (const auto& [id, path] : gone) {
    folders_.erase(id);
    leave(id, path, effects);
  }
  return effects;
}

bool Folders::set_name(ProjectId project, std::string name) {
  auto it = projects_.find(project);
  if (it == projects_.end()) return false;
  it->second.name = std::move(name);
  return true;
}

// Changes the state alone: the folders and paths of an archived project stay in the table and keep
// their readers.
bool Folders::set_state(ProjectId project, ProjectState state) {
  auto it = projects_.find(project);
  if (it == projects_.end()) return false;
  it->second.state = state;
  return true;
}

namespace pending {

std::uint64_t Queue::push(std::uint64_t connection, std::uint64_t request, Ask ask,
                          std::chrono::steady_clock::time_point now) {
  ++count_;
  // Keys count up from 1. Every entry waits the same time, so with `now` from a steady clock the
  // list stays ordered by deadline, which `take_expired` and `next_deadline` rely on.
  list_.push_back(Pending{count_, connection, request, std::move(ask), now + kWait});
  return count_;
}

// Removes the entry as it hands it out, so a key yields its request once; a result that comes
// after `take_expired` took it gets none.
std::optional<Pending> Queue::take(std::uint64_t key) {
  auto it = std::find_if(list_.begin(), list_.end(), [&](const Pending& p) { return p.key == key; });
  if (it == list_.end()) return std::nullopt;
  Pending p = std::move(*it);
  list_.erase(it);
  return p;
}

std::vector<Pending> Queue::take_expired(std::chrono::steady_clock::time_point now) {
  std::vector<Pending> out;
  // The deadline itself counts as expired: a request pushed at second 10 is taken at second 14.
  // The loop stops at the first entry still waiting, as those behind it are due no earlier.
  while (!list_.empty() && list_.front().deadline <= now) {
    out.push_back(std::move(list_.front()));
    list_.pop_front();
  }
  return out;
}

std::optional<std::chrono::steady_clock::time_point> Queue::next_deadline() const {
  if (list_.empty()) return std::nullopt;
  return list_.front().deadline;
}

}  // namespace pending

}  // namespace brelk::folders
