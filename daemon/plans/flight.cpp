/*
 * Derives what is shown and picked for a plan. The text half finds a heading or the reason in
 * Markdown, skipping fenced blocks, and passes it through clean for title and why. The other half
 * decides whether a plan is in flight, which task comes next, which plan leads and which
 * initiative spans a set of plans. Tasks are named by their index in Parsed::tasks, and Held is
 * asked by the same index, so both must describe the same parse. The functions keep no state
 * between calls.
 */
#include "daemon/plans/flight.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "daemon/plans/keys.hpp"
#include "daemon/plans/unicode.hpp"

namespace brelk::plans {

namespace {

// Lines split at line feeds, one carriage return before each line feed removed.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. A final line feed adds no empty line:
  // "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) {
      out.push_back(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, lf - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    at = lf + 1;
  }
  return out;
}

// A line that opens or closes a fenced block here: three grave accents or tildes after leading
// white space, the two not told apart.
bool fence_line(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  return t.starts_with("```") || t.starts_with("~~~");
}

// Folds only ASCII letters of `text`, so the prefix must be passed in lower case.
bool ascii_prefix(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// Besides control characters these are the bidirectional controls, zero-width characters and the
// byte order mark, which are invisible but can reorder or split the text around them.
bool dropped_in_clean(char32_t c) {
  return unicode::control(c) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         (c >= 0x200B && c <= 0x200F) || c == 0xFEFF;
}

}  // namespace

// Only "# " at the very start of a line counts, so "## x" and an indented heading are passed over.
// A fence left open hides the rest of the text.
std::optional<std::string> first_heading(std::string_view text) {
  bool fenced = false;
  for (std::string_view line : split_lines(text)) {
    if (fence_line(line)) {
      fenced = !fenced;
    } else if (!fenced && line.starts_with("# ")) {
      return std::string(line.substr(2));
    }
  }
  return std::nullopt;
}

// Joins the first paragraph under a "## Why" heading into one line and returns its first sentence.
std::optional<std::string> why_sentence(std::string_view text) {
  bool fenced = false, open = false;
  std::string paragraph;
  for (std::string_view line : split_lines(text)) {
    if (fence_line(line)) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    if (line.starts_with('#')) {
      // Once the section is open, the next line starting with '#' ends it, whatever its level.
      if (open) break;
      open = unicode::trim_end(line) == "## Why";
      continue;
    }
    if (!open) continue;
    std::string_view t = unicode::trim(line);
    // Blank lines before the paragraph are skipped; the first one after it ends it.
    if (t.empty()) {
      if (!paragraph.empty()) break;
      continue;
    }
    if (t.starts_with("- ") || t.starts_with("* ")) t.remove_prefix(2);
    if (!paragraph.empty()) paragraph += ' ';
    paragraph += t;
  }
  if (paragraph.empty()) return std::nullopt;
  for (std::size_t at = 0; at < paragraph.size();) {
    const char c = paragraph[at];
    const std::size_t after = unicode::next(paragraph, at).end;
    // A stop counts only at the end or before white space: "Use v1.2 now. Then go." gives "Use
    // v1.2 now.".
    if ((c == '.' || c == '!' || c == '?') &&
        (after == paragraph.size() || unicode::white_space(unicode::next(paragraph, after).c))) {
      return paragraph.substr(0, after);
    }
    at = after;
  }
  return paragraph;
}

std::string clean(std::string_view text) {
  text = unicode::trim(text);
  while (text.ends_with('#')) text.remove_suffix(1);

  // Links keep their label.
  std::string unlinked;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '[') {
      // "[a](b) c" becomes "a c". Without a complete link the bracket is copied like any other
      // character.
      const std::size_t mid = text.find("](", at + 1);
      const std::size_t close = mid == std::string_view::npos ? mid : text.find(')', mid + 2);
      if (close != std::string_view::npos) {
        unlinked += text.substr(at + 1, mid - at - 1);
        at = close + 1;
        continue;
      }
    }
    unlinked += text[at++];
  }

  std::string plain;
  for (std::size_t at = 0; at < unlinked.size();) {
    const unicode::Next n = unicode::next(unlinked, at);
    // White space is tested first because a tab is also a control character: dropping it would
    // turn "a\tb" into "ab".
    if (unicode::white_space(n.c)) {
      plain += ' ';
    } else if (n.c == unicode::replacement) {
      plain += "\xEF\xBF\xBD";  // an ill-formed sequence is shown as what it reads as
    } else if (n.c != '*' && n.c != '`' && n.c != '~' && !dropped_in_clean(n.c)) {
      plain.append(unlinked, at, n.end - at);
    }
    at = n.end;
  }

  // Runs of spaces can come from the removals above: "a * b" leaves two spaces, which become one
  // here.
  std::string collapsed;
  for (std::string_view word : unicode::words(plain)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  // The cut comes last so that removed markup does not use up the 120; it can fall just after a
  // space, hence the trim.
  return std::string(unicode::trim_end(unicode::cut_chars(collapsed, 120)));
}

