/*
 * Reads single fields out of JSON arguments and gives back either a typed value or a ready
 * ToolError. The optional readers do the type check, and the required ones wrap them and turn
 * absence into an error. A location text travels down with each call, starting at "input" and
 * growing by list index or "identity", so that an error names the exact object at fault. Objects
 * should pass strict before their fields are read, since some reads rely on a required key being
 * there.
 */
#include "daemon/tools/check_kit.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "harness/scan.hpp"
#include "protocol/agent_text.hpp"

namespace brelk::daemon::tools::kit {

namespace {

// Compares plain ASCII ranges, so capitals, spaces, dots and every byte of a multibyte character
// are refused whatever the locale.
bool icon_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// The top level is left out of the location: "input", "tasks", 2 gives "tasks[2]", while
// "threads[1]", "comments", 0 gives "threads[1].comments[0]".
std::string item_where(std::string_view owner, std::string_view list, std::size_t index) {
  if (owner == "input") return fmt::format("{}[{}]", list, index);
  return fmt::format("{}.{}[{}]", owner, list, index);
}

// Also serves for values of the right type but outside their range, such as a whole number of 0,
// so the kind text has to describe the full rule.
ToolError wrong_type(std::string_view where, std::string_view field, std::string_view kind) {
  return ToolError("E8")
      .text("where", std::string(where))
      .text("field", std::string(field))
      .text("kind", std::string(kind));
}

// Unknown keys are looked for before missing ones, so a misspelt key is reported as such: with url
// required, {"uri":"x"} gives E6 for uri and not E7 for url. Values are not looked at, so a
// required key holding null passes here and is refused by its reader.
Res<void> strict(const json::Value& object, std::string_view where, Names allowed,
                 Names required) {
  // Object keys iterate in byte order, so the first unknown one is the smallest.
  for (const auto& [key, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return std::unexpected(ToolError("E6")
                                 .text("where", std::string(where))
                                 .text("field", key)
                                 .list("fields", allowed));
    }
  }
  // The first missing name in the caller's order is the one reported, along with all allowed
  // fields and not just the required ones.
  for (const std::string_view field : required) {
    if (!object.contains(field)) {
      return std::unexpected(ToolError("E7")
                                 .text("where", std::string(where))
                                 .text("field", std::string(field))
                                 .list("fields", allowed));
    }
  }
  return {};
}

// The pointer leads into the object and is good only while that object lives unchanged. A member
// that holds JSON null still gives a pointer, so null is not the same as absent.
const json::Value* member(const json::Value& object, std::string_view field) {
  const auto it = object.find(field);
  return it == object.end() ? nullptr : &*it;
}

// Two layers: the outer result carries a fault, the inner optional tells absent from present. An
// explicit null is a fault, and an empty string is a present value.
Res<std::optional<std::string>> opt_string(const json::Value& object, std::string_view where,
                                           std::string_view field) {
  const json::Value* v = member(object, field);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) return std::unexpected(wrong_type(where, field, kString));
  return v->get<std::string>();
}

Res<std::string> req_string(const json::Value& object, std::string_view where,
                            std::string_view field) {
  auto s = opt_string(object, where, field);
  if (!s) return std::unexpected(std::move(s.error()));
  // After strict has required the field this cannot happen; it covers callers that did not require
  // it, and gives them the wrong type error.
  if (!*s) return std::unexpected(wrong_type(where, field, kString));
  return std::move(**s);
}

Res<std::optional<std::uint64_t>> opt_uint(const json::Value& object, std::string_view where,
                                           std::string_view field) {
  const json::Value* v = member(object, field);
  if (v == nullptr) return std::nullopt;
  // Only integers count: 1.0, 1e0 and numbers past 64 bits are read as fractions.
  if (v->is_number_unsigned()) {
    // A zero fails the test and falls through to the shared error at the end, so every number
    // returned is at least 1.
    if (const auto n = v->get<std::uint64_t>(); n >= 1) return n;
  } else if (v->is_number_integer()) {
    // Covers integers held as signed. A value such as -3 is refused before the cast, which would
    // otherwise make it a huge count.
    if (const auto n = v->get<std::int64_t>(); n >= 1) return static_cast<std::uint64_t>(n);
  }
  return std::unexpected(wrong_type(where, field, kWhole));
}

Res<std::uint64_t> req_uint(const json::Value& object, std::string_view where,
                            std::string_view field) {
  auto n = opt_uint(object, where, field);
  if (!n) return std::unexpected(std::move(n.error()));
  if (!*n) return std::unexpected(wrong_type(where, field, kWhole));
  return **n;
}

// Only true and false count; 1 and "true" are refused. The optional keeps an explicit false apart
// from a field that was not given.
Res<std::optional<bool>> opt_flag(const json::Value& object, std::string_view where,
                                  std::string_view field) {
  const json::Value* v = member(object, field);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) return std::unexpected(wrong_type(where, field, kFlag));
  return v->get<bool>();
}

