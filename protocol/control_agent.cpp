/*
 * Binds each agent request name to the record type that reads its keys; the requests built on
 * OnAgent share one layout yet stay distinct types, because the name is their template argument.
 */
#include "protocol/control_agent.hpp"

namespace brelk::control {

void plug_agent(Table& table) {
  table.plug<req::AgentList>(Name::AgentList);
  table.plug<req::AgentRename>(Name::AgentRename);
  table.plug<req::AgentResume>(Name::AgentResume);
  table.plug<req::ConversationOpen>(Name::ConversationOpen);
  table.plug<req::AgentFork>(Name::AgentFork);
  table.plug<req::AgentConversation>(Name::AgentConversation);
  table.plug<req::AgentArchive>(Name::AgentArchive);
  table.plug<req::AgentUnarchive>(Name::AgentUnarchive);
  table.plug<req::AgentDelete>(Name::AgentDelete);
  table.plug<req::AgentPublish>(Name::AgentPublish);
}

}  // namespace brelk::control
