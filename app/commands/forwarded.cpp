/*
 * Registers the task, pull request and spec commands on one router with their default waits.
 */
#include "app/commands/forwarded.hpp"

namespace brelk::app::commands {

void add_forwarded_commands(Router& router, Shell& shell, const LinkHolder& holder) {
  add_task_commands(router, holder);
  add_pull_commands(router, holder);
  add_spec_commands(router, shell, holder);
}

}  // namespace brelk::app::commands
