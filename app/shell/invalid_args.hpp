#pragma once
// The texts of a command argument that does not read, as the page receives them; the router and
// the readers of a body's argument record both write them here.
//
//   invalid_args(command, key, reason)   "invalid args `<key>` for command `<command>`: <reason>"
//   missing_key(command, key)            the reason for an absent required key:
//                                        "command <command> missing required key <key>"
#include <string>
#include <string_view>

namespace brelk::app {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);

}  // namespace brelk::app
