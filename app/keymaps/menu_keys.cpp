/*
 * Works out the accelerator of each custom menu item and checks new overrides before they take
 * effect. set() builds a whole new override map beside the current one, runs it through
 * effective() to see the menu as it would become, and replaces the kept map as its last step. The
 * lookups then read that map without checking it again.
 */
#include "app/keymaps/menu_keys.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "app/keymaps/stroke.hpp"
#include "protocol/text.hpp"

namespace brelk::app::keymaps {

namespace {

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

bool is_item(std::span<const MenuItem> items, std::string_view id) {
  return std::any_of(items.begin(), items.end(), [&](const MenuItem& item) { return item.id == id; });
}

}  // namespace

std::map<std::string, std::string> effective(const Overrides& keys, std::span<const MenuItem> items) {
  std::map<std::string, std::string> out;
  for (const auto& item : items) {
    const auto found = keys.find(item.id);
    if (found != keys.end()) {
      out[item.id] = found->second.value_or("");
    } else if (auto stroke = parse_accelerator(item.accelerator)) {
      out[item.id] = accelerator_text(*stroke);
    } else {
      out[item.id] = item.accelerator;
    }
  }
  return out;
}

std::string MenuKeys::accelerator(std::string_view id, std::string_view fallback) const {
  if (recording) return {};
  const auto found = keys.find(id);
  if (found != keys.end()) return found->second.value_or("");
  return std::string(fallback);
}

std::expected<bool, std::string> MenuKeys::set(const json::Value& given, std::span<const MenuItem> items) {
  if (!given.is_object()) return std::unexpected(std::string("the keys of the menu are not an object"));
  Overrides next;
  for (const auto& [id, value] : given.items()) {
    // This skip comes before the item check, so the member leaves no line on stderr.
    if (id == "settings") continue;
    if (!is_item(items, id)) {
      print(fmt::format("brelk: keymaps: menu_keys ignores {}: it is not a custom item of the menu\n", text::quoted(id)));
      continue;
    }
    // Stored without a text, which differs from an absent member: the map starts empty, so an item
    // left out goes back to its default.
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
      next[id] = std::nullopt;
      continue;
    }
    if (!value.is_string()) return std::unexpected(fmt::format("{}: the key is neither a text nor null", id));
    auto stroke = parse_accelerator(value.get_ref<const std::string&>());
    if (!stroke) return std::unexpected(fmt::format("{}: {}", id, stroke.error()));
    const std::string text = stroke->text();
    if (std::any_of(system_.begin(), system_.end(), [&](const KeyRow& row) { return row.key == text; })) {
      return std::unexpected(fmt::format("{}: {} is a system key", id, text));
    }
    // Shift does not count as a modifier here, so shift with a typing key is refused too.
    if (!stroke->ctrl && !stroke->alt && !stroke->cmd && is_typing_key(stroke->key)) {
      return std::unexpected(fmt::format("{}: {} would take a typing key", id, text));
    }
    next[id] = accelerator_text(*stroke);
  }

  // Clashes are sought in the final state, defaults included: an override can clash with the
  // default of an item not named in the call, while two items may swap keys in one call.
  const auto wanted = effective(next, items);
  std::map<Stroke, std::string> taken;
  for (const auto& [id, accelerator] : wanted) {
    if (accelerator.empty()) continue;
    auto stroke = parse_accelerator(accelerator);
    if (!stroke) return std::unexpected(std::move(stroke.error()));
    const auto [at, fresh] = taken.emplace(*stroke, id);
    if (!fresh) return std::unexpected(fmt::format("{} and {} cannot both take {}", id, at->second, stroke->text()));
  }

  // Compared before the move below, which replaces the old overrides. They are replaced during a
  // recording too, though the answer is then false.
  const bool changed = wanted != effective(keys, items);
  keys = std::move(next);
  return changed && !recording;
}

}  // namespace brelk::app::keymaps
