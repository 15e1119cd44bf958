#include "daemon/projects/entries.hpp"

#include <sys/stat.h>

#include "protocol/record.hpp"
#include "protocol/text.hpp"

namespace brelk::daemon::projects::feed {

files::Badge badge_of(git::Badge b) {
  switch (b) {
    case git::Badge::Modified: return files::Badge::changed;
    case git::Badge::Added: return files::Badge::added;
    case git::Badge::Deleted: return files::Badge::deleted;
    case git::Badge::Renamed: return files::Badge::renamed;
    case git::Badge::Untracked: return files::Badge::untracked;
    case git::Badge::Submodule:
    case git::Badge::Repository:
    case git::Badge::Link: return files::Badge::plain;
  }
  return files::Badge::changed;
}

std::optional<files::Badge> side_of(const std::optional<git::Badge>& b) {
  if (!b) return std::nullopt;
  return badge_of(*b);
}

namespace {

// The author of a path from its row (or none), given the stamp the status read took.
changes::Author author_from(const ChangesJob& job, const std::string& path, const AuthorFact* fact,
                            std::optional<AgentRef>& agent, const std::optional<git::Stamp>& stamp) {
  if (!fact) return changes::Author::unattributed;
  git::Stamp seen = stamp.value_or(git::Stamp{});
  if (!stamp) {
    struct stat sb{};
    std::string full = job.root;
    if (!full.empty() && full.back() != '/') full += '/';
    full += path;
    if (::lstat(full.c_str(), &sb) == 0) seen = git::Stamp{true, static_cast<std::int64_t>(sb.st_mtim.tv_sec)};
  }
  // The row's time is whole seconds: a write by the agent within its own second keeps it.
  if (!seen.found || seen.mtime_s > fact->at) return changes::Author::unattributed;
  if (fact->author == "agent" && fact->agent) {
    agent = AgentRef{std::to_string(*fact->agent), cut_chars(fact->name.value_or(""), kNameChars)};
    return changes::Author::agent;
  }
  if (fact->author == "unattributed") return changes::Author::unattributed;
  return changes::Author::you;
}

// Finds the rows of paths asked in ascending order with one walk of the map, as git's list
// comes sorted; a path out of order is looked up afresh.
template <class Map>
class Cursor {
 public:
  explicit Cursor(const Map& map) : map_(map), at_(map.begin()) {}
  const typename Map::mapped_type* find(const std::string& path) {
    if (last_ && path < *last_) at_ = map_.lower_bound(path);
    while (at_ != map_.end() && at_->first < path) ++at_;
    last_ = &path;
    return at_ != map_.end() && at_->first == path ? &at_->second : nullptr;
  }

 private:
  const Map& map_;
  typename Map::const_iterator at_;
  const std::string* last_ = nullptr;
};

}  // namespace

changes::Author author_of(const ChangesJob& job, const std::string& path, std::optional<AgentRef>& agent,
                          const std::optional<git::Stamp>& stamp) {
  auto row = job.authors.find(path);
  return author_from(job, path, row == job.authors.end() ? nullptr : &row->second, agent, stamp);
}

std::string cut_chars(const std::string& text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == chars) return text.substr(0, i);
    ++seen;
  }
  return text;
}

namespace {

// At least the size of the entry as the event writes it: every key with its longest value, and
// each text byte at its longest written form (a quote or backslash two bytes, a control
// character six, a byte of a longer character three, should the writer escape it).
std::size_t text_bound(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += c < 0x20 ? 6 : c >= 0x80 ? 3 : (c == '"' || c == '\\') ? 2 : 1;
  return n;
}

std::size_t size_bound(const changes::ChangedFile& e) {
  std::size_t n = 192 + text_bound(e.path);
  if (e.agent) n += text_bound(e.agent->id) + text_bound(e.agent->name);
  if (e.last_agent) n += text_bound(e.last_agent->id) + text_bound(e.last_agent->name);
  return n;
}

}  // namespace

std::optional<AgentRef> last_agent_of(const ChangesJob& job, const std::string& path) {
  auto last = job.last_agents.find(path);
  if (last == job.last_agents.end()) return std::nullopt;
  return AgentRef{last->second.id, cut_chars(last->second.name, kNameChars)};
}

Listed list(const ChangesJob& job, const std::vector<git::StatusFile>& files, std::size_t cap) {
  std::vector<changes::ChangedFile> entries;
  entries.reserve(files.size());
  Cursor rows(job.authors);
  Cursor lasts(job.last_agents);
  for (const auto& f : files) {
    if (!text::valid_utf8(f.path)) continue;
    changes::ChangedFile& e = entries.emplace_back();
    e.path = f.path;
    e.badge = badge_of(f.badge);
    e.author = author_from(job, f.path, rows.find(f.path), e.agent, f.stamp);
    if (const auto* last = lasts.find(f.path)) e.last_agent = AgentRef{last->id, cut_chars(last->name, kNameChars)};
    e.staged = side_of(f.index);
    e.unstaged = side_of(f.worktree);
    if (f.conflict) e.conflict = true;
  }
  return capped(std::move(entries), cap);
}

std::vector<std::string> stamp_paths(const ChangesJob& job) {
  std::vector<std::string> paths;
  paths.reserve(job.authors.size());
  for (const auto& [path, fact] : job.authors) paths.push_back(path);  // the map keeps them sorted
  return paths;
}

Listed capped(std::vector<changes::ChangedFile> entries, std::size_t cap) {
  Listed out;
  // The bound total is kept while it stays within the cap, so that short lists are never
  // written twice; once it passes, the entries so far are measured and every later one is too.
  // The list is cut where it stops, in place.
  std::size_t bound = 0;
  bool exact = false;
  std::size_t total = 0;
  std::size_t kept = 0;
  for (; kept < entries.size(); ++kept) {
    const auto& e = entries[kept];
    if (!exact) {
      bound += size_bound(e);
      if (bound <= cap) continue;
      // Measured with the writer of the event that carries the list.
      exact = true;
      for (std::size_t i = 0; i < kept; ++i) total += record::to_text(entries[i]).size();
    }
    const std::size_t size = record::to_text(e).size();
    if (total + size > cap) {
      out.capped = true;
      break;
    }
    total += size;
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  out.files = std::move(entries);
  return out;
}

changes::Unavailable diff_failure(const std::string& status_kind) {
  return status_kind == "not-supported" ? changes::Unavailable::not_supported : changes::Unavailable::not_readable;
}

}  // namespace brelk::daemon::projects::feed
