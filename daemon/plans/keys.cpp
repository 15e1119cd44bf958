/*
 * Turns repository paths into spec keys and back, checks document paths, resolves pointers among
 * homes and counts progress. Functions that compare paths go through components(), which drops
 * empty and "." parts, so different spellings of a path are equal; is_document() looks at the raw
 * parts from split() because it has to refuse such spellings. A ".." is kept as an ordinary part
 * and is not resolved.
 */
#include "daemon/plans/keys.hpp"

#include <algorithm>

namespace brelk::plans {

namespace {

// The parts of a path split at "/", in order.
std::vector<std::string_view> split(std::string_view path) {
  // There is at least one part: "" gives one empty part, and "a/" gives "a" and an empty one.
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    out.push_back(path.substr(at, end - at));
    if (end == path.size()) return out;
    at = end + 1;
  }
}

// The components of a path: its parts without empty ones and ".".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::string_view part : split(path)) {
    if (!part.empty() && part != ".") out.push_back(part);
  }
  return out;
}

bool change_tree(std::string_view a, std::string_view b) {
  return (a == "openspec" || a == "openspec-initiative") && b == "changes";
}

bool holds(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string SpecKey::text() const {
  switch (kind) {
    case Kind::change: return "openspec/changes/" + value;
    case Kind::initiative: return "openspec-initiative/changes/" + value;
    case Kind::task_list: break;
  }
  return value;
}

std::optional<SpecKey> spec_of_path(std::string_view path) {
  const std::vector<std::string_view> parts = components(path);
  if (parts.empty()) return std::nullopt;
  if (parts.size() >= 2 && change_tree(parts[0], parts[1])) {
    // Only a path inside a change folder names the change.
    if (parts.size() < 4 || parts[2] == "archive" || !valid_id(parts[2])) return std::nullopt;
    // Four parts are the least that gets here: "openspec/changes/NAME/tasks.md" gives NAME, while
    // the folder path "openspec/changes/NAME" has three and gives none.
    std::string name(parts[2]);
    return parts[0] == "openspec" ? SpecKey::change(std::move(name))
                                  : SpecKey::initiative(std::move(name));
  }
  // A change tree further down, as in "sub/openspec/changes/a/tasks.md", is not a plain task list
  // either.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (change_tree(parts[i], parts[i + 1])) return std::nullopt;
  }
  if (parts.back() != "tasks.md") return std::nullopt;
  // Joined again from the components, so that every spelling of the path gives the same key.
  std::string joined;
  for (std::string_view part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return SpecKey::task_list(std::move(joined));
}

bool within(std::string_view path, std::string_view prefix) {
  const std::vector<std::string_view> p = components(path), q = components(prefix);
  // The size test comes first because std::equal reads as many parts of `p` as `q` has. An empty
  // prefix holds every path.
  return q.size() <= p.size() && std::equal(q.begin(), q.end(), p.begin());
}

std::string plain_name(std::string_view path) {
  // Only empty parts are dropped here: the name is shown, not compared.
  std::vector<std::string_view> named;
  for (std::string_view part : split(path)) {
    if (!part.empty()) named.push_back(part);
  }
  // "docs/plan/tasks.md" gives "plan"; a file at the top has no folder to be named after.
  if (named.size() < 2) return "tasks";
  return std::string(named[named.size() - 2]);
}

bool is_document(SpecFormat format, std::string_view path) {
  if (path.size() > 1024 || path.find('\0') != std::string_view::npos || path.starts_with('/'))
    return false;
  const std::vector<std::string_view> parts = split(path);
  for (std::string_view part : parts) {
    // An empty part comes from a doubled or trailing "/", or from an empty path.
    if (part.empty() || part == "." || part == ".." || part == ".git") return false;
  }
  if (format == SpecFormat::plain) return parts.size() == 1 && parts[0] == "tasks.md";
  if (parts.size() == 1) {
    return parts[0] == "proposal.md" || parts[0] == "design.md" || parts[0] == "tasks.md";
  }
  // One to three folders may lie between the ends: "specs/a/spec.md" has 3 parts,
  // "specs/a/b/c/spec.md" has 5.
  return parts.size() >= 3 && parts.size() <= 5 && parts.front() == "specs" &&
         parts.back() == "spec.md";
}

std::optional<Resolution> resolve(const Pointer& pointer, std::string_view here,
                                  const std::vector<Home>& homes) {
  std::vector<const Home*> candidates;
  for (const Home& h : homes) {
    // The two cases compare different fields: a pointer's own home is an id, while `here` is a
    // name.
    if (pointer.home ? h.id == *pointer.home : h.name == here) candidates.push_back(&h);
  }
  // The outer optional is empty when no home lists the name, so the search goes on; the inner one
  // is empty when several homes do, which ends the search without a result.
  const auto one = [&](auto list, Resolution::Match match) -> std::optional<std::optional<Resolution>> {
    const Home* found = nullptr;
    std::size_t n = 0;
    for (const Home* h : candidates) {
      // Homes are counted, not entries, so a home that lists the name twice is still one match.
      if (holds(h->*list, pointer.name)) {
        found = h;
        ++n;
      }
    }
    if (n == 0) return std::nullopt;  // look further
    if (n > 1) return std::optional<Resolution>{};
    return Resolution{match, found->name, pointer.name};
  };
  // An ambiguous primary match returns here, so the secondary lists cannot decide between the
  // homes.
  if (auto primary = one(&Home::primary, Resolution::Match::primary)) return *primary;
  if (auto secondary = one(&Home::secondary, Resolution::Match::secondary)) return *secondary;
  return std::nullopt;
}

std::optional<Counts> count(const Parsed& parsed) {
  Counts c{};
  for (const Task& t : parsed.tasks) {
    // A group is skipped because its leaves are counted themselves.
    if (t.group) continue;
    switch (t.marker) {
      case Marker::done: ++c.done; [[fallthrough]];
      case Marker::todo:
      case Marker::doing:
      case Marker::hold:
      case Marker::review: ++c.total; break;
      case Marker::deferred:
      case Marker::dropped:
      case Marker::fog: break;
    }
  }
  if (c.total == 0) return std::nullopt;
  return c;
}

}  // namespace brelk::plans
