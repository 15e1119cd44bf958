/*
 * Makes or raises the Settings window through the shell, gives it the height asked for and
 * registers the commands by which a page reaches this code. The section and the last place sit in
 * the shared SettingsWindow and so survive the window: open_at stores the section before it calls
 * open, moved stores the place, and place_of reads it for the next window. The mutex covers just
 * those two fields, and the shell is asked outside it. Settings go out to the pages as one
 * payload, built by now and emitted by send.
 */
#include "app/settings_window/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "app/codec/shown.hpp"
#include "app/link/helpers.hpp"
#include "app/look/look.hpp"
#include "app/settings/fonts.hpp"
#include "app/shell/config.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::settings::commands {

namespace {

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

// A query that fails counts as no window, so callers need no error path of their own.
bool exists(Shell& shell, std::string_view label) {
  auto e = shell.window_exists(label);
  return e && *e;
}

void set_section(SettingsWindow& state, Section section) {
  std::lock_guard lock(state.mutex);
  state.section = std::string(describe(section).word(section));
}

// Where a new Settings window goes: its remembered place, else centred on the main window in
// its width and, never above the main window's top, in its height; none leaves it to the shell.
std::optional<std::pair<std::int32_t, std::int32_t>> place_of(Window& w, const config::Window& conf) {
  {
    std::lock_guard lock(w.state->mutex);
    if (w.state->place) return w.state->place;
  }
  // Checked before the geometry is read, as the main window may be gone while this runs.
  if (!exists(w.shell, "main")) return std::nullopt;
  auto main = w.shell.window_geometry("main");
  if (!main || !main->position) return std::nullopt;
  // The sums are in double because conf.width is unsigned, and a narrower main window would wrap
  // around. A main window of 1280x800 at 100,50 and a Settings window of 880x720 give dx 200 and
  // dy 40, so the place is 300,90. With a main window 600 high, dy would be -60 and becomes 0,
  // which lines up the tops; dx may stay negative.
  const double dx = (double(main->width) - double(conf.width)) / 2;
  const double dy = std::max((double(main->height) - double(conf.height)) / 2, 0.0);
  return std::pair<std::int32_t, std::int32_t>{main->position->first + static_cast<std::int32_t>(std::lround(dx)),
                                               main->position->second + static_cast<std::int32_t>(std::lround(dy))};
}

}  // namespace

void open(Window& w) {
  if (exists(w.shell, kLabel)) {
    // The three steps do not depend on each other: when one fails, its line is written and the
    // next is still tried.
    if (auto shown = w.shell.window_show(kLabel); !shown) {
      print(fmt::format("brelk: cannot show the Settings window: {}\n", shown.error().message));
    }
    if (auto restored = w.shell.window_restore(kLabel); !restored) {
      print(fmt::format("brelk: cannot restore the Settings window: {}\n", restored.error().message));
    }
    if (auto focused = w.shell.window_focus(kLabel); !focused) {
      print(fmt::format("brelk: cannot focus the Settings window: {}\n", focused.error().message));
    }
    // An open window keeps its size, place and theme; the configuration below is for a new one.
    return;
  }
  const config::Window* conf = config::window(kLabel);
  if (!conf) {
    print("brelk: cannot open the Settings window: the shell configuration has no settings window\n");
    return;
  }
  Frame frame;
  frame.position = place_of(w, *conf);
  frame.width = conf->width;
  frame.height = conf->height;
  const Theme theme = look::theme_of(w.kept ? w.kept->choice() : look::Choice::system);
  if (auto made = w.shell.create_window(kLabel, frame, theme, true); !made) {
    print(fmt::format("brelk: cannot open the Settings window: {}\n", made.error().message));
    return;
  }
  // The effects address the window by its label, so they come after it has been made.
  look::blur(w.shell, kLabel);
  look::round_corners(w.shell, kLabel);
}

void open_at(Window& w, Section section) {
  // The section is stored first, so the state is already current when the event goes out or a
  // window is made.
  set_section(*w.state, section);
  // A failed send is written by the shell itself, with the event's name and the window's label.
  if (exists(w.shell, kLabel)) w.shell.emit(kLabel, "brelk:settings-section", record::to_text(section));
  open(w);
}

void settings_section(SettingsWindow& state, Section section) { set_section(state, section); }

