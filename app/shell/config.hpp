#pragma once
// The shell's compiled configuration: its windows and the items of its menu.
//
// Menu items carry no accelerators: keys go to the page first, which maps them (Ctrl+W, Ctrl+N
// and Ctrl+S belong to a terminal pane's shell while one has focus).
#include <cstdint>
#include <span>
#include <string_view>

namespace brelk::app::config {

inline constexpr std::string_view kApplicationId = "com.quenor.brelk";
inline constexpr std::string_view kScheme = "brelk";
inline constexpr std::string_view kHost = "app";

struct Window {
  std::string_view label;
  std::string_view title;
  std::string_view page;  // served at brelk://app/<page>
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t min_width;
  std::uint32_t min_height;
};

inline constexpr Window kWindows[] = {
    {"main", "Brelk", "index.html", 1280, 800, 960, 600},
    {"settings", "Settings", "settings.html", 720, 560, 560, 420},
};

// One item of the menu: its id (the action's name), its label, and whether it has a check mark.
struct MenuItem {
  std::string_view id;
  std::string_view label;
  bool checkable = false;
};

struct Menu {
  std::string_view label;
  std::span<const MenuItem> items;
};

inline constexpr MenuItem kAppItems[] = {
    {"quit-and-stop", "Quit and Stop Terminals"},
    {"quit", "Quit Brelk"},
};
inline constexpr MenuItem kFileItems[] = {
    {"new-terminal", "New Terminal"},     {"close-terminal", "Close Terminal"},
    {"open-folder", "Open Folder…"},      {"start-idea", "Start Idea…"},
    {"save", "Save"},                     {"close-item", "Close"},
    {"remove-project", "Remove Project…"},
};
inline constexpr MenuItem kViewItems[] = {
    {"toggle-main", "Toggle Main"},
    {"focus-stage", "Focus Stage"},
    {"toggle-sidebar", "Toggle Sidebar"},
    {"toggle-comments", "Toggle Comments"},
    {"toggle-inspector", "Toggle Inspector"},
    {"appearance-system", "Appearance: System", true},
    {"appearance-light", "Appearance: Light", true},
    {"appearance-dark", "Appearance: Dark", true},
};
inline constexpr MenuItem kHelpItems[] = {
    {"whats-new", "What's New"},
};

inline constexpr Menu kMenus[] = {
    {"Brelk", kAppItems},
    {"File", kFileItems},
    {"View", kViewItems},
    {"Help", kHelpItems},
};

// The window of this label, or null.
inline const Window* window(std::string_view label) {
  for (const auto& w : kWindows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

}  // namespace brelk::app::config
