/*
 * Brings threads and comments read from GitHub into line with what the daemon holds. merge()
 * changes nothing itself: it returns what to refresh, publish, insert and delete, with indexes
 * into remote.comments, plus the outdated, turn and state values that differ. first_author() and
 * first_turn() give the starting values of a thread, and place() works out its lines, snippet and
 * anchor without reading the file.
 */
#include "daemon/review/github.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "daemon/review/anchor.hpp"
#include "daemon/review/secrets.hpp"

namespace brelk::review::github {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The earliest creation time of a remote comment that can be the daemon's attempt at `tried`.
std::int64_t window_start(std::int64_t tried) {
  // The subtraction saturates, so a very small `tried` opens the window fully instead of wrapping.
  std::int64_t low;
  if (__builtin_sub_overflow(tried, kPublishWindow, &low))
    low = std::numeric_limits<std::int64_t>::min();
  return low;
}

// Added and unchanged lines of a hunk without their first character; header lines, removed
// lines and "\ No newline" notes are dropped. A trailing line feed ends the last line.
std::vector<std::string_view> new_side(std::string_view hunk) {
  std::vector<std::string_view> out;
  while (!hunk.empty()) {
    const std::size_t feed = hunk.find('\n');
    std::string_view line = hunk.substr(0, feed);
    hunk.remove_prefix(feed == std::string_view::npos ? hunk.size() : feed + 1);
    // A carriage return is dropped only before a line feed; on an unended last line it is kept as
    // text.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // An empty line has no marker to strip and counts as a blank unchanged line.
    if (line.empty()) {
      out.push_back(line);
    } else if (line[0] == '+' || line[0] == ' ') {
      out.push_back(line.substr(1));
    }
  }
  return out;
}

// How the comments inserted by a merge move the turn of a review thread (and a fixed one back
// to open when someone else wrote).
void inserted_decide(const Merged& m, const RemoteThread& remote, const Ctx& ctx, Turn& turn,
                     State& state) {
  // The last inserted comment decides the turn, while one by anyone else is enough to reopen a
  // fixed thread.
  for (const std::size_t i : m.insert) {
    const bool viewer = author_of(remote.comments[i].login, ctx.viewer) == Author::you;
    if (!viewer && state == State::fixed) state = State::open;
    turn = viewer ? Turn::reviewer : Turn::you;
  }
}

}  // namespace

Author author_of(std::string_view login, const std::optional<std::string>& viewer) {
  return viewer && equal_ignoring_case(login, *viewer) ? Author::you : Author::reviewer;
}

Author first_author(const RemoteThread& thread, const std::optional<std::string>& viewer) {
  if (thread.comments.empty()) return Author::reviewer;
  return author_of(thread.comments.front().login, viewer);
}

Turn first_turn(const RemoteThread& thread, const Ctx& ctx) {
  const auto& comments = thread.comments;
  auto last = comments.rbegin();
  if (ctx.conversation) {
    // Bots do not move the turn in a conversation; if nobody else wrote, it rests with the
    // reviewer.
    last = std::find_if(comments.rbegin(), comments.rend(),
                        [](const Remote& r) { return r.kind != Kind::bot; });
  }
  if (last == comments.rend()) return Turn::reviewer;
  return author_of(last->login, ctx.viewer) == Author::you ? Turn::reviewer : Turn::you;
}

