/*
 * Turns two router commands into Menu calls. Each handler owns its own copy of the shared pointer,
 * so the Menu lives at least as long as the handler does.
 */
#include "app/menu/commands.hpp"

namespace brelk::app::menu {

void add_menu_commands(Router& router, const std::shared_ptr<Menu>& menu) {
  router.add("keys_record", Body{[menu](const Invocation& call) -> Answer {
               // The router has read the argument already.
               menu->keys_record(call.args.at("on").get<bool>());
               return json::Value("ok");
             }});
  router.add("menu_keys", Body{[menu](const Invocation& call) -> Answer {
               if (auto done = menu->menu_keys(call.args.at("keys")); !done) {
                 // The refusal text becomes the command's error, as a JSON string.
                 return std::unexpected(json::Value(std::move(done.error())));
               }
               return json::Value("ok");
             }});
}

}  // namespace brelk::app::menu
