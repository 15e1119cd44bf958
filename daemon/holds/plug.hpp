#pragma once
// The holds' plug into the hub, and the hooks it gives the specs and the agents (tests of
// those sides call these on a hub of their own).
#include "daemon/core/hub.hpp"
#include "daemon/specs/hub/spec_hub.hpp"

namespace brelk::daemon::holds {

void plug(Plugs& plugs);
void plug_specs(specs_hub::Seams& seams);
void plug_agents(Hub& hub);
// The restore step: the mirror loaded from the store; starts without agent wait again from now.
void holds_restore(Hub& hub);

}  // namespace brelk::daemon::holds
