#pragma once
// The app menu: its fixed description, the states other parts of the app give its items, and
// the menu itself, rebuilt while the app runs.
//
//   description()          the six menus in order: platform items (made by the shell with its
//                          own titles and actions), custom items with their ids, labels and
//                          default accelerators, and the three appearance check items.
//   items()                the custom items at the top level of each menu, in order, with
//                          their default accelerators (the keymaps' MenuItem).
//   enabled_by_default(id) five items start disabled until their owners know better.
//   Snapshot               enabled and check states by item id, and the menu's key overrides.
//   MenuMemory             one Snapshot under one lock, made empty at start and kept for the
//                          whole run. Every read and write of it takes the lock; nothing that
//                          touches the menu is done while it is held.
//   Bar / Node             a built menu as plain data: what the shell is asked to make.
//   build_with(snap, b)    the bar of the description with the snapshot's states and keys
//                          (accelerators the shell's parser refuses are dropped silently).
//   MenuBuilder            the shell's side: makes a bar, installs it as the app's menu, and
//                          enables or checks the items of the menu it installed.
//   Menu                   the app's one menu. build() makes and installs the first one;
//                          rebuild() makes a new one from the current state and re-applies the
//                          states that changed while it was made; set_enabled / set_checks
//                          store under the lock, then touch the menu. keys_record, menu_keys
//                          and settings_left are the recording and key changes.
//
// Threads: the menu is touched only on the main thread, one rebuild at a time. A rebuild asked
// for on another thread is posted there; one asked for while a rebuild runs (a build that
// re-enters) runs after it, from a fresh snapshot. Every rebuild takes its snapshot on the main
// thread right before it builds and installs, so a rebuild begun while a key was recorded can
// never install after the one that ended the recording.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/keymaps/menu_keys.hpp"
#include "app/shell/effects.hpp"
#include "app/shell/marshalled.hpp"
#include "app/shell/shell.hpp"
#include "protocol/json.hpp"

namespace brelk::app::menu {

inline constexpr std::string_view kAppName = "Brelk";

// The platform items that the shell makes with its own title and action.
enum class Kind {
  about, services, hide, hide_others, show_all, quit,
  undo, redo, cut, copy, paste, select_all, minimize, maximize,
};

struct Entry;

struct Predefined {
  Kind kind;
};
struct Separator {};
struct Custom {
  std::string id;
  std::string label;
  std::string accelerator;  // the default; empty: none
};
struct Check {
  std::string id;
  std::string label;
};
struct Submenu {
  std::string title;
  std::vector<Entry> entries;
};

struct Entry {
  std::variant<Predefined, Separator, Custom, Check, Submenu> value;
};

// One top-level menu: no title gives the app's name.
struct SubmenuSpec {
  std::vector<Entry> entries;
  std::optional<std::string> id;
  std::optional<std::string> title;
};

const std::vector<SubmenuSpec>& description();
std::span<const keymaps::MenuItem> items();
bool enabled_by_default(std::string_view id);

struct Snapshot {
  std::map<std::string, bool, std::less<>> enabled;
  std::map<std::string, bool, std::less<>> checks;
  keymaps::MenuKeys keys;
};

class MenuMemory final : public MenuStates {
 public:
  Snapshot snapshot() const;
  // MenuKeys::set under the lock: whether the menu must be rebuilt, or the refusal.
  std::expected<bool, std::string> change_keys(const json::Value& keys, std::span<const keymaps::MenuItem> items);
  // Whether `recording` changed.
  bool set_recording(bool on);
  void store_enabled(std::string_view id, bool enabled) override;
  void store_checks(const std::vector<std::pair<std::string, bool>>& checks) override;

 private:
  mutable std::mutex mutex_;
  Snapshot state_;
};

// A built menu as data. A submenu's `label` is its title; `id` is set for custom items, check
// items and a top-level menu with an id.
struct Node {
  enum class Type { predefined, separator, item, check, submenu };
  Type type = Type::separator;
  Kind kind = Kind::about;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;  // items only; empty: none
  std::vector<Node> children;
};
using Bar = std::vector<Node>;

class MenuBuilder {
 public:
  // A bar made by the shell and not installed yet.
  struct Made {
    virtual ~Made() = default;
  };
  virtual ~MenuBuilder() = default;
  // Whether the shell's accelerator parser takes this accelerator text.
  virtual bool accepts(std::string_view accelerator) const = 0;
  virtual Result<std::unique_ptr<Made>> make(const Bar& bar) = 0;
  // Replaces the app's menu with the one made.
  virtual Result<void> install(std::unique_ptr<Made> made) = 0;
  // The items of the installed menu.
  virtual Result<void> enable(std::string_view id, bool enabled) = 0;
  virtual Result<void> check(std::string_view id, bool checked) = 0;
};

Bar build_with(const Snapshot& snapshot, const MenuBuilder& builder);

class Menu {
 public:
  struct Threads {
    std::function<bool()> on_main;       // whether the caller is the main thread
    std::function<Result<void>(Job)> post;  // runs a job on the main thread later
  };

  // `effects`: the test mirror (may be null), which gets {"menu":id,"accel":text} for every
  // custom item of each menu installed.
  Menu(std::shared_ptr<MenuMemory> memory, MenuBuilder& builder, Threads threads, Effects* effects = nullptr);

  MenuMemory& memory() { return *memory_; }

  // Main thread: the first menu, from the current state.
  Result<void> build();
  // Any thread (posted to the main thread when called elsewhere).
  void rebuild();
  // Main thread: store, then set the items of the installed menu.
  void set_enabled(std::string_view id, bool enabled);
  void set_checks(const std::vector<std::pair<std::string, bool>>& checks);
  // Main thread: set the items of the installed menu only (the states are stored already).
  void apply_enabled(std::string_view id, bool enabled);
  void apply_checks(const std::vector<std::pair<std::string, bool>>& checks);

  void keys_record(bool on);
  std::expected<void, std::string> menu_keys(const json::Value& keys);
  void settings_left();

  // Main thread: the bar last installed, none before the first.
  const std::optional<Bar>& installed() const { return installed_; }

 private:
  void rebuild_now();
  bool install_from(const Snapshot& snapshot, const char* build_line, const char* install_line);
  void mirror(const Bar& bar) const;

  std::shared_ptr<MenuMemory> memory_;
  MenuBuilder& builder_;
  Threads threads_;
  Effects* effects_;
  // Main thread only.
  std::optional<Bar> installed_;
  bool rebuilding_ = false;
  bool again_ = false;
};

}  // namespace brelk::app::menu
