/*
 * Classifies, lower-cases, trims, cuts, counts and splits UTF-8 text, answering for ASCII directly
 * and asking ICU about the rest. The forward walks all step with next and continue at the end it
 * returns, so they agree on where a character stops, broken bytes included. The trims, cut_chars
 * and words return views into the caller's text, which must outlive them, while lower and
 * without_controls build new strings.
 */
#include "daemon/plans/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "platform/utf8.hpp"

namespace brelk::unicode {

// The end is a position in the whole text, not a length: a euro sign at byte 1 gives end 4.
// Callers keep at below the size of the text.
Next next(std::string_view s, std::size_t at) {
  const utf8::Decoded d = utf8::decode(s, at);
  return {d.value, at + d.length};
}

bool white_space(char32_t c) {
  // The range 0x09 to 0x0D is tab, line feed, vertical tab, form feed and carriage return. The
  // separators 0x1C to 0x1F stay out.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const auto ch = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(ch, UCHAR_ALPHABETIC)) return true;
  // Numbers that are not Alphabetic, such as U+0661 or U+00B2, are only caught by their category.
  const auto type = u_charType(ch);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string lower(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
  }
  // One character alone has no context, so the final-sigma rule never applies; the root
  // locale keeps the language-specific mappings (Turkish, Lithuanian) out.
  UChar in[2];
  int32_t in_length = 0;
  UBool error = false;
  // Writes one unit up to U+FFFF and a surrogate pair above, so U+10400 becomes D801 DC00. The
  // error is set for values above U+10FFFF, which cannot be mapped and go out as they came.
  U16_APPEND(in, in_length, 2, static_cast<UChar32>(c), error);
  if (error) {
    utf8::append(out, c);
    return out;
  }
  UChar low[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(low, 8, in, in_length, "", &status);
  // A result that fills all eight units only raises a warning about the missing terminator and
  // passes here. The loop below is bounded by n and needs no terminator.
  if (U_FAILURE(status) || n > 8) {
    utf8::append(out, c);
    return out;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    // U16_NEXT joins a surrogate pair into one code point and advances i itself, so the loop
    // header has no increment.
    U16_NEXT(low, i, n, cp);
    utf8::append(out, static_cast<char32_t>(cp));
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const Next n = next(text, at);
    if (!white_space(n.c)) break;
    at = n.end;
  }
  return text.substr(at);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    // A character has at most four bytes, so this passes at most three continuation bytes
    // (10xxxxxx) on the way to a lead byte.
    while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
      --start;
    const Next n = next(text, start);
    // The character must reach exactly to end. For a space followed by a stray 0x80, the step back
    // lands on the space, whose end is 1 and not 2. Without this check the stray byte would be
    // trimmed along with the space.
    if (n.end != end || !white_space(n.c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string without_controls(std::string_view text) {
  return without(text, [](char32_t c) { return control(c) || bidi_format(c); });
}

std::string_view cut_bytes(std::string_view text, std::size_t limit) {
  return utf8::cut(text, limit);
}

std::string_view cut_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  // With fewer than n characters the walk stops at the end, and the whole text is returned.
  for (std::size_t i = 0; i < n && at < text.size(); ++i) at = next(text, at).end;
  return text.substr(0, at);
}

std::size_t chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at = next(text, at).end) ++count;
  return count;
}

std::size_t utf16_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Next n = next(text, at);
    count += n.c > 0xFFFF ? 2 : 1;
    at = n.end;
  }
  return count;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  // npos means that no word is open; otherwise start is the first byte of the open one.
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    const Next n = next(text, at);
    if (white_space(n.c)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at = n.end;
  }
  // A word that runs to the end of the text has no white space after it to close it in the loop.
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

}  // namespace brelk::unicode
