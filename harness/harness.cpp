/*
 * Gives the harness adapters their common ground: the folder of a harness, the way to run
 * commands, limits on stored values, checks of conversation ids and the names of enum values. Host
 * passes commands to its runner and turns a null one into an error. Env and Context answer false
 * to a value over their limit and keep what they had. ConversationId::make checks only size and
 * control characters; the form of an id is a separate question for accepts.
 */
#include "harness/harness.hpp"

#include "harness/scan.hpp"
#include "harness/text.hpp"

namespace brelk::harness {

std::filesystem::path Host::config_dir(std::string_view variable,
                                       const std::filesystem::path& fallback) const {
  auto it = overrides.find(std::string(variable));
  // An empty override counts as unset. Any other is taken as it stands, not placed below home.
  if (it != overrides.end() && !it->second.empty()) return it->second;
  return home / fallback;
}

std::expected<Output, std::string> Host::run(const std::vector<std::string>& words) const {
  if (!runner) return std::unexpected(std::string("Brelk has no way to run commands."));
  return runner->run(words, std::nullopt);
}

std::expected<Output, std::string> Host::run_until(
    const std::vector<std::string>& words, const std::optional<std::string>& input,
    const std::function<bool(std::string_view)>& stop) const {
  if (!runner) return std::unexpected(std::string("Brelk has no way to run commands."));
  return runner->run_until(words, input, stop);
}

std::optional<std::string> Env::get(std::string_view name) const {
  for (const auto& [n, v] : pairs_)
    if (n == name) return v;
  return std::nullopt;
}

bool Env::push(std::string name, std::string value) {
  if (name.empty() || value.size() > kMaxValue) return false;
  // The old pair goes only after the checks, so a refused value leaves it in place. Erasing before
  // appending keeps the name single and moves it to the end.
  std::erase_if(pairs_, [&](const auto& p) { return p.first == name; });
  pairs_.emplace_back(std::move(name), std::move(value));
  return true;
}

std::optional<std::string> Context::get(std::string_view key) const {
  auto it = map_.find(std::string(key));
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

bool Context::set(const std::string& key, std::string value) {
  if (value.size() > kMaxValue) return false;
  auto it = map_.find(key);
  if (it == map_.end()) {
    // The limit on keys holds only for new ones; a full map still takes new values for keys it
    // has.
    if (map_.size() >= kMaxKeys) return false;
    map_.emplace(key, std::move(value));
  } else {
    it->second = std::move(value);
  }
  return true;
}

std::optional<ConversationId> ConversationId::make(std::string_view text) {
  // The limit counts bytes, not characters, so an id in multibyte UTF-8 reaches it sooner.
  if (text.empty() || text.size() > 128) return std::nullopt;
  if (scan::has_control(text)) return std::nullopt;
  return ConversationId(std::string(text));
}

// Every pattern but OpenCodeSession is held to the UUID form: 36 characters in groups of
// 8-4-4-4-12, which puts the dashes at 8, 13, 18 and 23. Upper-case hex digits are refused.
bool accepts(IdPattern pattern, std::string_view text) {
  if (pattern == IdPattern::OpenCodeSession) return ids::is_opencode_session(text);
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string_view> name_of(Source s) {
  switch (s) {
    case Source::Startup: return "startup";
    case Source::Resume: return "resume";
    case Source::Fork: return "fork";
    case Source::Clear: return "clear";
    case Source::Compact: return "compact";
    // Other has no name here and gives none, while an EndReason without a name of its own becomes
    // "other".
    case Source::Other: break;
  }
  return std::nullopt;
}

std::string_view name_of(EndReason r) {
  switch (r) {
    case EndReason::Exit: return "exit";
    case EndReason::Clear: return "clear";
    case EndReason::Resume: return "resume";
    case EndReason::Idle: return "idle";
    case EndReason::Other: break;
  }
  return "other";
}

std::optional<std::string_view> name_of(ToolKind k) {
  switch (k) {
    case ToolKind::Shell: return "Shell";
    case ToolKind::File: return "File";
    case ToolKind::Mcp: return "MCP";
    case ToolKind::Question:
    case ToolKind::Other: break;
  }
  return std::nullopt;
}

std::string_view name_of(AskKind k) { return k == AskKind::Permission ? "permission" : "question"; }

namespace types {
std::optional<bool> no_signal(const Event&) { return std::nullopt; }
}  // namespace types

std::string Harness::title_name(std::string_view title) const { return std::string(title); }

std::optional<std::string> Harness::short_model(std::string_view model) const {
  auto t = scan::trim(model);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace brelk::harness
