#pragma once
// The app's command table: the 152 commands that the pages may call, each with its kind, its
// argument keys in reading order (read in the window's UI-argument context: integers of their
// width and never a float, 1.0 included; no text for a number or a boolean; folder ids of 32
// hexadecimal characters; terminal ids; a Stamp from its object or its array) and the shape of
// its failures. Both windows may call every one of them.
#include <span>

#include "app/shell/router.hpp"

namespace brelk::app::commands {

std::span<const CommandSpec> table();

}  // namespace brelk::app::commands
