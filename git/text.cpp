/*
 * Turns raw bytes into text fit for display and converts object ids to and from hexadecimal. The
 * cleaners first repair the UTF-8 and then walk it one character at a time.
 */
#include "git/text.hpp"

#include <cctype>

#include "platform/utf8.hpp"

namespace brelk::git {
namespace {

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

bool valid_utf8(std::string_view s) { return utf8::valid(s); }

std::string lossy(std::string_view s) { return utf8::lossy(s); }

// Only kept characters count towards max: with max 2, "a", a tab and "b" give "ab".
std::string text(std::string_view bytes, std::size_t max) {
  std::string s = utf8::lossy(bytes), out;
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < max) {
    const auto c = utf8::decode(s, i);
    if (!is_control(c.value)) {
      out.append(s, i, c.length);
      ++count;
    }
    i += c.length;
  }
  return out;
}

std::string clean_name(std::string_view bytes) {
  std::string s = utf8::lossy(bytes), out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = utf8::decode(s, i);
    if (!is_control(c.value)) {
      // Tested before the append, so no character is cut: at 1023 bytes a two-byte character ends
      // the name.
      if (out.size() + c.length > 1024) break;
      out.append(s, i, c.length);
    }
    i += c.length;
  }
  return out;
}

std::string hex(const git_oid& id) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &id);
  return buf;
}

std::string short_id(const git_oid& id) { return hex(id).substr(0, 7); }

bool parse_oid(std::string_view t, git_oid& out) {
  // libgit2 would also take a shorter prefix and fill it up with zeros.
  if (t.size() != GIT_OID_HEXSZ) return false;
  for (char c : t)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return git_oid_fromstrn(&out, t.data(), t.size()) == 0;
}

}  // namespace brelk::git
