#pragma once
// The link's threads: the logical name in the log, a short name of its own for the system
// (at most 15 bytes, e.g. "brelk-ready" for "brelk-daemon-ready").
#include <functional>
#include <string>
#include <thread>

#include "platform/sys_error.hpp"

namespace brelk::app::link {

SysResult<std::thread> start_thread(std::string name, std::string os_name, std::move_only_function<void()> body);

}  // namespace brelk::app::link
