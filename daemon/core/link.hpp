#pragma once
// What agents need from the data folder: the skill file skills/brelk/SKILL.md and the stable
// link bin/brelk to the command-line tool next to the daemon's binary.
//
//   link::keep(data, daemon_binary)  compares both with what should be there and repairs the
//                      difference through a temporary name and a rename; cheap when nothing
//                      changed. Every failure is logged; the other half still runs.
//   link::keep_skill / link::keep_link  the two halves; the error text of a failure.
#include <filesystem>
#include <optional>
#include <string>

namespace brelk::daemon::link {

inline constexpr std::string_view kSkillName = "brelk";

void keep(const std::filesystem::path& data, const std::filesystem::path& daemon_binary);
std::optional<std::string> keep_skill(const std::filesystem::path& data);
std::optional<std::string> keep_link(const std::filesystem::path& data,
                                     const std::filesystem::path& daemon_binary);

}  // namespace brelk::daemon::link
