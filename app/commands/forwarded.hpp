#pragma once
// The page's commands that each forward one request to the daemon and hand its answer back
// unchanged: tasks, pull requests and avatars, specs. Their arguments were read by the router's
// table first; a failure is the daemon's {"code","reason"}, or the window's own with the code
// "error" (no connection, no answer in time, the connection closed, a body that failed).
// spec_write alone answers with the window's file codes.
//
//   add_task_commands   task_clear, task_assign, task_hand, task_start, task_links, task_read,
//                       task_holds: 5 s each.
//   add_pull_commands   pull_comment, pull_refresh, avatars_get ("avatar.get"), pull_detail,
//                       pull_list, pull_attach, pull_detach: 5 s each.
//   add_spec_commands   spec_read, spec_close, spec_context, spec_rows, specs_lines, spec_pin,
//                       spec_unpin, spec_detach, spec_attach, spec_choose_folder (the folder
//                       picker first: a cancel answers null and sends nothing), specs_list,
//                       specs_stores, specs_stores_stop ("specs.stores.stop"), specs_waits,
//                       specs_cli: 12 s each; spec_write: 10 s, the daemon's code as the
//                       window's file code, and "unknown" when the write may have happened
//                       (no answer in time, or the connection ended once it was sent).
//
// Until the link has started they fail as without a connection.
#include <chrono>
#include <memory>
#include <optional>

#include "app/link/link.hpp"
#include "app/shell/router.hpp"
#include "app/shell/shell.hpp"

namespace brelk::app::commands {

using LinkHolder = std::shared_ptr<std::optional<link::Link>>;

inline constexpr std::chrono::milliseconds kForwardAsk = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds kSpecAsk = std::chrono::seconds(12);
inline constexpr std::chrono::milliseconds kSpecWriteAsk = std::chrono::seconds(10);

void add_task_commands(Router& router, const LinkHolder& holder, std::chrono::milliseconds limit = kForwardAsk);
void add_pull_commands(Router& router, const LinkHolder& holder, std::chrono::milliseconds limit = kForwardAsk);

struct SpecWaits {
  std::chrono::milliseconds ask = kSpecAsk;
  std::chrono::milliseconds write = kSpecWriteAsk;
};
void add_spec_commands(Router& router, Shell& shell, const LinkHolder& holder, SpecWaits waits = {});

// All three, with their standard waits.
void add_forwarded_commands(Router& router, Shell& shell, const LinkHolder& holder);

}  // namespace brelk::app::commands
