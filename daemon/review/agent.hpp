#pragma once
// What agents are shown of review threads and how their answers are checked.
//
//   agent_check(lines, n, text)  does the text an agent quotes stand on line n of the file?
//                     no_line (0 or past the end), blank (line n is empty after trimming),
//                     same (equal normal forms), or differs with the first five lines where
//                     the text does stand (none when the text is blank).
//   AgentCheck::anchor           the anchor at the checked line when the check found the text.
//   agent_view(threads)          the threads without the user's unsent comments, with counts.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "daemon/review/anchor.hpp"
#include "daemon/review/lines.hpp"
#include "daemon/review/rules.hpp"

namespace brelk::review {

struct AgentCheck {
  enum class Result : std::uint8_t { no_line, blank, same, differs };
  static constexpr std::size_t kMaxFound = 5;

  Result result = Result::no_line;
  std::vector<std::uint32_t> lines;  // for differs only
  std::uint32_t count = 0;           // lines of the file
  std::uint32_t line = 0;            // the line checked

  std::optional<NewAnchor> anchor(std::string_view path, const Lines& file,
                                  std::uint32_t span) const;
};

AgentCheck agent_check(const Lines& file, std::uint32_t line, std::string_view text);

// A thread as agents see it: the same facts, with only its published comments.
using ViewThread = rules::WholeThread;

struct AgentView {
  std::vector<ViewThread> threads;
  std::uint32_t pending = 0;  // pending comments over all given threads
  std::uint32_t agent_turn = 0;
  std::uint32_t your_turn = 0;
  std::uint32_t reviewer_turn = 0;
  std::uint32_t fixed = 0;
  std::uint32_t resolved = 0;
};

AgentView agent_view(std::span<const rules::WholeThread> threads);

}  // namespace brelk::review
