#include "daemon/agents/hub/calls.hpp"

#include <algorithm>
#include <filesystem>

#include "daemon/agents/hub/state.hpp"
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

bool active(Hub& hub, ProjectId project) {
  auto& folders = hub.domains().folders;
  return folders && folders->table.is_active(project);
}

std::optional<ProjectId> project_holding(Hub& hub, const std::string& path) {
  auto& folders = hub.domains().folders;
  if (!folders || path.empty() || path.front() != '/') return std::nullopt;
  std::filesystem::path at = std::filesystem::path(path).lexically_normal();
  while (true) {
    for (const auto& [project, folder] : folders->table.folders_of(at.string())) {
      if (folders->table.is_active(project)) return project;
    }
    if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
}

}  // namespace

void drop_foreign_terminal(Hub& hub, Caller& caller, const std::vector<std::uint32_t>& ancestors) {
  auto terminal = terminal_of(caller);
  if (terminal && among(ancestors, shell_of(hub, *terminal))) return;
  caller.terminal.reset();
}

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
    if (auto parsed = harness::Json::parse(caller.meta->dump(-1, ' ', false, json::Value::error_handler_t::replace))) {
      meta = std::move(*parsed);
    }
  }
  std::optional<harness::ConversationId> conversation;
  try {
    conversation = (*adapter)->caller(meta, env);
  } catch (...) {
    log::linef("the harness {} failed to name the caller of a tool call", *caller.harness);
  }
  if (conversation) {
    auto id = table.of_conversation((*adapter)->about().key, conversation->text());
    if (!id) return std::nullopt;
    // A claimed conversation alone never takes over another agent: its process must be the caller's.
    const Live* l = table.find(*id);
    if (l && (among(ancestors, l->pid) || (l->terminal && among(ancestors, shell_of(hub, *l->terminal))))) return id;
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

std::optional<ProjectId> caller_project(Hub& hub, const Caller& caller, std::optional<std::int64_t> agent) {
  if (agent) {
    if (const Live* l = state(hub).table.find(*agent); l && active(hub, l->project)) return l->project;
  }
  if (auto p = project_holding(hub, caller.start.real)) return p;
  if (auto p = project_holding(hub, caller.start.given)) return p;
  if (auto terminal = terminal_of(caller)) {
    if (auto facts = state(hub).terminals->facts(hub, *terminal); facts && facts->project && active(hub, *facts->project)) {
      return facts->project;
    }
  }
  return std::nullopt;
}

void tool_call(Hub& hub, msg::Ask& ask) {
  if (hub.stopping()) return ask.reply.send(ToolAnswer::failure(std::string(kClosing)));
  auto checked = tools::check(ask.call.tool, ask.call.arguments);
  if (!checked) return ask.reply.send(ToolAnswer::result(checked.error().render(), true));
  Caller caller = ask.call.caller;
  drop_foreign_terminal(hub, caller, ask.ancestors);
  auto agent = caller_agent(hub, caller, ask.ancestors);
  if (agent) {
    if (const Live* l = state(hub).table.find(*agent); l && l->terminal) caller.terminal = l->terminal->text();
  }
  auto project = caller_project(hub, caller, agent);
  if (!project) {
    auto e = tools::ToolError("E3").text("folder", caller.start.given);
    return ask.reply.send(ToolAnswer::result(e.render(), true));
  }
  log::linef("the tool {} is not built yet: the call is refused", ask.call.tool);
  ask.reply.send(ToolAnswer::result(std::string(kToolNotYet), true));
}

void plug_calls(Plugs& plugs) {
  plugs.on<msg::Ask>([](Hub& hub, msg::Ask& m) { tool_call(hub, m); });
}

}  // namespace brelk::daemon::agents
