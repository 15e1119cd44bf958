// The text pattern: compiling a query, the matches of one line, excerpts and ranges, whole texts
// with their context lines.
#include "daemon/search/pattern.hpp"

#include <re2/re2.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "daemon/plans/unicode.hpp"
#include "daemon/search/regex_front.hpp"
#include "platform/utf8.hpp"

namespace brelk::search {

namespace {

// A word character in the Unicode sense: alphabetic, a mark, a decimal digit, a connector
// punctuation, or a joiner.
bool word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_hasBinaryProperty(u, UCHAR_JOIN_CONTROL)) {
    return true;
  }
  switch (u_charType(u)) {
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION: return true;
    default: return false;
  }
}

bool continuation(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

// The byte after the character that starts at `at` (valid UTF-8).
std::size_t after_char(std::string_view s, std::size_t at) {
  ++at;
  while (at < s.size() && continuation(s[at])) ++at;
  return at;
}

// The first character boundary at or after `at`.
std::size_t boundary_at_or_after(std::string_view s, std::size_t at) {
  while (at < s.size() && continuation(s[at])) ++at;
  return at;
}

bool word_before(std::string_view s, std::size_t at) {
  if (at == 0) return false;
  std::size_t from = at - 1;
  while (from > 0 && continuation(s[from])) --from;
  return word_char(utf8::decode(s, from).value);
}

bool word_after(std::string_view s, std::size_t at) {
  return at < s.size() && word_char(utf8::decode(s, at).value);
}

bool word_boundary(std::string_view s, std::size_t at) { return word_before(s, at) != word_after(s, at); }

std::size_t units_of(std::string_view s) { return unicode::utf16_count(s); }

// UTF-16 width of the character at `at`.
std::size_t width_at(std::string_view s, std::size_t at) {
  return utf8::decode(s, at).value > 0xFFFF ? 2 : 1;
}

}  // namespace

Invalid invalid(std::string field, std::string message) {
  return Invalid{std::move(field), std::move(message), std::nullopt};
}

std::expected<Pattern, Invalid> Pattern::compile(std::string_view query, bool case_sensitive,
                                                 bool whole_word, bool regex) {
  if (query.size() > kLongestQuery) {
    return std::unexpected(invalid("query", fmt::format("the query is over {} bytes", kLongestQuery)));
  }
  for (std::size_t at = 0; at < query.size();) {
    const auto n = unicode::next(query, at);
    if (unicode::control(n.c)) return std::unexpected(invalid("query", "the query holds a control character"));
    at = n.end;
  }
  std::string expression;
  if (regex) {
    auto translated = regex_front::translate(query);
    if (!translated) {
      Invalid fault = invalid("query", translated.error().message);
      if (const auto at = translated.error().at; at && *at <= query.size()) {
        fault.at = static_cast<std::uint32_t>(units_of(query.substr(0, *at)));
      }
      return std::unexpected(std::move(fault));
    }
    expression = std::move(*translated);
  } else {
    expression = RE2::QuoteMeta(re2::StringPiece(query.data(), query.size()));
  }
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(case_sensitive);
  options.set_log_errors(false);
  options.set_never_capture(true);
  // The engine gives its program two thirds of this budget and the rest to its automata.
  options.set_max_mem(static_cast<int64_t>(kProgramLimit) * 3 / 2);
  auto re = std::make_shared<const RE2>(re2::StringPiece(expression), options);
  if (!re->ok()) {
    if (re->error_code() == RE2::ErrorPatternTooLarge) {
      return std::unexpected(invalid("query", "the pattern is too large"));
    }
    return std::unexpected(invalid("query", re->error().empty() ? "the pattern does not compile" : re->error()));
  }
  Pattern p;
  p.re_ = std::move(re);
  p.whole_word_ = whole_word;
  p.skips_lines_ = expression.find_first_of("^$") == std::string::npos &&
                   expression.find("\\A") == std::string::npos && expression.find("\\z") == std::string::npos &&
                   query.find("\xEF\xBF\xBD") == std::string_view::npos;
  if (case_sensitive) p.literal_ = regex ? regex_front::required(query) : std::string(query);
  p.literal_skips_ = !p.literal_.empty() && p.literal_.find("\xEF\xBF\xBD") == std::string::npos;
  return p;
}

