#pragma once
// The keymaps record: the user's choice of keymap and their editable copies of the two built-in
// keymaps, one JSON object that the daemon keeps as the named record "keymaps". Everything here
// is a function of its inputs: no state, no lock.
//
// The body: `v` (the format version, 1), `active` ("brelk", "vscode" or the id of a copy),
// `copies` (at most kMaxCopies objects with `id`, `name`, `parent` and optionally `keys`, an
// object from action id to a list of at most kMaxKeys keys). Other members are carried over.
//
//   default_body()        {"active":"brelk","copies":[],"v":1}
//   read(text)            the stored record text (none: the daemon holds no record): the
//                         default body when there is none or it does not parse, else parse.
//   parse(body)           the cleaned body with the problems found, in order; never fails. A
//                         body of a newer version (v of 2 or more) is taken unchanged and marked
//                         `newer`. A copy with a problem is dropped; names are compared in
//                         Unicode lower case, as the page compares them.
//   keys_of(keys, problems)   the cleaned keys of one copy; its problems are appended.
//   check_write(body, newer)  whether a body from the Settings window may be kept and written:
//                         refused when the kept keymaps are newer, when its compact text is over
//                         kMaxBody bytes, when it is of a newer version, or on the first problem
//                         that parse finds.
//   change(body, newer, keep, announce, write)   check_write, then keep, announce and write
//                         with the body as given, each once and in that order; the result of
//                         write. After a refusal none of the three runs.
//   send(shell, body)     the event "brelk:keymaps" with the body to every window.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/shell/shell.hpp"
#include "protocol/json.hpp"

namespace brelk::app::keymaps {

inline constexpr std::size_t kMaxCopies = 16;
inline constexpr std::size_t kMaxKeys = 4;
inline constexpr std::size_t kMaxBody = 65536;
inline constexpr std::string_view kEvent = "brelk:keymaps";

// The contexts that an entry of a keys list may name.
inline constexpr std::array<std::string_view, 17> kContexts = {
    "window", "main-pane", "editor-text", "diff-text", "task-file", "find-row", "find-bar", "terminal", "markdown",
    "list", "sidebar-row", "files-tab", "tab-bar", "thread-card", "goto-box", "text-box", "settings-window"};

struct Read {
  std::vector<std::string> problems;
  json::Value body;
  bool newer = false;
  bool operator==(const Read&) const = default;
};

json::Value default_body();
Read read(std::optional<std::string_view> text);
Read parse(const json::Value& body);
json::Value keys_of(const json::Value& keys, std::vector<std::string>& problems);
std::expected<void, std::string> check_write(const json::Value& body, bool newer);

// `write` gives a std::expected whose error is a text; its result is the result of change.
template <class Keep, class Announce, class Write>
auto change(const json::Value& body, bool newer, Keep&& keep, Announce&& announce, Write&& write)
    -> std::invoke_result_t<Write&, const json::Value&> {
  if (auto checked = check_write(body, newer); !checked) return std::unexpected(std::move(checked.error()));
  keep(body);
  announce(body);
  return write(body);
}

void send(Shell& shell, const json::Value& body);

}  // namespace brelk::app::keymaps
