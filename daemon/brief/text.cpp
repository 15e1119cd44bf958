#include "daemon/brief/text.hpp"

#include "platform/utf8.hpp"

namespace brelk::brief::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::size_t kRecap = 240;
constexpr std::size_t kAnswer = 240;
constexpr std::size_t kPrompt = 80;

// Control characters, zero-width and direction marks, and the byte order mark: they carry no
// text of their own and would make a line look different from what it holds.
bool removed(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::size_t length(std::string_view t) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < t.size(); at += utf8::decode(t, at).length) ++n;
  return n;
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view t) {
  std::size_t at = 0;
  while (at < t.size()) {
    const auto c = utf8::decode(t, at);
    if (!is_white(c.value)) break;
    at += c.length;
  }
  return t.substr(at);
}

std::string_view trim_end(std::string_view t) {
  // Walk forward, since UTF-8 is decoded from the front; remember where the last
  // character that is not white space ends.
  std::size_t keep = 0;
  for (std::size_t at = 0; at < t.size();) {
    const auto c = utf8::decode(t, at);
    at += c.length;
    if (!is_white(c.value)) keep = at;
  }
  return t.substr(0, keep);
}

bool blank(std::string_view line) { return trim_start(line).empty(); }

std::string plain(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  bool space = false;  // a space is owed before the next word
  for (std::size_t at = 0; at < t.size();) {
    const auto c = utf8::decode(t, at);
    const auto bytes = t.substr(at, c.length);
    at += c.length;
    if (is_white(c.value)) {
      space = !out.empty();
      continue;
    }
    if (removed(c.value)) continue;
    if (space) out += ' ';
    space = false;
    // An ill-formed sequence becomes U+FFFD: kept as bytes, it could join the bytes around a
    // removed character into a character of its own.
    if (c.value == kReplacement && bytes != "\uFFFD") {
      out += "\uFFFD";
    } else {
      out += bytes;
    }
  }
  return out;
}

std::string cut(std::string_view t, std::size_t n) {
  std::size_t at = 0;
  std::size_t count = 0;
  std::size_t keep = 0;  // bytes of the first n - 1 characters
  while (at < t.size()) {
    if (count == n) {  // a character past the n-th: the text is too long
      std::string out(trim_end(t.substr(0, keep)));
      out += kEllipsis;
      return out;
    }
    if (count + 1 == n) keep = at;
    at += utf8::decode(t, at).length;
    ++count;
  }
  return std::string(t);
}

std::optional<std::string_view> first_line(std::string_view t) {
  std::optional<std::string_view> found;
  each_line(t, [&](std::string_view line) {
    if (blank(line)) return true;
    found = line;
    return false;
  });
  return found;
}

std::string first_paragraph(std::string_view t) {
  std::string out;
  bool started = false;
  each_line(t, [&](std::string_view line) {
    if (blank(line)) return !started;
    if (started) out += '\n';
    out += line;
    started = true;
    return true;
  });
  return out;
}

std::string recap(std::string_view t) {
  const std::string p = plain(t);
  std::size_t at = 0;
  for (std::size_t count = 0; at < p.size() && count < kRecap; ++count) {
    at += utf8::decode(p, at).length;
  }
  return std::string(trim_end(std::string_view(p).substr(0, at)));
}

std::optional<std::string> answer(std::string_view t) {
  const std::string p = plain(first_paragraph(t));
  if (p.empty()) return std::nullopt;
  return cut(p, kAnswer);
}

std::optional<std::string> prompt(std::string_view t) {
  const auto line = first_line(t);
  if (!line) return std::nullopt;
  const std::string p = plain(*line);
  if (p.empty()) return std::nullopt;
  return cut(p, kPrompt);
}

}  // namespace brelk::brief::text
