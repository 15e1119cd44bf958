#pragma once
// Agents' attach_folder calls that wait for the hub's attach work: each waits in a tool sink
// numbered from 2^62 (the number travels through the folders' request queue in place of a
// connection, so the attach's reply comes back to Hub::send_to addressed to it), and once
// attached, while its folder is still being read, as a parked answer.
//
//   Sinks::add(sink)          the next number: 2^62 plus the count of sinks made so far.
//   Sinks::take_for_reply(n)  removes and gives the sink of `n`, or none (a late reply).
//   Sinks::take_parked(now, reading)   the parked answers that are due (past the deadline, or
//                             `reading` says their folder's state is set), in order.
//   Sinks::expired(now)       removes and gives the sinks whose deadline is at or before now.
//   Sinks::wait(now)          the time until the earliest deadline of sinks and parked answers.
//   repository_name(path)     the last part of a repository path without trailing "/" and,
//                             when more than four bytes remain, without one "/.git" ending.
//   attach_folder_answer(project, folder, unchanged)   the success answer: "project", then
//                             "folder" with "repository", "path", "branch", "no_git",
//                             "unchanged", each only when it applies, in that order.
//   folder_error(code, path, text)   the tool error of an attach that failed with `code`.
//   attach_refusal(limits, path)   why an agent may not attach the real path `path`, or none:
//                             the root folder, the home folder or a folder above it, the data
//                             folder, a folder in it or above it, a folder above a folder of any
//                             project, and another project's folders and what is in them. A path
//                             that is one of the caller's own folders or in one passes (the
//                             attach changes nothing). The limits' paths are taken as real
//                             paths too (a link resolves; a path that does not is taken as it is).
//                             Then a private folder (below) is refused with its own code.
//   private_folder(home, path)   why the real path `path` holds no one's work, or none: a
//                             system tree (/etc, /usr, /proc, ... and what is below them) is
//                             "a system folder"; a folder below the home folder `home` with a
//                             part whose name starts with "." (~/.config, ~/.ssh) is "a hidden
//                             folder of your home folder".
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/channel.hpp"
#include "daemon/tools/tool_error.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/control.hpp"
#include "protocol/folder.hpp"

namespace brelk::daemon::projects {

using SinkClock = std::chrono::steady_clock;

inline constexpr std::uint64_t kFirstSink = std::uint64_t{1} << 62;
inline constexpr auto kToolDeadline = std::chrono::seconds(9);

struct ToolSink {
  ReplySender<ToolAnswer> reply;
  std::string project_name;
  std::string path;
  SinkClock::time_point deadline;
};

struct ParkedAnswer {
  ToolSink sink;
  FolderId folder;
  bool unchanged = false;
};

struct Sinks {
  std::vector<ParkedAnswer> parked;
  std::map<std::uint64_t, ToolSink> sinks;
  std::uint64_t made = 0;

  std::uint64_t add(ToolSink sink);
  std::optional<ToolSink> take_for_reply(std::uint64_t number);
  std::vector<ParkedAnswer> take_parked(SinkClock::time_point now,
                                        const std::function<bool(const FolderId&)>& still_reading);
  std::vector<ToolSink> expired(SinkClock::time_point now);
  std::optional<SinkClock::duration> wait(SinkClock::time_point now) const;
};

std::string repository_name(std::string path);
ToolAnswer attach_folder_answer(const std::string& project, const Folder& folder, bool unchanged);
tools::ToolError folder_error(std::optional<control::ErrorCode> code, const std::string& path,
                              const std::string& text);
ToolAnswer error_answer(const tools::ToolError& e);

// What an agent's attach is measured against, gathered on the hub and read on the resolver's
// thread.
struct AttachLimits {
  std::string home;                 // HOME; empty when unset
  std::string data;                 // the daemon's data folder
  std::vector<std::string> own;     // the caller's project's folders
  std::vector<std::string> others;  // the folders of every other project
};
// The refusals' codes: the tool error is E56 with the path and the reason (the refusal's text),
// or E58 for a private folder.
inline constexpr control::ErrorCode kAttachRefused = control::ErrorCode::forbidden;
inline constexpr control::ErrorCode kAttachPrivate = control::ErrorCode::not_allowed;
struct AttachRefusal {
  control::ErrorCode code = kAttachRefused;
  std::string reason;
  bool operator==(const AttachRefusal&) const = default;
};
std::optional<AttachRefusal> attach_refusal(const AttachLimits& limits, const std::string& path);
std::optional<std::string> private_folder(const std::string& home, const std::string& path);

}  // namespace brelk::daemon::projects
