#pragma once
// The shared object of the Settings window, made once at start-up beside the others (the held
// folder, the terminal gate, the editors' state, the menu memory, the idea parent). The
// Settings window that uses it fills it in.
//
//   SettingsWindow   the section the Settings window shows.
#include <mutex>
#include <string>

namespace brelk::app::commands {

struct SettingsWindow {
  std::mutex mutex;
  std::string section = "general";
};

}  // namespace brelk::app::commands
