/*
 * Turns a JSON value into a checked list of canned replies. One pass reads the shape of each
 * element, then the count is tested, and a second pass checks the contents. A malformed last
 * element is thus reported before a bad id in the first. The first fault ends the work with its
 * text, and no partial list is returned.
 */
#include "app/settings/quick.hpp"

#include <array>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "app/settings/chars.hpp"
#include "protocol/text.hpp"

namespace brelk::app::settings {

namespace {

constexpr std::string_view kShape = "the quick responses are not a list of {id, emoji, label, text}";
// The order is also the order of the array form and of QuickResponse's members, so index k means
// the same part in all three.
constexpr std::array<std::string_view, 4> kKeys = {"id", "emoji", "label", "text"};

// Bytes of a multi-byte UTF-8 character meet none of these ranges, so such ids fail.
bool id_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

bool good_id(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id) {
    if (!id_byte(c)) return false;
  }
  return true;
}

// any_of takes one plain function pointer, so the two classes are joined here.
bool control_or_mark(char32_t c) { return control(c) || direction_mark(c); }

// `most` counts bytes, not characters: 14 characters of three bytes make 42 and fail a limit of
// 40.
bool good_line(std::string_view s, std::size_t most) {
  return !s.empty() && s.size() <= most && !any_of(s, control_or_mark);
}

// One element in either of its two forms; none when it has another shape.
std::optional<QuickResponse> element_of(const json::Value& v) {
  std::array<const json::Value*, 4> parts{};
  if (v.is_object()) {
    // With exactly four members and each of the four keys found, no other key can be present.
    if (v.size() != kKeys.size()) return std::nullopt;
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
      auto found = v.find(kKeys[k]);
      if (found == v.end()) return std::nullopt;
      parts[k] = &*found;
    }
  } else if (v.is_array() && v.size() == kKeys.size()) {
    for (std::size_t k = 0; k < kKeys.size(); ++k) parts[k] = &v[k];
  } else {
    return std::nullopt;
  }
  // Each slot is filled by now, since both forms above either set all four or returned. The
  // pointers lead into `v`; texts are copied only once all four are known to be strings.
  for (const json::Value* p : parts) {
    if (!p->is_string()) return std::nullopt;
  }
  auto text = [&](std::size_t k) { return parts[k]->get<std::string>(); };
  return QuickResponse{text(0), text(1), text(2), text(3)};
}

}  // namespace

std::vector<QuickResponse> default_quick_responses() {
  // This list does not pass through quick_responses_of here, so an edit must itself keep to the
  // rules there: distinct ids, short labels and texts.
  return {
      {"fix", "\U0001F527", "Fix as suggested", "Fix as suggested."},
      {"approve", "\U0001F44D", "Looks good", "Looks good, proceed."},
      {"explain", "\u2753", "Explain", "Explain this further."},
      {"test", "\U0001F9EA", "Add a test", "Add a test for this."},
      {"check", "\U0001F440", "Double-check", "Double-check this and its callers."},
      {"dismiss", "\U0001F44E", "Leave as-is", "Leave as-is, not a defect."},
  };
}

std::expected<std::vector<QuickResponse>, std::string> quick_responses_of(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(std::string(kShape));
  std::vector<QuickResponse> list;
  list.reserve(value.size());
  for (const auto& element : value) {
    auto read = element_of(element);
    if (!read) return std::unexpected(std::string(kShape));
    list.push_back(std::move(*read));
  }
  if (list.size() > kMaxQuickResponses) {
    return std::unexpected(fmt::format("the quick responses hold more than {} items", kMaxQuickResponses));
  }
  std::set<std::string, std::less<>> seen;
  for (const auto& q : list) {
    // Quoted before the id is checked, because the message about a bad id has to show it too.
    const std::string id = text::quoted(q.id);
    if (!good_id(q.id)) {
      return std::unexpected(fmt::format("the quick response id {} is not 1 to 32 bytes of a-z, 0-9, - and _", id));
    }
    if (!seen.insert(q.id).second) return std::unexpected(fmt::format("the quick response id {} is not unique", id));
    // Only control characters are refused, so the joiner U+200D may stand inside an emoji: a
    // woman, a joiner and a laptop take 4 + 3 + 4 = 11 bytes and pass.
    if (trimmed(q.emoji).empty() || q.emoji.size() > 16 || any_of(q.emoji, control)) {
      return std::unexpected(fmt::format(
          "the emoji of the quick response {} is blank, longer than 16 bytes or holds a control character", id));
    }
    if (!good_line(q.label, 40)) {
      return std::unexpected(fmt::format(
          "the label of the quick response {} is not 1 to 40 bytes with no control character and no direction mark",
          id));
    }
    if (!good_line(q.text, 200)) {
      return std::unexpected(fmt::format(
          "the text of the quick response {} is not 1 to 200 bytes with no control character and no direction mark",
          id));
    }
  }
  return list;
}

}  // namespace brelk::app::settings
