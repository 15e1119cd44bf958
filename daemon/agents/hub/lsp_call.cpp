#include "daemon/agents/hub/lsp_call.hpp"

#include <pthread.h>

#include <algorithm>
#include <thread>

#include "daemon/agents/hub/scope.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "platform/log.hpp"
#include "protocol/files.hpp"

namespace brelk::daemon::agents {
namespace {

std::string action_word(tools::LspAction a) {
  switch (a) {
    case tools::LspAction::diagnostics: return "diagnostics";
    case tools::LspAction::definition: return "definition";
    case tools::LspAction::references: return "references";
    case tools::LspAction::hover: return "hover";
    case tools::LspAction::symbols: return "symbols";
  }
  return "diagnostics";
}

std::string outside(std::string_view given, std::string_view project, const std::vector<LspFolder>& folders) {
  std::vector<std::string> paths;
  for (const auto& f : folders) paths.push_back(f.path);
  return tools::ToolError("I1")
      .text("path", std::string(given))
      .text("project", std::string(project))
      .list("folders", paths)
      .render();
}

}  // namespace

std::expected<LspTarget, std::string> lsp_target(std::string_view project, const std::vector<LspFolder>& folders,
                                                 const StartFolder& start, const std::optional<std::string>& path) {
  if (folders.empty()) return std::unexpected(std::string(kNoFolder));
  if (!path) return LspTarget{folders.front().id, folders.front().path, std::nullopt};
  std::string absolute = *path;
  if (!path->starts_with('/')) {
    bool in_project = !start.real.empty() && std::any_of(folders.begin(), folders.end(), [&](const LspFolder& f) {
      return scope::lies_above(f.path, start.real);
    });
    absolute = (in_project ? start.real : folders.front().path) + "/" + *path;
  }
  auto normal = scope::normalize(absolute);
  if (!normal) return std::unexpected(outside(*path, project, folders));
  // The deepest folder holding the path, so that a nested folder's own server answers.
  const LspFolder* best = nullptr;
  for (const auto& f : folders) {
    if (scope::lies_above(f.path, *normal) && (!best || f.path.size() > best->path.size())) best = &f;
  }
  if (!best) return std::unexpected(outside(*path, project, folders));
  std::string root = best->path;
  if (root.size() >= 2) {
    while (!root.empty() && root.back() == '/') root.pop_back();
  }
  std::string rel = normal->substr(std::min(root.size(), normal->size()));
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  if (rel.empty()) return LspTarget{best->id, best->path, std::nullopt};
  if (auto ok = files::check_relative(rel, files::Empty::refused); !ok) {
    return std::unexpected(outside(*path, project, folders));
  }
  return LspTarget{best->id, best->path, rel};
}

void lsp_tool_call(Hub& hub, ToolUse& use, LspQuery query) {
  std::vector<LspFolder> folders;
  if (auto& fh = hub.domains().folders) {
    for (const auto& f : fh->table.folders_of_project(use.scope.project)) folders.push_back({f.id, f.path});
  }
  const auto& args = std::get<tools::Lsp>(use.checked);
  auto target = lsp_target(use.scope.project_name, folders, use.scope.start, args.path);
  if (!target) return use.reply.send(ToolAnswer::result(target.error(), true));
  try {
    std::thread([reply = std::move(use.reply), query = std::move(query), project = use.scope.project,
                 name = use.scope.project_name, target = std::move(*target), action = action_word(args.action),
                 line = args.line, column = args.column, text = args.query]() mutable {
      ::pthread_setname_np(::pthread_self(), "lsp-mcp");
      std::expected<json::Value, std::string> got = std::unexpected(std::string("the language server gave no answer"));
      try {
        got = query(project, target.folder, target.root, action, target.rel, line, column, text);
      } catch (const std::exception& e) {
        got = std::unexpected(std::string(e.what()));
      }
      if (!got) return reply.send(ToolAnswer::result(got.error(), true));
      if (got->is_object()) (*got)["project"] = name;
      reply.send(ToolAnswer::result(got->dump(-1, ' ', false, json::Value::error_handler_t::replace), false));
    }).detach();
  } catch (const std::system_error& e) {
    log::linef("cannot start the thread of an lsp tool call: {}", e.what());
  }
}

}  // namespace brelk::daemon::agents
