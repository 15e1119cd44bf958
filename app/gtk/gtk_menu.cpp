/*
 * Turns a menu description into a GMenu model plus GSimpleActions, and puts both into the running
 * GtkApplication. Building and installing are separate steps: make produces a detached set that
 * owns its objects, and install moves that set in and retires the actions that the new menu no
 * longer has. After that, enable and check change the installed actions by id without a new build.
 * A chosen item comes back through one handler, which does the editing and window work itself and
 * passes other names to the owner's hook. The application must be set first, since make and
 * install fail without it.
 */
#include "app/gtk/gtk_menu.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "app/keymaps/stroke.hpp"
#include "protocol/hello.hpp"

namespace brelk::app {

namespace {

// The GTK key names of the named codes whose name is not the code itself.
std::optional<std::string> gtk_key(std::string_view code) {
  // "KeyO" gives 'O' - 'A' + 'a', so "o", the name of the unshifted letter. Shift is written as a
  // modifier of its own in gtk_accelerator.
  if (code.size() == 4 && code.starts_with("Key")) return std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
  if (code.size() == 6 && code.starts_with("Digit")) return std::string(1, code[5]);
  // "F5" and "F12" have the same name in GDK. No more than the first digit is looked at, so a name
  // that GDK lacks passes here and is turned down by the parse in accepts.
  if (code.size() >= 2 && code[0] == 'F' && code[1] >= '1' && code[1] <= '9') return std::string(code);
  static const std::map<std::string_view, std::string_view> named = {
      {"ArrowUp", "Up"},        {"ArrowDown", "Down"},          {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},  {"Enter", "Return"},            {"Escape", "Escape"},
      {"Backspace", "BackSpace"}, {"Delete", "Delete"},         {"Tab", "Tab"},
      {"Space", "space"},       {"Home", "Home"},               {"End", "End"},
      {"PageUp", "Page_Up"},    {"PageDown", "Page_Down"},      {"Backquote", "grave"},
      {"Minus", "minus"},       {"Equal", "equal"},             {"BracketLeft", "bracketleft"},
      {"BracketRight", "bracketright"}, {"Backslash", "backslash"}, {"Semicolon", "semicolon"},
      {"Quote", "apostrophe"},  {"Comma", "comma"},             {"Period", "period"},
      {"Slash", "slash"}};
  const auto found = named.find(code);
  if (found == named.end()) return std::nullopt;
  return std::string(found->second);
}

// A platform item: its action's name and label. Services, Hide, Hide Others and Show All have
// none here.
struct Platform {
  const char* action;
  const char* label;
};

// The action names are also what on_action compares against, so a name changed here must change
// there too. "quit" has no branch there and reaches the `chosen` hook like a custom item. A kind
// that gives none gets neither an action nor a row from fill.
std::optional<Platform> platform(menu::Kind kind) {
  switch (kind) {
    case menu::Kind::about: return Platform{"about", "About Brelk"};
    case menu::Kind::quit: return Platform{"quit", "Quit Brelk"};
    case menu::Kind::undo: return Platform{"edit-undo", "Undo"};
    case menu::Kind::redo: return Platform{"edit-redo", "Redo"};
    case menu::Kind::cut: return Platform{"edit-cut", "Cut"};
    case menu::Kind::copy: return Platform{"edit-copy", "Copy"};
    case menu::Kind::paste: return Platform{"edit-paste", "Paste"};
    case menu::Kind::select_all: return Platform{"edit-select-all", "Select All"};
    case menu::Kind::minimize: return Platform{"window-minimize", "Minimize"};
    case menu::Kind::maximize: return Platform{"window-maximize", "Maximize"};
    case menu::Kind::services:
    case menu::Kind::hide:
    case menu::Kind::hide_others:
    case menu::Kind::show_all: return std::nullopt;
  }
  return std::nullopt;
}

// Owns a menu between make and install. If it is never installed, the destructor frees the model
// and the actions; install takes the model out and sets it to null, while the action references
// are still released here.
struct GtkMade final : menu::MenuBuilder::Made {
  GMenu* model = nullptr;
  std::vector<GSimpleAction*> actions;
  ~GtkMade() override {
    if (model) g_object_unref(model);
    for (auto* a : actions) g_object_unref(a);
  }
};

}  // namespace

struct GtkMenuBuilder::Impl {
  static void on_action(GSimpleAction* action, GVariant*, gpointer data) {
    auto* self = static_cast<GtkMenuBuilder*>(data);
    const std::string name = g_action_get_name(G_ACTION(action));
    GtkWindow* active = self->app_ ? gtk_application_get_active_window(self->app_) : nullptr;
    if (name == "about") {
      const std::string version = BuildId::current().text();
      gtk_show_about_dialog(active, "program-name", std::string(menu::kAppName).c_str(), "version", version.c_str(),
                            nullptr);
      return;
    }
    static const std::map<std::string_view, const char*> editing = {
        {"edit-undo", WEBKIT_EDITING_COMMAND_UNDO},   {"edit-redo", WEBKIT_EDITING_COMMAND_REDO},
        {"edit-cut", WEBKIT_EDITING_COMMAND_CUT},     {"edit-copy", WEBKIT_EDITING_COMMAND_COPY},
        {"edit-paste", WEBKIT_EDITING_COMMAND_PASTE}, {"edit-select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
    if (auto found = editing.find(name); found != editing.end()) {
      // The view is asked for at the moment of the choice, so the command goes to the window
      // focused then. Without a view the choice ends here and does not reach `chosen`.
      if (WebKitWebView* view = self->hooks_.focused_view ? self->hooks_.focused_view() : nullptr) {
        webkit_web_view_execute_editing_command(view, found->second);
      }
      return;
    }
    if (name == "window-minimize") {
      if (active) gtk_window_iconify(active);
      return;
    }
    if (name == "window-maximize") {
      if (!active) return;
      if (gtk_window_is_maximized(active)) gtk_window_unmaximize(active);
      else gtk_window_maximize(active);
      return;
    }
    // The names handled above never get this far, so a custom item that used one of them as its id
    // would run the built-in action instead.
    if (self->hooks_.chosen) self->hooks_.chosen(name);
  }

  // Appends the nodes to `parent`, a section per run between separators.
  static void fill(GtkMenuBuilder* self, GMenu* parent, const std::vector<menu::Node>& nodes, GtkMade& made) {
    // Items gather in the current section until a separator closes it: A, separator, B gives the
    // sections [A] and [B]. An empty section is not appended, so a leading, trailing or doubled
    // separator leaves no empty group, nor does a run whose platform items have no place here.
    GMenu* section = g_menu_new();
    auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(parent, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
    };
    for (const auto& n : nodes) {
      switch (n.type) {
        case menu::Node::Type::separator:
          close_section();
          break;
        case menu::Node::Type::predefined:
          if (auto p = platform(n.kind)) {
            add_action(self, made, p->action, true, std::nullopt);
            g_menu_append(section, p->label, (std::string("app.") + p->action).c_str());
          }
          break;
        case menu::Node::Type::item:
          add_action(self, made, n.id, n.enabled, std::nullopt);
          g_menu_append(section, n.label.c_str(), ("app." + n.id).c_str());
          break;
        case menu::Node::Type::check:
          // The connected "activate" handler replaces GSimpleAction's own toggling of a boolean
          // state. Choosing the item therefore leaves its mark alone until check is called.
          add_action(self, made, n.id, true, n.checked);
          g_menu_append(section, n.label.c_str(), ("app." + n.id).c_str());
          break;
        case menu::Node::Type::submenu: {
          GMenu* sub = g_menu_new();
          fill(self, sub, n.children, made);
          g_menu_append_submenu(section, n.label.c_str(), G_MENU_MODEL(sub));
          g_object_unref(sub);
          break;
        }
      }
    }
    close_section();
    // close_section has just opened a fresh, empty section, which is dropped here. The appended
    // ones live on through the references of the parent menu.
    g_object_unref(section);
  }

  static void add_action(GtkMenuBuilder* self, GtkMade& made, const std::string& name, bool enabled,
                         std::optional<bool> checked) {
    GSimpleAction* action = checked ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(*checked))
                                    : g_simple_action_new(name.c_str(), nullptr);
    g_simple_action_set_enabled(action, enabled);
    g_signal_connect(action, "activate", G_CALLBACK(on_action), self);
    made.actions.push_back(action);
  }
};

// A stroke of ctrl and shift on KeyP becomes "<Super><Shift>p", and one of cmd on Digit7 becomes
// "<Primary>7".
std::optional<std::string> gtk_accelerator(std::string_view text) {
  auto stroke = keymaps::parse_accelerator(text);
  if (!stroke) return std::nullopt;
  auto key = gtk_key(stroke->key);
  if (!key) return std::nullopt;
  std::string out;
  if (stroke->ctrl) out += "<Super>";
  if (stroke->alt) out += "<Alt>";
  if (stroke->shift) out += "<Shift>";
  if (stroke->cmd) out += "<Primary>";
  return out + *key;
}

GtkMenuBuilder::~GtkMenuBuilder() {
  if (model_) g_object_unref(model_);
  for (auto& [name, action] : actions_) g_object_unref(action);
}

bool GtkMenuBuilder::accepts(std::string_view accelerator) const {
  auto text = gtk_accelerator(accelerator);
  if (!text) return false;
  guint key = 0;
  GdkModifierType mods{};
  // On text it cannot read, the parse sets the key to 0, which is what the result tests; the
  // modifiers are not looked at.
  gtk_accelerator_parse(text->c_str(), &key, &mods);
  return key != 0;
}

Result<std::unique_ptr<menu::MenuBuilder::Made>> GtkMenuBuilder::make(const menu::Bar& bar) {
  if (!app_) return fail("error", "the application has not started");
  auto made = std::make_unique<GtkMade>();
  made->model = g_menu_new();
  for (const auto& top : bar) {
    GMenu* sub = g_menu_new();
    Impl::fill(this, sub, top.children, *made);
    g_menu_append_submenu(made->model, top.label.c_str(), G_MENU_MODEL(sub));
    g_object_unref(sub);
  }
  return std::unique_ptr<Made>(std::move(made));
}

Result<void> GtkMenuBuilder::install(std::unique_ptr<Made> made) {
  if (!app_) return fail("error", "the application has not started");
  auto* gtk = dynamic_cast<GtkMade*>(made.get());
  if (!gtk) return fail("error", "the menu was not made by this shell");
  // The actions of the new menu take the places of the old ones of the same name.
  std::map<std::string, GSimpleAction*, std::less<>> next;
  for (GSimpleAction* action : gtk->actions) {
    const std::string name = g_action_get_name(G_ACTION(action));
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    // The application's action map holds its own reference. This extra one belongs to actions_,
    // because the reference of GtkMade goes away with `made` at the end of the call.
    if (auto [at, fresh] = next.emplace(name, action); fresh) g_object_ref(action);
  }
  for (auto& [name, action] : actions_) {
    // Names that the new menu has too were already replaced by the add above, and removing them
    // now would take out the new action.
    if (!next.contains(name)) g_action_map_remove_action(G_ACTION_MAP(app_), name.c_str());
    g_object_unref(action);
  }
  actions_ = std::move(next);
  gtk_application_set_menubar(app_, G_MENU_MODEL(gtk->model));
  if (model_) g_object_unref(model_);
  model_ = gtk->model;
  // The model's reference has moved to model_, so the destructor of GtkMade must not release it
  // again.
  gtk->model = nullptr;
  return {};
}

Result<void> GtkMenuBuilder::enable(std::string_view id, bool enabled) {
  if (auto found = actions_.find(id); found != actions_.end()) g_simple_action_set_enabled(found->second, enabled);
  return {};
}

Result<void> GtkMenuBuilder::check(std::string_view id, bool checked) {
  auto found = actions_.find(id);
  if (found == actions_.end()) return {};
  // An action made without a state has no state type. An id that is not installed is no error,
  // here or in enable.
  if (!g_action_get_state_type(G_ACTION(found->second))) return fail("error", "the item has no check mark");
  g_simple_action_set_state(found->second, g_variant_new_boolean(checked));
  return {};
}

json::Value GtkMenuBuilder::states() const {
  json::Value out = json::Value::object();
  for (const auto& [name, action] : actions_) {
    json::Value one = json::Value::object();
    one["enabled"] = static_cast<bool>(g_action_get_enabled(G_ACTION(action)));
    // The state comes as a new reference, or null for an item without a check mark, which then
    // gets no "checked" entry.
    if (GVariant* state = g_action_get_state(G_ACTION(action))) {
      one["checked"] = static_cast<bool>(g_variant_get_boolean(state));
      g_variant_unref(state);
    }
    out[name] = std::move(one);
  }
  return out;
}

}  // namespace brelk::app
