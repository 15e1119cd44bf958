#pragma once
// The pieces that every tool's argument check is made of: the field lists of one object, the
// kinds of its values, lists, thread and comment references and identities. Each returns the
// first fault as the ToolError the whole call is refused with. `where` names the object in the
// arguments ("input", "threads[2]", "groups[0].thread_ids[1]", "threads[2].identity").
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>

#include "daemon/tools/checked.hpp"
#include "daemon/tools/thread_ids.hpp"
#include "daemon/tools/tool_error.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::tools::kit {

template <class T>
using Res = std::expected<T, ToolError>;
using Names = std::initializer_list<std::string_view>;

// The expected forms, as the refusals name them.
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kStrings = "a list of strings";
inline constexpr std::string_view kWhole = "a whole number from 1";
inline constexpr std::string_view kObject = "an object";
inline constexpr std::string_view kObjects = "a list of objects";
inline constexpr std::string_view kFlag = "true or false";
inline constexpr std::string_view kNameText =
    "a string of 1 to 64 bytes, with at least 1 character that is not a space, and no control "
    "or format character";
inline constexpr std::string_view kIconText =
    "a string of 1 to 64 bytes with only a to z, 0 to 9, - and _";
inline constexpr std::string_view kTitleText =
    "a string of 1 to 160 bytes, with at least 1 character that is not a space, and no control "
    "or format character";

// "<list>[<index>]" below `where`'s own place: "threads[3]", or "groups[1].thread_ids[2]" when
// the list is inside an item.
std::string item_where(std::string_view owner, std::string_view list, std::size_t index);

ToolError wrong_type(std::string_view where, std::string_view field, std::string_view kind);
// E10: `value` is none of `values` (listed in their order).
template <std::ranges::input_range R>
ToolError outside_set(std::string_view where, std::string_view value, std::string_view field,
                      const R& values) {
  return ToolError("E10")
      .text("where", std::string(where))
      .text("value", std::string(value))
      .text("field", std::string(field))
      .list("values", values);
}

// A word of a fixed set and what it stands for.
template <class E>
using Word = std::pair<std::string_view, E>;

// What `value` stands for among `words`, or E10 naming every word.
template <class E, std::size_t N>
Res<E> one_of(std::string_view value, std::string_view where, std::string_view field,
              const std::array<Word<E>, N>& words) {
  for (const auto& [word, meaning] : words) {
    if (word == value) return meaning;
  }
  return std::unexpected(outside_set(where, value, field, words | std::views::keys));
}

// E6 for the smallest key that is not allowed, then E7 for the first required key missing.
Res<void> strict(const json::Value& object, std::string_view where, Names allowed,
                 Names required);

// The value of a key, or nullptr when the key is absent (a JSON null is present).
const json::Value* member(const json::Value& object, std::string_view field);

Res<std::optional<std::string>> opt_string(const json::Value& object, std::string_view where,
                                           std::string_view field);
Res<std::string> req_string(const json::Value& object, std::string_view where,
                            std::string_view field);
Res<std::optional<std::uint64_t>> opt_uint(const json::Value& object, std::string_view where,
                                           std::string_view field);
Res<std::uint64_t> req_uint(const json::Value& object, std::string_view where,
                            std::string_view field);
Res<std::optional<bool>> opt_flag(const json::Value& object, std::string_view where,
                                  std::string_view field);

enum class ListOf { strings, objects };
// The array under `field`, or nullptr when absent: E8 when it is no array or holds an element of
// another kind, E15 when it has no element or more than `max`. `sized` false leaves the size to
// the caller.
Res<const json::Value*> list(const json::Value& object, std::string_view where,
                             std::string_view field, ListOf kind, std::size_t max,
                             bool sized = true);

// A reference in `text`: E13 when it is an id of the other kind.
Res<Ref> parse_ref(std::string_view text, std::string_view where, std::string_view field,
                   id::Kind wanted);
Res<Ref> req_ref(const json::Value& object, std::string_view where, std::string_view field,
                 id::Kind wanted);
Res<std::optional<Ref>> opt_ref(const json::Value& object, std::string_view where,
                                std::string_view field, id::Kind wanted);
// The text that a reference was read from, for messages.
std::string ref_text(const Ref& r, id::Kind kind);

// The identity under "identity" of an object at `where`, when given.
Res<std::optional<Identity>> check_identity(const json::Value& object, std::string_view where);
// An item's identity, or a copy of the call's when the item has none.
Res<std::optional<Identity>> item_identity(const json::Value& item, std::string_view where,
                                           const std::optional<Identity>& call);

// The value trimmed of Unicode white space, when it is 1 to `max` bytes and holds no hidden
// character; E8 with `kind` otherwise (a value that is no string included).
Res<std::string> identity_text(const json::Value& value, std::string_view where,
                               std::string_view field, std::string_view kind, std::size_t max);

// Control and invisible format characters that a name or title must not hold.
bool is_hidden_char(char32_t c);

// An absolute folder path with no "." or ".." part, no control character and at most 1,024
// bytes.
bool folder_form_ok(std::string_view path);

// Runs `f(item, where)` on each object of a list at the top level ("<list>[i]"), after the
// item's strict check; the first refusal ends the walk. `items` nullptr is an absent list.
template <class F>
Res<void> each_item(const json::Value* items, std::string_view list, Names allowed,
                    Names required, F&& f) {
  if (items == nullptr) return {};
  for (std::size_t i = 0; i < items->size(); ++i) {
    const std::string at = item_where("input", list, i);
    const json::Value& item = (*items)[i];
    if (auto ok = strict(item, at, allowed, required); !ok) return ok;
    if (auto ok = f(item, at); !ok) return ok;
  }
  return {};
}

// The refusal that a failed step gives back to its caller.
template <class T>
std::unexpected<ToolError> fail(std::expected<T, ToolError>& r) {
  return std::unexpected(std::move(r.error()));
}

// The checks of the thread tools, on an arguments object.
Res<Checked> list_threads(const json::Value& args);
Res<Checked> get_threads(const json::Value& args);
Res<Checked> create_threads(const json::Value& args);
Res<Checked> update_threads(const json::Value& args);
Res<Checked> create_comments(const json::Value& args);
Res<Checked> merge_threads(const json::Value& args);

}  // namespace brelk::daemon::tools::kit
