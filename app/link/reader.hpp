#pragma once
// The reader of one connection ("brelk-link-read"): the daemon's first frame (a hello or a
// refusal) goes to the driver, then every later frame is read until the stream ends, and the
// end goes to the driver with its cause (the daemon's "stopping" event says request or sigterm;
// without one the cause is none).
#include <cstdint>
#include <memory>

#include "app/link/link.hpp"
#include "platform/fd.hpp"

namespace brelk::app::link {

void read_loop(const std::shared_ptr<Shared>& shared, Fd socket, std::uint64_t generation);

}  // namespace brelk::app::link
