#pragma once
// Every request family of ui.sock plugged into one table: what the daemon's connections (and the
// tests that speak for them) read requests with.
#include "protocol/control.hpp"

namespace brelk::control {

// Calls the plug function of every family; afterwards each of the 112 names has its reader.
void plug_all(Table& table);

}  // namespace brelk::control
