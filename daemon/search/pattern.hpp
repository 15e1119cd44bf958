#pragma once
// The text pattern of the text searches: a query compiled once, then matched line by line over
// texts (files, unsaved buffers, scrollback lines), each matching line reported as a Hit with
// its highlighted ranges and a little context around it.
//
//   Pattern::compile(query, case_sensitive, whole_word, regex)   the pattern, or an Invalid of
//                        field "query": too long, a control character, a regex fault (with `at`,
//                        the UTF-16 units before it, except when nested too deeply), "the pattern
//                        is too large", or the engine's own message when it refuses what the
//                        front end accepted.
//   Pattern::hit_checked(line, number, stop)   the Hit of one line (valid UTF-8 expected; other
//                        bytes are read lossily), nothing, or Stopped when `stop` said so between
//                        two windows of a long line.
//   Pattern::hit(line, number)   the same without a stop check.
//   Pattern::scan(bytes, cap, stop)   all hits of a text of raw bytes, with context lines, the
//                        cap and the stop check every 64 KiB.
//   sanitize(text)       controls (but the tab) and bidirectional formatting characters as
//                        U+FFFD, so that UTF-16 offsets stay valid.
//   context_text(line)   the shown form of a context line: at most 400 UTF-16 units, sanitized.
// A Pattern is immutable and shared by any number of threads; every call keeps its own scratch.
// Positions are UTF-16 code units; lines are matched one at a time (^ and $ anchor at their
// ends); an empty match moves on by one character; at most 32 matches a line are gathered.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/search.hpp"

namespace re2 {
class RE2;
}

namespace brelk::search {

inline constexpr std::size_t kMostRangesPerLine = 32;
inline constexpr std::size_t kWholeLineWindow = 65'536;  // bytes of a line searched in one piece
inline constexpr std::size_t kWindowOverlap = 4'096;
inline constexpr std::size_t kStopEvery = 65'536;  // bytes scanned between two stop checks
inline constexpr std::size_t kExcerptUnits = 400;
inline constexpr std::size_t kExcerptLead = 100;
inline constexpr std::size_t kContextLines = 2;
inline constexpr std::size_t kProgramLimit = 1'048'576;  // bytes of the compiled program

// Asked between windows and every 64 KiB; true stops the scan.
using StopCheck = std::function<bool()>;

Invalid invalid(std::string field, std::string message);

struct Stopped {};
using LineHit = std::variant<std::monostate, Hit, Stopped>;

struct Scan {
  std::vector<Hit> hits;
  std::vector<ContextLine> context;
  bool capped = false;
  bool stopped = false;
  bool operator==(const Scan&) const = default;
};

class Pattern {
 public:
  static std::expected<Pattern, Invalid> compile(std::string_view query, bool case_sensitive,
                                                 bool whole_word, bool regex);

  LineHit hit_checked(std::string_view line, std::uint32_t number, const StopCheck& stop) const;
  std::optional<Hit> hit(std::string_view line, std::uint32_t number) const;
  Scan scan(std::string_view bytes, std::size_t cap, const StopCheck& stop) const;

 private:
  struct Span {
    std::size_t start, end;  // bytes of the line
  };
  // The next match in line[from, to) with `line` as its context; none when there is none.
  std::optional<Span> next_match(std::string_view line, std::size_t from, std::size_t to) const;
  // The matches of one line (at most 32); none when `stop` said so.
  std::optional<std::vector<Span>> matches(std::string_view line, const StopCheck& stop) const;

  std::shared_ptr<const re2::RE2> re_;
  bool whole_word_ = false;
  // Whether one search over many lines can find the next line worth matching: true when no
  // assertion of the expression reads a line's ends differently there (^, $, \A, \z), and no
  // U+FFFD stands in the query (the lines of invalid UTF-8 are repaired before matching).
  bool skips_lines_ = false;
  // Characters that every matching line holds, found faster by memmem than by the engine: the
  // query of a case-sensitive literal search, or the characters a case-sensitive regular
  // expression requires (none when it is not known to require any). Lines without them are
  // passed over; each line that holds them is matched on its own.
  std::string literal_;
  bool literal_skips_ = false;  // literal_ is set and holds no U+FFFD
};

std::string sanitize(std::string_view text);
std::string context_text(std::string_view line);

}  // namespace brelk::search
