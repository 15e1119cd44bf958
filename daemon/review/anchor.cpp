/*
 * Finds the lines of a review thread again after its file has changed, and makes the anchors and
 * snippets that allow it. slot_lines is the one map from a line and span to context slots;
 * Context::at, which records hashes, and Context::score, which compares them, both go through it
 * and so agree on every slot. check() chooses for each thread between a search and a fresh anchor,
 * and place_create uses the same search for a new thread.
 */
#include "daemon/review/anchor.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "daemon/review/secrets.hpp"
#include "platform/utf8.hpp"

namespace brelk::review {

namespace {

constexpr std::uint32_t kRangeSlots = 20;  // slots 2..21

// An unsigned sum that wraps is smaller than its operands: 4294967295 + 2 gives 1, which is turned
// into the largest value.
std::uint32_t add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint32_t>::max() : sum;
}

// Needs a text of at least one line, since std::clamp is undefined when its upper bound is below
// the lower.
std::uint32_t clamp_line(std::uint32_t line, const Lines& lines) {
  return std::clamp<std::uint32_t>(line, 1, lines.count());
}

std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

bool zero(const Hash& h) {
  return std::all_of(h.begin(), h.end(), [](std::uint8_t b) { return b == 0; });
}

// The line of each slot of a range at L with span S; 0 where the slot has no line (0 is never
// a line, so it finds nothing in the text).
std::array<std::uint32_t, Context::kSlots> slot_lines(std::uint32_t line, std::uint32_t span) {
  std::array<std::uint32_t, Context::kSlots> at{};
  at[0] = line >= 3 ? line - 2 : 0;
  at[1] = line >= 2 ? line - 1 : 0;
  for (std::uint32_t i = 0; i < kRangeSlots && i <= span; ++i) at[2 + i] = add(line, i);
  const std::uint32_t end = add(line, span);
  at[22] = add(end, 1);
  at[23] = add(end, 2);
  return at;
}

}  // namespace

// The neighbour slots 0, 1, 22 and 23 stay zero, as a text on its own has no neighbours, so such a
// context scores 20 at most.
Context Context::of_text(const Lines& text) {
  Context c;
  const auto hashes = text.hashes();
  for (std::size_t i = 0; i < kRangeSlots && i < hashes.size(); ++i) c.slots[2 + i] = hashes[i];
  return c;
}

Context Context::at(const Lines& lines, std::uint32_t line, std::uint32_t span) {
  Context c;
  const auto at = slot_lines(clamp_line(line, lines), span);
  for (std::size_t s = 0; s < kSlots; ++s) {
    if (auto h = lines.hash_of(at[s])) c.slots[s] = *h;
  }
  return c;
}

std::string Context::to_bytes() const {
  std::string out(kBytes, '\0');
  for (std::size_t s = 0; s < kSlots; ++s) {
    std::memcpy(out.data() + s * sizeof(Hash), slots[s].data(), sizeof(Hash));
  }
  return out;
}

std::optional<Context> Context::from_bytes(std::string_view bytes) {
  if (bytes.size() != kBytes) return std::nullopt;
  Context c;
  for (std::size_t s = 0; s < kSlots; ++s) {
    std::memcpy(c.slots[s].data(), bytes.data() + s * sizeof(Hash), sizeof(Hash));
  }
  return c;
}

std::uint32_t Context::score(const Lines& lines, std::uint32_t line, std::uint32_t span) const {
  const auto at = slot_lines(line, span);
  const auto hashes = lines.hashes();
  std::uint32_t matches = 0;
  for (std::size_t s = 0; s < kSlots; ++s) {
    // Bounds are checked here because the hashes are indexed directly and, unlike in at(), the
    // line is not clamped.
    if (at[s] == 0 || at[s] > hashes.size() || zero(slots[s])) continue;
    if (slots[s] == hashes[at[s] - 1]) ++matches;
  }
  return matches;
}

