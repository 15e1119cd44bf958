#pragma once
// Which agents of a project are archived or deleted: the body of the store record
// "agents-hidden:<project id>".
//
//   Hidden::parse(text)   lenient: a body that is not JSON reads as empty; "archived" and
//                         "deleted" keep their integer elements (empty when missing or not
//                         arrays), "cleared" the entries of an object, "epoch" a signed 64-bit
//                         integer when one is there and fits.
//   Hidden::body()        always the four keys, in the order archived, cleared, deleted, epoch.
//   add / remove          the lists are sets: adding a number already there changes nothing,
//                         removing takes every occurrence (a stored body may hold repeats).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.hpp"

namespace brelk::daemon::agents {

inline constexpr std::size_t kHiddenLimit = 2000;
inline constexpr std::string_view kArchivedFull = "Brelk keeps 2,000 archived agents at most.";
inline constexpr std::string_view kDeletedFull = "Brelk keeps 2,000 deleted agents at most.";

struct Hidden {
  std::vector<std::int64_t> archived;
  std::map<std::string, json::Value> cleared;  // keyed by terminal id text
  std::vector<std::int64_t> deleted;
  std::optional<std::int64_t> epoch;

  static Hidden parse(std::string_view text);
  std::string body() const;
  bool operator==(const Hidden&) const = default;

  static bool has(const std::vector<std::int64_t>& list, std::int64_t id);
  // False, and nothing changes, when the number is there already.
  static bool add(std::vector<std::int64_t>& list, std::int64_t id);
  // False when the number was not there.
  static bool remove(std::vector<std::int64_t>& list, std::int64_t id);
};

}  // namespace brelk::daemon::agents
