#include "daemon/agents/plug.hpp"

#include "daemon/agents/kept.hpp"
#include "terminal/login_shell.hpp"

namespace brelk::daemon::agents {

void plug(Plugs& plugs) {
  plugs.before_loop.push_back([](Hub& hub) {
    ::brelk::agents::login::warm_logins(
        terminal::choose_shell(terminal::shell_variable(), hub.hooks().login_shell));
  });
}

}  // namespace brelk::daemon::agents
