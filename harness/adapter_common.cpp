#include "harness/adapter_common.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>

#include "harness/scan.hpp"
#include "harness/text.hpp"

namespace brelk::harness::common {

namespace fs = std::filesystem;

const std::string* text_member(const Json& object, std::string_view key) {
  const Json* v = object.get(key);
  return v ? v->as_string() : nullptr;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; at < text.size() && n < count; ++n) {
    std::size_t len = 0;
    scan::decode_utf8(text, at, len);  // at least one byte, also for an ill-formed one
    at += len;
  }
  return std::string(text.substr(0, at));
}

Source source_of(const Json& input) {
  const std::string* s = text_member(input, "source");
  if (!s) return Source::Other;
  std::string word = bounded::cut(*s, 64);
  if (word == "startup") return Source::Startup;
  if (word == "resume") return Source::Resume;
  if (word == "fork") return Source::Fork;
  if (word == "clear") return Source::Clear;
  if (word == "compact") return Source::Compact;
  return Source::Other;
}

std::string error_reason(std::string_view err) {
  std::string_view line = err.substr(0, err.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty()) return "no message";
  return std::string(line);
}

std::string_view first_line(std::string_view text) {
  auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void keep(std::vector<Message>& messages, bool from_end, std::size_t count) {
  if (messages.size() <= count) return;
  if (from_end)
    messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(count));
  else
    messages.resize(count);
}

std::optional<fs::path> config_folder(const Overrides& overrides, std::string_view variable,
                                      const fs::path& fallback) {
  if (auto it = overrides.find(std::string(variable)); it != overrides.end() && !it->second.empty())
    return fs::path(it->second);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / fallback;
}

std::optional<fs::path> own_folder(std::string_view variable, const fs::path& fallback) {
  Overrides own;
  if (const char* set = std::getenv(std::string(variable).c_str())) own[std::string(variable)] = set;
  return config_folder(own, variable, fallback);
}

std::optional<Status> setup_status(HookState hooks, ServerEntry server,
                                   setup::SkillLink skill, const fs::path& link,
                                   std::string_view program, std::string_view hook_file) {
  if (hooks == HookState::Absent && server == ServerEntry::Missing && skill == setup::SkillLink::Absent)
    return Status::not_set_up();
  if (server == ServerEntry::Unrunnable)
    return Status::trouble(fmt::format("Brelk cannot run {} to read its tool server.", program));
  if (hooks != HookState::Present)
    return Status::trouble(fmt::format("Brelk's hooks are missing from {}.", hook_file));
  switch (server) {
    case ServerEntry::Missing: return Status::trouble("The brelk tool server is missing.");
    case ServerEntry::Older:
      return Status::trouble("The brelk tool server is an older entry. Configure replaces it.");
    case ServerEntry::Foreign: return Status::trouble("Another entry named brelk exists.");
    case ServerEntry::Current:
    case ServerEntry::Unrunnable: break;
  }
  if (skill != setup::SkillLink::Linked)
    return Status::trouble(fmt::format("The Brelk skill is missing from {}.", link.parent_path().string()));
  return std::nullopt;
}

}  // namespace brelk::harness::common
