#pragma once
// The page's commands over the window's own kept records and the daemon link, each run on the
// blocking pool (the router reads and checks their arguments first):
//
//   record_write        a UI record under the names and drops the page may use, waited for:
//                       "saved" or "waiting"; a failure is {"code":"too-large","message"} for a
//                       body over the limit (the window's or the daemon's), the text otherwise.
//   write_layout, write_open_items   the same for "layout" and "open_items"; failures as text.
//   read_state          the page's start answer; a kept appearance that changed is applied on
//                       the main thread.
//   settings_read       the kept settings with the shown idea folder, the shells, the Settings
//                       window's section and the appearance choice.
//   keymaps_read        the kept keymaps (with the layout, 10 s, when not taken yet).
//   keymaps_write       checked, kept, sent to the windows, written and waited for: "ok" or
//                       "waiting"; when the write fails the former keymaps come back in both
//                       windows.
//   project_list        "ok" (the list goes to the page as "brelk:projects") or "older" for a
//                       daemon that does not know the request.
//   terminal_list       the daemon's terminals as the page shows them.
//   terminal_ack        the page consumed a terminal's output up to an offset; always null.
//   terminal_detach     ends the stream of that token only; null.
//   terminal_resize, notice_close   asked of the daemon (5 s); null whatever the reply holds.
#include <memory>

#include "app/settings_window/state.hpp"
#include "app/relays/relays.hpp"
#include "app/shell/router.hpp"

namespace brelk::app::commands {

inline constexpr auto kAskWait = std::chrono::seconds(5);

void add_window_state_commands(Router& router, const std::shared_ptr<relays::App>& app,
                               const std::shared_ptr<SettingsWindow>& settings_window);

}  // namespace brelk::app::commands
