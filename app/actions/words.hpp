#pragma once
// The texts of the confirmations that end running commands or delete what the user made: closing
// a terminal, removing a project, unlinking a folder.
//
//   shown(command)   the command as a title shows it: its first line without control characters
//                    and direction marks, at most 80 characters with "…" when cut; none when
//                    nothing is left.
//   close_alert(command), remove_alert(name, commands, comments, threads),
//   unlink_alert(folder, project, commands, threads)   the alerts, with "Cancel" beside the
//                    confirming button. An absent command reads "a command".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/shell.hpp"

namespace brelk::app::words {

std::optional<std::string> shown(std::string_view text);

Alert close_alert(const std::optional<std::string>& command);
Alert remove_alert(const std::optional<std::string>& project, const std::vector<std::optional<std::string>>& commands,
                   std::uint32_t comments, std::uint32_t threads);
Alert unlink_alert(const std::optional<std::string>& folder, const std::optional<std::string>& project,
                   const std::vector<std::optional<std::string>>& commands, std::uint32_t threads);

}  // namespace brelk::app::words
