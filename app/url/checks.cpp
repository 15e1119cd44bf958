#include "app/url/url.hpp"

#include <algorithm>
#include <array>

// The checks before an address leaves the window: kept apart from the parser so that they build
// and run without the web engine.
namespace brelk::app::url {

Parsing checked(const Parse& parse, std::string_view text, const std::vector<std::string_view>& schemes) {
  auto parsed = parse(text);
  if (!parsed) return parsed;
  if (std::find(schemes.begin(), schemes.end(), parsed->scheme) == schemes.end()) {
    return std::unexpected(std::string(kNotThisKind));
  }
  return parsed;
}

std::expected<void, std::string> open(const Parse& parse, const Opener& opener, std::string_view text) {
  auto parsed = checked(parse, text, {"http", "https"});
  if (!parsed) return std::unexpected(parsed.error());
  // A link in a comment or a document can carry a user name and password to a look-alike host:
  // refused as in a terminal.
  if (!parsed->username.empty() || !parsed->password.empty()) return std::unexpected(std::string(kUserInfo));
  return opener(parsed->href);
}

std::expected<void, std::string> open_terminal(const Parse& parse, const Opener& opener, std::string_view text) {
  if (text.size() > kLongestTerminalText) return std::unexpected(std::string(kTooLong));
  auto parsed = checked(parse, text, {"http", "https", "mailto"});
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->href.size() > kLongestTerminalLink) return std::unexpected(std::string(kTooLong));
  if (!parsed->username.empty() || !parsed->password.empty()) return std::unexpected(std::string(kUserInfo));
  if (parsed->scheme == "mailto") {
    constexpr std::array<std::string_view, 5> allowed{"to", "cc", "bcc", "body", "subject"};
    for (const auto& [key, value] : parsed->query) {
      std::string lower = key;
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (std::find(allowed.begin(), allowed.end(), lower) == allowed.end()) {
        return std::unexpected(std::string(kMailKey));
      }
    }
  }
  return opener(parsed->href);
}

}  // namespace brelk::app::url
