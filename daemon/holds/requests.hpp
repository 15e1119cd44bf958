#pragma once
// The window's task requests answered from the holds: "task.holds" and "task.clear".
#include "daemon/core/hub.hpp"
#include "protocol/control.hpp"
#include "protocol/task.hpp"

namespace brelk::daemon::holds {

control::Reply task_holds(Hub& hub, std::uint64_t id, std::int64_t project);
control::Reply task_clear(Hub& hub, std::uint64_t id, const TaskClear& req);

}  // namespace brelk::daemon::holds
