// One parse of a task list: whole-file checks, classified lines, titles, then the rows with
// their nesting, groups and shown markers.
#include <unordered_set>
#include <variant>

#include "daemon/plans/digits.hpp"
#include "daemon/plans/tasks.hpp"
#include "daemon/plans/unicode.hpp"

namespace brelk::plans {

namespace {

struct HeadingItem {
  std::uint32_t line = 0;
  std::optional<std::string> number;
  Cut title;
};
// The indentation is kept because nesting is worked out later, when Builder::task() compares it
// with the rows above.
struct TaskItem {
  std::uint32_t line = 0;
  std::size_t indent = 0;
  TaskLine task;
};
struct PropertyItem {
  std::size_t indent = 0;
  Property property;
};
struct PointerItem {
  std::size_t indent = 0;
  Pointer pointer;
};
using Item = std::variant<HeadingItem, TaskItem, PropertyItem, PointerItem>;

// Accepts ten characters in the form YYYY-MM-DD with year from 1000, month 1 to 12 and day 1 to
// 31, and returns the text unchanged.
std::optional<std::string> merge_date(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  const auto year = unsigned_of<unsigned>(date.substr(0, 4));
  const auto month = unsigned_of<unsigned>(date.substr(5, 2));
  const auto day = unsigned_of<unsigned>(date.substr(8, 2));
  if (!year || *year < 1000 || !month || *month < 1 || *month > 12 || !day || *day < 1 || *day > 31)
    return std::nullopt;
  return std::string(date);
}

struct Title {
  std::optional<std::string> number;
  Cut title;
  std::optional<std::string> merged;
  std::optional<Ticket> ticket;
};

// The title of a task line from its raw text: number, merge date, link label and ticket.
Title title_of(std::string_view raw) {
  Title out;
  // The number comes off the front first, then the merge date off the end, so that the link test
  // below sees only the title.
  auto [number, rest] = split_number(raw);
  out.number = std::move(number);
  std::string_view r = rest;

  static constexpr std::string_view merged = " \xE2\x80\x94 merged ";
  // The last occurrence is used, so the same words earlier in a title stay in it.
  if (const std::size_t at = r.rfind(merged); at != std::string_view::npos) {
    // Without a valid date `merged` stays empty and the words remain part of the title.
    if ((out.merged = merge_date(unicode::trim(r.substr(at + merged.size()))))) {
      r = unicode::trim_end(r.substr(0, at));
    }
  }

  std::string title(r);
  // The text may be a link with a ticket behind it: "[Fix login](a.md) [T-7](b)" gives the title
  // "Fix login", the ticket "T-7" and its url "b", provided that kMaxTicketChars allows 3
  // characters.
  if (r.starts_with('[')) {
    const std::string_view v = r.substr(1);
    const std::size_t k = v.find("](");
    const std::size_t close = k == std::string_view::npos ? k : v.find(')', k + 2);
    if (close != std::string_view::npos) {
      const std::string_view label = v.substr(0, k);
      const std::string_view s = unicode::trim(v.substr(close + 1));
      const std::size_t end = s.starts_with('[') ? s.find(']') : std::string_view::npos;
      // Zero stands for no bracket as well as for an empty one; neither makes a ticket.
      const std::size_t inner =
          end == std::string_view::npos ? 0 : unicode::chars(s.substr(1, end - 1));
      if (s.empty()) {
        title = label;
      } else if (inner >= 1 && inner <= kMaxTicketChars) {
        Ticket ticket{std::string(s.substr(1, end - 1)), std::nullopt};
        const std::string_view after = unicode::trim_start(s.substr(end + 1));
        if (after.starts_with('(')) {
          if (const std::size_t p = after.find(')'); p != std::string_view::npos) {
            const std::string_view url = unicode::trim(after.substr(1, p - 1));
            if (!url.empty()) ticket.url = std::string(url);
          }
        }
        out.ticket = std::move(ticket);
        title = label;
      } else {
        // Other text after the link is kept: "[A](b) then more" becomes "A then more".
        title = std::string(label) + " " + std::string(s);
      }
    }
  }
  out.title = cut_title(title);
  return out;
}

HeadingItem heading_item(std::uint32_t line, std::string_view text) {
  HeadingItem out{line, std::nullopt, {}};
  std::string_view title = text;
  // Only a first word that ends in "." is tried as a number, so "2 Setup" keeps the 2 in its
  // title.
  if (const std::size_t sp = text.find(' '); sp != std::string_view::npos && sp > 0 && text[sp - 1] == '.') {
    if (auto number = number_of(text.substr(0, sp))) {
      out.number = std::move(number);
      title = unicode::trim(text.substr(sp + 1));
    }
  }
  out.title = cut_title(title);
  return out;
}

// Turns the lines into items in file order. Each line is tried as a fence, heading, task, property
// and pointer, in that order, and gives at most one item; other lines are dropped.
std::vector<Item> classify(const std::vector<std::string_view>& lines, bool with_pointers,
                           std::uint32_t& total) {
  std::vector<Item> items;
  std::optional<Fence> fence;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto number = static_cast<std::uint32_t>(i + 1);
    // Nothing inside a fence becomes an item, and a fence that is not closed runs to the end of
    // the text.
    if (fence) {
      if (closes(*fence, line)) fence.reset();
      continue;
    }
    if ((fence = fence_of(line))) continue;
    if (const auto h = heading_of(line, false)) {
      items.emplace_back(heading_item(number, h->text));
    } else if (auto t = task_of(line)) {
      // Counts every task line, also those that Builder::task() later drops at the row limit.
      ++total;
      items.emplace_back(TaskItem{number, indent_of(line), std::move(*t)});
    } else if (const auto p = property_of(line)) {
      items.emplace_back(PropertyItem{indent_of(line), *p});
    } else if (with_pointers) {
      const std::string_view t = unicode::trim_start(line);
      if (t.size() < 2 || (t[0] != '-' && t[0] != '*') || t[1] != ' ') continue;
      const std::string_view rest = unicode::trim_start(t.substr(2));
      std::optional<Pointer> pointer;
      if (rest.starts_with("spec:")) {
        pointer = pointer_of(PointerKind::spec, rest.substr(5));
      } else if (rest.starts_with("initiative:")) {
        pointer = pointer_of(PointerKind::initiative, rest.substr(11));
      }
      // A pointer that pointer_of() does not accept leaves no item.
      if (pointer) items.emplace_back(PointerItem{indent_of(line), std::move(*pointer)});
    }
  }
  return items;
}

void apply(Task& task, const Property& p) {
  if (p.name == "waits") {
    // Pieces end at every white-space character and at every ",".
    const std::string_view v = p.value;
    std::size_t start = 0;
    // The loop runs once more at the end of the value to take the last piece, which has no
    // separator after it. "1.1, 1.2" is cut at the comma, at the space and at the end; the piece
    // between comma and space is empty. The loop also stops at kMaxWaits.
    for (std::size_t at = 0; task.waits_on.size() < kMaxWaits;) {
      const bool end = at == v.size();
      const unicode::Next n = end ? unicode::Next{0, at} : unicode::next(v, at);
      if (!end && v[at] != ',' && !unicode::white_space(n.c)) {
        at = n.end;
        continue;
      }
      if (auto number = number_of(unicode::trim(v.substr(start, at - start)))) {
        task.waits_on.push_back(std::move(*number));
      }
      if (end) break;
      start = at = n.end;
    }
  } else if (p.name == "review") {
    if (!p.value.empty()) {
      // A later review line with text replaces the mark, whereas for the state bullets below the
      // first one stays.
      task.mark = std::string(unicode::cut_chars(unicode::without_controls(p.value), kMaxMarkChars));
    }
  } else if (!task.bullet) {
    std::string_view text = p.value;
    // "executing : x" matches the prefix without a colon, which leaves one at the front of the
    // value.
    if (text.starts_with(':')) text.remove_prefix(1);
    task.bullet = StateBullet{std::string(p.name), cut_title(unicode::trim(text)).text};
  }
}

Marker derived(const std::vector<Marker>& m) {
  std::vector<Marker> n;
  for (Marker x : m) {
    if (x != Marker::done && x != Marker::dropped) n.push_back(x);
  }
  // Nothing is open: one done child is enough for done, while all dropped, or no children, gives
  // dropped.
  if (n.empty()) {
    for (Marker x : m) {
      if (x == Marker::done) return Marker::done;
    }
    return Marker::dropped;
  }
  bool same = n.front() != Marker::todo;
  for (Marker x : n) same = same && x == n.front();
  if (same) return n.front();
  for (Marker x : m) {
    if (x != Marker::todo) return Marker::doing;
  }
  return Marker::todo;
}

struct Builder {
  const std::vector<Item>& items;
  std::unordered_set<std::string> task_numbers;
  Parsed out;
  std::size_t task_rows = 0;
  std::optional<std::size_t> current;  // index of the current task row
  std::size_t current_indent = 0;
  std::vector<std::pair<long, std::size_t>> stack;  // (indentation, row); -1 for a group heading

