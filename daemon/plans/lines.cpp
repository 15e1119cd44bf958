// The line classifiers of task lists: which lines are fences, headings, task lines and
// properties. Indentation counts spaces and tabs only; "white space" elsewhere is Unicode's.
#include <array>

#include "daemon/plans/tasks.hpp"
#include "daemon/plans/unicode.hpp"
#include "platform/utf8.hpp"

namespace brelk::plans {

// The result is a view into `bytes`, or into `store` when the bytes were not valid UTF-8, so both
// must outlive it.
std::string_view text_of(std::string_view bytes, std::string& store) {
  std::string_view text = bytes;
  if (!utf8::valid(text)) {
    store = utf8::lossy(text);
    text = store;
  }
  // A byte order mark would otherwise hide a heading or task marker at the start of the first
  // line.
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// Line ends are "\n" with any "\r" before it removed. A final newline starts no further line:
// "a\n" is one line, "a\n\nb" is three. The lines are views into `text`.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    at = next;
  }
  return out;
}

std::size_t indent_of(std::string_view line) {
  std::size_t columns = 0;
  for (char c : line) {
    if (c == ' ') {
      columns += 1;
    } else if (c == '\t') {
      // A tab adds four columns wherever it stands, so a space and a tab make 5.
      columns += 4;
    } else {
      break;
    }
  }
  return columns;
}

std::optional<Fence> fence_of(std::string_view line) {
  // A single tab already counts 4 and rules out a fence.
  if (indent_of(line) > 3) return std::nullopt;
  const std::string_view t = unicode::trim_start(line);
  if (t.empty() || (t[0] != '`' && t[0] != '~')) return std::nullopt;
  const std::size_t run = t.find_first_not_of(t[0]);
  const std::size_t length = run == std::string_view::npos ? t.size() : run;
  if (length < 3) return std::nullopt;
  return Fence{t[0], length};
}

// A closing fence uses the opening character, is at least as long and has nothing after it. An
// opening "```" is closed by "````" but not by "```cpp" or "~~~".
bool closes(const Fence& open, std::string_view line) {
  const auto f = fence_of(line);
  if (!f || f->c != open.c || f->run < open.run) return false;
  return unicode::trim(line).find_first_not_of(open.c) == std::string_view::npos;
}

std::optional<HeadingLine> heading_of(std::string_view line, bool bare) {
  if (indent_of(line) > 3) return std::nullopt;
  const std::string_view t = unicode::trim_start(line);
  std::size_t level = 0;
  while (level < t.size() && t[level] == '#') ++level;
  if (level < 1 || level > 6) return std::nullopt;
  // A line of nothing but "#" is a heading only when the caller asks for bare ones; its text is
  // then empty.
  if (level == t.size()) {
    if (!bare) return std::nullopt;
    return HeadingLine{level, {}};
  }
  // A space must follow the marks, so "#tag" is no heading.
  if (t[level] != ' ') return std::nullopt;
  return HeadingLine{level, unicode::trim(t.substr(level + 1))};
}

std::optional<TaskLine> task_of(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  if (t.size() < 2 || (t[0] != '-' && t[0] != '*' && t[0] != '+') || t[1] != ' ') return std::nullopt;
  const std::string_view box = unicode::trim_start(t.substr(2));
  if (box.size() < 3 || box[0] != '[') return std::nullopt;
  // The box holds exactly one character, which may take several bytes; "[ab]" fails because "]"
  // does not follow the first one.
  const unicode::Next glyph = unicode::next(box, 1);
  if (glyph.end >= box.size() || box[glyph.end] != ']') return std::nullopt;
  const std::string_view after = box.substr(glyph.end + 1);
  // Keeps a list item that starts with a link, such as "- [x](a.md)", from being read as a task.
  if (!after.empty() && after[0] != ' ') return std::nullopt;
  TaskLine out;
  out.raw = unicode::trim(after);
  // An unknown glyph still makes a task line: the marker keeps its default and the box is kept for
  // display.
  if (const auto m = marker::from_glyph(glyph.c)) {
    out.marker = *m;
  } else {
    // The glyph is shown in the row's note, so an invisible or reordering one is shown as
    // U+FFFD rather than carried into the window.
    std::string shown = "[";
    if (unicode::control(glyph.c) || unicode::bidi_format(glyph.c)) {
      shown += "\xEF\xBF\xBD";
    } else {
      shown += box.substr(1, glyph.end - 1);
    }
    shown += "]";
    out.unknown_marker = std::move(shown);
  }
  return out;
}

std::optional<Property> property_of(std::string_view line) {
  // The first prefix that fits wins, so "executing:" must stand before "executing"; otherwise the
  // colon would stay in the value.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> prefixes{{
      {"waits on:", "waits"},
      {"blocked:", "blocked"},
      {"exploring:", "exploring"},
      {"executing:", "executing"},
      {"executing", "executing"},
      {"in review:", "review"},
      {"staged:", "staged"},
      {"dropped:", "dropped"},
      {"lifts when:", "lifts when"},
  }};
  const std::string_view t = unicode::trim_start(line);
  // Unlike a task line, a property cannot start with "+".
  if (t.size() < 2 || (t[0] != '-' && t[0] != '*') || t[1] != ' ') return std::nullopt;
  const std::string_view rest = unicode::trim_start(t.substr(2));
  for (const auto& [prefix, name] : prefixes) {
    if (rest.starts_with(prefix)) return Property{name, unicode::trim(rest.substr(prefix.size()))};
  }
  return std::nullopt;
}

}  // namespace brelk::plans
