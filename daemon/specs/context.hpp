#pragma once
// The texts that give a file of a spec folder its context, for agents and the window.
//
//   context_of_file(file, base, containing)  the file is made canonical first; walking up to
//       its "openspec" or "openspec-initiative" folder finds the home, which must lie inside
//       `containing` by whole components. A main spec (openspec/specs/<cap>/spec.md) gives a
//       contract with its archived history and the live deltas that touch it (2 MiB of texts
//       in all); a delta (changes/<name>/specs/<cap>/spec.md, live or archived) gives the main
//       spec it changes; a proposal or design gives the ids it can link to (at most 500).
//       Anything else is none. Paths in the result are relative to `base`.
//
// Helpers: list_level (as read::level), rel_string, read_bounded (512 KiB of UTF-8 from a
// regular file), cap_spec_path, landing_file, parse_archive_dir, and the four collectors.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/specs/read.hpp"
#include "protocol/spec.hpp"

namespace brelk::specs::context {

constexpr std::size_t kTextBytes = 524'288;
constexpr std::size_t kBudget = 2'097'152;
constexpr std::size_t kTargets = 500;

SpecContextReply context_of_file(const std::filesystem::path& file, const std::filesystem::path& base,
                                 const std::filesystem::path& containing);

inline std::vector<read::Entry> list_level(const std::filesystem::path& folder) { return read::level(folder); }
std::optional<std::string> rel_string(const std::filesystem::path& path, const std::filesystem::path& base);
std::optional<std::string> read_bounded(const std::filesystem::path& path);
std::filesystem::path cap_spec_path(const std::filesystem::path& specs, std::string_view capability);
std::optional<std::filesystem::path> landing_file(const std::filesystem::path& change);
// (date, change name); the date is empty when the name does not start with one.
std::pair<std::string, std::string> parse_archive_dir(std::string_view name);

std::optional<spec_context::Delta> read_main_spec(const std::filesystem::path& home, std::string_view capability,
                                                  const std::filesystem::path& base);
std::vector<HistoryLanding> read_history(const std::filesystem::path& home, std::string_view capability,
                                         const std::filesystem::path& base, std::size_t& budget);
std::vector<ActiveDelta> read_touches(const std::filesystem::path& home, std::string_view capability,
                                      const std::filesystem::path& base, std::size_t& budget);
std::vector<SpecIdTarget> collect_targets(const std::filesystem::path& home, const std::filesystem::path& base);

// Whether `path` is `folder` or lies below it, by whole components (both absolute).
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace brelk::specs::context
