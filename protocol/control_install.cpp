/*
 * Plugs the install request names into the table, each with a record type of its own.
 */
#include "protocol/control_install.hpp"

namespace brelk::control {

void plug_install(Table& table) {
  table.plug<req::InstallState>(Name::InstallState);
  table.plug<req::InstallAdd>(Name::InstallAdd);
  table.plug<req::InstallUndo>(Name::InstallUndo);
  table.plug<req::InstallRecord>(Name::InstallRecord);
}

}  // namespace brelk::control
