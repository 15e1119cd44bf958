#pragma once
// Recaps: an hour after the developer last looked at a project, each of its agents that worked
// since its last recap is asked, by a prompt typed into its terminal, to record one with the
// tool record_recap. Hub thread only.
//
//   recap_on(hub)          the "ask_recap" switch of the settings record, cached; on unless the
//                          record says false.
//   recap_settings(hub)    after a write of "settings": the cache is read again; when off, no
//                          project is due and no agent waits for an ask.
//   recap_restore(hub)     at start: each stored brief mark makes its project due an hour after
//                          its last look.
//   recap_poll / recap_wait   the due projects' agents asked now, or marked to be asked when they
//                          come to rest.
//   recap_send(hub, agent) types the prompt; a failed delivery is logged and not retried.
//   recap_hook(hub, agent, prompt)   the hook intake's news: a new prompt (work since the recap)
//                          or the end of a turn (rest: a pending ask goes now).
//   record_recap_call(hub, use)   the tool: resolve the calling agent, clean the texts, keep the
//                          recap, touch the named plan's flight, answer {"project", "recorded"}.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/hub.hpp"

namespace brelk::daemon::brief_hub {

inline constexpr std::string_view kRecapPrompt =
    "Brelk: after you finish your current step, record a recap of your work with record_recap.";

bool recap_on(Hub& hub);
void recap_settings(Hub& hub);
void recap_restore(Hub& hub);
void recap_poll(Hub& hub);
std::optional<Clock::duration> recap_wait(Hub& hub);
void recap_send(Hub& hub, std::int64_t agent);
void recap_hook(Hub& hub, std::int64_t agent, bool prompt);
void record_recap_call(Hub& hub, ToolUse& use);
// The plan path an agent gave, cleaned: blanks trimmed, trailing slashes and a last "tasks.md"
// dropped, a leading "./" dropped.
std::string clean_spec_path(std::string_view path);

void plug_recaps(Plugs& plugs);

}  // namespace brelk::daemon::brief_hub
