/*
 * Splits the embedded text into instructions and tool catalogue on first use, after putting in the
 * GitHub host, and collects the tool names. The views handed out point into one static object that
 * is not changed after it is built.
 */
#include "cli/texts.hpp"

#include <cstdio>
#include <cstdlib>

#include "cli_tools_text.hpp"
#include "protocol/github.hpp"
#include "protocol/json.hpp"

namespace brelk::mcp {

namespace {

// Both line feeds belong to the marker: "abc\n=== tools ===\n[]" splits into "abc" and "[]".
constexpr std::string_view kMarker = "\n=== tools ===\n";
constexpr std::string_view kHostMark = "@GITHUB_HOST@";

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "brelk mcp: the built-in %s\n", what);
  std::abort();
}

struct Texts {
  std::string instructions;
  std::string catalogue;
  std::vector<std::string> names;

  Texts() {
    std::string all(reinterpret_cast<const char*>(kToolsText), kToolsTextSize);
    for (std::size_t at = all.find(kHostMark); at != std::string::npos;
         at = all.find(kHostMark, at)) {
      all.replace(at, kHostMark.size(), github::kHost);
      // Searching resumes after the inserted host, so the new text is not scanned again.
      at += github::kHost.size();
    }
    const std::size_t split = all.find(kMarker);
    if (split == std::string::npos) broken("tool text has no tools marker");
    instructions = all.substr(0, split);
    try {
      const json::Ordered tools = json::Ordered::parse(all.substr(split + kMarker.size()));
      if (!tools.is_array()) broken("tool catalogue is not a list");
      for (const auto& tool : tools) names.push_back(tool.at("name").get<std::string>());
      // Dumped from the parsed value, which drops the white space of the stored text.
      catalogue = json::dump(tools);
    } catch (const std::exception&) {
      broken("tool catalogue does not parse");
    }
  }
};

const Texts& texts() {
  static const Texts t;
  return t;
}

}  // namespace

std::string_view instructions() { return texts().instructions; }
std::string_view catalogue() { return texts().catalogue; }
const std::vector<std::string>& tool_names() { return texts().names; }

}  // namespace brelk::mcp
