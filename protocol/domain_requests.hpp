#pragma once
// The domain request families plugged into the control request table:
//
//   plug_spec(table)    the 16 spec requests with the bodies of protocol/spec_requests.hpp
//   plug_task(table)    the 7 task requests with the bodies of protocol/task.hpp
//   plug_steer(table)   "window.focus", "pull.attach" and "pull.detach" with the strict bodies
//                       of protocol/pull.hpp
//
// Each returns false when a name already had a reader (the table is then left as it was for
// that name).
#include "protocol/control.hpp"

namespace brelk::control {

bool plug_spec(Table& table);
bool plug_task(Table& table);
bool plug_steer(Table& table);

}  // namespace brelk::control
