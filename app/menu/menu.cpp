/*
 * Turns a fixed menu description plus a remembered Snapshot into a Bar, and has the MenuBuilder
 * make and install it. State changes go into MenuMemory first and then to the installed menu; key
 * and recording changes have no such direct path and go through a full rebuild. The bar last
 * installed is kept in installed_, which later calls walk to find the items a change concerns.
 * MenuMemory has its own lock, while installed_ and the rebuild flags have none and rely on
 * staying on the main thread.
 */
#include "app/menu/menu.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

namespace brelk::app::menu {

namespace {

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

Entry pre(Kind kind) { return Entry{Predefined{kind}}; }
Entry sep() { return Entry{Separator{}}; }
Entry item(std::string id, std::string label, std::string accelerator = {}) {
  return Entry{Custom{std::move(id), std::move(label), std::move(accelerator)}};
}
Entry check(std::string id, std::string label) { return Entry{Check{std::move(id), std::move(label)}}; }

// The window menu's own id in the shell; the GTK menu has no such thing, so it is a plain id.
constexpr std::string_view kWindowMenu = "window";

// Resolves one description entry against the snapshot, recursing for submenus. Fields that do not
// apply to the entry's type keep the Node defaults.
Node node_of(const Entry& entry, const Snapshot& snapshot, const MenuBuilder& builder) {
  Node out;
  if (const auto* p = std::get_if<Predefined>(&entry.value)) {
    out.type = Node::Type::predefined;
    out.kind = p->kind;
  } else if (std::holds_alternative<Separator>(entry.value)) {
    out.type = Node::Type::separator;
  } else if (const auto* c = std::get_if<Custom>(&entry.value)) {
    out.type = Node::Type::item;
    out.id = c->id;
    out.label = c->label;
    const auto on = snapshot.enabled.find(c->id);
    // A stored state wins over the default, so "save" is disabled until a state for it is stored,
    // and an item outside the default list starts enabled.
    out.enabled = on != snapshot.enabled.end() ? on->second : enabled_by_default(c->id);
    std::string accelerator = snapshot.keys.accelerator(c->id, c->accelerator);
    // Accelerator text that is refused leaves the field empty; the item itself stays in the menu
    // without a shortcut.
    if (!accelerator.empty() && builder.accepts(accelerator)) out.accelerator = std::move(accelerator);
  } else if (const auto* k = std::get_if<Check>(&entry.value)) {
    out.type = Node::Type::check;
    out.id = k->id;
    out.label = k->label;
    const auto on = snapshot.checks.find(k->id);
    // A check with no stored state is unchecked.
    out.checked = on != snapshot.checks.end() && on->second;
  } else {
    const auto& s = std::get<Submenu>(entry.value);
    out.type = Node::Type::submenu;
    out.label = s.title;
    for (const auto& child : s.entries) out.children.push_back(node_of(child, snapshot, builder));
  }
  return out;
}

// Visits depth first, a submenu before its children. A Bar is itself a vector of Nodes, so it can
// be passed straight in.
template <class F>
void walk(const std::vector<Node>& nodes, const F& visit) {
  for (const auto& n : nodes) {
    visit(n);
    if (n.type == Node::Type::submenu) walk(n.children, visit);
  }
}

}  // namespace

// The ids written here are also the keys of the snapshot's maps and the names tested in
// enabled_by_default, so renaming one means changing it there too. After the entries, each menu
// gives its id and then its title; the first has neither and takes the app's name. The list is
// built on first use and lives until the program ends.
const std::vector<SubmenuSpec>& description() {
  static const std::vector<SubmenuSpec> menus = {
      {{pre(Kind::about), sep(), item("settings", "Settings…", "CmdOrCtrl+,"), sep(), pre(Kind::services), sep(),
        pre(Kind::hide), pre(Kind::hide_others), pre(Kind::show_all), sep(), pre(Kind::quit),
        item("quit-and-stop", "Quit Brelk and Stop All Terminals")},
       std::nullopt,
       std::nullopt},
      {{item("open-folder", "Open Folder…", "Alt+Shift+CmdOrCtrl+O"),
        item("start-idea", "Start from an Idea…", "Alt+Shift+CmdOrCtrl+N"),
        item("new-terminal", "New Terminal", "CmdOrCtrl+T"), item("close-terminal", "Close Pane"), sep(),
        item("save", "Save", "CmdOrCtrl+S"), sep(),
        item("remove-project", "Remove Project…", "Alt+CmdOrCtrl+Backspace")},
       std::nullopt,
       "File"},
      {{pre(Kind::undo), pre(Kind::redo), sep(), pre(Kind::cut), pre(Kind::copy), pre(Kind::paste),
        pre(Kind::select_all)},
       std::nullopt,
       "Edit"},
      {{Entry{Submenu{"Appearance",
                      {check("appearance-system", "System"), check("appearance-light", "Paper Light"),
                       check("appearance-dark", "Obsidian Dark")}}},
        sep(), item("toggle-sidebar", "Toggle Sidebar", "CmdOrCtrl+1"),
        item("toggle-main", "Toggle Main Stage", "CmdOrCtrl+2"),
        item("toggle-inspector", "Toggle Inspector", "CmdOrCtrl+3"),
        item("focus-stage", "Focus Main Stage", "Shift+CmdOrCtrl+F12"),
        item("toggle-comments", "Toggle Comments", "Ctrl+CmdOrCtrl+[")},
       std::nullopt,
       "View"},
      {{pre(Kind::minimize), pre(Kind::maximize), sep(), item("close-item", "Close", "CmdOrCtrl+W")},
       std::string(kWindowMenu),
       "Window"},
      {{item("whats-new", "What's New…")}, std::nullopt, "Help"},
  };
  return menus;
}

// The span points into a static vector, so callers may keep it. Nested submenus are not searched:
// the only one, Appearance, holds check items alone, so no custom item is left out.
std::span<const keymaps::MenuItem> items() {
  static const std::vector<keymaps::MenuItem> list = [] {
    std::vector<keymaps::MenuItem> out;
    for (const auto& described : description()) {
      for (const auto& entry : described.entries) {
        if (const auto* c = std::get_if<Custom>(&entry.value)) out.push_back({c->id, c->accelerator});
      }
    }
    return out;
  }();
  return list;
}

// Asked only for an item without a stored state; ids it does not list, unknown ones included,
// count as enabled.
bool enabled_by_default(std::string_view id) {
  return id != "open-folder" && id != "new-terminal" && id != "close-terminal" && id != "save" &&
         id != "remove-project";
}

// ---- memory ---------------------------------------------------------------------------------

Snapshot MenuMemory::snapshot() const {
  // The copy is made while the lock is held, so the states and keys in it belong to one moment,
  // and the caller then builds from it without the lock.
  std::lock_guard lock(mutex_);
  return state_;
}

std::expected<bool, std::string> MenuMemory::change_keys(const json::Value& keys,
                                                         std::span<const keymaps::MenuItem> items) {
  std::lock_guard lock(mutex_);
  return state_.keys.set(keys, items);
}

// Returns true only on a real flip, which lets callers skip needless rebuilds: after
// keys_record(false), settings_left finds the flag already false and does nothing.
bool MenuMemory::set_recording(bool on) {
  std::lock_guard lock(mutex_);
  const bool changed = state_.keys.recording != on;
  state_.keys.recording = on;
  return changed;
}

void MenuMemory::store_enabled(std::string_view id, bool enabled) {
  std::lock_guard lock(mutex_);
  state_.enabled[std::string(id)] = enabled;
}

void MenuMemory::store_checks(const std::vector<std::pair<std::string, bool>>& checks) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, checked] : checks) state_.checks[id] = checked;
}

