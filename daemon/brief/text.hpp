#pragma once
// Text helpers: every text that a brief takes from files, agents or recaps is made one plain
// line of bounded length. Lengths count characters (Unicode scalar values), never bytes; an
// ill-formed UTF-8 sequence counts as one character. text::plain writes it as U+FFFD, so that
// its result is always well-formed; the other helpers keep it as it stands.
//
//   text::plain(t)            white space (the Unicode White_Space characters) made spaces,
//                             control, zero-width and direction characters removed, words joined
//                             by one space, nothing at either end.
//   text::cut(t, n)           t when it has at most n characters; otherwise its first n - 1
//                             characters, white space removed from their end, and "…" (with
//                             n = 0: the ellipsis alone).
//   text::first_line(t)       the first line that is not blank, whole (a part of t); a line ends
//                             at "\n", without a "\r" just before it.
//   text::first_paragraph(t)  the lines after the leading blank ones up to the next blank line,
//                             joined with "\n"; empty when every line is blank.
//   text::recap(t)            plain, at most 240 characters, white space removed from the end;
//                             no ellipsis.
//   text::answer(t)           plain of the first paragraph cut to 240; none when empty.
//   text::prompt(t)           plain of the first line cut to 80; none when there is none or it is
//                             empty.
//
// Used by the brief builder and by the daemon for prompts, answers and recaps it keeps.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::brief::text {

inline constexpr std::string_view kEllipsis = "\u2026";

std::size_t length(std::string_view t);  // in characters

bool is_white(char32_t c);
std::string_view trim_start(std::string_view t);  // white space removed from the start
std::string_view trim_end(std::string_view t);    // white space removed from the end
bool blank(std::string_view line);

std::string plain(std::string_view t);
std::string cut(std::string_view t, std::size_t n);
std::optional<std::string_view> first_line(std::string_view t);
std::string first_paragraph(std::string_view t);
std::string recap(std::string_view t);
std::optional<std::string> answer(std::string_view t);
std::optional<std::string> prompt(std::string_view t);

// Calls f(line) for each line of t, in order; a "\r" before "\n" is not part of the line.
// Stops early when f returns false.
template <class F>
void each_line(std::string_view t, F&& f) {
  std::size_t start = 0;
  while (true) {
    const auto end = t.find('\n', start);
    if (end == std::string_view::npos) {
      f(t.substr(start));
      return;
    }
    auto line = t.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!f(line)) return;
    start = end + 1;
  }
}

}  // namespace brelk::brief::text
