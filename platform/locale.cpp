/*
 * Works out which LANG value a new shell should get when the environment gives none.
 * system_identifier passes the whole text of a locale file to identifier_in, and shell_lang turns
 * such an identifier into a full name once is_known has tried it. Nothing is kept between calls,
 * so a changed file or environment counts at the next one.
 */
#include "platform/locale.hpp"

#include <locale.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace brelk::locale {

std::optional<std::string> identifier_in(std::string_view text) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.starts_with("export ")) line.remove_prefix(7);
    if (!line.starts_with("LANG=")) continue;
    line.remove_prefix(5);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    // Quotes go only as a matching pair and before the cut below: "de_DE.UTF-8@euro" in quotes
    // becomes de_DE.UTF-8@euro, then de_DE.
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front()) {
      line = line.substr(1, line.size() - 2);
    }
    line = line.substr(0, line.find_first_of(".@"));
    if (line.empty()) {
      // The last LANG line wins, as in a shell, so an empty one also clears an earlier value.
      found.reset();
    } else {
      found = std::string(line);
    }
  }
  return found;
}

std::optional<std::string> system_identifier() {
  for (const char* file : {"/etc/default/locale", "/etc/locale.conf"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    // A file that opens but sets no LANG does not end the search; the next one is tried.
    if (auto id = identifier_in(text.str())) return id;
  }
  return std::nullopt;
}

bool is_known(std::string_view name) {
  // c_str() would end at the NUL, and a name such as "C", NUL, "x" would pass as "C".
  if (name.find('\0') != std::string_view::npos) return false;
  const std::string copy(name);
  locale_t handle = ::newlocale(LC_CTYPE_MASK, copy.c_str(), static_cast<locale_t>(0));
  if (handle == static_cast<locale_t>(0)) return false;
  ::freelocale(handle);
  return true;
}

std::optional<std::string> shell_lang(const std::optional<std::string>& identifier) {
  for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::nullopt;
  }
  if (identifier) {
    std::string candidate = *identifier + ".UTF-8";
    if (is_known(candidate)) return candidate;
  }
  // Many Debian systems install no named locale at all; C.UTF-8 is always there.
  if (is_known("en_US.UTF-8")) return std::string("en_US.UTF-8");
  return std::string("C.UTF-8");
}

}  // namespace brelk::locale
