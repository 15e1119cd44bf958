/*
 * Turns each harness adapter's own start lines into the row a page lists, and carries install
 * requests over the link to the daemon. To learn how a first prompt is passed, the start line is
 * built twice, once plain and once with a marker as the prompt, and the marker's place decides.
 * Ids are checked character by character before they are sent. A failed request becomes an
 * InstallError, whose JSON text the command handlers parse back into their answer.
 */
#include "app/install/install.hpp"

#include "harness/registry.hpp"

namespace brelk::app::install {

namespace {

using namespace std::chrono_literals;

struct ErrorBody {
  std::string code;
  std::string reason;
  static constexpr std::string_view record_name = "InstallError";
  static auto fields() {
    using namespace record;
    return std::tuple{field("code", &ErrorBody::code), field("reason", &ErrorBody::reason)};
  }
};

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// One UTF-8 character at `at`: its code point and length; none for a malformed sequence.
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  // The high bits of the first byte give the length; a continuation byte or 0xf8 and above gives
  // 0. The bounds test below refuses a sequence cut off at the end, such as a lone 0xc3, before
  // its missing bytes are read.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (n == 0 || at + n > s.size()) return std::nullopt;
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[at + i]);
    if ((c >> 6) != 0x2) return std::nullopt;
    cp = (cp << 6) | (c & 0x3f);
  }
  // The least code point for each length, indexed by length, so that overlong forms fail: 0xc0
  // 0x80 decodes to 0, below the 0x80 that two bytes need.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
  return std::pair{cp, n};
}

}  // namespace

std::vector<std::string> launch_of(const harness::Command& command) {
  std::vector<std::string> words = command.words;
  if (!command.conversation) return words;
  const std::string& id = command.conversation->text();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != id) continue;
    const bool option_before = i > 0 && !words[i - 1].empty() && words[i - 1].front() == '-';
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
    // The id went first, so i - 1 still points at the option: "tool --resume ID" ends as "tool",
    // while "tool resume ID" ends as "tool resume".
    if (option_before) words.erase(words.begin() + static_cast<std::ptrdiff_t>(i - 1));
    break;
  }
  return words;
}

Listed listed_of(const harness::Harness& h) {
  const harness::About& about = h.about();
  Listed row;
  row.id = about.key;
  row.name = about.display_name;
  row.short_name = about.short_name;
  row.icon = about.icon;
  const auto plain = launch_of(h.start(harness::Launch{}));
  const auto probed = launch_of(h.start(harness::Launch{std::string(kProbePrompt)}));
  for (std::size_t i = 0; i < probed.size(); ++i) {
    if (probed[i] != kProbePrompt) continue;
    const std::string* before = i > 0 ? &probed[i - 1] : nullptr;
    // A bare "--" is a separator and not a flag, so a prompt after it is listed as a plain
    // argument.
    if (before && before->size() >= 2 && before->starts_with("--") && *before != "--") {
      row.prompt_flag = *before;
    } else {
      row.prompt_argument = true;
    }
    break;
  }
  const bool bare = plain.size() == 1 && !about.program_names.empty() && plain[0] == about.program_names.front();
  if (!bare) row.launch = joined(plain);
  return row;
}

std::vector<Listed> list() {
  std::vector<Listed> rows;
  for (const harness::Harness* h : harness::registry::all()) rows.push_back(listed_of(*h));
  return rows;
}

std::string list_text() { return record::to_text(list()); }

std::string InstallError::to_json() const {
  return record::to_text(ErrorBody{not_connected ? std::string("not-connected") : std::string(control::as_str(code)),
                                   reason});
}

std::expected<std::string, InstallError> harness_of(std::string_view id) {
  const InstallError invalid{std::string(kInvalidId), false, control::ErrorCode::error};
  // The limit counts bytes, not characters: 64 ASCII letters pass, 33 letters of two bytes each
  // (66) do not.
  if (id.empty() || id.size() > 64) return std::unexpected(invalid);
  for (std::size_t at = 0; at < id.size();) {
    auto c = decode(id, at);
    if (!c || c->first < 0x20 || (c->first >= 0x7f && c->first <= 0x9f)) return std::unexpected(invalid);
    at += c->second;
  }
  return std::string(id);
}

InstallError install_error(const codec::ThreadError& failure) {
  InstallError out{failure.reason, false, failure.code};
  // Both tests must hold: another code keeps its own word in the JSON even if its reason begins
  // like a lost connection.
  out.not_connected = failure.code == control::ErrorCode::error &&
                      (failure.reason.starts_with(link::kNoConnection) || failure.reason.starts_with(link::kClosed));
  return out;
}

std::expected<json::Value, InstallError> act(const link::Link& link, const codec::Request& request,
                                             std::chrono::milliseconds limit) {
  auto reply = link.ask(request, limit);
  if (!reply) return std::unexpected(install_error(reply.error()));
  return std::move(*reply);
}

}  // namespace brelk::app::install
