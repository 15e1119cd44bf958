/*
 * Searches the folders below a root for repositories, one directory level at a time, and keeps the
 * result as an ordered set of bounded size. search fills a queue and reads each level from it;
 * Search::child decides whether a subfolder is a hit, is queued for a later level or is dropped.
 * FoundSet takes such results and later single finds, and its shown list must stay sorted by order
 * because insert finds the place by binary search. within and check_folder put the walk's tests to
 * one path without a walk.
 */
#include "files/found_search.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "git/ignore.hpp"
#include "platform/fs.hpp"
#include "platform/utf8.hpp"

namespace brelk::folders {

std::string lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

int name_compare(std::string_view a, std::string_view b) {
  icu::UnicodeString ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
  icu::UnicodeString ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
  ua.toLower(icu::Locale::getRoot());
  ub.toLower(icu::Locale::getRoot());
  // Character by character: compare code points, not UTF-16 units.
  int32_t i = 0, j = 0;
  while (i < ua.length() && j < ub.length()) {
    // By UTF-16 units U+10000 (D800 DC00) would sort before U+E000; whole code points put it
    // after.
    UChar32 ca = ua.char32At(i), cb = ub.char32At(j);
    if (ca != cb) return ca < cb ? -1 : 1;
    i = ua.moveIndex32(i, 1);
    j = ub.moveIndex32(j, 1);
  }
  // When one name is a prefix of the other the shorter comes first, so lib sorts before lib2.
  if (i < ua.length()) return 1;
  if (j < ub.length()) return -1;
  return 0;
}

// The parts are views into s and must not outlive it. Empty parts are kept: a//b gives three
// parts, and an empty text gives one empty part, which within relies on to refuse such paths.
static std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    auto slash = s.find('/', at);
    out.push_back(s.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

// Depth decides before names, so z comes before a/b. Paths that differ by case alone are
// equivalent here: neither comes before the other.
bool order(const std::string& a, const std::string& b) {
  auto da = std::count(a.begin(), a.end(), '/'), db = std::count(b.begin(), b.end(), '/');
  if (da != db) return da < db;
  auto pa = split(a), pb = split(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    int c = name_compare(pa[i], pb[i]);
    if (c != 0) return c < 0;
  }
  return false;
}

namespace {

// State of one walk. limits is a reference, so the caller's Limits must outlive it; queue holds
// relative paths with their depth, the root being the empty path at depth 0.
struct Search {
  fs::path root;
  dev_t device = 0;
  const Limits& limits;
  std::shared_ptr<const git::Protected> locations;
  std::deque<std::pair<std::string, std::size_t>> queue;
  std::vector<std::string> found;
  bool incomplete = false;
  bool full = false;

  bool skips(const std::string& rel) const { return locations && locations->skips(root / rel, "/"); }

  // Examines one child folder of an open parent.
  void child(int parent, const std::string& parent_rel, std::size_t depth, const std::string& name) {
    std::string rel = parent_rel.empty() ? name : parent_rel + "/" + name;
    // System calls end a name at its first NUL, so such a name would be looked up as a different,
    // shorter one.
    if (skips(rel) || name.find('\0') != std::string::npos) return;
    auto st = files::stat_at(parent, name);
    if (!st || !S_ISDIR(st->st_mode) || st->st_dev != device) return;
    auto probe = git::found::dot_git(root, root / rel, locations);
    // A hit is recorded and not queued, so nothing nested inside a repository is searched. Every
    // kind but Nothing counts as a hit.
    if (probe.checked.kind != git::found::Checked::Kind::Nothing) {
      // With kept at 100 the walk holds up to 10100 hits; the next one is not stored and ends the
      // search through full.
      if (found.size() >= limits.kept + kHiddenCap) {
        full = true;
        incomplete = true;
        return;
      }
      found.push_back(rel);
      return;
    }
    // Children of the root are examined at depth 0 and queued with 1, theirs with 2; at depth 2 a
    // folder is still probed but 2 + 1 fails the test. The deepest possible hit is therefore
    // a/b/c.
    if (depth + 1 < kDepth && !git::ignore::default_ignored(rel, git::EntryKind::Folder))
      queue.emplace_back(rel, depth + 1);
  }
};

}  // namespace

Searched search(const fs::path& root, const std::optional<std::string>& start, const Limits& limits,
                const std::shared_ptr<const git::Protected>& locations, const Observer& observer) {
  auto began = std::chrono::steady_clock::now();
  Searched out;
  struct stat rs{};
  if (::stat(root.c_str(), &rs) != 0) return out;
  Search s{root, rs.st_dev, limits, locations, {}, {}, false, false};
  if (!start) {
    s.queue.emplace_back("", 0);
  } else {
    // The number of slashes is the depth at which the walk would have met this folder: a/b gives
    // 1. It is examined as a child of its parent, so start itself can be the hit.
    std::size_t depth = std::count(start->begin(), start->end(), '/');
    auto slash = start->rfind('/');
    std::string parent = slash == std::string::npos ? "" : start->substr(0, slash);
    std::string name = slash == std::string::npos ? *start : start->substr(slash + 1);
    auto fd = files::open_no_links(parent.empty() ? root : root / parent, true);
    struct stat ps{};
    if (fd && ::fstat(fd->get(), &ps) == 0 && ps.st_dev == s.device) s.child(fd->get(), parent, depth, name);
  }
  std::size_t entries = 0;
  while (!s.queue.empty() && !s.full) {
    // The limits are tested between levels, so a level once begun is finished and the entry count
    // can pass its maximum by that level.
    if (entries >= limits.max_entries || out.levels >= limits.max_folders ||
        std::chrono::steady_clock::now() - began >= limits.max_time) {
      s.incomplete = true;
      break;
    }
    // The front is copied, because a reference into the queue would dangle after pop_front.
    auto [rel, depth] = s.queue.front();
    s.queue.pop_front();
    auto fd = files::open_no_links(rel.empty() ? root : root / rel, true);
    if (!fd) continue;
    struct stat fs_{};
    if (::fstat(fd->get(), &fs_) != 0 || fs_.st_dev != s.device) continue;
    if (observer) observer(rel);
    auto level = files::read_level(fd->get(), kListBound);
    if (!level) continue;
    ++out.levels;
    if (level->capped) s.incomplete = true;
    std::vector<std::string> names;
    for (const auto& e : level->entries) {
      if (!utf8::valid(e.name) || e.name.starts_with('.') || e.name == "node_modules") continue;
      std::string crel = rel.empty() ? e.name : rel + "/" + e.name;
      if (s.skips(crel)) continue;
      bool folder = e.type == files::EntryType::Dir;
      // For an entry listed as Other a separate stat decides whether it is a folder.
      if (e.type == files::EntryType::Other) {
        auto t = files::stat_type(fd->get(), e.name);
        folder = t && *t == files::EntryType::Dir;
      }
      if (folder) names.push_back(e.name);
    }
    // Sorted children and a first-in first-out queue yield the hits in the sequence of order, as
    // long as sibling names differ after lower-casing. The hits are later used as a sorted shown
    // list.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return name_compare(a, b) < 0; });
    for (const auto& n : names) {
      s.child(fd->get(), rel, depth, n);
      if (s.full) break;
    }
    entries += level->entries.size();
  }
  out.incomplete = s.incomplete;
  // With kept at 100 and 130 hits, the first 100 go to found and the other 30 to cut.
  for (std::size_t i = 0; i < s.found.size(); ++i) (i < limits.kept ? out.found : out.cut).push_back(s.found[i]);
  return out;
}

// Judges the path by its text, the ignore defaults and the protected locations, and does not look
// for a repository above it. Without limited the depth test alone is lifted.
bool within(const fs::path& root, const std::string& rel, const std::shared_ptr<const git::Protected>& locations,
            bool limited) {
  if (rel.empty()) return false;
  auto parts = split(rel);
  if (limited && parts.size() > kDepth) return false;
  std::string prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto p = parts[i];
    if (p.starts_with('.') || p == "node_modules" || p.empty()) return false;
    // The ignore defaults apply to the parents and not to the last name, because child probes a
    // folder for git before it asks whether to descend.
    if (i + 1 < parts.size()) {
      if (i) prefix += '/';
      prefix += p;
      if (git::ignore::default_ignored(prefix, git::EntryKind::Folder)) return false;
    }
  }
  return !(locations && locations->skips(root / rel, "/"));
}

// No value means that the folder could not be examined or must not be; a value may still say
// Nothing. The folder is reached through its opened parent and must share the root's device, as in
// the walk.
std::optional<git::found::DotGit> check_folder(const fs::path& root, const std::string& rel,
                                               const std::shared_ptr<const git::Protected>& locations) {
  if (locations && locations->skips(root / rel, "/")) return std::nullopt;
  auto slash = rel.rfind('/');
  std::string parent = slash == std::string::npos ? "" : rel.substr(0, slash);
  std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  struct stat rs{};
  if (::stat(root.c_str(), &rs) != 0) return std::nullopt;
  auto fd = files::open_no_links(parent.empty() ? root : root / parent, true);
  if (!fd) return std::nullopt;
  struct stat ps{};
  if (::fstat(fd->get(), &ps) != 0 || ps.st_dev != rs.st_dev) return std::nullopt;
  auto st = files::stat_at(fd->get(), name);
  if (!st || !S_ISDIR(st->st_mode) || st->st_dev != rs.st_dev) return std::nullopt;
  return git::found::dot_git(root, root / rel, locations);
}

bool is_repository(const fs::path& root, const std::string& rel,
                   const std::shared_ptr<const git::Protected>& locations) {
  auto probe = check_folder(root, rel, locations);
  return probe && probe->checked.kind != git::found::Checked::Kind::Nothing;
}

// The slash after the prefix matters: app holds app/x but not apple/x. The longest holder wins, so
// with a and a/b in the list, a/b/c belongs to a/b.
std::optional<std::string> owner_in(const std::vector<std::string>& list, const std::string& path) {
  std::optional<std::string> best;
  for (const auto& e : list) {
    bool holds = e == path || (path.size() > e.size() && path.starts_with(e) && path[e.size()] == '/');
    if (holds && (!best || e.size() > best->size())) best = e;
  }
  return best;
}

// Checks neither the cap nor duplicates; merge does both before it calls this.
void FoundSet::insert(const std::string& path) {
  auto it = std::partition_point(shown.begin(), shown.end(), [&](const std::string& e) { return order(e, path); });
  shown.insert(it, path);
}

// Answers whether the set changed in a way worth reporting. With cap 2 and shown a, c, merging b
// moves c to hidden and leaves a, b.
bool FoundSet::merge(const std::vector<std::string>& paths) {
  bool changed = false;
  auto hide = [&](const std::string& p) {
    // A path that no longer fits is dropped and leaves its trace in incomplete alone; just the
    // first such loss counts as a change.
    if (hidden.size() >= kHiddenCap) {
      if (!incomplete) changed = true;
      incomplete = true;
      return;
    }
    hidden.insert(p);
    changed = true;
  };
  for (const auto& p : paths) {
    if (std::find(shown.begin(), shown.end(), p) != shown.end() || hidden.contains(p)) continue;
    if (shown.size() < cap) {
      insert(p);
      changed = true;
    } else if (!shown.empty() && order(p, shown.back())) {
      std::string last = shown.back();
      shown.pop_back();
      insert(p);
      changed = true;
      hide(last);
    } else {
      hide(p);
    }
  }
  return changed;
}

// The answer 2 means that a hidden or dropped path may belong in the freed place; the reader then
// searches again in full.
int FoundSet::remove(const std::string& path) {
  if (auto it = std::find(shown.begin(), shown.end(), path); it != shown.end()) {
    shown.erase(it);
    return (!hidden.empty() || incomplete) ? 2 : 1;
  }
  return hidden.erase(path) ? 1 : 0;
}

// A path equal to an entry is not below it, so a known repository can still be checked again.
bool FoundSet::holds_below(const std::string& path) const {
  auto below = [&](const std::string& e) { return path.size() > e.size() && path.starts_with(e) && path[e.size()] == '/'; };
  return std::any_of(shown.begin(), shown.end(), below) || std::any_of(hidden.begin(), hidden.end(), below);
}

std::optional<std::string> FoundSet::owner(const std::string& path) const { return owner_in(shown, path); }

View FoundSet::view() const { return View{shown, static_cast<std::uint32_t>(hidden.size()), incomplete}; }

}  // namespace brelk::folders
