/*
 * Binds the terminal request names to the body types that describe their keys.
 */
#include "protocol/control_terminal.hpp"

namespace brelk::control {

void plug_terminal(Table& table) {
  table.plug<req::TerminalList>(Name::TerminalList);
  table.plug<req::TerminalOpen>(Name::TerminalOpen);
  table.plug<req::TerminalAttach>(Name::TerminalAttach);
  // Detach, new-shell, clear and seen are separate OnTerminal instances, so each name keeps its
  // own type despite the same single key.
  table.plug<req::TerminalDetach>(Name::TerminalDetach);
  table.plug<req::TerminalResize>(Name::TerminalResize);
  table.plug<req::TerminalNewShell>(Name::TerminalNewShell);
  table.plug<req::TerminalClose>(Name::TerminalClose);
  table.plug<req::TerminalClear>(Name::TerminalClear);
  table.plug<req::TerminalSeen>(Name::TerminalSeen);
}

}  // namespace brelk::control
