/*
 * Runs the plug functions of the request families one after another on a single table that the
 * caller owns.
 */
#include "protocol/control_all.hpp"

#include "protocol/control_agent.hpp"
#include "protocol/control_brief.hpp"
#include "protocol/control_files.hpp"
#include "protocol/control_folder.hpp"
#include "protocol/control_install.hpp"
#include "protocol/control_layout.hpp"
#include "protocol/control_lsp.hpp"
#include "protocol/control_project.hpp"
#include "protocol/control_pull.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/control_thread.hpp"
#include "protocol/domain_requests.hpp"

namespace brelk::control {

// A new family needs its call here: including its header alone leaves its names without a reader.
// The "pull." names come from two of these calls, plug_steer and plug_pull.
void plug_all(Table& table) {
  plug_layout(table);
  plug_terminal(table);
  plug_project(table);
  plug_folder(table);
  plug_brief(table);
  plug_files(table);
  plug_thread(table);
  plug_install(table);
  plug_agent(table);
  plug_steer(table);  // window.focus, pull.attach, pull.detach
  plug_pull(table);
  plug_spec(table);
  plug_task(table);
  plug_lsp(table);
}

}  // namespace brelk::control
