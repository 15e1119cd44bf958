#pragma once
// The menu's commands of the pages: keys_record (the Settings window records a key: the menu
// shows no custom accelerators meanwhile) and menu_keys (the main window's accelerators of the
// custom items). Both answer "ok"; menu_keys answers the refusal of keys that do not fit, and
// the menu and its stored keys stay as they were.
#include <memory>

#include "app/menu/menu.hpp"
#include "app/shell/router.hpp"

namespace brelk::app::menu {

void add_menu_commands(Router& router, const std::shared_ptr<Menu>& menu);

}  // namespace brelk::app::menu
