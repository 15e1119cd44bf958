#pragma once
// The app menu on GTK: a GMenu model shown as the windows' menu bar, with one GSimpleAction
// ("app.<id>") per custom item and a stateful boolean action per check item; choosing either
// calls `chosen` with the item's id. The platform items are actions of their own: Quit is the
// "quit" item, the Edit items run the editing commands of the focused window's web view, and
// Minimize and Maximize act on the active window; Services, Hide, Hide Others and Show All have
// no place on this desktop and are left out.
//
// The accelerators are only checked (gtk_accelerator_parse of their GTK form), never given to
// GTK: a GTK accelerator would take the key before the page, whose key dispatch runs them. So
// the menu shows no shortcut text either.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/menu/menu.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GMenu GMenu;
typedef struct _GSimpleAction GSimpleAction;
typedef struct _WebKitWebView WebKitWebView;

namespace brelk::app {

// The GTK form of an accelerator text ("Alt+Shift+CmdOrCtrl+O" -> "<Alt><Shift><Primary>o"):
// CmdOrCtrl is the Control key and Ctrl the Super key, as the window reads them; none when a
// segment is not a modifier or key of the accelerator grammar.
std::optional<std::string> gtk_accelerator(std::string_view text);

class GtkMenuBuilder final : public menu::MenuBuilder {
 public:
  struct Hooks {
    std::function<void(const std::string& id)> chosen;
    std::function<WebKitWebView*()> focused_view;  // the web view of the focused window, or null
  };
  explicit GtkMenuBuilder(Hooks hooks) : hooks_(std::move(hooks)) {}
  ~GtkMenuBuilder() override;

  // Main thread, once the application has started.
  void set_app(GtkApplication* app) { app_ = app; }

  bool accepts(std::string_view accelerator) const override;
  Result<std::unique_ptr<Made>> make(const menu::Bar& bar) override;
  Result<void> install(std::unique_ptr<Made> made) override;
  Result<void> enable(std::string_view id, bool enabled) override;
  Result<void> check(std::string_view id, bool checked) override;

  // Main thread: the installed actions of the items by id: {"enabled":b} and, for check items,
  // "checked" (the test mode reads them).
  json::Value states() const;
  // Main thread: the installed menu bar model, or null.
  GMenu* model() const { return model_; }

  struct Impl;

 private:
  Hooks hooks_;
  GtkApplication* app_ = nullptr;
  GMenu* model_ = nullptr;
  std::map<std::string, GSimpleAction*, std::less<>> actions_;  // the installed ones, owned
};

}  // namespace brelk::app
