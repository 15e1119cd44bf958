#pragma once
// The task list of a spec (tasks.md): its rows, as one parse of the file's bytes finds them.
//
//   parse_with(bytes, with_pointers)  the rows of a task list, never failing. A file of more than
//                         1 MiB (counted on the raw bytes) or with a line that starts with
//                         "<<<<<<<" gives no rows and a problem instead. Bytes that are not UTF-8
//                         read as utf8::lossy reads them. Pointer lines ("- spec: x") are read
//                         only with `with_pointers` (the initiative format).
//   parse(bytes)          parse_with without pointer lines.
//   notes(task)           the row's notes: the unknown-marker note, then "Repeats number N".
//   notices(parsed)       the notices of the whole list: too large, merge conflict, "Showing N
//                         of M tasks" when rows were left out (at most 2,000 task rows).
//   flags_all(parsed)     one list of RowFlag per row, in row order.
//   group_digits(n)       n in decimal with thousands commas ("2,000").
//   number_of(word)       a task number ("1", "1.2", "3b"; one final "." dropped) or none.
//   split_number(text)    the number that starts the text (its first word) and the rest.
//   cut_title(text)       the text without control and bidirectional formatting characters, cut
//                         to 4,096 bytes at a character boundary, and whether it was cut.
//   cut_identity(text)    the text cut to 512 bytes at a character boundary.
//   identity_text(task)   the task's title so cut: how holds and claims recognise a task.
//
// Line classifiers (shared with the sections of a spec text); each takes one line without its
// line feed and trailing carriage returns:
//   indent_of(line)       leading spaces count 1 column, tabs 4.
//   fence_of(line)        an opening or closing fence: its character and run length.
//   closes(open, line)    whether the line closes the fence `open`.
//   heading_of(line, bare) a heading: 1 to 6 "#" after at most 3 columns, then a space (or, with
//                         `bare`, the end of the line); its level and trimmed text.
//   task_of(line)         a task line: marker, unknown glyph, raw text after "]".
//   property_of(line)     a property line: its name and value.
//   text_of(bytes, store) the text of a file as the parser reads it: lossy UTF-8 (kept in
//                         `store` when decoding changed it), without a leading byte-order mark.
//   lines_of(text)        the text split at line feeds, each line without its trailing carriage
//                         returns; an empty piece after a final line feed is no line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/plans/pointer.hpp"
#include "protocol/spec_rows.hpp"

namespace brelk::plans {

constexpr std::size_t kMaxFileBytes = 1'048'576;
constexpr std::size_t kMaxTaskRows = 2'000;
constexpr std::size_t kMaxTitleBytes = 4'096;
constexpr std::size_t kMaxIdentityBytes = 512;
constexpr std::size_t kMaxMarkChars = 60;
constexpr std::size_t kMaxWaits = 20;
constexpr std::size_t kMaxTicketChars = 100;
constexpr std::size_t kMaxDepth = 5;

struct Task {
  std::optional<std::size_t> parent{};  // index in Parsed::tasks of the enclosing row
  std::string title{};
  std::vector<std::string> waits_on{};
  std::optional<std::string> number{};
  std::optional<std::string> unknown_marker{};  // the glyph in brackets, such as "[~]"
  std::optional<std::string> mark{};            // the note of the last "in review:" property
  std::optional<Ticket> ticket{};
  std::optional<std::string> merged{};  // YYYY-MM-DD as written
  std::optional<StateBullet> bullet{};
  std::optional<Pointer> pointer{};
  std::uint64_t id = 0;  // set by identity matching
  std::uint32_t line = 0;
  bool group = false;    // has children, or is a group heading
  bool heading = false;  // a group heading, not a task line
  bool repeats_number = false;
  bool cut = false;  // the title was cut
  Marker marker = Marker::todo;
  Marker shown = Marker::todo;
  std::uint8_t depth = 0;
  bool operator==(const Task&) const = default;
};

enum class ParseProblem { too_large, merge_conflict };

struct Parsed {
  std::vector<Task> tasks;  // file order, group headings included
  std::uint32_t total = 0;  // every task line outside fences, shown or not
  std::optional<ParseProblem> problem;
  bool operator==(const Parsed&) const = default;
};

Parsed parse_with(std::string_view bytes, bool with_pointers);
inline Parsed parse(std::string_view bytes) { return parse_with(bytes, false); }

std::vector<std::string> notes(const Task& task);
std::vector<std::string> notices(const Parsed& parsed);
std::vector<std::vector<RowFlag>> flags_all(const Parsed& parsed);
std::string group_digits(std::uint64_t n);

std::optional<std::string> number_of(std::string_view word);
std::pair<std::optional<std::string>, std::string_view> split_number(std::string_view text);

struct Cut {
  std::string text;
  bool cut = false;
};
Cut cut_title(std::string_view text);
std::string_view cut_identity(std::string_view text);
std::string identity_text(const Task& task);

// ---- line classifiers

std::string_view text_of(std::string_view bytes, std::string& store);
std::vector<std::string_view> lines_of(std::string_view text);
std::size_t indent_of(std::string_view line);

struct Fence {
  char c = '`';
  std::size_t run = 0;
};
std::optional<Fence> fence_of(std::string_view line);
bool closes(const Fence& open, std::string_view line);

struct HeadingLine {
  std::size_t level = 1;
  std::string_view text;  // after the "#" run, trimmed
};
std::optional<HeadingLine> heading_of(std::string_view line, bool bare);

struct TaskLine {
  Marker marker = Marker::todo;
  std::optional<std::string> unknown_marker;
  std::string_view raw;  // after "]", trimmed
};
std::optional<TaskLine> task_of(std::string_view line);

struct Property {
  std::string_view name;   // "waits", "blocked", "exploring", "executing", "review", "staged",
                           // "dropped", "lifts when"
  std::string_view value;  // trimmed
};
std::optional<Property> property_of(std::string_view line);

}  // namespace brelk::plans
