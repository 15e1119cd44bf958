#pragma once
// The app's command table: the 152 commands that the pages may call, each with its kind, its
// argument keys in reading order (read in the window's UI-argument context: integers of their
// width and never a float, 1.0 included; no text for a number or a boolean; folder ids of 32
// hexadecimal characters; terminal ids; a Stamp from its object or its array; the enumerations
// of the project, file, settings-window and appearance commands only as their exact words) and
// the shape of its failures, and the windows that may call it: the main window unless the row
// names the Settings window (its own page's commands) or both (the harness list, keymaps_read,
// specs_cli).
#include <span>
#include <string_view>

#include "app/shell/router.hpp"

namespace brelk::app::commands {

std::span<const CommandSpec> table();

// A window whose page may call the command: "settings" for the Settings window's own commands,
// else "main" (a name outside the table included).
std::string_view caller_of(std::string_view name);

}  // namespace brelk::app::commands
