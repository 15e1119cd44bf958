/*
 * Turns a Record into the text name of its JSON document and back, through one table of names. A
 * plain kind has to match its whole name, while a kind with an id has a prefix followed by that
 * id, which one of the two parsers checks. Each record has one spelling: from_name refuses a
 * project id with a leading zero and lowers upper-case hex digits in a terminal id.
 */
#include "store/record.hpp"

#include <array>
#include <utility>

namespace brelk::store {

namespace {

struct Name {
  Record::Kind kind;
  std::string_view text;  // the whole name, or the prefix for kinds with an id
};

// The entries must keep the order of Record::Kind, since name() uses the kind as the index here.
constexpr std::array<Name, 20> kNames{{
    {Record::Kind::Layout, "layout"},
    {Record::Kind::OpenItems, "open_items"},
    {Record::Kind::Window, "window"},
    {Record::Kind::Appearance, "appearance"},
    {Record::Kind::Terminal, "terminal:"},
    {Record::Kind::Panes, "panes:"},
    {Record::Kind::Stage, "stage:"},
    {Record::Kind::Stack, "stack:"},
    {Record::Kind::View, "view"},
    {Record::Kind::Settings, "settings"},
    {Record::Kind::Keymaps, "keymaps"},
    {Record::Kind::Install, "install"},
    {Record::Kind::DismissedOffers, "dismissed-offers:"},
    {Record::Kind::AgentsHidden, "agents-hidden:"},
    {Record::Kind::Recent, "recent"},
    {Record::Kind::Tasks, "tasks:"},
    {Record::Kind::SpecsStores, "specs_stores"},
    {Record::Kind::Snooze, "snooze:"},
    {Record::Kind::RecentItems, "recent-items:"},
    {Record::Kind::Walkthrough, "walkthrough"},
}};

}  // namespace

std::optional<std::int64_t> parse_project_id(std::string_view text) {
  // At most 19 digits keep v below 10^19, which a uint64_t holds, so the sum can't wrap before the
  // INT64_MAX check. Refusing a leading 0 also refuses "0" itself.
  if (text.empty() || text.size() > 19 || text[0] == '0') return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::optional<std::string> parse_terminal_id(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
    else if (c >= 'a' && c <= 'f') out += c;
    else if (c >= 'A' && c <= 'F') out += static_cast<char>(c - 'A' + 'a');
    else return std::nullopt;
  }
  return out;
}

bool Record::has_project() const {
  switch (kind) {
    case Kind::Panes:
    case Kind::Stage:
    case Kind::Stack:
    case Kind::DismissedOffers:
    case Kind::AgentsHidden:
    case Kind::Tasks:
    case Kind::Snooze:
    case Kind::RecentItems:
      return true;
    default:
      return false;
  }
}

// For the kinds that carry an id, from_name reads the result back only if project is positive or
// terminal holds 32 hex digits.
std::string Record::name() const {
  std::string out(kNames[static_cast<std::size_t>(kind)].text);
  if (kind == Kind::Terminal) out += terminal;
  else if (has_project()) out += std::to_string(project);
  return out;
}

std::optional<Record> Record::from_name(std::string_view name) {
  for (const auto& n : kNames) {
    Record r = Record::of(n.kind);
    if (n.kind == Kind::Terminal || r.has_project()) {
      // A matching prefix settles the kind, so a bad id after it ends the search: "panes:07" gives
      // nullopt without trying later entries.
      if (!name.starts_with(n.text)) continue;
      std::string_view rest = name.substr(n.text.size());
      if (n.kind == Kind::Terminal) {
        auto id = parse_terminal_id(rest);
        if (!id) return std::nullopt;
        return Record::of_terminal(std::move(*id));
      }
      auto id = parse_project_id(rest);
      if (!id) return std::nullopt;
      return Record::of_project(n.kind, *id);
    }
    if (name == n.text) return r;
  }
  return std::nullopt;
}

}  // namespace brelk::store
