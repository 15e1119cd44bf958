#pragma once
// The window's agent requests: agent.list, agent.rename, agent.resume, conversation.open,
// agent.fork, agent.conversation, agent.archive, agent.unarchive, agent.delete, agent.publish.
// Each is answered once on the asking connection (a resume or a fork by the terminal service
// once its shell started or failed).
//
//   agent.list        the project's agents (the project must be active): not deleted first, then
//                     live before ended, latest end first, highest number first; at most 500.
//   agent.rename      the trimmed name, 1 to 512 bytes, written as the user's choice.
//   conversation.open focus (the agent runs in a daemon terminal that still exists), confirm,
//                     delivered (a waiting message went out or waits for the resume that
//                     carries it), or a resume; waiting messages nothing can carry turn "manual"
//                     and the request fails "unavailable".
//   agent.fork        a new terminal in the agent's folder with the fork line and the fork name.
//   agent.archive / agent.unarchive / agent.delete   the hidden lists (sets; 2,000 at most).
//   agent.publish     the agent's held review threads go out now.
#include <cstdint>
#include <vector>

#include "daemon/core/hub.hpp"
#include "protocol/ids.hpp"

namespace brelk::daemon::agents {

inline constexpr std::size_t kListLimit = 500;
inline constexpr std::size_t kNameBytes = 512;
inline constexpr std::string_view kBadName = "a name has 1 to 512 bytes after the trim";
inline constexpr std::string_view kStoreClosed = "the store is closed";
inline constexpr std::string_view kNoFork = "Brelk does not fork this harness.";

void plug_requests(Plugs& plugs);
// The numbers agent.list sends for a project, in its order and within its limit.
std::vector<std::int64_t> list_order(Hub& hub, ProjectId project);

}  // namespace brelk::daemon::agents
