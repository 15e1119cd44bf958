// The daemon's plug list: the hub's own requests and every domain that is built. It lives with
// the daemon's main because each domain's library builds on the core.
#include "daemon/agents/hub/parked.hpp"
#include "daemon/agents/plug.hpp"
#include "daemon/core/hub.hpp"
#include "daemon/filesvc/file_hub.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/gitstatus/git_status.hpp"
#include "daemon/terminals/hub/plug.hpp"
#if BRELK_DAEMON_SEARCH
#include "daemon/search/search_hub.hpp"
#endif
#if BRELK_DAEMON_PROJECTS
#include "daemon/projects/projects_hub.hpp"
#endif
#if BRELK_DAEMON_REMOVAL
#include "daemon/projects/removal/removal.hpp"
#endif
#if BRELK_DAEMON_SPECS
#include "daemon/specs/hub/spec_hub.hpp"
#endif
#if BRELK_DAEMON_LSP
#include "daemon/lsp/lsp_hub.hpp"
#endif
#if BRELK_DAEMON_HOLDS
#include "daemon/holds/authors.hpp"
#include "daemon/holds/plug.hpp"
#endif
#if BRELK_DAEMON_BRIEF
#include "daemon/brief/hub/brief_hub.hpp"
#endif
#if BRELK_DAEMON_PULLS
#include "daemon/pulls/hub/merge_reads.hpp"
#include "daemon/pulls/hub/plug.hpp"
#endif
#if BRELK_DAEMON_THREADS
#include "daemon/review/hub/hub_threads.hpp"
#endif

namespace brelk::daemon {

Plugs Plugs::standard() {
  Plugs plugs = core();
  terminals::plug_terminals(plugs);
  folders_hub::plug(plugs);
  gitstatus::plug(plugs, folders_hub::table);
  auto files = filesvc_hub::plug_standard(plugs);
  agents::plug(plugs);
#if BRELK_DAEMON_THREADS
  auto threads_state = threads::plug(plugs, files);
#endif
  // After the threads: the tool reads share the file service's Custom jobs with them.
  agents::plug_tool_reads(plugs, files);
#if BRELK_DAEMON_SEARCH
  search_hub::plug(plugs);
#endif
#if BRELK_DAEMON_PROJECTS
  projects::plug(plugs);
  // A change of viewed marks has the watched project's changes read again.
  files->seams.changes_again = projects::changes_again;
#endif
#if BRELK_DAEMON_REMOVAL
  projects::plug_removal(plugs, threads_state);
#endif
#if BRELK_DAEMON_PULLS
  // Before the specs: the two share a due step, and each keeps the other's part of it.
  pulls_hub::plug(plugs, files);
  // The merges of details place threads through the file workers' Custom jobs too.
  pulls_hub::plug_merge_reads(plugs, files);
#endif
#if BRELK_DAEMON_SPECS
  // After the file service: the specs take their step of each change notice after it.
  specs_hub::plug_standard(plugs);
#endif
#if BRELK_DAEMON_HOLDS
  // After the specs: the holds fill the specs' read hooks once their state is made.
  holds::plug(plugs);
  // The write boundary: changed paths of status reads and "project.holders".
  holds::plug_boundary(plugs, files);
#endif
#if BRELK_DAEMON_LSP
  lsp_hub::plug(plugs);
#endif
#if BRELK_DAEMON_BRIEF
  // Last: it keeps the watch of "project.watch" after the projects answer it, reads the specs
  // after their first step, and looks at every event after the agents.
  brief_hub::plug(plugs);
#endif
  return plugs;
}

}  // namespace brelk::daemon