void settings_fit(Shell& shell, std::string_view label, double height) {
  // Read before the resize, since the old width goes into the new size and the old position is put
  // back afterwards.
  auto now = shell.window_geometry(label);
  if (!now) return;
  double tallest = kTallest;
  // Both a failed query and an answer without a monitor leave kTallest as the limit.
  if (auto monitor = shell.window_monitor(label); monitor && *monitor) {
    // A monitor 1080 high allows 960. One 300 high would allow 180, which is raised to 240,
    // because std::clamp needs a lower bound that is not above the upper one.
    tallest = std::max(double((*monitor)->height) - kMonitorMargin, kLeast);
  }
  // Finiteness is tested first, since NaN would pass through std::clamp unchanged and has no
  // integer to round to. With the limit at 960, a height of 1000 becomes 960 and one of 100
  // becomes 240.
  const double wanted = std::isfinite(height) ? std::clamp(height, kLeast, tallest) : kTallest;
  Frame size;
  size.width = now->width;
  size.height = static_cast<std::uint32_t>(std::lround(wanted));
  if (auto sized = shell.window_frame(label, size); !sized) {
    print(fmt::format("brelk: cannot fit the Settings window to its tab: {}\n", sized.error().message));
    return;
  }
  // A window that grows downwards from the top-left corner it had. Where the desktop does not
  // tell the place, it keeps the place itself.
  if (now->position) {
    Frame place;
    place.position = now->position;
    if (auto kept = shell.window_frame(label, place); !kept) {
      print(fmt::format("brelk: cannot keep the place of the Settings window: {}\n", kept.error().message));
    }
  }
  // Reached even when the place could not be put back, since the size has changed by then.
  look::invalidate_shadow(shell, label);
}

void moved(Window& w) {
  auto now = w.shell.window_geometry(kLabel);
  // An unknown position leaves the place remembered earlier as it was.
  if (!now || !now->position) return;
  std::lock_guard lock(w.state->mutex);
  w.state->place = now->position;
}

void closed(Shell& shell) {
  // With no main window there is nothing to focus, and no failure line is written for it.
  if (!exists(shell, "main")) return;
  if (auto focused = shell.window_focus("main"); !focused) {
    print(fmt::format("brelk: cannot give the focus back to the main window: {}\n", focused.error().message));
  }
}

Now now(const Settings& settings) {
  Now out;
  out.settings = settings;
  if (settings.idea_folder) out.idea_folder_shown = shown::shown_path(*settings.idea_folder, shown::home());
  out.shells = integrated_shells();
  return out;
}

void send(Shell& shell, const Settings& settings) {
  // Built once, before the loop, so both windows get the same text.
  const std::string payload = record::to_text(now(settings));
  for (std::string_view label : {std::string_view("main"), kLabel}) {
    // A failed send is written by the shell itself, with the event's name and the window's label.
    if (exists(shell, label)) shell.emit(label, "brelk:settings", payload);
  }
}

// Each body that needs the window state holds its own copy of the shared pointer, so the Window
// lives at least as long as the router keeps those bodies. The commands answer null even when a
// window step failed, because such failures end as a line on standard error.
void add_settings_commands(Router& router, const std::shared_ptr<Window>& w) {
  // The router has read each argument with the command's readers before a body runs.
  auto section_arg = [](const Invocation& call) {
    // A word that names no section falls back to the general one.
    return section_of(call.args.at("section").get<std::string>()).value_or(Section::general);
  };
  router.add("settings_fit", Body{[w](const Invocation& call) -> Answer {
                               // The height applies to the window whose page made the call, not to
                               // kLabel.
                               settings_fit(w->shell, call.window, call.args.at("height").get<double>());
                               return nullptr;
                             }});
  router.add("settings_section", Body{[w, section_arg](const Invocation& call) -> Answer {
                                   settings_section(*w->state, section_arg(call));
                                   return nullptr;
                                 }});
  router.add("open_settings", Body{[w, section_arg](const Invocation& call) -> Answer {
                                open_at(*w, section_arg(call));
                                return nullptr;
                              }});
  router.add("code_fonts", Body{[w](const Invocation&) -> Answer {
                             json::Value out = json::Value::array();
                             for (auto& family : fonts::read_families(w->shell)) out.push_back(std::move(family));
                             return out;
                           }});
  // On a pool worker: the answer is the name, or null when there is none or the read fails.
  router.add("git_user_name", Body{[](const Invocation&) -> Answer {
                                try {
                                  if (auto name = user_name()) return json::Value(*name);
                                } catch (const std::exception&) {
                                }
                                return nullptr;
                              }});
}

}  // namespace brelk::app::settings::commands
