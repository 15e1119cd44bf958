#pragma once
// The names of the store's JSON documents.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::store {

// Text forms of the two identifiers that record names carry. (Stand-ins until the protocol
// folder has its identifier types; the texts are the same.)
// A project id: decimal digits, no sign, no leading zero, positive, fits 64 bits.
std::optional<std::int64_t> parse_project_id(std::string_view text);
// A terminal id: 32 hexadecimal digits; answered in its lower-case text form.
std::optional<std::string> parse_terminal_id(std::string_view text);

// The name of one document. Values sort by kind, then by id.
struct Record {
  enum class Kind : std::uint8_t {
    Layout,
    OpenItems,
    Window,
    Appearance,
    Terminal,  // terminal id
    Panes,     // project id
    Stage,     // project id
    Stack,     // project id
    View,
    Settings,
    Keymaps,
    Install,
    DismissedOffers,  // project id
    AgentsHidden,     // project id
    Recent,
    Tasks,  // project id
    SpecsStores,
    Snooze,       // project id
    RecentItems,  // project id
    Walkthrough,
  };

  Kind kind = Kind::Layout;
  std::int64_t project = 0;  // for the per-project kinds
  std::string terminal;      // for Terminal: the lower-case text form

  static Record of(Kind k) { return Record{k, 0, {}}; }
  static Record of_project(Kind k, std::int64_t project) { return Record{k, project, {}}; }
  static Record of_terminal(std::string id) { return Record{Kind::Terminal, 0, std::move(id)}; }

  std::string name() const;
  static std::optional<Record> from_name(std::string_view name);

  bool has_project() const;
  auto operator<=>(const Record&) const = default;
};

}  // namespace brelk::store
