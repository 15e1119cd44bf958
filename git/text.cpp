#include "git/text.hpp"

#include <cctype>

namespace brelk::git {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there; `bad` gets the
// length of the maximal invalid subpart to replace.
std::size_t sequence(std::string_view s, std::size_t i, std::size_t& bad, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return 0;
    auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
    bad = k + 1;
  }
  return n;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

bool valid_utf8(std::string_view s) {
  std::size_t i = 0, bad;
  char32_t cp;
  while (i < s.size()) {
    std::size_t n = sequence(s, i, bad, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, bad;
  char32_t cp;
  while (i < s.size()) {
    std::size_t n = sequence(s, i, bad, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string text(std::string_view bytes, std::size_t max) {
  std::string s = lossy(bytes), out;
  std::size_t i = 0, bad, count = 0;
  char32_t cp;
  while (i < s.size() && count < max) {
    std::size_t n = sequence(s, i, bad, cp);
    if (!is_control(cp)) {
      out.append(s, i, n);
      ++count;
    }
    i += n;
  }
  return out;
}

std::string clean_name(std::string_view bytes) {
  std::string s = lossy(bytes), out;
  std::size_t i = 0, bad;
  char32_t cp;
  while (i < s.size()) {
    std::size_t n = sequence(s, i, bad, cp);
    if (!is_control(cp)) {
      if (out.size() + n > 1024) break;
      out.append(s, i, n);
    }
    i += n;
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
  if (t.size() != GIT_OID_HEXSZ) return false;
  for (char c : t)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return git_oid_fromstrn(&out, t.data(), t.size()) == 0;
}

}  // namespace brelk::git