// ---- building -------------------------------------------------------------------------------

Bar build_with(const Snapshot& snapshot, const MenuBuilder& builder) {
  // Nothing is installed here; the builder is only asked whether it accepts each accelerator.
  Bar bar;
  for (const auto& described : description()) {
    Node menu;
    menu.type = Node::Type::submenu;
    menu.id = described.id.value_or("");
    menu.label = described.title.value_or(std::string(kAppName));
    for (const auto& entry : described.entries) menu.children.push_back(node_of(entry, snapshot, builder));
    bar.push_back(std::move(menu));
  }
  return bar;
}

Menu::Menu(std::shared_ptr<MenuMemory> memory, MenuBuilder& builder, Threads threads, Effects* effects)
    : memory_(std::move(memory)), builder_(builder), threads_(std::move(threads)), effects_(effects) {}

void Menu::mirror(const Bar& bar) const {
  if (!effects_) return;
  walk(bar, [&](const Node& n) {
    if (n.type != Node::Type::item) return;
    json::Ordered line = json::Ordered::object();
    line["menu"] = n.id;
    line["accel"] = n.accelerator;
    effects_->line(line);
  });
}

// One rebuild attempt, with failures printed after the prefix for the step that failed. Returns
// false in that case, and installed_ still describes the earlier bar.
bool Menu::install_from(const Snapshot& snapshot, const char* build_line, const char* install_line) {
  Bar bar = build_with(snapshot, builder_);
  auto made = builder_.make(bar);
  if (!made) {
    print(fmt::format("{}{}\n", build_line, made.error().message));
    return false;
  }
  if (auto put = builder_.install(std::move(*made)); !put) {
    print(fmt::format("{}{}\n", install_line, put.error().message));
    return false;
  }
  // Recorded only after the install succeeded, since apply_enabled and apply_checks take this bar
  // as the menu now in place.
  installed_ = std::move(bar);
  mirror(*installed_);
  return true;
}

