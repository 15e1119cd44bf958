#pragma once
// The two shared objects of the Settings window and the menu, made once at start-up beside the
// others (the held folder, the terminal gate, the editors' state, the idea parent). The
// Settings window and the keymap editor that use them fill them in.
//
//   SettingsWindow   the section the Settings window shows.
//   MenuMemory       whether the keymap editor records a key stroke, and the custom menu keys.
#include <map>
#include <mutex>
#include <string>

namespace brelk::app::commands {

struct SettingsWindow {
  std::mutex mutex;
  std::string section = "general";
};

struct MenuMemory {
  std::mutex mutex;
  bool recording = false;
  std::map<std::string, std::string> keys;
};

}  // namespace brelk::app::commands
