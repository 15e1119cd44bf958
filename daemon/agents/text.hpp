#pragma once
// Small helpers around agents that need no hub.
//
//   first_line(text)          the first line that is not blank, control characters removed,
//                             trimmed, at most 80 characters; "" when there is none.
//   title_name(title)         control characters removed, trimmed, at most 80 characters, then
//                             leading white space removed again (the name an agent takes from
//                             its terminal's title).
//   relative_cwd(root, path)  `path` below `root` (at a "/" boundary), relative to it; none when
//                             it is not below, not UTF-8, or fails the relative-path rule. The
//                             root itself gives none: an agent at the root has no subfolder.
//   runs_harness(pid, names)  whether the process still runs one of the harness programs (its
//                             executable's file name, else the last part of argv[0], else of
//                             argv[1] for a harness started through an interpreter).
//   resume_of(live, asked, now)   the "resume" offer of an agent's payload.
// "White space" is the Unicode White_Space set; characters are Unicode scalar values.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daemon/agents/live.hpp"
#include "protocol/agent.hpp"

namespace brelk::daemon::agents {

inline constexpr std::size_t kLineChars = 80;

std::string first_line(std::string_view text);
std::string title_name(std::string_view title);
std::optional<std::string> relative_cwd(std::string_view root, std::string_view path);
bool runs_harness(std::uint32_t pid, std::span<const std::string_view> names);
Resume resume_of(const Live& live, bool asked, Clock::time_point now);

// Texts of the resume offer.
inline constexpr std::string_view kResumeUnderWay = "A resume is under way.";
inline constexpr std::string_view kNoResumeHarness = "Brelk does not resume this harness.";
inline constexpr std::string_view kNoConversation = "The harness gave no conversation.";

}  // namespace brelk::daemon::agents
