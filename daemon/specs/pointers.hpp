#pragma once
// The homes a pointer line may name and the leaf reads behind it.
//
//   World::scope(key, name)  with a key, every home of that key in the world's order; without
//                     one, the first home of that name, or none.
//   base_name(folder) the display name of a home: its last component (the folder above when
//                     that is ".git"); empty when it is not UTF-8 or there is none.
//   counts_of(tasks)  the counts of the tasks as one list.
//   read_leaf(homes, no_git, format, name)  the state of the change a pointer names: the first
//                     home where it is live (with whether the default branch already holds its
//                     folder, unless asking git is forbidden), else archived when some home has
//                     it archived, else missing; none when a home could not be read, and for a
//                     plain list (never a pointer's target). Blocking: reads files and git.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/plans/tasks.hpp"
#include "protocol/spec.hpp"

namespace brelk::specs {

// One home of a pointer's world; the hub side adds its own fields.
struct HomeInfo {
  std::string name;
  std::string key;
};

struct World {
  std::vector<HomeInfo> homes;
  std::vector<const HomeInfo*> scope(const std::optional<std::string>& key, std::string_view name) const;
};

namespace pointers {

struct Leaf {
  static constexpr std::uint8_t kNo = 0, kYes = 1, kUnknown = 2;
  static constexpr std::uint8_t kLive = 2, kArchived = 3, kMissing = 4;
  std::optional<Counts> counts;
  std::uint8_t on_default = kUnknown;
  std::uint8_t state = kMissing;
  bool operator==(const Leaf&) const = default;
};

std::string base_name(const std::filesystem::path& folder);
std::optional<Counts> counts_of(const std::vector<plans::Task>& tasks);
std::optional<Leaf> read_leaf(const std::vector<std::filesystem::path>& homes, bool no_git, SpecFormat format,
                              const std::string& name);

}  // namespace pointers

}  // namespace brelk::specs
