// The small helpers of task lists: numbers, title and identity cuts, notes, notices and flags.
#include <fmt/format.h>

#include <unordered_set>

#include "daemon/plans/tasks.hpp"
#include "daemon/plans/unicode.hpp"

namespace brelk::plans {

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Each dot inside the number needs digits after it. "1.2b." loses its final dot and yields "1.2b",
// while "1..2" fails at the second dot.
std::optional<std::string> number_of(std::string_view word) {
  if (word.ends_with('.')) word.remove_suffix(1);
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < word.size() && digit(word[at])) ++at;
    return at > from;
  };
  if (!digits()) return std::nullopt;
  while (at < word.size() && word[at] == '.') {
    ++at;
    if (!digits()) return std::nullopt;
  }
  // One lower case letter may end the number; "3bc" and "3b.1" leave bytes over and are refused
  // below.
  if (at < word.size() && word[at] >= 'a' && word[at] <= 'z') ++at;
  if (at != word.size()) return std::nullopt;
  return std::string(word);
}

// Without a number the whole trimmed text comes back: "1.2. Add login" gives "1.2" and "Add
// login", "Add 2" gives none and "Add 2". The returned view points into the caller's text.
std::pair<std::optional<std::string>, std::string_view> split_number(std::string_view text) {
  text = unicode::trim(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const unicode::Next n = unicode::next(text, end);
    if (unicode::white_space(n.c)) break;
    end = n.end;
  }
  if (auto number = number_of(text.substr(0, end))) {
    return {std::move(number), unicode::trim(text.substr(end))};
  }
  return {std::nullopt, text};
}

Cut cut_title(std::string_view text) {
  Cut out{unicode::without_controls(text), false};
  // The size is measured after the controls are gone, so removed characters do not count towards
  // the limit.
  if (out.text.size() > kMaxTitleBytes) {
    out.text.resize(unicode::cut_bytes(out.text, kMaxTitleBytes).size());
    out.cut = true;
  }
  return out;
}

std::string_view cut_identity(std::string_view text) {
  return unicode::cut_bytes(text, kMaxIdentityBytes);
}

std::string identity_text(const Task& task) { return std::string(cut_identity(task.title)); }

std::vector<std::string> notes(const Task& task) {
  std::vector<std::string> out;
  if (task.unknown_marker) {
    out.push_back(fmt::format("The marker {} is unknown, so the task shows as not started.",
                              *task.unknown_marker));
  }
  if (task.repeats_number && task.number) out.push_back(fmt::format("Repeats number {}", *task.number));
  return out;
}

std::string group_digits(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when a multiple of three digits remains: in 12345, three remain
    // at i = 2, which gives 12,345.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::vector<std::string> notices(const Parsed& parsed) {
  std::vector<std::string> out;
  if (parsed.problem == ParseProblem::too_large) out.emplace_back("tasks.md is too large.");
  if (parsed.problem == ParseProblem::merge_conflict) out.emplace_back("tasks.md has a merge conflict.");
  std::uint64_t shown = 0;
  // Group headings are rows too, but total counts task lines, so they must not raise shown.
  for (const Task& t : parsed.tasks) shown += t.heading ? 0 : 1;
  if (shown < parsed.total) {
    out.push_back(fmt::format("Showing {} of {} tasks", group_digits(shown), group_digits(parsed.total)));
  }
  return out;
}

std::vector<std::vector<RowFlag>> flags_all(const Parsed& parsed) {
  // Filled before any row is judged, since a task may wait on a number further down. The views
  // borrow from parsed.
  std::unordered_set<std::string_view> numbers;
  for (const Task& t : parsed.tasks) {
    if (t.number) numbers.insert(*t.number);
  }
  std::vector<std::vector<RowFlag>> out;
  out.reserve(parsed.tasks.size());
  for (const Task& t : parsed.tasks) {
    // A row without flags still gets an empty list, which keeps the result's indices equal to the
    // row indices.
    std::vector<RowFlag>& flags = out.emplace_back();
    if (t.unknown_marker) flags.push_back(RowFlag::unknown_marker);
    if (t.repeats_number) flags.push_back(RowFlag::repeats_number);
    for (const std::string& w : t.waits_on) {
      if (!numbers.contains(w)) {
        flags.push_back(RowFlag::waits_on_missing);
        // One missing number is enough, so the flag appears at most once per row.
        break;
      }
    }
  }
  return out;
}

}  // namespace brelk::plans
