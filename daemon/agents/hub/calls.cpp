/*
 * Takes a tool call from its arrival to the handler of its tool. tool_call checks the arguments,
 * then settles the caller's terminal, agent, start folder, project and scope in that order,
 * because later steps use the earlier results. Claims about the terminal, conversation and folder
 * count only as far as the process ancestors and their working folders bear them out. A refusal
 * answers through ask.reply and ends the call; otherwise the reply moves into a ToolUse, which
 * route hands to a handler or parks.
 */
#include "daemon/agents/hub/calls.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include "daemon/agents/hub/lsp_call.hpp"
#include "daemon/agents/hub/parked.hpp"
#include "daemon/agents/hub/scope.hpp"
#include "daemon/lsp/lsp_hub.hpp"
#include "daemon/agents/hub/state.hpp"
#include "daemon/agents/text.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/tools/check.hpp"
#include "daemon/tools/tool_error.hpp"
#include "harness/registry.hpp"
#include "platform/log.hpp"

namespace brelk::daemon::agents {
namespace {

bool among(const std::vector<std::uint32_t>& ancestors, std::optional<std::uint32_t> pid) {
  return pid && std::find(ancestors.begin(), ancestors.end(), *pid) != ancestors.end();
}

std::optional<std::uint32_t> shell_of(Hub& hub, const TerminalId& terminal) {
  for (const auto& t : state(hub).terminals->all(hub)) {
    if (t.terminal == terminal) return t.shell_pid;
  }
  return std::nullopt;
}

std::optional<TerminalId> terminal_of(const Caller& caller) {
  if (!caller.terminal) return std::nullopt;
  auto parsed = TerminalId::from_str(*caller.terminal);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

// The terminal stays only when its shell is among the caller's ancestors. Later steps take
// caller.terminal as settled, so this has to run before caller_agent and caller_project.
void drop_foreign_terminal(Hub& hub, Caller& caller, const std::vector<std::uint32_t>& ancestors) {
  auto terminal = terminal_of(caller);
  if (terminal && among(ancestors, shell_of(hub, *terminal))) return;
  caller.terminal.reset();
}

// Either link is enough, so an agent without a known process can still be matched through its
// terminal's shell.
bool from_agent_tree(Hub& hub, std::int64_t agent, const std::vector<std::uint32_t>& ancestors) {
  const Live* l = state(hub).table.find(agent);
  if (!l) return false;
  return among(ancestors, l->pid) || (l->terminal && among(ancestors, shell_of(hub, *l->terminal)));
}

// ancestors and cwds run in parallel: cwds[i] is the working folder of process ancestors[i], and
// index 0 is the calling process. With "/" for the caller and "/work/app" for its harness, a claim
// of "/work/app" is returned, while "/work/app/sub" matches neither and gives "/".
std::expected<std::string, tools::ToolError> real_start(Hub& hub, const Caller& caller,
                                                        std::optional<std::int64_t> agent,
                                                        const std::vector<std::uint32_t>& ancestors,
                                                        const std::vector<std::string>& cwds) {
  auto refused = [](std::string reason) { return std::unexpected(tools::ToolError("E5").text("reason", std::move(reason))); };
  auto claimed = scope::normalize(caller.start.real);
  if (!claimed) return refused(fmt::format("the start folder \"{}\" is not an absolute path", caller.start.real));
  // The caller's own folder, then its harness's: a tool server may be started in another folder
  // than the harness works in, but never outside what one of them could reach itself.
  std::vector<std::size_t> whose{0};
  if (agent) {
    if (const Live* l = state(hub).table.find(*agent); l && l->pid) {
      for (std::size_t i = 1; i < ancestors.size(); ++i) {
        if (ancestors[i] == *l->pid) whose.push_back(i);
      }
    }
  }
  if (caller.harness) {
    if (auto adapter = harness::registry::lookup(*caller.harness)) {
      const auto& names = (*adapter)->about().program_names;
      std::vector<std::string_view> views(names.begin(), names.end());
      // Starts at 1 because whose holds the calling process already, and stops at the first
      // ancestor that runs one of the harness's programs.
      for (std::size_t i = 1; i < ancestors.size(); ++i) {
        if (runs_harness(ancestors[i], views)) {
          whose.push_back(i);
          break;
        }
      }
    }
  }
  // A claimed folder counts only when it is one of those folders itself: a process that works in
  // "/" or above several projects names no project by claiming a folder below it. Otherwise the
  // call is taken from where the calling process really works.
  for (auto i : whose) {
    if (i < cwds.size() && !cwds[i].empty() && cwds[i] == *claimed) return *claimed;
  }
  if (cwds.empty() || cwds[0].empty()) return refused("the working folder of the calling process cannot be read");
  return cwds[0];
}

// With no harness named, the terminal decides: the agent shown there, else the first one listed.
// With a harness, its adapter is asked for a conversation, and the terminal is tried only when it
// names none.
std::optional<std::int64_t> caller_agent(Hub& hub, const Caller& caller, const std::vector<std::uint32_t>& ancestors) {
  auto& table = state(hub).table;
  auto terminal = terminal_of(caller);
  if (!caller.harness) {
    if (!terminal) return std::nullopt;
    auto [shown, id] = table.shown_of(*terminal);
    if (shown) return id;
    auto all = table.of_terminal(*terminal);
    if (!all.empty()) return all.front();
    return std::nullopt;
  }
  auto adapter = harness::registry::lookup(*caller.harness);
  if (!adapter) return std::nullopt;
  harness::Env env;
  for (const auto& [k, v] : caller.env) env.push(k, v);
  harness::Json meta;
  if (caller.meta) {
    // The metadata goes through text to get from one JSON type to the other. With replace,
    // ill-formed UTF-8 becomes U+FFFD where a strict dump would throw.
    if (auto parsed = harness::Json::parse(caller.meta->dump(-1, ' ', false, json::Value::error_handler_t::replace))) {
      meta = std::move(*parsed);
    }
  }
  std::optional<harness::ConversationId> conversation;
  // An adapter that throws leaves conversation empty, so the search goes on to the terminal below.
  try {
    conversation = (*adapter)->caller(meta, env);
  } catch (...) {
    log::linef("the harness {} failed to name the caller of a tool call", *caller.harness);
  }
  if (conversation) {
    auto id = table.of_conversation((*adapter)->about().key, conversation->text());
    // A named conversation that is not in the table ends the search; falling back to the terminal
    // could pick a different agent.
    if (!id) return std::nullopt;
    // A claimed conversation alone never takes over another agent: its process must be the caller's.
    if (from_agent_tree(hub, *id, ancestors)) return id;
    return std::nullopt;
  }
  if (terminal) {
    for (auto id : table.of_terminal(*terminal)) {
      const Live* l = table.find(id);
      if (l && l->harness == (*adapter)->about().key) return id;
    }
  }
  return std::nullopt;
}

StartFolder start_folder(const Caller& caller) {
  return StartFolder{caller.start.real, caller.start.given, static_cast<std::uint8_t>(caller.from)};
}

// The agent's project wins while it is open. Otherwise scope::project_of decides from the start
// folder, the terminal and the folders of open projects.
std::expected<ProjectId, tools::ToolError> caller_project(Hub& hub, const Caller& caller, std::optional<std::int64_t> agent,
                                                          const StartFolder& start, const std::vector<FolderRow>& rows) {
  if (agent) {
    if (const Live* l = state(hub).table.find(*agent); l && project_open(hub, l->project)) return l->project;
  }
  auto terminal = terminal_of(caller);
  std::map<TerminalId, scope::TerminalProject> terminals;
  if (terminal) {
    if (auto facts = state(hub).terminals->facts(hub, *terminal); facts && facts->project) {
      terminals[*terminal] = {project_open(hub, *facts->project), *facts->project};
    }
  }
  // Only open projects hold a caller: a folder of an archived project is no place to work in.
  std::vector<FolderRow> open;
  for (const auto& r : rows) {
    if (project_open(hub, r.project)) open.push_back(r);
  }
  return scope::project_of(start, terminal, terminals, open, recent_order(hub));
}

void tool_call(Hub& hub, msg::Ask& ask) {
  if (hub.stopping()) return ask.reply.send(ToolAnswer::failure(std::string(kClosing)));
  auto checked = tools::check(ask.call.tool, ask.call.arguments);
  if (!checked) return ask.reply.send(ToolAnswer::result(checked.error().render(), true));
  Caller caller = ask.call.caller;
  drop_foreign_terminal(hub, caller, ask.ancestors);
  auto agent = caller_agent(hub, caller, ask.ancestors);
  if (agent) {
    // The agent's own terminal replaces the claimed one, or fills it in when the claim was
    // dropped, before caller_project reads it.
    if (const Live* l = state(hub).table.find(*agent); l && l->terminal) caller.terminal = l->terminal->text();
  }
  auto real = real_start(hub, caller, agent, ask.ancestors, ask.cwds);
  if (!real) {
    log::linef("a tool call is refused: {}", real.error().get_text("reason").value_or(""));
    return ask.reply.send(ToolAnswer::result(real.error().render(), true));
  }
  // A claim that did not count leaves the caller's working folder, under both of its names.
  if (scope::normalize(caller.start.real) != *real) caller.start.given = *real;
  caller.start.real = std::move(*real);
  StartFolder start = start_folder(caller);
  auto rows = folder_rows(hub);
  auto project = caller_project(hub, caller, agent, start, rows);
  if (!project) return ask.reply.send(ToolAnswer::result(project.error().render(), true));
  auto scope = scope_with(hub, *project, start, rows, agent);
  if (!scope) {
    auto e = tools::ToolError("E3").text("folder", start.real);
    return ask.reply.send(ToolAnswer::result(e.render(), true));
  }
  // From here the reply belongs to use; ask.reply has been moved from and must not be used again.
  ToolUse use{std::move(*scope), std::move(caller), std::move(*checked), std::move(ask.reply), ask.read_at, {}};
  route(hub, use);
}

void route(Hub& hub, ToolUse& use) {
  // The tool's position in the checked variant is also its index into the handlers and kToolNames,
  // so all three have to keep the same order.
  std::size_t index = use.checked.index();
  // A relative spec path is turned into candidates here, from the start folder and the scope's
  // folders, before the call may be parked.
  if (const auto* spec = std::get_if<tools::AttachSpec>(&use.checked); spec && !spec->path.starts_with('/')) {
    std::vector<std::string> folders;
    for (const auto& r : use.scope.rows) folders.push_back(r.path);
    std::optional<std::string> from;
    if (!use.scope.start.real.empty()) from = use.scope.start.real;
    use.candidates = scope::relative_candidates(spec->path, from, folders);
  }
  const auto& handler = hub.plugs().tools[index];
  // park takes over use by move, reply included, so nothing here may touch it afterwards; other
  // handlers only borrow it.
  if (handler && is_parked_tool(index)) return park(hub, std::move(use));
  if (handler) return handler(hub, use);
  log::linef("the tool {} has no domain on this hub: the call is refused", tools::kToolNames[index]);
  use.reply.send(ToolAnswer::result(std::string(kToolNotYet), true));
}

void plug_calls(Plugs& plugs) {
  plugs.on<msg::Ask>([](Hub& hub, msg::Ask& m) { tool_call(hub, m); });
  plugs.waits[static_cast<std::size_t>(WaitSource::ParkedCalls)] = [](Hub& hub, Clock::time_point now) {
    return calls(hub).wait(now);
  };
  plugs.due[static_cast<std::size_t>(DueStep::ParkedCalls)] = [](Hub& hub, Clock::time_point) { advance_calls(hub); };
  plugs.due[static_cast<std::size_t>(DueStep::AdvanceCalls)] = [](Hub& hub, Clock::time_point) { advance_calls(hub); };
  plugs.tools[tool_index("lsp")] = [](Hub& hub, ToolUse& use) {
    // The manager is asked for at each lsp call, not when the plug is set, and the lambda holds it
    // for the queries it passes on.
    lsp_tool_call(hub, use, [manager = lsp_hub::manager_made(hub)](auto&&... a) {
      return manager->agent_query(std::forward<decltype(a)>(a)...);
    });
  };
}

}  // namespace brelk::daemon::agents
