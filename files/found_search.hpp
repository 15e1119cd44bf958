#pragma once
// Repositories below a plain folder: a bounded breadth-first search, the bounded ordered set of
// what a reader found, and the tests that say whether a path can be a found repository.
//
//   lower(text) / name_compare(a, b)   full Unicode lower-casing; names compared lower-cased,
//                      character by character (0 when equal).
//   order(a, b)        fewer "/" first; equal depth by name_compare of each component.
//   search(root, start, limits, protected, observer)   the search (depth below 3, never into a
//                      repository, a dot folder, "node_modules", a default-ignored folder, a
//                      protected location, another device or a link).
//   within(root, rel, protected, limited)   whether a search from root can reach rel.
//   check_folder(root, rel, protected)      the git-entry probe of that one folder.
//   is_repository(root, rel, protected)     check_folder says repository.
//   FoundSet           shown (at most cap, in `order`), hidden (at most 10000), incomplete.
//   View               what the hub keeps of a set; owner(path) the found repository holding it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/routes.hpp"
#include "git/found.hpp"
#include "git/protected.hpp"

namespace brelk::folders {

std::string lower(std::string_view text);
int name_compare(std::string_view a, std::string_view b);
bool order(const std::string& a, const std::string& b);  // a comes before b

inline constexpr std::size_t kHiddenCap = 10000;
inline constexpr std::size_t kDepth = 3;
inline constexpr std::size_t kListBound = 100000;

struct Searched {
  std::vector<std::string> found;
  std::vector<std::string> cut;
  std::uint64_t levels = 0;
  bool incomplete = false;
};

using Observer = std::function<void(const std::string&)>;

Searched search(const fs::path& root, const std::optional<std::string>& start, const Limits& limits,
                const std::shared_ptr<const git::Protected>& locations, const Observer& observer = {});
bool within(const fs::path& root, const std::string& rel, const std::shared_ptr<const git::Protected>& locations,
            bool limited);
std::optional<git::found::DotGit> check_folder(const fs::path& root, const std::string& rel,
                                               const std::shared_ptr<const git::Protected>& locations);
bool is_repository(const fs::path& root, const std::string& rel,
                   const std::shared_ptr<const git::Protected>& locations);

std::optional<std::string> owner_in(const std::vector<std::string>& list, const std::string& path);

struct View {
  std::vector<std::string> shown;
  std::uint32_t hidden = 0;
  bool incomplete = false;
  std::optional<std::string> owner(const std::string& path) const { return owner_in(shown, path); }
  bool operator==(const View&) const = default;
};

struct FoundSet {
  std::vector<std::string> shown;
  std::size_t cap = 100;
  std::set<std::string> hidden;
  bool incomplete = false;

  bool merge(const std::vector<std::string>& paths);
  void insert(const std::string& path);
  int remove(const std::string& path);  // 0 nowhere, 1 removed, 2 removed and shown needs a refill
  bool holds_below(const std::string& path) const;
  std::optional<std::string> owner(const std::string& path) const;
  View view() const;
};

}  // namespace brelk::folders
