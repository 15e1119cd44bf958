/*
 * Shortens paths under the home directory to "~" and adds them to a JSON tree as "shown", beside
 * the full path.
 */
#include "app/codec/shown.hpp"

#include <cstdlib>

namespace brelk::app::shown {

std::string shown_path(std::string_view path, std::string_view home) {
  while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
  if (home.empty() || home == "/") return std::string(path);
  if (path == home) return "~";
  // The slash test keeps siblings whole: with home "/home/u", "/home/u/src" becomes "~/src" but
  // "/home/u2" stays.
  if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/') {
    return "~/" + std::string(path.substr(home.size() + 1));
  }
  return std::string(path);
}

void add_shown(json::Ordered& value, std::string_view home) {
  if (value.is_array()) {
    for (auto& element : value) add_shown(element, home);
    return;
  }
  if (!value.is_object()) return;
  for (const char* key : {"near", "path", "root", "directory"}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (it->is_string()) value["shown"] = shown_path(it->get<std::string>(), home);
    // Stops at the first key present, even when its value is not a string; such an object gets no
    // "shown".
    break;
  }
  for (auto& [key, inner] : value.items()) {
    if (key != "shown") add_shown(inner, home);
  }
}

std::string home() {
  const char* h = std::getenv("HOME");
  return h ? std::string(h) : std::string();
}

}  // namespace brelk::app::shown
