/*
 * Checks the optional text of a Launch: an absent one passes, a present one must meet the size,
 * UTF-8 and control character rules.
 */
#include "protocol/project.hpp"

#include "protocol/project_start.hpp"
#include "protocol/text.hpp"

namespace brelk {

bool Launch::is_valid() const {
  if (!line) return true;
  const std::string& s = *line;
  if (s.empty() || s.size() > kLaunchMaxBytes || !text::valid_utf8(s)) return false;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    // Line feed is allowed, but tab and carriage return are refused.
    if (b < 0x20 && b != '\n') return false;
    if (b == 0x7F) return false;
    // U+0080..U+009F: in well-formed UTF-8 these are C2 80..C2 9F.
    if (b == 0xC2 && k + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[k + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

}  // namespace brelk
