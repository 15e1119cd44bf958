#pragma once
// The attach_pull_request tool on the hub.
//
//   attach_pull_request_call(hub, call)  answers now, or parks the call while a checkout of its
//                            project has no known remotes.
//   attach_answer_of(hub, call)   the whole decision (checkout choice, errors, row write) and
//                            the answer text.
//   answer_attaches(hub, late_only)   answers the parked calls whose remotes are known now (and,
//                            with late_only, only those whose 8 s passed).
//   inside_folder(path, folder)   path is the folder or below it (trailing "/" of folder ignored).
//   deepest_holding(path, checkouts)   the index of the deepest checkout path holding path.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/pulls/hub/plug.hpp"

namespace brelk::daemon::pulls_hub {

void attach_pull_request_call(Hub& hub, AttachCall call);
ToolAnswer attach_answer_of(Hub& hub, const AttachCall& call);
void answer_attaches(Hub& hub, bool late_only);
std::optional<Clock::time_point> attach_deadline(Hub& hub);
void plug_attach(Plugs& plugs);

bool inside_folder(std::string_view path, std::string_view folder);
std::optional<std::size_t> deepest_holding(std::string_view path, const std::vector<std::string>& checkouts);

}  // namespace brelk::daemon::pulls_hub
