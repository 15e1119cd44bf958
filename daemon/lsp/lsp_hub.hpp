#pragma once
// The language servers on the hub: the six "lsp." requests (the slow ones on threads of their
// own: "lsp-ensure", "lsp-req", "lsp-notify", "lsp-restart"), the replies and events those
// threads and the servers send back, the login PATH warmed before the loop, and every server
// stopped when the daemon stops.
//
//   plug(plugs)        plugs all of it over one manager, made before the hub's first turn.
//   manager(hub)       that manager (none before it is made), for the agents' tool calls.
// "lsp.symbols" keeps its open searches (one per connection, 1.5 s) in its own table, whose
// deadlines join the text searches' wait and due step.
#include <memory>

#include "daemon/core/hub.hpp"
#include "daemon/lsp/manager.hpp"

namespace brelk::daemon::lsp_hub {

void plug(Plugs& plugs);
std::shared_ptr<lsp::LspManager> manager(Hub& hub);
// The manager, made now when it is not yet.
std::shared_ptr<lsp::LspManager> manager_made(Hub& hub);
// "lsp.symbols" (symbols_hub.cpp), plugged by plug().
void plug_symbols(Plugs& plugs);

}  // namespace brelk::daemon::lsp_hub
