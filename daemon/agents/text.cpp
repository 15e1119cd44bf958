/*
 * Cleans text for display, places a path below a root, checks what a process is running, and
 * decides whether an ended agent can be resumed. Text cleaning has a fixed order: control
 * characters go first, then the outer white space, then the cut to 80 characters, so the limit
 * counts only what is kept. Nothing is remembered between calls: resume_of gets the time and the
 * pending ask from its caller, while runs_harness asks the system anew each time.
 */
#include "daemon/agents/text.hpp"

#include <filesystem>

#include "harness/registry.hpp"
#include "harness/scan.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "protocol/files.hpp"

namespace brelk::daemon::agents {
namespace {

// Covers tab and line feed too, so "d\te" becomes "de" with no space put in.
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The text without control characters (ill-formed bytes read as U+FFFD).
std::string without_controls(std::string_view text) {
  // Decoding and encoding again makes the result well-formed, which first_chars expects of its
  // input.
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto d = utf8::decode(text, at);
    if (!control(d.value)) utf8::append(out, d.value);
    at += d.length;
  }
  return out;
}

// At most n characters of a well-formed text.
std::string first_chars(std::string_view text, std::size_t n) {
  // Moves by whole characters, so the cut never splits one: 80 times "é" ends at byte 160.
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < n; ++count) {
    at += utf8::decode(text, at).length;
  }
  return std::string(text.substr(0, at));
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto d = utf8::decode(text, at);
    if (!harness::scan::unicode_space(d.value)) break;
    at += d.length;
  }
  return text.substr(at);
}

// "/usr/bin/node" gives "node"; a word without a slash is returned whole.
std::string_view last_part(std::string_view word) {
  auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool named(std::string_view word, std::span<const std::string_view> names) {
  for (auto n : names) {
    if (word == n) return true;
  }
  return false;
}

}  // namespace

std::string first_line(std::string_view text) {
  std::size_t start = 0;
  // "<=" lets an empty text, or the empty rest after a final line feed, pass through once; the
  // search then finds no line feed and the loop ends.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!harness::scan::trim(line).empty()) {
      auto clean = without_controls(line);
      // Trimmed again after the cleaning, since a removed control character can uncover white
      // space at either end.
      return first_chars(harness::scan::trim(clean), kLineChars);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return "";
}

std::string title_name(std::string_view title) {
  auto clean = without_controls(title);
  auto cut = first_chars(harness::scan::trim(clean), kLineChars);
  return std::string(trim_start(cut));
}

std::optional<std::string> relative_cwd(std::string_view root, std::string_view path) {
  // Only a path below the root at a "/" boundary: "/p/ab" is no subfolder of "/p/a".
  std::string_view base = root;
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (!path.starts_with(base)) return std::nullopt;
  auto rest = path.substr(base.size());
  // For "/" the prefix already took the separator, so "/etc" leaves "etc"; for "/p/a" the rest is
  // "/src" and its slash must be there and go.
  if (base != "/") {
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
  }
  if (rest.empty() || !utf8::valid(rest)) return std::nullopt;
  // Stops what the prefix test lets through, such as "../etc" from "/p/a/../etc" or "/x" from
  // "/p/a//x".
  if (!files::check_relative(rest, files::Empty::refused)) return std::nullopt;
  return std::string(rest);
}

bool runs_harness(std::uint32_t pid, std::span<const std::string_view> names) {
  // An unreadable executable path is not yet a no; the command line is still tried.
  if (auto exe = process::path(pid)) {
    if (named(exe->filename().string(), names)) return true;
  }
  auto argv = process::argv(pid);
  if (!argv) return false;
  if (named(last_part(argv->first), names)) return true;
  return argv->second && named(last_part(*argv->second), names);
}

Resume resume_of(const Live& live, bool asked, Clock::time_point now) {
  if (live.state != AgentState::ended) return Resume::no(std::nullopt);
  // The first failing check decides the text, so a pending resume hides a missing adapter or
  // conversation.
  if (asked || (live.resume_started && now - *live.resume_started < kResumeAge)) {
    return Resume::no(std::string(kResumeUnderWay));
  }
  auto adapter = harness::registry::lookup(live.harness);
  if (!adapter) return Resume::no(std::string(kNoResumeHarness));
  if (!live.conversation) return Resume::no(std::string(kNoConversation));
  // The id must fit the pattern of its own harness; one that does not, such as "not a uuid" for
  // "claude", is refused without a text.
  if (harness::accepts((*adapter)->about().id_pattern, *live.conversation)) return Resume::yes();
  return Resume::no(std::nullopt);
}

}  // namespace brelk::daemon::agents
