#pragma once
// The shared object of the Settings window, made once at start-up beside the others (the held
// folder, the terminal gate, the editors' state, the menu memory, the idea parent). The
// Settings window that uses it fills it in.
//
//   SettingsWindow   the section the Settings window shows (a word of settings::Section) and
//                    where the user last put the window in this run (logical pixels), under
//                    one lock that is never held while a window is asked something.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace brelk::app::commands {

struct SettingsWindow {
  std::mutex mutex;
  std::string section = "general";
  std::optional<std::pair<std::int32_t, std::int32_t>> place;
};

}  // namespace brelk::app::commands
