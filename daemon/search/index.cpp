// The file index of one folder: listing levels, dirty paths, limits and searches.
#include "daemon/search/index.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "daemon/search/rank.hpp"
#include "platform/fs.hpp"

namespace brelk::search::index {

namespace {

// Counts the slashes plus one: "a" is 1 deep, "a/b/c" is 3.
std::size_t depth_of(const std::string& rel) { return static_cast<std::size_t>(std::count(rel.begin(), rel.end(), '/')) + 1; }

std::string parent_of(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::optional<std::string> canonical(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

// Only these codes show that a path is gone; another failure, such as a refused permission, proves
// nothing.
bool vanished(int code) { return code == ENOENT || code == ENOTDIR; }

}  // namespace

// The entries of `set` one level below `folder`: for "a", "a/b" is kept and "a/b/c" is not. The
// root has no prefix to seek to, so it scans the whole set, passing over "", which stands for the
// root itself in folders_.
std::vector<std::string> direct(const std::set<std::string>& set, const std::string& folder) {
  std::vector<std::string> out;
  if (folder.empty()) {
    for (const auto& p : set) {
      if (!p.empty() && p.find('/') == std::string::npos) out.push_back(p);
    }
    return out;
  }
  const std::string prefix = folder + "/";
  for (auto it = set.lower_bound(prefix); it != set.end() && it->starts_with(prefix); ++it) {
    if (it->find('/', prefix.size()) == std::string::npos) out.push_back(*it);
  }
  return out;
}

Index::Index(std::string path, std::unique_ptr<Lister> lister, Counters counters, Limits limits)
    : path_(std::move(path)), lister_(std::move(lister)), counters_(std::move(counters)), limits_(limits) {}

// The total is shared beyond this index, so its files are taken off again when it goes.
Index::~Index() {
  *counters_.own -= files_.size();
  *counters_.total -= files_.size();
}

std::string Index::joined(const std::string& rel) const {
  return rel.empty() ? *root_ : *root_ + "/" + rel;
}

// Both counters rise even if the set refuses a duplicate, so the caller must first make sure that
// the path is absent, as relist does.
std::set<std::string>::iterator Index::add_file(std::set<std::string>::const_iterator hint,
                                                std::set<std::string>::node_type node) {
  const auto it = files_.insert(hint, std::move(node));
  ++*counters_.own;
  ++*counters_.total;
  return it;
}

void Index::remove_file(std::set<std::string>::iterator it) {
  files_.erase(it);
  --*counters_.own;
  --*counters_.total;
}

bool Index::open_root() {
  if (root_) return true;
  auto root = canonical(path_);
  struct stat st {};
  if (!root || ::stat(root->c_str(), &st) != 0) return false;
  root_ = std::move(root);
  device_ = st.st_dev;
  return true;
}

// The lister opens on the canonical root, so open_root has to succeed first. Its answer is true
// when no repository holds the root, and only then are dot folders passed over.
bool Index::open() {
  if (!open_root()) return false;
  if (lister_->is_open()) return true;
  const auto opened = lister_->open(*root_);
  if (!opened) return false;
  skip_dot_folders_ = *opened;
  return true;
}

void Index::enqueue(const std::string& folder) {
  if (std::find(queue_.begin(), queue_.end(), folder) == queue_.end()) queue_.push_back(folder);
}

// Brings one level of the index in line with the disk: reads it, removes what is gone, adds new
// files, then queues new folders for step. Subfolders already known are not listed again here.
void Index::relist(const std::string& folder) {
  if (!lister_->is_open() || !root_) return;
  auto level = lister_->level(folder);
  if (!level) {
    // Any other error leaves the known files in place, since the folder may still be there.
    if (level.error() == ENOENT || level.error() == ENOTDIR || level.error() == ELOOP) drop_subtree(folder);
    return;
  }
  if (level->capped) capped_ = true;
  std::set<std::string> files_here;
  std::set<std::string> folders_here;
  std::size_t device_at = 0;  // a lister gives the devices in the order of its folders
  for (const auto& e : level->entries) {
    if (e.ignored || e.bad_name) continue;
    std::string rel = folder.empty() ? e.name : folder + "/" + e.name;
    if (rel.size() > kLongestPath) continue;
    if (e.kind == EntryKind::file || e.kind == EntryKind::link_file) {
      files_here.insert(std::move(rel));
      continue;
    }
    // A link to a folder ends here too, so the walk cannot run in circles through links.
    if (e.kind != EntryKind::folder) continue;
    if (depth_of(rel) > limits_.max_depth || skip_.contains(rel)) continue;
    if (skip_dot_folders_ && e.name.starts_with('.')) continue;
    if (lister_->skips(joined(rel))) continue;
    // The search resumes just after the last device matched, which costs one comparison while the
    // orders agree; otherwise the whole list is searched. A folder without a device number is left
    // out like a mount point.
    auto dev = level->devices.begin() + static_cast<std::ptrdiff_t>(std::min(device_at, level->devices.size()));
    if (dev == level->devices.end() || dev->first != e.name) {
      dev = std::find_if(level->devices.begin(), level->devices.end(), [&](const auto& d) { return d.first == e.name; });
    }
    if (dev == level->devices.end() || dev->second != device_) continue;  // a mount point
    device_at = static_cast<std::size_t>(dev - level->devices.begin()) + 1;
    folders_here.insert(std::move(rel));
  }
  // Dropping the pointer leaves lists already handed out intact; the next snapshot() builds a new
  // one.
  snapshot_.reset();
  // Removal comes before adding, so that deleted files free their places under the limits below.
  // `direct` returns copies, which makes erasing during the loop valid.
  for (const auto& f : direct(files_, folder)) {
    if (!files_here.contains(f)) remove_file(files_.find(f));
  }
  // The level's files come in byte order and lie side by side in the index, so each one is
  // placed beside the last one placed instead of searched for from the top: a first walk of a
  // large folder spends most of its time comparing paths otherwise.
  auto at = files_.end();
  while (!files_here.empty()) {
    auto node = files_here.extract(files_here.begin());
    const std::string& f = node.value();
    // `at` fits when it is the first path not below f. With "a" and "c" indexed and "b" and "d"
    // arriving, "b" is looked up and placed before "c"; "d" lies past "c", so it is looked up
    // again and goes to the end.
    const bool fits = (at == files_.end() || f <= *at) && (at == files_.begin() || *std::prev(at) < f);
    if (!fits) at = files_.lower_bound(f);
    if (at != files_.end() && *at == f) {
      ++at;
      continue;
    }
    // A full index is only marked as capped, while a full shared total also remembers the folder,
    // so that make_room can have it listed again later.
    if (files_.size() >= limits_.max_files) {
      capped_ = true;
    } else if (counters_.total->load() >= limits_.max_total) {
      needs_room_ = true;
      room_wait_.insert(folder);
    } else {
      at = std::next(add_file(at, std::move(node)));
    }
  }
  // This also drops folders that still exist but are now ignored, skipped or on another device,
  // along with everything below them.
  for (const auto& d : direct(folders_, folder)) {
    if (!folders_here.contains(d)) drop_subtree(d);
  }
  for (const auto& d : folders_here) {
    if (folders_.contains(d)) continue;
    if (folders_.size() >= limits_.max_folders) {
      capped_ = true;
      continue;
    }
    folders_.insert(d);
    queue_.push_back(d);
  }
}

// The slash in the prefix keeps "ab" when "a" is dropped. For the root the prefix is "/", which no
// relative path starts with, so nothing is removed.
void Index::drop_subtree(const std::string& folder) {
  const std::string prefix = folder + "/";
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->starts_with(prefix);) {
    // The successor is taken first because erasing invalidates `it`.
    auto next = std::next(it);
    remove_file(it);
    snapshot_.reset();
    it = next;
  }
  for (auto it = folders_.lower_bound(prefix); it != folders_.end() && it->starts_with(prefix);) {
    it = folders_.erase(it);
  }
  if (!folder.empty()) folders_.erase(folder);
}

// Lists at most one queued folder, and returns true when this call ended the walk, be it by the
// last folder or by a root that would not open. The lister stays open between steps and is closed
// with the last one.
bool Index::step() {
  if (queue_.empty()) return false;
  if (!open()) {
    reset();
    return true;
  }
  const std::string folder = queue_.front();
  queue_.pop_front();
  // A folder can be dropped while it waits in the queue.
  if (folders_.contains(folder)) relist(folder);
  if (queue_.empty()) {
    lister_->close();
    return true;
  }
  return false;
}

void Index::changed(const std::vector<std::string>& paths, bool lost) {
  if (!opened_) return;
  if (lost) {
    rescan();
    return;
  }
  for (std::string p : paths) {
    while (!p.empty() && p.back() == '/') p.pop_back();
    if (p.empty()) {  // the folder itself
      reset();
      return;
    }
    // A path counts only if it or its parent is a known folder, so changes deep inside an ignored
    // folder cost nothing. An entry at the top has the parent "", which is known once the index is
    // open.
    if (folders_.contains(parent_of(p)) || folders_.contains(p)) dirty_.insert(std::move(p));
  }
  if (dirty_.size() > limits_.max_dirty) rescan();
}

void Index::rescan() {
  if (!opened_) return;
  // The files stay searchable while every known folder is listed again; each listing drops
  // what is gone from its level, so a search during the walk never comes back empty.
  dirty_.clear();
  room_wait_.clear();
  capped_ = false;
  needs_room_ = false;
  snapshot_.reset();
  // The set's order puts "a" before "a/b", so a parent's listing can drop a vanished child before
  // its own turn comes.
  queue_.assign(folders_.begin(), folders_.end());
  if (!queue_.empty()) walking = true;
}

// A change to "a/b" lists "a", where its coming or going shows, and "a/b" as well if that is a
// known folder. With a permit this happens at once, so the search that follows sees it; without
// one the folders wait for step.
void Index::apply_dirty(const PermitCheck& permit) {
  if (dirty_.empty()) return;
  std::set<std::string> dirty = std::move(dirty_);
  dirty_.clear();
  std::set<std::string> to_list;
  for (const auto& p : dirty) {
    if (const auto parent = parent_of(p); folders_.contains(parent)) to_list.insert(parent);
    if (folders_.contains(p)) to_list.insert(p);
  }
  if (permit && permit()) {
    // A lister that was already open belongs to a walk under way and must stay open for its next
    // step.
    const bool was_open = lister_->is_open();
    if (!open()) return;
    for (const auto& f : to_list) {
      // Asked again because an earlier listing in this loop may have dropped the folder.
      if (folders_.contains(f)) relist(f);
    }
    if (!was_open) lister_->close();
    return;
  }
  for (const auto& f : to_list) {
    if (folders_.contains(f)) enqueue(f);
  }
}

// Skips are applied only while listing, so a changed set starts the index afresh. Compared as
// sets, a new order or a repeated path changes nothing.
void Index::set_skip(const std::vector<std::string>& skip) {
  std::set<std::string> next(skip.begin(), skip.end());
  if (next == skip_) return;
  skip_ = std::move(next);
  if (opened_) reset();
}

void Index::make_room(bool room) {
  if (!room || !needs_room_) return;
  needs_room_ = false;
  const std::set<std::string> waiting = std::move(room_wait_);
  room_wait_.clear();
  for (const auto& f : waiting) {
    if (folders_.contains(f)) enqueue(f);
  }
}

// The order matters: set_skip may reset the index, which can set notice_pending and clear opened_,
// so both are looked at after it. The dirty paths come last, as they need known folders.
void Index::begin_request(const std::vector<std::string>& skip, bool room, const PermitCheck& permit) {
  set_skip(skip);
  make_room(room);
  walking = walking || notice_pending;
  notice_pending = false;
  if (!opened_ && open_root()) {
    opened_ = true;
    // The root is its own relative path "", and step would pass over a queued folder that is
    // missing from folders_.
    folders_.insert("");
    queue_.push_back("");
  }
  apply_dirty(permit);
  if (!queue_.empty()) walking = true;
}

// Built once and shared until the files change; the set's order makes the list sorted.
Snapshot Index::snapshot() {
  if (!snapshot_) snapshot_ = std::make_shared<const std::vector<std::string>>(files_.begin(), files_.end());
  return snapshot_;
}

void Index::reset() {
  *counters_.own -= files_.size();
  *counters_.total -= files_.size();
  files_.clear();
  snapshot_.reset();
  folders_.clear();
  queue_.clear();
  dirty_.clear();
  room_wait_.clear();
  opened_ = false;
  capped_ = false;
  needs_room_ = false;
  root_.reset();
  lister_->close();
  // A walk cut short is remembered, and the next begin_request turns it back into `walking`.
  if (walking) {
    walking = false;
    notice_pending = true;
  }
}

// Ranks the indexed files, then looks on the disk for each path in `check` and reports those no
// longer there. The hits point into files_, which must not change before their paths are copied.
Found Index::search(std::string_view query, const std::vector<std::string>& check) {
  const auto q = rank::Query::make(query);
  struct Scored {
    double score;
    const std::string* path;
  };
  std::vector<Scored> hits;
  for (const auto& p : files_) {
    if (const auto s = q.score(rank::name_of(p), p)) hits.push_back({*s, &p});
  }
  Found found;
  found.total = std::min<std::uint64_t>(hits.size(), kMostCounted);
  found.more = hits.size() > kMostCounted;
  // Paths are unique, so the last comparison settles every tie and equal scores always come out in
  // the same order.
  const auto better = [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.path->size() != b.path->size()) return a.path->size() < b.path->size();
    return *a.path < *b.path;
  };
  // Only the best hits are moved to the front and kept, which spares sorting all of them.
  if (hits.size() > kBestHits) {
    std::nth_element(hits.begin(), hits.begin() + kBestHits, hits.end(), better);
    hits.resize(kBestHits);
  }
  std::sort(hits.begin(), hits.end(), better);
  for (const auto& h : hits) {
    found.paths.push_back(*h.path);
    found.scores.push_back(h.score);
  }
  found.partial = partial();
  found.capped = capped();
  if (check.empty()) return found;
  // An index not yet opened has no root_, so the path is resolved just for this check.
  const auto root = root_ ? root_ : canonical(path_);
  if (!root) return found;
  for (const auto& rel : check) {
    const std::string absolute = *root + "/" + rel;
    if (lister_->skips(absolute)) continue;
    const auto slash = rel.rfind('/');
    const std::string parent = slash == std::string::npos ? *root : *root + "/" + rel.substr(0, slash);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    auto dir = files::open_no_links(parent, true);
    if (!dir) {
      if (vanished(dir.error().code)) found.gone.push_back(rel);
      continue;
    }
    const auto type = files::type_at(dir->get(), name);
    if (!type) {
      if (vanished(type.error().code)) found.gone.push_back(rel);
      continue;
    }
    // A link counts as present wherever it leads; a folder or a pipe under the name means that the
    // file is gone.
    if (*type != files::EntryType::File && *type != files::EntryType::Link) found.gone.push_back(rel);
  }
  return found;
}

}  // namespace brelk::search::index
