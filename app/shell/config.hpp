#pragma once
// The shell's compiled configuration: its windows. (The menu has a description of its own,
// app/menu/menu.hpp, since it is made again while the app runs.)
#include <cstdint>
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
    {"settings", "Settings", "index.html", 880, 720, 0, 0},  // no minimum size
};

// The window of this label, or null.
inline const Window* window(std::string_view label) {
  for (const auto& w : kWindows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

}  // namespace brelk::app::config
