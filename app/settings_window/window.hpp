#pragma once
// The Settings window beside the main window: opening it or bringing it forward, the state that
// outlives it (its place in this run, its section), fitting its height to the shown section,
// giving the focus back to the main window when it closes, and telling both windows about new
// settings. Every failure here is a line on standard error; none reaches a page.
//
//   open(w)                  brings the Settings window forward (show, restore, focus), or makes
//                            it: at its remembered place, else centred on the main window (never
//                            above its top), else where the shell puts it; in the theme of the
//                            kept appearance choice; then the window effects.
//   open_at(w, section)      the section becomes current; an open Settings window hears
//                            "brelk:settings-section" with it; then open.
//   settings_section(state, section)   the section becomes current, nobody is told.
//   settings_fit(shell, label, height)   the window takes that height, at least kLeast and at
//                            most its monitor's height less kMonitorMargin (kTallest without a
//                            monitor; kTallest for a height that is not finite), its width and
//                            top-left corner kept. Nothing happens when its geometry is unknown.
//   moved(w)                 the Settings window's place is remembered (when the desktop tells).
//   closed(shell)            the main window takes the focus.
//   now(settings)            the payload of "brelk:settings": the settings, the idea folder as
//                            the windows show paths (only when there is one), the shells.
//   send(shell, settings)    "brelk:settings" with now() to the main window, then the Settings
//                            window, each only when it exists.
//   add_settings_commands(router, w)   settings_fit, settings_section, code_fonts,
//                            git_user_name and open_settings.
//
// Geometry is in the shell's logical pixels. Everything but now and send runs on the main
// thread (commands of the main thread, window and menu events); now and send run anywhere.
#include <memory>
#include <string_view>

#include "app/settings_window/state.hpp"
#include "app/kept/kept.hpp"
#include "app/settings/settings.hpp"
#include "app/shell/router.hpp"
#include "app/shell/shell.hpp"

namespace brelk::app::settings::commands {

using SettingsWindow = app::commands::SettingsWindow;

inline constexpr std::string_view kLabel = "settings";
inline constexpr double kLeast = 240;
inline constexpr double kTallest = 720;
inline constexpr double kMonitorMargin = 120;

struct Window {
  Shell& shell;
  std::shared_ptr<SettingsWindow> state;
  std::shared_ptr<kept::Kept> kept;  // may be null: the choice is then "system"
};

void open(Window& w);
void open_at(Window& w, Section section);
void settings_section(SettingsWindow& state, Section section);
void settings_fit(Shell& shell, std::string_view label, double height);
void moved(Window& w);
void closed(Shell& shell);
Now now(const Settings& settings);
void send(Shell& shell, const Settings& settings);

void add_settings_commands(Router& router, const std::shared_ptr<Window>& w);

}  // namespace brelk::app::settings::commands
