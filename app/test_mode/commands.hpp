#pragma once
// The test mode's commands of the test page and its control socket (test builds only).
//
//   add_test_commands(router, shell)   test_echo, test_fail, test_throw (pool), test_report
//                                      (main: writes {"report":args} to the mirror), test_emit
//                                      and test_burst (pool: events and a channel burst to the
//                                      main window's page).
//   serve_control(path, shell)         the control socket of BRELK_TEST_CONTROL: lines {"invoke":
//                                      name,"args":{...}}, {"menu":id}, {"run":event},
//                                      {"window":label,"event":e}, {"menu_actions":true} (the
//                                      menu items' actions with their enabled and check states)
//                                      {"open_menu":title} (opens a menu of the main
//                                      window's menu bar) and {"close":label} (closes a window as
//                                      its close button does).
#include <memory>
#include <string>

#include "app/shell/control.hpp"
#include "app/gtk/gtk_shell.hpp"
#include "app/shell/router.hpp"

namespace brelk::app::test_mode {

void add_test_commands(Router& router, MarshalledShell& shell);
SysResult<std::unique_ptr<ControlServer>> serve_control(const std::string& path, GtkShell& shell);

}  // namespace brelk::app::test_mode
