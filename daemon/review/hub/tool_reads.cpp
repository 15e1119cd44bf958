// The agents' thread read tools on the hub: one read transaction per call, dropped afterwards.
#include "daemon/core/hub.hpp"
#include "daemon/review/hub/hub_threads.hpp"
#include "daemon/review/hub/reads.hpp"

namespace brelk::daemon::threads {

namespace {

// Runs the read and answers it. The answer leaves the inner block as a finished value, so the
// transaction has already ended, without a commit, when the result is turned into text.
ToolAnswer read_tool(Hub& hub, ToolUse& use) {
  auto* store = hub.store();
  if (!store) return ToolAnswer::result(tools::ToolError("E5").text("reason", std::string(kStoreClosed)).render(), true);
  reads::Answer answer;
  {
    store::TableTx tx(*store);
    if (auto* list = std::get_if<tools::ListThreads>(&use.checked)) answer = reads::list_threads(tx, use.scope, *list);
    else if (auto* get = std::get_if<tools::GetThreads>(&use.checked)) answer = reads::get_threads(tx, use.scope, *get);
    else answer = std::unexpected(views::Stop(tools::ToolError("E5").text("reason", "this is not a read tool")));
  }
  if (answer) return ToolAnswer::result(std::move(*answer), false);
  // A ToolError is a refusal meant for the agent and goes back as it is. What remains is a failed
  // read of the tables, which the hub has to hear of before the agent gets its reason.
  if (auto* e = std::get_if<tools::ToolError>(&answer.error())) return ToolAnswer::result(e->render(), true);
  const auto& write = std::get<store::TableWrite>(answer.error());
  after_tables(hub, write);
  return ToolAnswer::result(tools::ToolError("E5").text("reason", write.text()).render(), true);
}

}  // namespace

// The handlers hold no state of their own, so they need nothing but the hub that calls them.
void plug_reads(Plugs& plugs) {
  for (const char* name : {"list_threads", "get_threads"})
    plugs.tools[tool_index(name)] = [](Hub& hub, ToolUse& use) { use.reply.send(read_tool(hub, use)); };
}

}  // namespace brelk::daemon::threads
