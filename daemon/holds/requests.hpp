#pragma once
// The window's task requests answered from the holds: "task.holds", "task.clear",
// "task.hand" and "task.assign".
#include "daemon/core/hub.hpp"
#include "protocol/control.hpp"
#include "protocol/task.hpp"

namespace brelk::daemon::holds {

control::Reply task_holds(Hub& hub, std::uint64_t id, std::int64_t project);
control::Reply task_clear(Hub& hub, std::uint64_t id, const TaskClear& req);
// "task.hand" and "task.assign" (hand_assign.cpp).
control::Reply task_hand(Hub& hub, std::uint64_t id, const TaskHand& req);
control::Reply task_assign(Hub& hub, std::uint64_t id, const TaskAssign& req);
// "task.start" (start.cpp).
control::Reply task_start(Hub& hub, std::uint64_t id, const TaskStart& req);
// "task.read" (read.cpp): answered once the section read on the plan pool comes back.
void task_read(Hub& hub, std::uint64_t conn, std::uint64_t id, const TaskRead& req);
// The first 100 hrefs checked against the plan's files; the rest are dropped unchecked.
void task_links(Hub& hub, std::uint64_t conn, std::uint64_t id, const TaskLinks& req);

}  // namespace brelk::daemon::holds