// The source is chosen before it is cleaned: a heading that cleans to nothing gives the fallback,
// not the next source. The fallback is returned as it stands.
std::string title(const std::optional<std::string_view>& proposal,
                  const std::optional<std::string_view>& tasks, std::string_view fallback) {
  std::optional<std::string> source;
  if (proposal) source = first_heading(*proposal);
  if (!source && tasks) source = first_heading(*tasks);
  if (!source && proposal) source = why_sentence(*proposal);
  if (!source) return std::string(fallback);
  std::string cleaned = clean(*source);
  std::string_view t = cleaned;
  // One prefix at most is removed: "Change: Initiative: X" gives "Initiative: X". The 7 and 11 are
  // the prefix lengths.
  if (ascii_prefix(t, "change:")) {
    t = unicode::trim_start(t.substr(7));
  } else if (ascii_prefix(t, "initiative:")) {
    t = unicode::trim_start(t.substr(11));
  }
  if (t.empty()) return std::string(fallback);
  return std::string(t);
}

std::optional<std::string> why(std::string_view proposal) {
  const auto sentence = why_sentence(proposal);
  if (!sentence) return std::nullopt;
  std::string cleaned = clean(*sentence);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

bool in_flight(const Parsed& parsed, const Held& held, std::optional<std::int64_t> pinned_at,
               std::optional<std::int64_t> active_at, std::int64_t now) {
  const std::optional<Counts> counts = count(parsed);
  // Finished tasks outrank everything below, so even a pinned or held plan is then not in flight.
  if (counts && counts->done == counts->total) return false;
  if (pinned_at || !held.empty()) return true;
  if (active_at) {
    std::int64_t since = 0;
    // On overflow the age is pinned to the end it ran past: a far negative active_at becomes the
    // greatest age, the opposite case the least. An active_at in the future gives a negative age
    // and counts as recent.
    if (__builtin_sub_overflow(now, *active_at, &since)) {
      since = *active_at < 0 ? std::numeric_limits<std::int64_t>::max()
                             : std::numeric_limits<std::int64_t>::min();
    }
    if (since < kActiveSeconds) return true;
  }
  return std::any_of(parsed.tasks.begin(), parsed.tasks.end(),
                     [](const Task& t) { return !t.group && t.marker == Marker::doing; });
}

std::optional<std::size_t> next_task(const Parsed& parsed, const Held& held) {
  const std::vector<Task>& rows = parsed.tasks;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].group && rows[i].marker == Marker::doing && !held.contains(i)) return i;
  }
  const auto met = [&](const std::string& number) {
    for (const Task& t : rows) {
      // The first row with the number decides. A deferred row does not free the tasks that wait on
      // it.
      if (t.number == number) return t.marker == Marker::done || t.marker == Marker::dropped;
    }
    return false;  // a number no row carries blocks the task
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].group || rows[i].marker != Marker::todo) continue;
    // A task that waits on nothing passes, as all_of is true for an empty list.
    if (std::all_of(rows[i].waits_on.begin(), rows[i].waits_on.end(), met)) return i;
  }
  return std::nullopt;
}

// Finds the latest pinned and the latest active candidate in one pass; any pinned one in flight
// beats all that are merely active.
std::optional<std::int64_t> lead(const std::vector<LeadCandidate>& candidates) {
  const LeadCandidate* pinned = nullptr;
  const LeadCandidate* active = nullptr;
  for (const LeadCandidate& c : candidates) {
    if (!c.in_flight) continue;
    // ">=" hands equal keys to the later candidate.
    if (c.pinned_at && (!pinned || std::tuple(*c.pinned_at, c.spec) >=
                                       std::tuple(*pinned->pinned_at, pinned->spec))) {
      pinned = &c;
    }
    if (!active || std::tuple(c.active_at, c.spec) >= std::tuple(active->active_at, active->spec)) {
      active = &c;
    }
  }
  if (pinned) return pinned->spec;
  if (active) return active->spec;
  return std::nullopt;
}

// Picks the parent that has every listed spec, itself aside, among its children. For specs {1, 2,
// 3}, parent 1 with children {2, 3} covers two and parent 9 with {1, 2, 3} covers three, so 9
// wins.
std::optional<std::int64_t> shared_initiative(const std::vector<Parent>& parents,
                                              const std::vector<std::int64_t>& specs) {
  const Parent* best = nullptr;
  std::size_t best_count = 0;
  for (const Parent& p : parents) {
    std::size_t others = 0;
    bool covers = true;
    for (std::int64_t s : specs) {
      if (s == p.id) continue;
      if (!p.children.contains(s)) {
        covers = false;
        break;
      }
      ++others;
    }
    // Zero others means the list was empty or named only the parent itself, which shares nothing.
    if (!covers || others == 0) continue;
    if (!best || others > best_count ||
        (others == best_count && std::tuple(p.order, p.id) < std::tuple(best->order, best->id))) {
      best = &p;
      best_count = others;
    }
  }
  if (!best) return std::nullopt;
  return best->id;
}

// Returns open descendants at any depth in row order. With row 1 under 0 and row 2 under 1, asking
// for row 0 gives 1 and 2, even if row 1 is done and so left out itself.
std::vector<std::size_t> open_subtasks(const Parsed& parsed, std::size_t row, const Held& held) {
  const std::vector<Task>& rows = parsed.tasks;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Task& t = rows[i];
    if (i == row || t.heading || held.contains(i)) continue;
    if (t.marker == Marker::done || t.marker == Marker::deferred || t.marker == Marker::dropped)
      continue;
    // Parents come before their children, so the chain ends within the list.
    for (std::optional<std::size_t> up = t.parent; up && *up < rows.size(); up = rows[*up].parent) {
      if (*up == row) {
        out.push_back(i);
        break;
      }
      // A parent index at or after the row breaks that order, so the climb is given up.
      if (*up >= i) break;
    }
  }
  return out;
}

}  // namespace brelk::plans