namespace reanchor {

NewAnchor anchor_at(std::string_view path, const Lines& lines, std::uint32_t line,
                    std::uint32_t span) {
  const std::uint32_t at = clamp_line(line, lines);
  NewAnchor a;
  a.line = at;
  a.anchor = lines.hashes()[at - 1];
  a.context = Context::at(lines, at, span);
  a.snippet = snippet::snippet_for(path, lines, at, std::min(lines.count(), add(at, span)));
  return a;
}

NewAnchor anchor_again(std::string_view path, const ThreadAnchor& thread, const Lines& lines) {
  return anchor_at(path, lines, thread.line, thread.span);
}

Found search(const ThreadAnchor& thread, const Lines& lines) {
  const auto candidates = lines.lines_with(thread.anchor);
  if (candidates.empty()) return {clamp_line(thread.line, lines), true};
  const std::uint32_t old = thread.line;

  // Among many equal lines only the kWindow nearest the old line are scored: start with the
  // kWindow candidates just below it and slide right while the next one is strictly nearer
  // than the first one kept.
  std::size_t begin = 0;
  std::size_t end = candidates.size();
  if (candidates.size() > kWindow) {
    // `below` counts the candidates before the old line, which needs them ascending. With 100
    // candidates and 80 below, the window starts at 16 and may slide to 36; with 30 below it
    // starts at 0.
    const std::size_t below =
        std::lower_bound(candidates.begin(), candidates.end(), old) - candidates.begin();
    begin = std::min(candidates.size() - kWindow, below > kWindow ? below - kWindow : 0);
    while (begin + kWindow < candidates.size() &&
           distance(candidates[begin + kWindow], old) < distance(candidates[begin], old)) {
      ++begin;
    }
    end = begin + kWindow;
  }

  // Candidates ascend, so keeping the first of equals picks the lower line on equal distance.
  std::uint32_t best = candidates[begin];
  std::uint32_t best_score = thread.context.score(lines, best, thread.span);
  for (std::size_t i = begin + 1; i < end; ++i) {
    const std::uint32_t line = candidates[i];
    const std::uint32_t score = thread.context.score(lines, line, thread.span);
    if (score > best_score || (score == best_score && distance(line, old) < distance(best, old))) {
      best = line;
      best_score = score;
    }
  }
  return {best, false};
}

// Entries keep the order of the threads given. A thread marked for reanchoring is not searched, so
// it cannot come back lost.
std::vector<Placement> check(std::string_view path, std::span<const ThreadAnchor> threads,
                             const Lines* lines) {
  std::vector<Placement> out;
  out.reserve(threads.size());
  for (const ThreadAnchor& t : threads) {
    if (!lines) {
      out.emplace_back(placement::Missing{t.id, t.gen});
    } else if (t.reanchor) {
      out.emplace_back(placement::Again{t.id, t.gen, anchor_again(path, t, *lines)});
    } else {
      const Found found = search(t, *lines);
      out.emplace_back(placement::Searched{t.id, t.gen, found.line, found.lost});
    }
  }
  return out;
}

// The selected text needs at least one line. A match of its first line's hash on the asked line is
// enough; the rest of the range is not compared.
CreatedPlace place_create(std::string_view path, const Lines& file, std::uint32_t line,
                          std::uint32_t span, const Lines& selected) {
  const Hash first = selected.hashes()[0];
  if (file.hash_of(line) == first) {
    return {CreatedPlace::Kind::InFile, anchor_at(path, file, line, span)};
  }
  // id and gen stay 0, as search() reads neither.
  ThreadAnchor sought;
  sought.anchor = first;
  sought.context = Context::of_text(selected);
  sought.line = line;
  sought.span = span;
  if (const Found found = search(sought, file); !found.lost) {
    return {CreatedPlace::Kind::InFile, anchor_at(path, file, found.line, span)};
  }
  NewAnchor a;
  a.anchor = first;
  a.context = sought.context;
  a.snippet = snippet::snippet_for(path, selected, 1, std::min(selected.count(), add(span, 1)));
  a.line = clamp_line(line, file);
  return {CreatedPlace::Kind::FromText, std::move(a)};
}

}  // namespace reanchor

namespace snippet {

std::optional<std::string> snippet_for(std::string_view path, const Lines& lines,
                                       std::uint32_t first, std::uint32_t last) {
  if (secrets::is_secret(path)) return std::nullopt;
  first = std::max<std::uint32_t>(first, 1);
  // No more than kMaxLines existing lines can be used, so no more are read.
  last = std::min(last, add(first, kMaxLines - 1));
  const auto texts = lines.range(first, last);
  return snippet_for(path, texts);
}

std::optional<std::string> snippet_for(std::string_view path,
                                       std::span<const std::string_view> lines) {
  if (secrets::is_secret(path)) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < kMaxLines; ++i) {
    if (i == 0) {
      out = utf8::cut(lines[0], kMaxBytes);
      // A first line that was cut ends the snippet, so no later line follows a partial one.
      if (out.size() < lines[0].size()) break;
      continue;
    }
    // Later lines go in whole or not at all, the 1 being the line feed: after 4000 bytes a line of
    // 95 still fits, one of 96 does not.
    if (out.size() + 1 + lines[i].size() > kMaxBytes) break;
    out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace snippet

}  // namespace brelk::review
