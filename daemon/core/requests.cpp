/*
 * Builds a request table in which every name has a body: the real families are plugged first, then
 * Unread fills the names still free.
 */
#include "daemon/core/requests.hpp"

#include "protocol/control_all.hpp"

namespace brelk::daemon::requests {

std::shared_ptr<const control::Table> table() {
  auto t = std::make_shared<control::Table>();
  control::plug_all(*t);
  for (std::size_t i = 0; i < control::kNameCount; ++i) {
    const auto name = static_cast<control::Name>(i);
    if (!t->plugged(name)) t->plug<Unread>(name);
  }
  return t;
}

}  // namespace brelk::daemon::requests