std::optional<Pattern::Span> Pattern::next_match(std::string_view line, std::size_t from,
                                                 std::size_t to) const {
  const re2::StringPiece text(line.data(), line.size());
  std::size_t pos = from;
  while (pos <= to) {
    re2::StringPiece m;
    if (!re_->Match(text, pos, to, RE2::UNANCHORED, &m, 1)) return std::nullopt;
    const auto start = static_cast<std::size_t>(m.data() - line.data());
    const std::size_t end = start + m.size();
    if (!whole_word_ || (word_boundary(line, start) && word_boundary(line, end))) return Span{start, end};
    // A candidate without its boundaries: look again from the next character.
    if (start >= to) return std::nullopt;
    pos = after_char(line, start);
  }
  return std::nullopt;
}

std::optional<std::vector<Pattern::Span>> Pattern::matches(std::string_view line,
                                                           const StopCheck& stop) const {
  std::vector<Span> found;
  std::size_t start = 0;
  std::size_t last_end = 0;
  while (true) {
    std::size_t end = line.size();
    bool last = true;
    if (line.size() - start > kWholeLineWindow) {
      end = boundary_at_or_after(line, start + kWholeLineWindow);
      last = end >= line.size();
    }
    std::size_t pos = start;
    while (found.size() < kMostRangesPerLine && pos <= end) {
      const auto m = next_match(line, pos, end);
      if (!m) break;
      if (!last && (m->start + kWindowOverlap >= end || m->end == end)) break;
      // An empty match right where the previous match ended is no match of its own.
      const bool empty = m->end == m->start;
      if (!(empty && !found.empty() && found.back().end == m->start)) {
        found.push_back(*m);
        last_end = m->end;
      }
      if (!empty) {
        pos = m->end;
      } else {
        if (m->end >= end) break;
        pos = after_char(line, m->end);  // an empty match moves on by one character
      }
    }
    if (last || found.size() >= kMostRangesPerLine) break;
    if (stop && stop()) return std::nullopt;
    start = boundary_at_or_after(line, std::max(last_end, end - kWindowOverlap));
  }
  return found;
}

LineHit Pattern::hit_checked(std::string_view line, std::uint32_t number, const StopCheck& stop) const {
  std::string repaired;
  if (!utf8::valid(line)) {
    repaired = utf8::lossy(line);
    line = repaired;
  }
  auto found = matches(line, stop);
  if (!found) return Stopped{};
  if (found->empty()) return std::monostate{};

  // The excerpt: the whole line when it is short, else 400 units from 100 before the first match.
  std::size_t ex_start = 0;
  std::size_t ex_end = line.size();
  std::uint32_t from = 0;
  bool whole = line.size() < kExcerptUnits + 1;
  if (!whole) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < line.size() && units <= kExcerptUnits; at = after_char(line, at)) {
      units += width_at(line, at);
    }
    whole = units <= kExcerptUnits;
  }
  if (!whole) {
    const std::size_t lead = units_of(line.substr(0, found->front().start));
    const std::size_t want = lead > kExcerptLead ? lead - kExcerptLead : 0;
    std::size_t at = 0;
    std::size_t units = 0;
    while (at < line.size() && units < want) {
      units += width_at(line, at);
      at = after_char(line, at);
    }
    ex_start = at;
    from = static_cast<std::uint32_t>(units);
    std::size_t taken = 0;
    while (at < line.size()) {
      const std::size_t w = width_at(line, at);
      if (taken + w > kExcerptUnits) break;
      taken += w;
      at = after_char(line, at);
    }
    ex_end = at;
  }
  Hit hit;
  hit.line = number;
  hit.from = from;
  const std::string_view excerpt = line.substr(ex_start, ex_end - ex_start);
  for (const Span& m : *found) {
    if (!(m.start < ex_end && m.end > ex_start)) continue;
    const std::size_t a = std::max(m.start, ex_start) - ex_start;
    const std::size_t b = std::min(m.end, ex_end) - ex_start;
    hit.ranges.emplace_back(static_cast<std::uint32_t>(units_of(excerpt.substr(0, a))),
                            static_cast<std::uint32_t>(units_of(excerpt.substr(0, b))));
  }
  hit.text = sanitize(excerpt);
  return hit;
}

