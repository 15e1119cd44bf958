// The agent commands (agent_copy_id, which puts the conversation id on the clipboard, is the
// connection's): one request each and the daemon's answer as it came.
#include "app/commands/asks.hpp"

namespace brelk::app::commands {

using control::Name;
using detail::asking;

void add_agent_commands(Router& router, const LinkHolder& link, const Waits& waits) {
  router.add("agent_delete", asking<Name::AgentDelete>(link, waits, "agent_delete"));
  router.add("agent_unarchive", asking<Name::AgentUnarchive>(link, waits, "agent_unarchive"));
  router.add("agent_archive", asking<Name::AgentArchive>(link, waits, "agent_archive"));
  router.add("agent_fork", asking<Name::AgentFork>(link, waits, "agent_fork"));
  router.add("agent_publish", asking<Name::AgentPublish>(link, waits, "agent_publish"));
  // "confirmed" and "deliver" are always sent: absent and null are false.
  router.add("conversation_open", asking<Name::ConversationOpen>(link, waits, "conversation_open"));
  router.add("agent_resume", asking<Name::AgentResume>(link, waits, "agent_resume"));
  router.add("agent_rename", asking<Name::AgentRename>(link, waits, "agent_rename"));
  router.add("agent_list", asking<Name::AgentList>(link, waits, "agent_list"));
}

}  // namespace brelk::app::commands
