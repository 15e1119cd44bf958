#pragma once
// The two texts that `brelk mcp` answers from: the server instructions and the tool catalogue,
// kept in cli/tools.txt (the instructions, a line "=== tools ===", then the catalogue as a JSON
// array) and built into the program. The GitHub host stands in the file as @GITHUB_HOST@.
//
//   mcp::instructions()  the instructions, without a line feed at their end.
//   mcp::catalogue()     the catalogue as compact JSON, in its stored key order.
//   mcp::tool_names()    the "name" of each tool, in catalogue order.
// A catalogue that does not parse is a fault of the build: the first use ends the program.
#include <string>
#include <string_view>
#include <vector>

namespace brelk::mcp {

std::string_view instructions();
std::string_view catalogue();
const std::vector<std::string>& tool_names();

}  // namespace brelk::mcp
