#pragma once
// SIGTERM through a self-pipe: the handler only writes one byte; a thread of the daemon waits
// for it and asks the hub to stop.
//
//   signals::watch_sigterm()  creates the pipe (both ends close-on-exec, the write end
//                             non-blocking), keeps the write end for the handler and installs
//                             it for SIGTERM (empty mask, SA_RESTART). Result: the read end.
//   signals::on_sigterm(sig)  the handler: writes the byte 1 to the pipe; nothing else.
//   signals::wait(fd)         blocks until a byte arrives: true for one byte, false on end of
//                             file or a read error (an interrupted read is retried).
#include "platform/fd.hpp"
#include "platform/sys_error.hpp"

namespace brelk::signals {

SysResult<Fd> watch_sigterm();
void on_sigterm(int signal);
bool wait(int read_end);

}  // namespace brelk::signals
