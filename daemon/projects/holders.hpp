#pragma once
// Who holds a path, and what one write means against its holders. Pure: values in, values out.
//
//   path_key(path)          the path without trailing '/'; "/" is the empty key.
//   HolderIndex::build(entries, more, pairs)   path key -> the agents holding it (no repeats,
//                           ascending), and the path pairs map_path uses.
//   below(root, path)       the path relative to root ("" for the root itself), none outside it.
//   map_path(path, pairs, roots)   the path moved through the longest matching pair, then the
//                           longest root containing it (the later one on ties); none outside.
//   classify_write(writer, holders, others)   the classes of one write (own, agent write with or
//                           without another holder, unnamed write); classify_write_with puts the
//                           daemon's own spec save first.
//   plain_path(path)        may enter the write boundary: not empty, no control character (below
//                           U+0020, U+007F to U+009F), no "", "." or ".." component.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace brelk::daemon::projects {

using PathPair = std::pair<std::string, std::string>;  // (from, to)

std::string_view path_key(std::string_view path);

class HolderIndex {
 public:
  static HolderIndex build(const std::vector<std::pair<std::int64_t, std::string>>& entries,
                           const std::vector<std::pair<std::int64_t, std::string>>& more,
                           std::vector<PathPair> pairs);
  std::vector<std::int64_t> holders(std::string_view path) const;
  const std::vector<PathPair>& pairs() const { return pairs_; }

 private:
  std::unordered_map<std::string, std::vector<std::int64_t>> by_key_;
  std::vector<PathPair> pairs_;
};

std::optional<std::string> below(std::string_view root, std::string_view path);

struct Mapped {
  std::string path;  // after the pairs
  std::string root;  // the root that contains it, trailing '/' removed
  bool operator==(const Mapped&) const = default;
};
std::optional<Mapped> map_path(std::string_view path, const std::vector<PathPair>& pairs,
                               const std::vector<std::string>& roots);

namespace write_class {
struct Own {
  bool operator==(const Own&) const = default;
};
struct AgentWrite {
  std::int64_t writer = 0;
  std::optional<std::int64_t> other;
  bool operator==(const AgentWrite&) const = default;
};
struct Unnamed {
  std::vector<std::int64_t> holders;
  bool operator==(const Unnamed&) const = default;
};
struct SpecSave {
  bool operator==(const SpecSave&) const = default;
};
}  // namespace write_class
using WriteClass = std::variant<write_class::Own, write_class::AgentWrite, write_class::Unnamed, write_class::SpecSave>;

std::vector<std::int64_t> dedup(std::vector<std::int64_t> ids);
std::vector<WriteClass> classify_write(std::optional<std::int64_t> writer, const std::vector<std::int64_t>& holders,
                                       const std::vector<std::int64_t>& others);
std::vector<WriteClass> classify_write_with(bool spec_save, std::optional<std::int64_t> writer,
                                            const std::vector<std::int64_t>& holders,
                                            const std::vector<std::int64_t>& others);

bool plain_path(std::string_view path);

}  // namespace brelk::daemon::projects
