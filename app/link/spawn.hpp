#pragma once
// Starting brelk-daemon: a ready pipe, the configured environment plus BRELK_READY_FD, null
// standard streams; a thread that reads the ready line ("brelk-daemon-ready") and one that reaps
// the child ("brelk-daemon-reap").
//
// The pipe is made close-on-exec on both ends; the child gets the write end as descriptor 3
// through the spawn's own file actions, so the app never holds a descriptor that any other
// child could inherit. The ready thread reads to the end of the pipe: the daemon is ready only
// when all it wrote was exactly "ready\n".
//
//   spawn(binary, env, report)   the child's pid, or the system error. `report` gets, from the
//                                two threads: ready (status 0) or not ready (1) when the pipe
//                                closes, and the exit (2) with its code: the exit status, 128 + n
//                                for signal n, 128 for a stop, -1 when the wait failed.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys_error.hpp"

namespace brelk::app::link {

enum class ChildEvent : std::uint8_t { ready = 0, not_ready = 1, exited = 2 };

using ChildReport = std::function<void(std::uint32_t pid, ChildEvent event, int code)>;
using Environment = std::vector<std::pair<std::string, std::string>>;

// The environment of this process as pairs.
Environment own_environment();

SysResult<std::uint32_t> spawn(const std::filesystem::path& binary, const Environment& env, ChildReport report);

// The exit code of a wait status: the status, 128 + n for signal n, 128 for a stop.
int exit_code_of(int wait_status);

}  // namespace brelk::app::link