std::optional<Hit> Pattern::hit(std::string_view line, std::uint32_t number) const {
  auto r = hit_checked(line, number, StopCheck{});
  if (auto* h = std::get_if<Hit>(&r)) return std::move(*h);
  return std::nullopt;
}

namespace {

// utf8::valid, with runs of ASCII passed over eight bytes at a time; a run of other bytes ends
// before an ASCII byte, which is never inside a character, so each run is checked on its own.
// The line feeds in [p, p + n), eight bytes at a time: each byte lane of `lanes` counts to at
// most 255 before the lanes are added up.
std::size_t count_lines(const char* p, std::size_t n) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, low7 = 0x7F7F7F7F7F7F7F7Full;
  std::size_t total = 0;
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t lanes = 0;
    for (int k = 0; k < 255 && i + 8 <= n; ++k, i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      const std::uint64_t x = w ^ (ones * '\n');                 // a line feed becomes a zero byte
      const std::uint64_t high = ~(((x & low7) + low7) | x) & ~low7;  // 0x80 in each zero byte
      lanes += high >> 7;
    }
    total += (lanes * ones) >> 56;
  }
  for (; i < n; ++i) total += p[i] == '\n';
  return total;
}

// The first place of `needle` in [p, p + n), or null. Many places are tried at once by their
// first and last bytes, and only those where both agree are compared whole; what is left at the
// end, where a block would read past the text, goes to memmem.
const char* find_literal(const char* p, std::size_t n, std::string_view needle) {
  const std::size_t m = needle.size();
  if (m == 1) return static_cast<const char*>(std::memchr(p, needle[0], n));
  if (m == 0 || m > n) return m == 0 ? p : nullptr;
  std::size_t i = 0;
  const auto whole = [&](std::size_t at) { return std::memcmp(p + at + 1, needle.data() + 1, m - 2) == 0; };
#if defined(__SSE2__)
  // Thirty-two places a step, one bit each.
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i last = _mm_set1_epi8(needle.back());
  const auto agree = [&](std::size_t at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + m - 1));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
  };
  for (; i + m - 1 + 32 <= n; i += 32) {
    for (std::uint32_t bits = agree(i) | (agree(i + 16) << 16); bits != 0; bits &= bits - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
      if (whole(at)) return p + at;
    }
  }
#else
  // Sixteen places a step, one lane of eight bits each (read as little-endian words).
  static_assert(std::endian::native == std::endian::little, "the lanes are read as little-endian words");
  using Block = unsigned char __attribute__((vector_size(16)));
  Block first, last;
  std::memset(&first, static_cast<unsigned char>(needle.front()), 16);
  std::memset(&last, static_cast<unsigned char>(needle.back()), 16);
  for (; i + m - 1 + 16 <= n; i += 16) {
    Block a, b;
    std::memcpy(&a, p + i, 16);
    std::memcpy(&b, p + i + m - 1, 16);
    const Block both = (a == first) & (b == last);
    std::uint64_t halves[2];
    std::memcpy(halves, &both, 16);
    for (int h = 0; h < 2; ++h) {
      for (std::uint64_t bits = halves[h]; bits != 0;) {
        const int lane = __builtin_ctzll(bits) / 8;
        const std::size_t at = i + static_cast<std::size_t>(h * 8 + lane);
        if (whole(at)) return p + at;
        bits &= ~(std::uint64_t{0xFF} << (lane * 8));
      }
    }
  }
