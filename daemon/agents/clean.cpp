/*
 * Strips outside text down to characters fit to show: one shared pass decodes each character,
 * drops it or copies its bytes, and trims the result at the end. Raw bytes are made well-formed
 * first, since that pass relies on it.
 */
#include "daemon/agents/clean.hpp"

#include <cstddef>
#include <optional>

#include "harness/scan.hpp"
#include "platform/utf8.hpp"

namespace brelk::agents::login {

namespace {

namespace scan = ::brelk::harness::scan;

bool dropped(char32_t c) {
  if (c == '\t' || c == '\n') return false;
  if (c < 32 || (c >= 127 && c <= 159)) return true;
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// `text` is well-formed UTF-8.
std::string cleaned(std::string_view text, std::optional<std::size_t> bound) {
  std::string out;
  out.reserve(text.size());
  std::size_t kept = 0;
  // Only kept characters count toward the bound, so dropped ones use up no room.
  for (std::size_t at = 0; at < text.size() && (!bound || kept < *bound);) {
    std::size_t length = 1;
    const char32_t c = scan::decode_utf8(text, at, length);
    if (!dropped(c)) {
      out.append(text.substr(at, length));
      ++kept;
    }
    at += length;
  }
  // Trimming comes after the bound, so a cut text with white space at its ends comes out shorter
  // than the bound.
  return std::string(scan::trim(out));
}

std::string decoded(std::string_view bytes) {
  std::string text = utf8::lossy(bytes);
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (std::string_view(text).starts_with(kReplacement)) text.erase(0, kReplacement.size());
  return text;
}

}  // namespace

std::string clean_text(std::string_view text) {
  if (!utf8::valid(text)) return cleaned(utf8::lossy(text), kCleanChars);
  return cleaned(text, kCleanChars);
}

std::string clean(std::string_view bytes) { return cleaned(decoded(bytes), kCleanChars); }

std::string clean_stdout(std::string_view bytes) { return cleaned(decoded(bytes), std::nullopt); }

}  // namespace brelk::agents::login
