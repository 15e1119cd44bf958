#pragma once
// Named threads whose escaping exceptions are logged instead of ending the daemon.
//
//   thread::set_current_name(name)  gives the calling thread its logical name (kept whole for
//                                   the log) and an OS name cut to 15 bytes.
//   thread::current_name()          the logical name of the calling thread; empty when none.
//   thread::os_name(name)           the OS form of a name: at most 15 bytes, cut at a
//                                   character boundary.
//   thread::run_guarded(body, quiet) runs `body`; an exception that escapes it is logged as
//                                   "panic in <thread>: <what>", or only "panic in <thread>"
//                                   when `quiet` (for code whose messages may hold secrets,
//                                   such as a harness mapping a hook frame). Returns false
//                                   after a panic.
//   thread::spawn(name, body)       starts a thread named `name` that runs `body` guarded; the
//                                   error when the system cannot start one. The caller joins
//                                   or detaches the returned std::thread.
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/sys_error.hpp"

namespace brelk::thread {

void set_current_name(std::string name);
std::string_view current_name();
std::string os_name(std::string_view name);

bool run_guarded(const std::function<void()>& body, bool quiet = false);

SysResult<std::thread> spawn(std::string name, std::move_only_function<void()> body);

}  // namespace brelk::thread
