#pragma once
// Paths as the user sees them in the window's payloads.
//
//   shown_path(path, home)  "~" for the home folder, "~/" and the rest inside it, else the path.
//   add_shown(value, home)  every object (at any depth) whose first present key of "near",
//                           "path", "root", "directory" holds a string gets "shown" with that
//                           string's shown path.
//   home()                  HOME as the app reads it (empty when unset).
#include <string>
#include <string_view>

#include "protocol/json.hpp"

namespace brelk::app::shown {

std::string shown_path(std::string_view path, std::string_view home);
void add_shown(json::Ordered& value, std::string_view home);
std::string home();

}  // namespace brelk::app::shown
