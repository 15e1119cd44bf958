// File-name query scoring.
#include "daemon/search/rank.hpp"

#include <algorithm>

#include "daemon/plans/unicode.hpp"

namespace brelk::search::rank {

namespace {

bool all_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the character before a match gives the separator bonus (a character above U+FFFF
// does not: the unit before the match is then half of a pair).
bool separator(char32_t c) {
  return c == U'-' || c == U'.' || c == U'/' || c == U'_' || c == 0xFEFF || unicode::white_space(c);
}

}  // namespace

std::string lower(char32_t c) { return unicode::lower(c); }

std::string_view name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Query Query::make(std::string_view text) {
  Query q;
  text = unicode::trim(text);
  for (std::size_t at = 0; at < text.size();) {
    // Lowering one character can give several, so each entry is a string. The count of entries
    // stays the count of query characters.
    const auto n = unicode::next(text, at);
    q.chars_.push_back(lower(n.c));
    at = n.end;
  }
  // When set, the byte form has exactly one byte per entry of chars_, so one index serves both.
  if (all_ascii(text)) {
    std::string a(text);
    for (char& c : a) c = ascii_lower(c);
    q.ascii_ = std::move(a);
  }
  return q;
}

// Greedy, left to right: each query character takes the first equal one after the previous hit, so
// "ab" in "xa-b" gives start 1 and 2 runs. The query must not be empty, since entry k is read
// before k is compared with n; score() returns early for that.
std::optional<Query::Match> Query::match(std::string_view text) const {
  const std::size_t n = chars_.size();
  Match m;
  std::size_t k = 0;
  // No position equals this value, so the first hit counts as a new run.
  std::size_t prev_end = static_cast<std::size_t>(-1);
  if (ascii_ && all_ascii(text)) {
    const std::string& a = *ascii_;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      if (ascii_lower(text[pos]) != a[k]) continue;
      if (k == 0) {
        m.start = pos;
        m.after_boundary = pos > 0 && separator(static_cast<unsigned char>(text[pos - 1]));
      }
      if (prev_end != pos) ++m.runs;
      prev_end = pos + 1;
      if (++k == n) return m;
    }
    return std::nullopt;
  }
  std::size_t pos = 0;
  char32_t before = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = unicode::next(text, at);
    const std::size_t w = c.c > 0xFFFF ? 2 : 1;
    // An ASCII character is compared without building a string. The size test matters: U+0130
    // lowers to "i" plus a combining dot, which must not match a plain "i".
    const bool hit = c.c < 0x80 ? chars_[k].size() == 1 && chars_[k][0] == ascii_lower(static_cast<char>(c.c))
                                : lower(c.c) == chars_[k];
    if (hit) {
      if (k == 0) {
        m.start = pos;
        m.after_boundary = pos > 0 && before <= 0xFFFF && separator(before);
      }
      if (prev_end != pos) ++m.runs;
      prev_end = pos + w;
      if (++k == n) return m;
    }
    before = c.c;
    pos += w;
    at = c.end;
  }
  return std::nullopt;
}

std::optional<double> Query::score(std::string_view name, std::string_view path) const {
  const std::size_t n = chars_.size();
  if (n == 0) return 1.0;
  std::optional<Match> m;
  bool in_path = false;
  // A character takes at least one byte, so a text with fewer bytes than the query has characters
  // cannot match.
  if (n <= name.size()) m = match(name);
  if (!m) {
    if (n > path.size()) return std::nullopt;
    m = match(path);
    if (!m) return std::nullopt;
    in_path = true;
  }
  // For "rs" in "main.rs" this is 40, plus 10 for the dot before it, minus 1 run, minus 0.007:
  // 48.993.
  double s = m->runs == 1 ? 40.0 : 10.0;
  if (m->start == 0) {
    s += 20.0;
  } else if (m->after_boundary) {
    s += 10.0;
  }
  // Halved before the subtractions, which therefore weigh in full; the length is the name's even
  // when the path matched.
  if (in_path) s *= 0.5;
  const std::size_t units = all_ascii(name) ? name.size() : unicode::utf16_count(name);
  return s - static_cast<double>(m->runs) - static_cast<double>(units) / 1000.0;
}

}  // namespace brelk::search::rank
