/*
 * Builds two lists by filtering what the system reports. Fonts go from the shell's listing through
 * a cleaning of their names, then a filter, a sort and the removal of repeats. Shells start from
 * fixed candidates plus the lines of a file, and the same tests run over them all. A source that
 * cannot be read shortens or empties a list instead of raising an error.
 */
#include "app/settings/fonts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "app/settings/chars.hpp"
#include "protocol/text.hpp"

namespace brelk::app {

namespace {
void print(const std::string& line) { std::fputs(line.c_str(), stderr); }
}  // namespace

namespace fonts {

std::vector<FontFamily> families_of(const std::vector<FontFamily>& listed) {
  std::vector<FontFamily> out;
  out.reserve(listed.size());
  for (const auto& f : listed) out.push_back({text::lossy_utf8(f.name), f.monospace});
  return out;
}

std::vector<std::string> code_families(const std::vector<FontFamily>& families) {
  struct Kept {
    std::string key;
    std::string name;
  };
  // The lower-case key is computed once per family and used just for sorting; the output keeps the
  // name's own case.
  std::vector<Kept> kept;
  for (const auto& f : families) {
    if (!f.monospace || f.name.starts_with('.') || f.name == "SF Mono" || f.name == "Symbols Nerd Font Mono") continue;
    kept.push_back({settings::lower(f.name), f.name});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.key < b.key; });
  std::vector<std::string> out;
  for (auto& k : kept) {
    // Compares with the last kept name only: Menlo, Menlo gives one entry, but Menlo, menlo, Menlo
    // keeps three, as the sort leaves equal keys in source order.
    if (!out.empty() && out.back() == k.name) continue;
    out.push_back(std::move(k.name));
  }
  return out;
}

std::vector<std::string> read_families(Shell& shell) {
  // Tested before the font source is asked, so off the main thread it is not touched.
  if (!shell.on_main_thread()) {
    print(std::string(kOffMainLine));
    return {};
  }
  auto listed = shell.fonts();
  if (!listed) {
    print(fmt::format("brelk: the fonts cannot be listed, so the list is empty: {}\n", listed.error().message));
    return {};
  }
  return code_families(families_of(*listed));
}

}  // namespace fonts

namespace settings {

namespace {

bool shell_name(std::string_view path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  return name == "zsh" || name == "bash";
}

}  // namespace

std::vector<std::string> integrated_shells(const std::optional<std::string>& file, const Exists& exists) {
  std::vector<std::string> candidates = {"/bin/zsh", "/bin/bash"};
  // One ill-formed sequence drops the whole file, not just its line; the two fixed candidates
  // remain.
  if (file && text::valid_utf8(*file)) {
    std::string_view rest = *file;
    while (true) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (line.ends_with('\r')) line.remove_suffix(1);
      candidates.emplace_back(trimmed(line));
      // Must come before remove_prefix: on the last line end + 1 wraps to 0, nothing would be
      // removed and the loop would not end.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  std::vector<std::string> out;
  for (auto& c : candidates) {
    if (c.empty() || !c.starts_with('/') || !shell_name(c)) continue;
    // Repeats are tested first, so `exists` is not asked again about a path already kept.
    if (std::find(out.begin(), out.end(), c) != out.end() || !exists(c)) continue;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::string> integrated_shells() {
  std::optional<std::string> file;
  if (std::ifstream in{"/etc/shells", std::ios::binary}) {
    std::ostringstream text;
    text << in.rdbuf();
    // After a read error `file` stays empty, so a partly read text is not used.
    if (!in.bad()) file = std::move(text).str();
  }
  return integrated_shells(file, regular_file);
}

bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace settings

}  // namespace brelk::app
