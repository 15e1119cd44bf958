#pragma once
// The agents' part of the hub, as far as it is built: at hub start, before the first turn, the
// login shell (SHELL, else the hub's own shell from Hooks, by terminal::choose_shell) is asked
// once for the harnesses' login variables on thread "login-warm" (login::warm_logins).
#include "daemon/core/hub.hpp"

namespace brelk::daemon::agents {

void plug(Plugs& plugs);

}  // namespace brelk::daemon::agents
