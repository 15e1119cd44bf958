/*
 * Checks an agent's quote of a line against the file and prepares the threads an agent is shown.
 * agent_check compares hashes of normal forms, and its result gates anchor(), which must be given
 * the same file. agent_view copies threads without their pending comments and counts them by state
 * and turn.
 */
#include "daemon/review/agent.hpp"

#include <algorithm>

namespace brelk::review {

AgentCheck agent_check(const Lines& file, std::uint32_t line, std::string_view text) {
  AgentCheck check;
  check.count = file.count();
  check.line = line;
  const auto own = file.text(line);
  // The result is still no_line here, with count and line already filled in.
  if (!own) return check;
  if (line::line_form(line, *own).empty()) {
    check.result = AgentCheck::Result::blank;
    return check;
  }
  // A byte-order mark in front of the quoted text is dropped like one on line 1.
  const std::string_view quoted = line::line_form(1, text);
  const Hash h = line::hash(quoted);
  if (h == file.hashes()[line - 1]) {
    check.result = AgentCheck::Result::same;
    return check;
  }
  check.result = AgentCheck::Result::differs;
  if (!quoted.empty()) {
    const auto found = file.lines_with(h);
    check.lines.assign(found.begin(),
                       found.begin() + std::min(found.size(), AgentCheck::kMaxFound));
  }
  return check;
}

std::optional<NewAnchor> AgentCheck::anchor(std::string_view path, const Lines& file,
                                            std::uint32_t span) const {
  if (result != Result::same) return std::nullopt;
  return reanchor::anchor_at(path, file, line, span);
}

AgentView agent_view(std::span<const rules::WholeThread> threads) {
  AgentView view;
  for (const rules::WholeThread& t : threads) {
    ViewThread kept{{}, t.id, t.outdated, t.reanchor, t.turn, t.state};
    for (const rules::CommentRow& c : t.comments) {
      if (c.pending) {
        ++view.pending;
      } else {
        kept.comments.push_back(c);
      }
    }
    // A thread with nothing but pending comments is dropped, yet they stay counted in
    // view.pending.
    if (kept.comments.empty()) continue;
    // State goes before turn, so a fixed thread adds to `fixed` whoever's turn it is, and each
    // kept thread is counted once.
    if (t.state == State::fixed) {
      ++view.fixed;
    } else if (t.state == State::resolved) {
      ++view.resolved;
    } else if (t.turn == Turn::agent) {
      ++view.agent_turn;
    } else if (t.turn == Turn::you) {
      ++view.your_turn;
    } else {
      ++view.reviewer_turn;
    }
    view.threads.push_back(std::move(kept));
  }
  return view;
}

}  // namespace brelk::review