  // A heading becomes a group row only when it has a number that no task line carries and a task
  // line follows before the next heading. Properties and pointers in between do not matter.
  bool group_heading(std::size_t at, const HeadingItem& h) const {
    if (!h.number || task_numbers.contains(*h.number)) return false;
    for (std::size_t i = at + 1; i < items.size(); ++i) {
      if (std::holds_alternative<TaskItem>(items[i])) return true;
      if (std::holds_alternative<HeadingItem>(items[i])) return false;
    }
    return false;
  }

  void heading(std::size_t at, const HeadingItem& h) {
    // Done for every heading, group or not: tasks after it do not nest under earlier rows, and
    // properties after it do not reach the task before it.
    stack.clear();
    current.reset();
    if (!group_heading(at, h)) return;
    Task row;
    row.number = h.number;
    row.title = h.title.text;
    row.cut = h.title.cut;
    row.line = h.line;
    row.heading = true;
    // Any task indentation is at least 0, so tasks do not pop this entry and all of them land
    // below the heading.
    stack.emplace_back(-1, out.tasks.size());
    out.tasks.push_back(std::move(row));
  }

  void task(const TaskItem& t) {
    // Heading rows do not count towards the limit. Without the reset, properties of a dropped task
    // would be attached to the last one kept.
    if (task_rows >= kMaxTaskRows) {
      current.reset();
      return;
    }
    // Rows indented as far or further are not ancestors. With indentations 0, 2, 2 the third row
    // pops the second, and both are children of the first.
    const long indent = static_cast<long>(t.indent);
    while (!stack.empty() && stack.back().first >= indent) stack.pop_back();
    Task row;
    if (!stack.empty()) {
      // A row nested too deeply is attached to the deepest ancestor still allowed, so depth does
      // not exceed kMaxDepth.
      if (stack.size() > kMaxDepth) stack.resize(kMaxDepth);
      row.parent = stack.back().second;
    }
    row.depth = static_cast<std::uint8_t>(stack.size());
    Title title = title_of(t.task.raw);
    row.number = std::move(title.number);
    row.title = std::move(title.title.text);
    row.cut = title.title.cut;
    row.merged = std::move(title.merged);
    row.ticket = std::move(title.ticket);
    row.marker = row.shown = t.task.marker;
    row.unknown_marker = t.task.unknown_marker;
    row.line = t.line;
    stack.emplace_back(indent, out.tasks.size());
    // Taken before the push, so it is the index the new row is about to get.
    current = out.tasks.size();
    current_indent = t.indent;
    out.tasks.push_back(std::move(row));
    ++task_rows;
  }

