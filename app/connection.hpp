#pragma once
// The commands of the link: the confirmed stops and the small actions.
#include <functional>
#include <memory>
#include <mutex>

#include "app/link/link.hpp"
#include "app/shell/router.hpp"
#include "app/shell/shell.hpp"

namespace brelk::app {

// `link` is set once the link has started; until then the confirmed stops do not apply and the commands that ask the daemon fail as without a connection.
// Also the commands of the link's small actions: thread_create, agent_copy_id, harness_list
// and install_state, install_add, install_undo, install_record.
void add_link_commands(Router& router, Shell& shell, const std::shared_ptr<std::optional<link::Link>>& link);

}  // namespace brelk::app
