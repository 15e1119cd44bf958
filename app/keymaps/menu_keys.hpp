#pragma once
// The menu's key overrides: the accelerators that the active keymap gives the custom items of
// the app menu, sent by the main window. The menu holds one MenuKeys under its lock.
//
//   MenuItem                  a custom item: its id and default accelerator text (empty: none).
//   Overrides                 item id to an optional accelerator text: absent, the item keeps
//                             its default; present with no text, the item has no accelerator.
//   effective(keys, items)    the accelerator of every item, by item id: an override's text (or
//                             the empty text), else the default in accelerator form (or as it
//                             is when it does not parse).
//   MenuKeys::accelerator(id, default)   what the menu shows for an item: while recording a
//                             key, the empty text for every item; else as effective.
//   MenuKeys::set(keys, items)   new overrides from the window's object of item id to an
//                             accelerator text or null: each member is checked (not a custom
//                             item: a line on stderr and skipped; "settings": skipped; a system
//                             key of the table in use or a typing key without ctrl, alt or cmd:
//                             refused), then no two items may take one stroke. The answer is
//                             whether the menu must be rebuilt: the effective accelerators
//                             changed and no key is being recorded. A refusal changes nothing.
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/keymaps/tables.hpp"
#include "protocol/json.hpp"

namespace brelk::app::keymaps {

struct MenuItem {
  std::string id;
  std::string accelerator;
};

using Overrides = std::map<std::string, std::optional<std::string>, std::less<>>;

std::map<std::string, std::string> effective(const Overrides& keys, std::span<const MenuItem> items);

class MenuKeys {
 public:
  explicit MenuKeys(std::span<const KeyRow> system = in_use) : system_(system) {}

  std::string accelerator(std::string_view id, std::string_view fallback) const;
  std::expected<bool, std::string> set(const json::Value& keys, std::span<const MenuItem> items);

  Overrides keys;
  bool recording = false;

 private:
  std::span<const KeyRow> system_;
};

}  // namespace brelk::app::keymaps
