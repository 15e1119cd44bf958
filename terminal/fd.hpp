#pragma once
// The engine's owned descriptor is the platform's: closed when dropped, moved with its ownership.
// The name stays in this namespace so that code written against terminal::Fd reads on.
#include "platform/fd.hpp"

namespace brelk::terminal {

using Fd = ::brelk::Fd;

}  // namespace brelk::terminal
