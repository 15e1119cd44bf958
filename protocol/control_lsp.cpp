/*
 * Plugs the language-server request names into the table; LspRequest and LspNotify share their
 * fields but stay distinct types through the Name argument.
 */
#include "protocol/control_lsp.hpp"

namespace brelk::control {

void plug_lsp(Table& table) {
  table.plug<req::LspEnsure>(Name::LspEnsure);
  table.plug<req::LspRequest>(Name::LspRequest);
  table.plug<req::LspNotify>(Name::LspNotify);
  table.plug<req::LspRestart>(Name::LspRestart);
  table.plug<req::LspStatus>(Name::LspStatus);
  table.plug<req::LspDiagnostics>(Name::LspDiagnostics);
}

}  // namespace brelk::control
