#pragma once
// Small pure helpers of the hook layer: what a harness reports turned into short, clean texts for
// the window and into the agent's next state. None keeps state or fails; texts are UTF-8 (an
// ill-formed byte reads as U+FFFD).
//
//   line::cleaned(t)        tabs become spaces; control, format and other invisible characters
//                           go; the ends are trimmed of Unicode white space.
//   line::command_line(t)   the first non-empty cleaned line (CR and LF each end a line); cut to
//                           199 characters and "…" when it is longer than 200 characters or a
//                           second non-empty line follows; none when there is no line.
//   line::tool_name(t)      the cleaned name cut to 64 bytes at a character boundary; none when
//                           empty.
//   mark::prompt_mark(t)    whether a reported prompt is one the daemon typed itself: exactly
//                           "<task-notification>", or nothing but an opening tag
//                           <agent-message from="NAME"> (a tag left open counts above 196 bytes,
//                           where a harness cut it short).
//   state::next_state(s, e) the agent's state after one harness event.
#include <optional>
#include <string>
#include <string_view>

#include "harness/types.hpp"
#include "protocol/agent.hpp"

namespace brelk::daemon::hookline {

namespace line {
inline constexpr std::size_t kCommandChars = 200;
inline constexpr std::size_t kToolBytes = 64;
std::string cleaned(std::string_view text);
std::optional<std::string> command_line(std::string_view text);
std::optional<std::string> tool_name(std::string_view text);
}  // namespace line

namespace mark {
inline constexpr std::string_view kTaskNotice = "<task-notification>";
inline constexpr std::string_view kMessageOpen = "<agent-message from=\"";
inline constexpr std::size_t kCutTag = 196;
bool prompt_mark(std::string_view text);
}  // namespace mark

namespace state {
AgentState next_state(AgentState state, const harness::Event& event);
}  // namespace state

}  // namespace brelk::daemon::hookline