#endif
  if (i >= n) return nullptr;
  return static_cast<const char*>(::memmem(p + i, n - i, needle.data(), m));
}

bool valid_text(std::string_view b) {
  std::size_t i = 0;
  while (i < b.size()) {
    while (i + 8 <= b.size()) {
      std::uint64_t w;
      std::memcpy(&w, b.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < b.size() && static_cast<unsigned char>(b[i]) < 0x80) ++i;
    if (i == b.size()) break;
    std::size_t j = i;
    while (j < b.size() && static_cast<unsigned char>(b[j]) >= 0x80) ++j;
    if (!utf8::valid(b.substr(i, j - i))) return false;
    i = j;
  }
  return true;
}

}  // namespace

Scan Pattern::scan(std::string_view bytes, std::size_t cap, const StopCheck& stop) const {
  Scan scan;
  if (bytes.empty()) return scan;
  if (cap == 0) {
    scan.capped = true;
    return scan;
  }
  struct Kept {
    std::uint32_t number = 0;
    std::string_view text;
  };
  // The last lines that were no hit, oldest first: at most two, kept in place, as most files
  // are scanned with no hit and should cost no allocation.
  struct Recent {
    std::array<Kept, kContextLines> lines{};
    std::size_t size = 0;
    void push(Kept k) {
      if (size == lines.size()) {
        std::shift_left(lines.begin(), lines.end(), 1);
        --size;
      }
      lines[size++] = k;
    }
    void clear() { size = 0; }
    const Kept* begin() const { return lines.data(); }
    const Kept* end() const { return lines.data() + size; }
  };
  Recent kept;
  std::uint32_t last_context = 0;
  std::size_t after = 0;  // lines after a hit still to give as context
  std::size_t tail = 0;   // lines still read after the cap, for their context only
  std::size_t count = 0;  // bytes since the last stop check
  std::uint32_t number = 0;
  const auto context_of = [](std::uint32_t n, std::string_view text) {
    return ContextLine{n, context_text(utf8::valid(text) ? text : std::string_view(utf8::lossy(text)))};
  };
  // Between hits, one search over the rest of the text finds the next line worth matching; the
  // lines skipped on the way only count, and the last two stay as context.
  // Characters without U+FFFD that a repaired line holds stand in its raw bytes too (they are
  // whole characters, none a replacement), so the literal skip needs no valid text.
  const bool skipping = literal_skips_ || (skips_lines_ && valid_text(bytes));
  const re2::StringPiece all(bytes.data(), bytes.size());
  std::size_t pos = 0;
  // Counts the lines of [pos, to) (`to` just after a line feed, or the end) as read without a
  // hit; the last two of them are kept as possible context.
  const auto skip_to = [&](std::size_t to) {
    if (to <= pos) return;
    const auto skipped = static_cast<std::uint32_t>(count_lines(bytes.data() + pos, to - pos));
    const std::uint32_t want = std::min<std::uint32_t>(skipped, kContextLines);
    std::array<Kept, kContextLines> last{};  // newest first
    std::size_t end = to;
    for (std::uint32_t k = 0; k < want; ++k) {
      const std::size_t raw_end = end - 1;  // its line feed
      std::size_t begin = pos;
      if (raw_end > pos) {
        if (const void* p = ::memrchr(bytes.data() + pos, '\n', raw_end - pos)) {
          begin = static_cast<const char*>(p) - bytes.data() + 1;
        }
      }
      std::size_t line_end = raw_end;
      if (line_end > begin && bytes[line_end - 1] == '\r') --line_end;
      last[k] = Kept{number + skipped - k, bytes.substr(begin, line_end - begin)};
      end = begin;
    }
    for (std::uint32_t k = want; k > 0; --k) kept.push(last[k - 1]);
    number += skipped;
    pos = to;
  };
  while (pos < bytes.size()) {
    if (skipping && !scan.capped && after == 0) {
      if (stop && stop()) {
        scan.stopped = true;
        break;
      }
      // A window of about 64 KiB that ends after a line feed: no line match crosses its end.
      std::size_t window = std::min(pos + kStopEvery, bytes.size());
      if (window < bytes.size()) {
        const void* nl = std::memchr(bytes.data() + window, '\n', bytes.size() - window);
        window = nl ? static_cast<const char*>(nl) - bytes.data() + 1 : bytes.size();
      }
      std::size_t at = 0;
      if (!literal_.empty()) {
        const void* found = find_literal(bytes.data() + pos, window - pos, literal_);
        if (!found) {
          if (window == bytes.size()) break;  // no hit and no context left: no line to count
          skip_to(window);
          count = 0;
          continue;
        }
        at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
      } else {
        re2::StringPiece m;
        if (!re_->Match(all, pos, window, RE2::UNANCHORED, &m, 1)) {
          if (window == bytes.size()) break;
          skip_to(window);
          count = 0;
          continue;
        }
        at = static_cast<std::size_t>(m.data() - bytes.data());
      }
      std::size_t line_start = pos;
      if (at > pos) {
        if (const void* p = ::memrchr(bytes.data() + pos, '\n', at - pos)) {
          line_start = static_cast<const char*>(p) - bytes.data() + 1;
        }
      }
      skip_to(line_start);
      count = 0;
    }
    const void* nl = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
    const std::size_t raw_end = nl ? static_cast<const char*>(nl) - bytes.data() : bytes.size();
    std::size_t line_end = raw_end;
    if (nl && line_end > pos && bytes[line_end - 1] == '\r') --line_end;
    const std::size_t next = nl ? raw_end + 1 : bytes.size();
    const std::string_view line = bytes.substr(pos, line_end - pos);
    ++number;
    count += raw_end - pos + 1;
    if (count >= kStopEvery) {
      count = 0;
      if (stop && stop()) {
        scan.stopped = true;
        break;
      }
    }
    bool is_hit = false;
    if (!scan.capped) {
      auto r = hit_checked(line, number, stop);
      if (std::holds_alternative<Stopped>(r)) {
        scan.stopped = true;
        break;
      }
      if (auto* h = std::get_if<Hit>(&r)) {
        is_hit = true;
        scan.hits.push_back(std::move(*h));
      }
    }
    if (is_hit) {
      for (const Kept& k : kept) {
        if (k.number > last_context) {
          scan.context.push_back(context_of(k.number, k.text));
          last_context = k.number;
        }
      }
      kept.clear();
      after = kContextLines;
      if (scan.hits.size() >= cap) {
        scan.capped = true;
        tail = kContextLines;
      }
    } else {
      if (after > 0) {
        --after;
        if (number > last_context) {
          scan.context.push_back(context_of(number, line));
          last_context = number;
        }
      }
      kept.push(Kept{number, line});
      if (scan.capped && --tail == 0) break;
    }
    pos = next;
  }
  return scan;
}

std::string sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto n = unicode::next(text, at);
    if ((unicode::control(n.c) && n.c != U'\t') || unicode::bidi_format(n.c) || n.c == unicode::replacement) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(at, n.end - at));
    }
    at = n.end;
  }
  return out;
}

std::string context_text(std::string_view line) {
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto n = unicode::next(line, at);
    const std::size_t w = n.c > 0xFFFF ? 2 : 1;
    if (units + w > kExcerptUnits) break;
    units += w;
    at = n.end;
  }
  return sanitize(line.substr(0, at));
}

}  // namespace brelk::search
