#pragma once
// The request table of the window connections.
//
//   requests::table()   every request family that is built, plugged; each name whose family is
//                       not built yet gets a body that reads any object, so that the request
//                       reaches the hub and is answered "the daemon does not do this yet"
//                       (code "not-supported") rather than "the daemon does not know this
//                       request".
#include <memory>

#include "protocol/control.hpp"

namespace brelk::daemon::requests {

std::shared_ptr<const control::Table> table();

// The body of a request whose family is not built yet: its keys are not read.
struct Unread {
  static constexpr std::string_view record_name = "Unread";
  static auto fields() { return std::tuple{}; }
};

}  // namespace brelk::daemon::requests