// A null pointer is a success that means the field is absent, so callers must test it unless
// strict required the field. Otherwise the result points into the object and shares its lifetime.
Res<const json::Value*> list(const json::Value& object, std::string_view where,
                             std::string_view field, ListOf kind, std::size_t max, bool sized) {
  const json::Value* v = member(object, field);
  if (v == nullptr) return nullptr;
  const std::string_view list_kind = kind == ListOf::strings ? kStrings : kObjects;
  if (!v->is_array()) return std::unexpected(wrong_type(where, field, list_kind));
  // With a max of 20, lists of 0 and 21 are refused and 20 passes. Checking this first also keeps
  // the walk below within max elements; without sized neither bound applies.
  if (sized && (v->empty() || v->size() > max)) {
    return std::unexpected(ToolError("E15")
                               .text("field", std::string(field))
                               .text("count", fmt::format("{}", v->size()))
                               .text("max", fmt::format("{}", max)));
  }
  for (std::size_t i = 0; i < v->size(); ++i) {
    const json::Value& e = (*v)[i];
    if (kind == ListOf::strings && !e.is_string()) {
      return std::unexpected(wrong_type(where, field, kStrings));
    }
    if (kind == ListOf::objects && !e.is_object()) {
      // A bad object is located by its index, as in "tasks[1]", whereas a bad string above is
      // reported against the list as a whole.
      return std::unexpected(wrong_type(item_where(where, field, i), field, kObject));
    }
  }
  return v;
}

// Three outcomes: an id of the wanted kind becomes its number, text that is no id at all is kept
// as it stands, and any other refusal becomes E13.
Res<Ref> parse_ref(std::string_view text, std::string_view where, std::string_view field,
                   id::Kind wanted) {
  const auto number = id::decode(wanted, text);
  if (number) return Ref{*number};
  if (number.error() == id::Refused::not_an_id) return Ref{std::string(text)};
  // The error names the opposite kind: where a thread is wanted, the text is described as a
  // comment.
  const id::Kind other = wanted == id::Kind::thread ? id::Kind::comment : id::Kind::thread;
  return std::unexpected(ToolError("E13")
                             .text("where", std::string(where))
                             .text("id", std::string(text))
                             .text("object", std::string(id::word(other)))
                             .text("field", std::string(field))
                             .text("wanted", std::string(id::word(wanted)))
                             .text("example", std::string(id::example(wanted))));
}

Res<Ref> req_ref(const json::Value& object, std::string_view where, std::string_view field,
                 id::Kind wanted) {
  auto text = req_string(object, where, field);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_ref(*text, where, field, wanted);
}

Res<std::optional<Ref>> opt_ref(const json::Value& object, std::string_view where,
                                std::string_view field, id::Kind wanted) {
  auto text = opt_string(object, where, field);
  if (!text) return std::unexpected(std::move(text.error()));
  // Only an absent field skips the parse; an empty string still goes through parse_ref.
  if (!*text) return std::nullopt;
  return parse_ref(**text, where, field, wanted);
}

// The way back from parse_ref: a number is encoded with the prefix of the given kind, so the
// caller must pass the kind it was parsed as, and kept text is returned verbatim.
std::string ref_text(const Ref& r, id::Kind kind) {
  if (const auto* n = std::get_if<std::int64_t>(&r.value)) return id::encode_with(id::prefix(kind), *n);
  return std::get<std::string>(r.value);
}

Res<std::string> identity_text(const json::Value& value, std::string_view where,
                               std::string_view field, std::string_view kind, std::size_t max) {
  if (!value.is_string()) return std::unexpected(wrong_type(where, field, kind));
  // Taken by reference because trimmed is a view into this string; a temporary copy would leave
  // the view dangling.
  const auto& raw = value.get_ref<const std::string&>();
  const std::string_view trimmed = harness::scan::trim(raw);
  bool hidden = false;
  // Steps by decoded character and stops at the first hidden one, so a line break inside a name is
  // refused even though outer whitespace was trimmed away.
  for (std::size_t i = 0; i < trimmed.size() && !hidden;) {
    std::size_t len = 1;
    hidden = is_hidden_char(harness::scan::decode_utf8(trimmed, i, len));
    i += len;
  }
  // The limit counts bytes after trimming, not characters: with a max of 64, 32 two-byte letters
  // fit and 33 do not.
  if (trimmed.empty() || trimmed.size() > max || hidden) {
    return std::unexpected(wrong_type(where, field, kind));
  }
  return std::string(trimmed);
}