  Task* below_current(std::size_t indent) {
    // A property or pointer belongs to the latest task only when it is indented further than that
    // task. The returned pointer holds only until the next row is pushed.
    if (!current || indent <= current_indent) return nullptr;
    return &out.tasks[*current];
  }

  void finish() {
    // Needs the complete list: the markers are gathered by parent first, then groups and repeated
    // numbers are set.
    std::vector<std::vector<Marker>> children(out.tasks.size());
    for (const Task& t : out.tasks) {
      if (t.parent) children[*t.parent].push_back(t.shown);
    }
    // The views point into the rows' own numbers, which holds because no row is added or changed
    // in number from here on.
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < out.tasks.size(); ++i) {
      Task& t = out.tasks[i];
      t.group = t.heading || !children[i].empty();
      // The first row with a number is not flagged, only the later ones; group headings take part
      // too.
      if (t.number && !seen.insert(*t.number).second) t.repeats_number = true;
    }
    // Children of a group heading are task lines, so their shown markers are final here.
    for (std::size_t i = out.tasks.size(); i-- > 0;) {
      if (out.tasks[i].heading) out.tasks[i].shown = derived(children[i]);
    }
  }

  void run() {
    // The numbers of all task lines are gathered first, because group_heading() must also know
    // those that come after the heading.
    for (const Item& item : items) {
      const auto* t = std::get_if<TaskItem>(&item);
      if (!t) continue;
      if (auto number = split_number(t->task.raw).first) task_numbers.insert(std::move(*number));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      if (const auto* h = std::get_if<HeadingItem>(&item)) {
        heading(i, *h);
      } else if (const auto* t = std::get_if<TaskItem>(&item)) {
        task(*t);
      } else if (const auto* p = std::get_if<PropertyItem>(&item)) {
        if (Task* row = below_current(p->indent)) apply(*row, p->property);
      } else if (const auto* q = std::get_if<PointerItem>(&item)) {
        Task* row = below_current(q->indent);
        // The first pointer below a task stays; later ones are ignored.
        if (row && !row->pointer) row->pointer = q->pointer;
      }
    }
    finish();
  }
};

}  // namespace

Parsed parse_with(std::string_view bytes, bool with_pointers) {
  Parsed out;
  // The bound is on the file as stored: lossy decoding can grow a file that fits.
  if (bytes.size() > kMaxFileBytes) {
    out.problem = ParseProblem::too_large;
    return out;
  }
  // Lines may be views into this string, so it has to live as long as they are used.
  std::string decoded;
  const std::vector<std::string_view> lines = lines_of(text_of(bytes, decoded));
  for (std::string_view line : lines) {
    // Tested before any line is classified, so a conflict marker inside a fence also ends the
    // parse, with no rows returned.
    if (line.starts_with("<<<<<<<")) {
      out.problem = ParseProblem::merge_conflict;
      return out;
    }
  }
  std::uint32_t total = 0;
  const std::vector<Item> items = classify(lines, with_pointers, total);
  // The builder keeps a reference to `items`, which must therefore outlive it.
  Builder b{items, {}, {}, 0, std::nullopt, 0, {}};
  b.run();
  b.out.total = total;
  // A member is not moved from by a plain return, so without std::move the rows would be copied.
  return std::move(b.out);
}

}  // namespace brelk::plans