// Goes through the same steps as install_from, but hands the error to the caller instead of
// printing it.
Result<void> Menu::build() {
  const Snapshot snapshot = memory_->snapshot();
  Bar bar = build_with(snapshot, builder_);
  auto made = builder_.make(bar);
  if (!made) return std::unexpected(made.error());
  if (auto put = builder_.install(std::move(*made)); !put) return put;
  installed_ = std::move(bar);
  mirror(*installed_);
  return {};
}

void Menu::rebuild() {
  // With no on_main function set, the caller's thread is taken as the right one and the rebuild
  // runs in place.
  if (threads_.on_main && !threads_.on_main()) {
    auto posted = threads_.post([this] { rebuild_now(); });
    if (!posted) print(fmt::format("brelk: cannot rebuild the menu: {}\n", posted.error().message));
    return;
  }
  rebuild_now();
}

void Menu::rebuild_now() {
  // A rebuild asked for while one runs (the build re-entered) runs after it, from a snapshot of
  // its own: the last state asked for is always the one installed last.
  if (rebuilding_) {
    again_ = true;
    return;
  }
  rebuilding_ = true;
  do {
    again_ = false;
    const Snapshot first = memory_->snapshot();
    // On failure, continue jumps to the loop condition, not to the top: the rebuild is tried again
    // only if another request set again_ meanwhile.
    if (!install_from(first, "brelk: cannot rebuild the menu: ", "brelk: cannot set the rebuilt menu: ")) continue;
    // States set while the menu was made are given to the new one.
    const Snapshot second = memory_->snapshot();
    // Only differences are applied. If first has no entry for "save" and second has it true, the
    // item is enabled now; an equal value is skipped. Walking second is enough because entries are
    // never removed from the memory. Keys are not compared here, as a key change asks for a
    // rebuild of its own.
    for (const auto& [id, value] : second.enabled) {
      const auto was = first.enabled.find(id);
      if (was == first.enabled.end() || was->second != value) apply_enabled(id, value);
    }
    std::vector<std::pair<std::string, bool>> checks;
    for (const auto& [id, value] : second.checks) {
      const auto was = first.checks.find(id);
      if (was == first.checks.end() || was->second != value) checks.emplace_back(id, value);
    }
    if (!checks.empty()) apply_checks(checks);
  } while (again_);
  rebuilding_ = false;
}

// ---- states ---------------------------------------------------------------------------------

void Menu::set_enabled(std::string_view id, bool enabled) {
  // Stored first, so that the value survives even if no menu is installed yet or the item cannot
  // be set: the next bar built reads it from the memory.
  memory_->store_enabled(id, enabled);
  apply_enabled(id, enabled);
}

void Menu::set_checks(const std::vector<std::pair<std::string, bool>>& checks) {
  memory_->store_checks(checks);
  apply_checks(checks);
}

void Menu::apply_enabled(std::string_view id, bool enabled) {
  // Before the first install there is nothing to touch, and build() will pick up the stored state.
  if (!installed_) return;
  walk(*installed_, [&](const Node& n) {
    // An id that matches no custom item falls through silently. The type test keeps check items
    // out, even if one had the same id.
    if (n.type != Node::Type::item || n.id != id) return;
    if (auto done = builder_.enable(id, enabled); !done) {
      print(fmt::format("brelk: cannot enable or disable {}: {}\n", id, done.error().message));
    }
  });
}

void Menu::apply_checks(const std::vector<std::pair<std::string, bool>>& checks) {
  // Unlike apply_enabled, this prints a line when no menu is installed.
  if (!installed_) {
    print("brelk: the app has no menu, so it sets no check\n");
    return;
  }
  // The walk goes over the installed bar and looks each check up in the list, so ids in the list
  // that the menu lacks are ignored. A failure on one item is printed and the rest are still set.
  walk(*installed_, [&](const Node& n) {
    if (n.type != Node::Type::check) return;
    const auto first = std::find_if(checks.begin(), checks.end(), [&](const auto& pair) { return pair.first == n.id; });
    if (first == checks.end()) return;
    if (auto done = builder_.check(n.id, first->second); !done) {
      print(fmt::format("brelk: cannot set the check of {}: {}\n", n.id, done.error().message));
    }
  });
}

// ---- recording and keys ---------------------------------------------------------------------

void Menu::keys_record(bool on) {
  // The lock is released inside set_recording before the rebuild starts, which matters because the
  // rebuild takes it again for its snapshots.
  if (memory_->set_recording(on)) rebuild();
}

std::expected<void, std::string> Menu::menu_keys(const json::Value& keys) {
  auto changed = memory_->change_keys(keys, items());
  if (!changed) return std::unexpected(std::move(changed.error()));
  // Accepted keys that need no rebuild still count as success. Success does not tell whether the
  // rebuild worked, since that reports its failures by printing.
  if (*changed) rebuild();
  return {};
}

void Menu::settings_left() {
  // Ends a recording that was still on when the settings were left, so that the menu is rebuilt
  // with recording off.
  if (memory_->set_recording(false)) rebuild();
}

}  // namespace brelk::app::menu
