// The holder index, path mapping and write classes of the write boundary.
#include "daemon/projects/holders.hpp"

#include <algorithm>

namespace brelk::daemon::projects {

// The result is a view into the argument, so the caller's string must outlive it. Only the end is
// trimmed: "/a/b//" gives "/a/b", while "/" and "" both give the empty key.
std::string_view path_key(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Both lists are merged under trimmed keys, so "/a" in one and "/a/" in the other end up in the
// same entry.
HolderIndex HolderIndex::build(const std::vector<std::pair<std::int64_t, std::string>>& entries,
                               const std::vector<std::pair<std::int64_t, std::string>>& more,
                               std::vector<PathPair> pairs) {
  HolderIndex out;
  for (const auto* list : {&entries, &more}) {
    for (const auto& [holder, path] : *list) {
      auto& ids = out.by_key_[std::string(path_key(path))];
      if (std::find(ids.begin(), ids.end(), holder) == ids.end()) ids.push_back(holder);
    }
  }
  // Repeats are already gone, so sorting is enough to make the order independent of how the lists
  // were filled.
  for (auto& [key, ids] : out.by_key_)
    if (ids.size() > 1) std::sort(ids.begin(), ids.end());
  out.pairs_ = std::move(pairs);
  return out;
}

// This is an exact lookup: a file inside a held folder does not find the folder's holders. An
// unknown path gives an empty list.
std::vector<std::int64_t> HolderIndex::holders(std::string_view path) const {
  auto it = by_key_.find(std::string(path_key(path)));
  return it == by_key_.end() ? std::vector<std::int64_t>{} : it->second;
}

std::optional<std::string> below(std::string_view root, std::string_view path) {
  root = path_key(root);
  if (path == root) return std::string();
  // The separator check keeps "/ab" out of root "/a". For root "/" the trimmed root is empty, so
  // "/a" passes with its own first slash and gives "a".
  if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/')
    return std::string(path.substr(root.size() + 1));
  return std::nullopt;
}

namespace {

// Whether `base` (trailing '/' removed) is the path or a folder above it, by whole components.
bool contains(std::string_view base, std::string_view path) {
  return path == base || (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/');
}

}  // namespace

std::optional<Mapped> map_path(std::string_view path, const std::vector<PathPair>& pairs,
                               const std::vector<std::string>& roots) {
  std::string mapped(path);
  const PathPair* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& p : pairs) {
    const auto from = path_key(p.first);
    if (!contains(from, path)) continue;
    // The comparison uses trimmed lengths, and >= lets a later pair of equal length replace an
    // earlier one.
    if (!best || from.size() >= best_len) {
      best = &p;
      best_len = from.size();
    }
  }
  if (best) {
    const auto rest = path.substr(best_len);
    // With the pair ("/w/x/", "/src") and the path "/w/x/f.c", best_len is 4, the rest is "/f.c"
    // and the result is "/src/f.c". An exact match takes the target unchanged.
    mapped = rest.empty() ? best->second : best->second + "/" + std::string(rest.substr(1));
  }
  std::optional<std::string> root;
  for (const auto& r : roots) {
    const auto key = path_key(r);
    // Roots are tested against the mapped path, so a path can enter or leave them through a pair.
    if (!contains(key, mapped)) continue;
    if (!root || key.size() >= root->size()) root = std::string(key);
  }
  if (!root) return std::nullopt;
  return Mapped{std::move(mapped), std::move(*root)};
}

std::vector<std::int64_t> dedup(std::vector<std::int64_t> ids) {
  // Sorting must come first, because unique drops only neighbouring repeats.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The result is never empty. `others` counts only when the writer is itself a holder: writer 3
// with holders {3} and others {3, 5, 5} gives one AgentWrite{3, 5}, and with others {3} it gives
// Own. Writer 3 with holders {7, 4} gives AgentWrite{3, 4}, then AgentWrite{3, 7}.
std::vector<WriteClass> classify_write(std::optional<std::int64_t> writer, const std::vector<std::int64_t>& holders,
                                       const std::vector<std::int64_t>& others) {
  using namespace write_class;
  // Without a writer there is one class for the whole write, and it carries the holders as passed
  // in.
  if (!writer) return {Unnamed{holders}};
  std::vector<WriteClass> out;
  if (std::find(holders.begin(), holders.end(), *writer) != holders.end()) {
    std::vector<std::int64_t> rest;
    for (auto id : others)
      if (id != *writer) rest.push_back(id);
    if (rest.empty()) return {Own{}};
    for (auto id : dedup(std::move(rest))) out.push_back(AgentWrite{*writer, id});
    return out;
  }
  if (holders.empty()) return {AgentWrite{*writer, std::nullopt}};
  for (auto id : dedup(holders)) out.push_back(AgentWrite{*writer, id});
  return out;
}

std::vector<WriteClass> classify_write_with(bool spec_save, std::optional<std::int64_t> writer,
                                            const std::vector<std::int64_t>& holders,
                                            const std::vector<std::int64_t>& others) {
  // A spec save wins before the writer or the holders are looked at.
  if (spec_save) return {write_class::SpecSave{}};
  return classify_write(writer, holders, others);
}

bool plain_path(std::string_view path) {
  if (path.empty()) return false;
  // Control characters: C0 and DEL as bytes, C1 as their two-byte UTF-8 forms.
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would fail
    // the < 0x20 test.
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < path.size()) {
      const auto n = static_cast<unsigned char>(path[i + 1]);
      // The bytes c2 85 are refused here, while c2 a0 lies past the range and passes.
      if (n >= 0x80 && n <= 0x9f) return false;
    }
  }
  // An absolute path starts with '/'; every component after it must have a name.
  std::string_view rest = path.front() == '/' ? path.substr(1) : path;
  while (true) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    // An empty part also refuses "/" alone, a trailing slash as in "a/", and a doubled one as in
    // "/a//b".
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

}  // namespace brelk::daemon::projects
