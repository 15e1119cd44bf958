#pragma once
// Agent requests of ui.sock and the values of their replies. An "agent" is the unsigned 64-bit
// "id" of an Agent record: values above the signed range read and name no agent.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "protocol/agent.hpp"
#include "protocol/control.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk::control {

namespace req {

struct AgentList {
  ProjectId project;

  static constexpr std::string_view record_name = "AgentList";
  static auto fields() { return std::tuple{record::field("project", &AgentList::project)}; }
};

struct AgentRename {
  std::uint64_t agent = 0;
  std::string name;  // trimmed and checked by the daemon

  static constexpr std::string_view record_name = "AgentRename";
  static auto fields() {
    using namespace record;
    return std::tuple{field("agent", &AgentRename::agent), field("name", &AgentRename::name)};
  }
};

struct ConversationOpen {
  std::uint64_t agent = 0;
  bool confirmed = false;  // the user agreed to what an earlier "confirm" asked
  bool deliver = false;    // hand the waiting messages to the conversation

  static constexpr std::string_view record_name = "ConversationOpen";
  static auto fields() {
    using namespace record;
    return std::tuple{field("agent", &ConversationOpen::agent),
                      field("confirmed", &ConversationOpen::confirmed, def(false)),
                      field("deliver", &ConversationOpen::deliver, def(false))};
  }
};

// The requests whose only key is the agent; one type per request name.
template <Name N>
struct OnAgent {
  std::uint64_t agent = 0;

  static constexpr std::string_view record_name = "AgentRef";
  static auto fields() { return std::tuple{record::field("agent", &OnAgent::agent)}; }
};

using AgentResume = OnAgent<Name::AgentResume>;
using AgentFork = OnAgent<Name::AgentFork>;
using AgentConversation = OnAgent<Name::AgentConversation>;
using AgentArchive = OnAgent<Name::AgentArchive>;
using AgentUnarchive = OnAgent<Name::AgentUnarchive>;
using AgentDelete = OnAgent<Name::AgentDelete>;
using AgentPublish = OnAgent<Name::AgentPublish>;

}  // namespace req

void plug_agent(Table& table);

// ---- reply values -----------------------------------------------------------------------------

// "agent.list": the project's agents, at most 500.
struct AgentsReply {
  std::vector<Agent> agents;

  static constexpr std::string_view record_name = "AgentsReply";
  static auto fields() { return std::tuple{record::field("agents", &AgentsReply::agents)}; }
};

// "agent.fork": the terminal in which the fork runs.
struct ForkReply {
  TerminalId terminal;

  static constexpr std::string_view record_name = "ForkReply";
  static auto fields() { return std::tuple{record::field("terminal", &ForkReply::terminal)}; }
};

// "agent.conversation": the harness's conversation id.
struct ConversationReply {
  std::string conversation;

  static constexpr std::string_view record_name = "ConversationReply";
  static auto fields() {
    return std::tuple{record::field("conversation", &ConversationReply::conversation)};
  }
};

// "agent.publish": how many review items were published.
struct PublishReply {
  std::uint64_t published = 0;

  static constexpr std::string_view record_name = "PublishReply";
  static auto fields() { return std::tuple{record::field("published", &PublishReply::published)}; }
};

// The forms of "conversation.open" (and, as `Resumed`, of "agent.resume"), tagged by "action".
struct Focus {
  TerminalId terminal;  // show this terminal
  static auto fields() { return std::tuple{record::field("terminal", &Focus::terminal)}; }
};
struct Confirm {  // the window asks the user and sends the request again with "confirmed"
  static auto fields() { return std::tuple{}; }
};
struct Delivered {  // the waiting messages reached the running conversation
  static auto fields() { return std::tuple{}; }
};
struct Resumed {
  TerminalId terminal;  // the terminal in which the conversation now runs
  static auto fields() { return std::tuple{record::field("terminal", &Resumed::terminal)}; }
};

struct ConversationAction {
  std::variant<Focus, Confirm, Delivered, Resumed> value;

  static constexpr std::string_view record_name = "ConversationAction";
  static auto variants() {
    return record::tags(&ConversationAction::value, "action",
                        {"focus", "confirm", "delivered", "resume"});
  }
};

}  // namespace brelk::control
