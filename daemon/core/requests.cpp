#include "daemon/core/requests.hpp"

#include "protocol/control_agent.hpp"
#include "protocol/control_install.hpp"
#include "protocol/control_layout.hpp"
#include "protocol/control_lsp.hpp"
#include "protocol/control_pull.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/control_thread.hpp"
#include "protocol/domain_requests.hpp"

namespace brelk::daemon::requests {

std::shared_ptr<const control::Table> table() {
  auto t = std::make_shared<control::Table>();
  control::plug_layout(*t);
  control::plug_terminal(*t);
  control::plug_agent(*t);
  control::plug_install(*t);
  control::plug_pull(*t);
  control::plug_lsp(*t);
  control::plug_thread(*t);
  (void)control::plug_spec(*t);
  (void)control::plug_task(*t);
  (void)control::plug_steer(*t);
  for (std::size_t i = 0; i < control::kNameCount; ++i) {
    const auto name = static_cast<control::Name>(i);
    if (!t->plugged(name)) t->plug<Unread>(name);
  }
  return t;
}

}  // namespace brelk::daemon::requests
