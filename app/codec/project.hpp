#pragma once
// The web UI's arguments of the worktree commands ("project_worktree_preview",
// "project_worktree_start", "project_resolve_start"), read from a command's argument object in
// the UI argument context. Each reads one key and ignores the others; a value of another type
// or a spelling outside the listed ones fails with the reader's text, before anything is sent.
//
//   start_argument(args)   "start": a StartKind spelling ("default", "head"); absent or null:
//                          none.
//   launch_argument(args)  "launch": a Launch object, "line" a string or null or absent (no
//                          line); its other keys are ignored. Absent or null: none.
//   action_argument(args)  "action": a ResolveStart spelling ("remove", "keep"); required.
//
// Their writers are the protocol's: a StartKind and a ResolveStart as their spelling, a Launch as
// {"line":L}, or {} without a line.
#include <optional>

#include "platform/failure.hpp"
#include "protocol/json.hpp"
#include "protocol/project_start.hpp"

namespace brelk::app::codec {

Result<std::optional<StartKind>> start_argument(const json::Value& args);
Result<std::optional<Launch>> launch_argument(const json::Value& args);
Result<ResolveStart> action_argument(const json::Value& args);

}  // namespace brelk::app::codec