Res<std::optional<Identity>> check_identity(const json::Value& object, std::string_view where) {
  const json::Value* v = member(object, "identity");
  if (v == nullptr) return std::nullopt;
  if (!v->is_object()) return std::unexpected(wrong_type(where, "identity", kObject));
  // At the top level the location is just "identity"; for an item it becomes, for example,
  // "threads[2].identity".
  const std::string at = where == "input" ? std::string("identity") : fmt::format("{}.identity", where);
  if (auto ok = strict(*v, at, {"name", "icon", "model", "harness"}, {"name"}); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  Identity identity;
  // Dereferencing the name is sound only because strict has just required it.
  auto name = identity_text(*member(*v, "name"), at, "name", kNameText, 64);
  if (!name) return std::unexpected(std::move(name.error()));
  identity.name = std::move(*name);
  if (const json::Value* icon = member(*v, "icon")) {
    // The type test must come first, since the string reads after it need a string. Unlike the
    // name, an icon is not trimmed, so a leading space refuses it.
    const bool ok = icon->is_string() && !icon->get_ref<const std::string&>().empty() &&
                    icon->get_ref<const std::string&>().size() <= 64 &&
                    std::ranges::all_of(icon->get_ref<const std::string&>(), icon_byte);
    if (!ok) return std::unexpected(wrong_type(at, "icon", kIconText));
    identity.icon = icon->get<std::string>();
  }
  if (const json::Value* model = member(*v, "model")) {
    auto text = identity_text(*model, at, "model", kNameText, 64);
    if (!text) return std::unexpected(std::move(text.error()));
    identity.model = std::move(*text);
  }
  auto harness = opt_string(*v, at, "harness");
  if (!harness) return std::unexpected(std::move(harness.error()));
  if (*harness) {
    const Names kHarnesses{"claude", "codex", "opencode", "agy"};
    // The match is exact and case sensitive, with no trimming.
    if (std::find(kHarnesses.begin(), kHarnesses.end(), **harness) == kHarnesses.end()) {
      return std::unexpected(outside_set(at, **harness, "harness", kHarnesses));
    }
    identity.harness = std::move(*harness);
  }
  return identity;
}

// An item's identity replaces the call's as a whole, with no merging: if the call gives a name and
// a model and the item only a name, the item ends up without a model.
Res<std::optional<Identity>> item_identity(const json::Value& item, std::string_view where,
                                           const std::optional<Identity>& call) {
  auto own = check_identity(item, where);
  if (!own) return std::unexpected(std::move(own.error()));
  if (*own) return std::move(*own);
  return call;
}

bool is_hidden_char(char32_t c) {
  static constexpr std::array<std::pair<char32_t, char32_t>, 27> kRanges{{
      {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
      {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
      {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x180E, 0x180E},   {0x200B, 0x200F},
      {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0x2800, 0x2800},
      {0x3164, 0x3164},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF9, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  }};
  for (const auto& [lo, hi] : kRanges) {
    // Relies on the ranges being in ascending order without overlap: below this one means below
    // all the later ones. For 0x41 the first range is passed and 0x007F ends the search with
    // false; 0x200D goes on until 0x200B to 0x200F gives true. A range added out of order could be
    // missed.
    if (c < lo) return false;
    if (c <= hi) return true;
  }
  return false;
}

// A test of the text alone, with no look at the disk. Repeated and trailing slashes pass, as does
// "/" itself; a part is refused only when it is exactly "." or "..", so "/a/..b" is fine.
bool folder_form_ok(std::string_view path) {
  constexpr std::size_t kMaxBytes = 1024;
  if (path.empty() || path[0] != '/' || path.size() > kMaxBytes) return false;
  if (agent_text::has_control(path)) return false;
  std::size_t start = 1;
  // For "/a/.." the parts are "a" from 1 to 2 and ".." from 3 to 5, which refuses the path. When
  // start equals the size the last part is empty, and end + 1 then moves past the size and ends
  // the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace brelk::daemon::tools::kit
