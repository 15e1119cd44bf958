// The task commands: one request each and the daemon's answer as it came. Without an agent
// task_clear's request names none (the daemon then clears a waiting start or a record), and an
// empty subtree of task_start is sent as none.
#include "app/commands/asks.hpp"

namespace brelk::app::commands {

using control::Name;
using detail::asking;

void add_task_commands(Router& router, const LinkHolder& link, const Waits& waits) {
  router.add("task_clear", asking<Name::TaskClear>(link, waits, "task_clear"));
  router.add("task_assign", asking<Name::TaskAssign>(link, waits, "task_assign"));
  router.add("task_hand", asking<Name::TaskHand>(link, waits, "task_hand"));
  router.add("task_start", asking<Name::TaskStart>(link, waits, "task_start"));
  router.add("task_links", asking<Name::TaskLinks>(link, waits, "task_links"));
  router.add("task_read", asking<Name::TaskRead>(link, waits, "task_read"));
  router.add("task_holds", asking<Name::TaskHolds>(link, waits, "task_holds"));
}

}  // namespace brelk::app::commands
