// brelk-daemon: owns all state and serves run/ui.sock and run/agent.sock.
#include "daemon/core/hub.hpp"
#include "daemon/core/start.hpp"

int main(int argc, char** argv) {
  return brelk::daemon::start::main(argc, argv, brelk::daemon::Plugs::standard());
}