Merged merge(const HaveThread& have, const RemoteThread& remote, const Ctx& ctx) {
  Merged m;
  std::vector<bool> taken(have.comments.size(), false);
  for (std::size_t i = 0; i < remote.comments.size(); ++i) {
    const Remote& r = remote.comments[i];
    const Author by = author_of(r.login, ctx.viewer);
    const auto same = std::find_if(have.comments.begin(), have.comments.end(),
                                   [&](const Have& h) { return h.remote_id == r.id; });
    if (same != have.comments.end()) {
      if (same->body != r.body || same->edited != r.edited || same->author != by ||
          same->remote_author != r.login) {
        m.refresh.emplace_back(same->comment_id, i);
      }
      continue;
    }
    // A comment by the user with an unknown id may be a pending one that reached GitHub without
    // its id being stored. It is matched by equal body and a creation time inside the window, and
    // `taken` stops two equal remote comments from claiming the same row.
    if (by == Author::you) {
      std::size_t j = 0;
      for (; j < have.comments.size(); ++j) {
        const Have& h = have.comments[j];
        if (!taken[j] && h.github && h.pending && !h.remote_id && h.body == r.body && h.tried_at &&
            r.created >= window_start(*h.tried_at)) {
          break;
        }
      }
      if (j < have.comments.size()) {
        taken[j] = true;
        m.publish.emplace_back(have.comments[j].comment_id, i);
        continue;
      }
    }
    m.insert.push_back(i);
  }

  // Only a full read of the thread proves that GitHub no longer has a comment.
  if (ctx.complete && remote.comments.size() >= remote.total) {
    std::unordered_set<std::string_view> ids;
    for (const Remote& r : remote.comments) ids.insert(r.id);
    for (const Have& h : have.comments) {
      // A pending comment or one without a remote id is kept, since its absence from the read
      // proves nothing.
      if (h.github && !h.pending && h.remote_id && !ids.contains(*h.remote_id)) {
        m.deletes.push_back(h.comment_id);
      }
    }
  }

  Turn turn = have.turn;
  State state = have.state;
  bool outdated = have.outdated;
  if (ctx.conversation) {
    for (const std::size_t i : m.insert) {
      const Remote& r = remote.comments[i];
      if (r.kind == Kind::bot) continue;
      if (author_of(r.login, ctx.viewer) == Author::you) {
        turn = Turn::reviewer;
      } else {
        turn = Turn::you;
        // A pending conversation stays pending; any other state becomes open when someone else
        // writes.
        if (state != State::pending) state = State::open;
      }
    }
  } else {
    const bool resolved = remote.resolved;
    // While GitHub reports the thread resolved, inserted comments do not move the turn.
    if (resolved && state != State::resolved) {
      state = State::resolved;
    } else if (!resolved && state == State::resolved) {
      state = State::open;
      // Set before the inserted comments are applied, so that a new one by the user can still hand
      // the turn to the reviewer.
      turn = Turn::you;
      inserted_decide(m, remote, ctx, turn, state);
    } else if (!resolved) {
      inserted_decide(m, remote, ctx, turn, state);
    }
    outdated = remote.outdated;
  }
  if (outdated != have.outdated) m.outdated = outdated;
  if (turn != have.turn) m.turn = turn;
  if (state != have.state) m.state = state;
  return m;
}

Place place(const PlaceInput& in) {
  Place p;
  const bool secret = secrets::is_secret(in.path);
  if (!secret && in.diff_hunk && !in.diff_hunk->empty()) p.diff_hunk = in.diff_hunk;
  // The hash of empty text stands as the anchor on every early return below.
  p.anchor = line::hash("");
  if (in.file) {
    p.file = true;
    return p;
  }

  // Line numbers count from 1: a 0 from GitHub is taken as line 1.
  const std::uint32_t end =
      std::max<std::uint32_t>(in.line.value_or(in.original_line.value_or(1)), 1);
  // The start comes from the same pair as the end; mixing current and original lines would give a
  // false range.
  std::optional<std::uint32_t> start = in.line ? in.start_line : in.original_start_line;
  if (start) start = std::max<std::uint32_t>(*start, 1);
  p.span = start && *start <= end ? std::min(end - *start, kMaxSpan) : 0;
  p.line = end - p.span;
  p.original_line = in.original_line;
  p.left = in.left;

  if (in.left || secret || !in.diff_hunk) return p;
  const std::vector<std::string_view> lines = new_side(*in.diff_hunk);
  if (lines.empty()) return p;
  // The range is taken from the end of the hunk: of 5 new-side lines, span 1 uses the last 2.
  const std::size_t take = std::min<std::size_t>(lines.size(), std::size_t{p.span} + 1);
  p.snippet = snippet::snippet_for(in.path, std::span(lines).last(take));
  // The snippet has a value here: snippet_for gives none for secret paths alone, and those
  // returned above.
  const std::string_view first = std::string_view(*p.snippet).substr(0, p.snippet->find('\n'));
  p.anchor = line::hash(line::form(first));
  return p;
}

}  // namespace brelk::review::github
