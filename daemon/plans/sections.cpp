/*
 * Cuts out of a task list the text that explains one task: the indented notes below its line, then
 * the section of a matching heading. section_of decodes the bytes and splits them into lines once;
 * the helpers then work on indices into those lines and on views into the decoded text, so both
 * must outlive what the helpers return. Anchors are made in file order through one map, because
 * the suffix of a repeated anchor depends on the headings before it.
 */
#include "daemon/plans/sections.hpp"

#include <fmt/format.h>

#include <vector>

#include "daemon/plans/unicode.hpp"

namespace brelk::plans {

namespace {

struct Heading {
  std::string_view text;
  std::string anchor;
  std::size_t level = 1;
  std::size_t line = 0;  // index into the lines
};

bool blank(std::string_view line) { return unicode::trim(line).empty(); }

// The kept lines without blank lines at either end, joined; none when nothing is left.
struct Part {
  std::string text;
  std::size_t line = 0;  // index of its first line
};
std::optional<Part> join(const std::vector<std::string_view>& lines,
                         const std::vector<std::size_t>& kept) {
  std::size_t from = 0, to = kept.size();
  while (from < to && blank(lines[kept[from]])) ++from;
  while (to > from && blank(lines[kept[to - 1]])) --to;
  if (from == to) return std::nullopt;
  // The part starts at its first line that is not blank, so the line number in the final Section
  // points at real text.
  Part out{{}, kept[from]};
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out.text += '\n';
    out.text += lines[kept[i]];
  }
  return out;
}

std::vector<Heading> headings_of(const std::vector<std::string_view>& lines) {
  std::vector<Heading> out;
  Anchors seen;
  std::optional<Fence> fence;
  // The scan stops at kMaxHeadings; a heading beyond that can neither be found nor end a section.
  for (std::size_t i = 0; i < lines.size() && out.size() < kMaxHeadings; ++i) {
    if (fence) {
      // The closing line also leaves through the continue, so it is not read again as the opening
      // of a new fence.
      if (closes(*fence, lines[i])) fence.reset();
      continue;
    }
    if ((fence = fence_of(lines[i]))) continue;
    if (const auto h = heading_of(lines[i], true)) {
      out.push_back({h->text, anchor(h->text, seen), h->level, i});
    }
  }
  return out;
}

// The heading a task line links to ("[x](file.md#anchor)"), or the first whose text starts with
// the task's number. A link with an anchor decides alone, even when no heading has it.
const Heading* heading_for(std::string_view line, const Task& task,
                           const std::vector<Heading>& headings) {
  const std::size_t open = line.find('[');
  // Each search passes npos on, so the one test of close covers all three.
  const std::size_t mid = open == std::string_view::npos ? open : line.find("](", open);
  const std::size_t close = mid == std::string_view::npos ? mid : line.find(')', mid + 2);
  if (close != std::string_view::npos) {
    const std::string_view target = line.substr(mid + 2, close - mid - 2);
    if (const std::size_t hash = target.find('#'); hash != std::string_view::npos) {
      const std::string_view wanted = unicode::trim(target.substr(hash + 1));
      if (!wanted.empty()) {
        for (const Heading& h : headings) {
          if (h.anchor == wanted) return &h;
        }
        return nullptr;
      }
    }
  }
  if (!task.number) return nullptr;
  const std::string_view number = *task.number;
  for (const Heading& h : headings) {
    if (!h.text.starts_with(number)) continue;
    // The number must end where the match ends: "1" finds "1", "1 Setup" and "1. Setup", but not
    // "10 Setup" or "1.2 Setup".
    const std::string_view rest = h.text.substr(number.size());
    if (rest.empty() || rest[0] == ' ') return &h;
    if (rest[0] == '.' && (rest.size() == 1 || rest[1] == ' ')) return &h;
  }
  return nullptr;
}

std::optional<Part> heading_part(const std::vector<std::string_view>& lines,
                                 const std::vector<Heading>& headings, const Heading& taken) {
  std::size_t end = lines.size();
  // taken must be an element of headings, because the walk starts at its neighbour. Deeper
  // headings stay inside: from level 2, a level 3 is passed over and the next level 1 or 2 ends
  // the part.
  for (const Heading* h = &taken + 1; h != headings.data() + headings.size(); ++h) {
    if (h->level <= taken.level) {
      end = h->line;
      break;
    }
  }
  std::vector<std::size_t> kept;
  for (std::size_t i = taken.line + 1; i < end; ++i) kept.push_back(i);
  return join(lines, kept);
}

// Task and property lines are left out without ending the walk, so the notes of nested tasks are
// gathered here too.
std::optional<Part> body_part(const std::vector<std::string_view>& lines, std::size_t at) {
  const std::size_t indent = indent_of(lines[at]);
  std::vector<std::size_t> kept;
  std::optional<Fence> fence;
  for (std::size_t i = at + 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // Blank lines come before the indent test, which an empty line would otherwise fail and so end
    // the notes early.
    if (blank(line)) {
      kept.push_back(i);
      continue;
    }
    // This stands before the fence branch, so a line indented too little ends the notes even while
    // a fence is open.
    if (indent_of(line) <= indent) break;
    if (fence) {
      kept.push_back(i);
      if (closes(*fence, line)) fence.reset();
      continue;
    }
    if ((fence = fence_of(line))) {
      kept.push_back(i);
      continue;
    }
    if (heading_of(line, true)) break;
    if (task_of(line) || property_of(line)) continue;
    kept.push_back(i);
  }
  return join(lines, kept);
}

}  // namespace

