/*
 * Reads the daemon's lock file and git's configuration, and expands a leading tilde in a path. The
 * lock file is parsed strictly, git's text leniently, and a missing or unusable text gives an
 * empty optional with no reason attached. The parsing of names does no file access of its own;
 * user_name() reads the files and decides which one wins.
 */
#include "app/link/helpers.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/utf8.hpp"

namespace brelk::app {

namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Compares with fixed characters, so no locale plays a part and the bytes of a non-ASCII UTF-8
// letter are never blank.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds A to Z alone; other bytes must match exactly.
bool same_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint32_t> read_lock_pid(const std::filesystem::path& data_dir) {
  auto text = read_text(data_dir / "run" / "daemon.lock");
  // The closing line feed shows that the number is whole: "12", cut short from "1234", is refused.
  if (!text || text->empty() || text->back() != '\n') return std::nullopt;
  std::string_view number(*text);
  number.remove_suffix(1);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is at most 0xFFFFFFFF before the next step and cannot
    // overflow 64 bits.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  // To kill(), pid 0 means the caller's own process group, so it must not pass as a daemon's pid.
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> name_in(std::string_view text) {
  std::optional<std::string> found;
  bool in_user = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed leaves text empty, which ends the loop after that line.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.starts_with('[')) {
      std::string_view name = line.substr(1);
      // For [user "work"] this gives user "work", which does not match, so the subsection's keys
      // are skipped. Without a "]" the rest of the line is the name.
      name = trim(name.substr(0, name.find(']')));
      in_user = same_ascii(name, "user");
      continue;
    }
    if (!in_user) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!same_ascii(trim(line.substr(0, eq)), "name")) continue;
    std::string_view value = trim(line.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    // Trimmed a second time for blanks inside the quotes: " Sample " in quotes gives Sample.
    value = trim(value);
    // An empty value does not clear a name found earlier.
    if (!value.empty()) found = std::string(value);
  }
  return found;
}

std::optional<std::string> user_name() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  const std::filesystem::path home_dir(home);
  std::optional<std::string> name;
  if (auto text = read_text(home_dir / ".gitconfig")) name = name_in(*text);
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path config = xdg ? std::filesystem::path(xdg) : home_dir / ".config";
  if (auto text = read_text(config / "git" / "config")) {
    // A second file without a name leaves the first one's in place.
    if (auto later = name_in(*text)) name = std::move(later);
  }
  return name;
}

std::string expand_tilde(std::string_view text, const std::filesystem::path& home) {
  if (!text.starts_with('~')) return std::string(text);
  std::string out = utf8::lossy(home.native());
  while (!out.empty() && out.back() == '/') out.pop_back();
  // The rest brings its own slash: "~/work" with the home "/home/u/" gives "/home/u/work".
  out.append(text.substr(1));
  return out;
}

}  // namespace brelk::app