std::string anchor(std::string_view heading, Anchors& seen) {
  std::string slug;
  heading = unicode::trim(heading);
  for (std::size_t at = 0; at < heading.size();) {
    const unicode::Next n = unicode::next(heading, at);
    if (unicode::alphanumeric(n.c) || n.c == '-' || n.c == '_') {
      slug += unicode::lower(n.c);
    } else if (unicode::white_space(n.c)) {
      slug += '-';
    }
    at = n.end;
  }
  // The map holds the next suffix of each slug: the first "Notes" stores 1 and gives "notes", the
  // second gives "notes-1" and raises it to 2.
  auto [it, fresh] = seen.try_emplace(slug, 1);
  if (fresh) return slug;
  return fmt::format("{}-{}", slug, it->second++);
}

std::optional<Section> section_of(std::string_view bytes, const Parsed& parsed, std::size_t index) {
  if (index >= parsed.tasks.size()) return std::nullopt;
  const Task& task = parsed.tasks[index];
  // The lines are numbered as the parser numbers them.
  std::string decoded;
  const std::vector<std::string_view> lines = lines_of(text_of(bytes, decoded));
  // Task::line counts from 1 and defaults to 0, which would wrap to a huge index in the
  // subtraction below.
  if (task.line == 0 || task.line > lines.size()) return std::nullopt;
  const std::size_t at = task.line - 1;

  const std::vector<Heading> headings = headings_of(lines);
  std::optional<Part> head;
  if (const Heading* h = heading_for(lines[at], task, headings)) head = heading_part(lines, headings, *h);
  const std::optional<Part> body = body_part(lines, at);

  Section out;
  if (body && head) {
    out.text = body->text + "\n\n" + head->text;
    out.line = static_cast<std::uint32_t>(body->line + 1);
  } else if (body || head) {
    const Part& only = body ? *body : *head;
    out.text = only.text;
    out.line = static_cast<std::uint32_t>(only.line + 1);
  } else {
    return std::nullopt;
  }
  if (out.text.size() > kMaxSectionBytes) {
    // The line feed found is dropped along with what follows it. It is not at 0, since join
    // removes blank lines at the front.
    const std::size_t lf = std::string_view(out.text).substr(0, kMaxSectionBytes).rfind('\n');
    out.text.resize(lf != std::string::npos ? lf
                                            : unicode::cut_bytes(out.text, kMaxSectionBytes).size());
    out.cut = true;
  }
  return out;
}

}  // namespace brelk::plans
