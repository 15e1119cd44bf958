#include "daemon/agents/hub/scope.hpp"

#include <algorithm>

#include "daemon/agents/hub/state.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/projects_hub.hpp"

namespace brelk::daemon::scope {
namespace {

// A's trailing "/" removed, when A has at least two bytes.
std::string_view trimmed(std::string_view a) {
  if (a.size() >= 2) {
    while (!a.empty() && a.back() == '/') a.remove_suffix(1);
  }
  return a;
}

// What follows a root that lies above `p`, without its leading "/".
std::string_view rest_after(std::string_view root, std::string_view p) {
  std::string_view rest = p.substr(std::min(trimmed(root).size(), p.size()));
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return rest;
}

std::string joined(std::string_view base, std::string_view rel) {
  std::string out(base);
  out += '/';
  out += rel;
  return out;
}

}  // namespace

bool lies_above(std::string_view a, std::string_view p) {
  a = trimmed(a);
  if (a.empty()) return true;
  if (!p.starts_with(a)) return false;
  return p.size() == a.size() || a.back() == '/' || p[a.size()] == '/';
}

std::optional<std::string> normalize(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> kept;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  if (kept.empty()) return "/";
  std::string out;
  for (auto part : kept) {
    out += '/';
    out += part;
  }
  return out;
}

void push_unique(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

std::vector<std::string> relative_candidates(std::string_view rel, const std::optional<std::string>& start,
                                             const std::vector<std::string>& folders) {
  std::vector<std::string> kept;
  if (start) {
    const std::string* deepest = nullptr;
    for (const auto& f : folders) {
      if (!lies_above(f, *start)) continue;
      if (!deepest || f.size() >= deepest->size()) deepest = &f;
    }
    if (deepest) kept.push_back(*deepest);
  }
  if (kept.empty()) kept = folders;
  std::vector<std::string> out;
  auto add = [&](std::string_view base) {
    if (auto n = normalize(joined(base, rel))) push_unique(out, std::move(*n));
  };
  if (start) add(*start);
  for (const auto& f : kept) add(f);
  return out;
}

std::expected<Mapped, tools::ToolError> map_absolute(std::string_view path, const StartFolder& start,
                                                     const std::vector<FolderRow>& rows,
                                                     std::string_view project) {
  auto refuse = [&] {
    std::vector<std::string> folders;
    for (const auto& r : rows) folders.push_back(r.path);
    return std::unexpected(tools::ToolError("I1")
                               .text("path", std::string(path))
                               .text("project", std::string(project))
                               .list("folders", folders));
  };
  struct Root {
    std::string_view seen;
    std::string_view shown;
  };
  std::vector<Root> roots{{start.real, start.shown}};
  for (const auto& r : rows) {
    if (r.real) roots.push_back({*r.real, r.path});
  }
  // The deepest root that holds the path carries it to the path the project writes; on equal
  // depth the later root wins.
  const Root* best = nullptr;
  for (const auto& root : roots) {
    if (root.seen.empty() || !lies_above(root.seen, path)) continue;
    if (!best || trimmed(root.seen).size() >= trimmed(best->seen).size()) best = &root;
  }
  std::string carried(path);
  if (best) carried = joined(trimmed(best->shown), rest_after(best->seen, path));
  auto normal = normalize(carried);
  if (!normal) return refuse();
  for (const auto& r : rows) {
    if (!lies_above(r.path, *normal)) continue;
    return Mapped{std::string(rest_after(r.path, *normal)), *normal, r.id};
  }
  return refuse();
}

std::expected<ProjectId, tools::ToolError> project_of(const StartFolder& start,
                                                      const std::optional<TerminalId>& terminal,
                                                      const std::map<TerminalId, TerminalProject>& terminals,
                                                      const std::vector<FolderRow>& rows,
                                                      const std::vector<std::uint64_t>& recent) {
  if (terminal) {
    if (auto it = terminals.find(*terminal); it != terminals.end() && it->second.open) return it->second.project;
  }
  std::vector<const FolderRow*> holding;
  std::size_t depth = 0;
  for (const auto& r : rows) {
    if (!lies_above(r.path, start.real)) continue;
    std::size_t d = trimmed(r.path).size();
    if (holding.empty() || d > depth) {
      holding.clear();
      depth = d;
    }
    if (d == depth) holding.push_back(&r);
  }
  if (holding.empty()) return std::unexpected(tools::ToolError("E3").text("folder", start.real));
  for (auto id : recent) {
    for (const auto* r : holding) {
      if (static_cast<std::uint64_t>(r->project.value) == id) return r->project;
    }
  }
  ProjectId least = holding.front()->project;
  for (const auto* r : holding) least = std::min(least, r->project);
  return least;
}

}  // namespace brelk::daemon::scope

namespace brelk::daemon::agents {

std::vector<FolderRow> folder_rows(Hub& hub) {
  std::vector<FolderRow> rows;
  auto& folders = hub.domains().folders;
  if (!folders) return rows;
  for (const auto& [id, body] : folders->table.folder_bodies()) {
    FolderRow row{body.path, std::nullopt, id, body.project};
    if (body.given && *body.given != body.path) row.real = *body.given;
    rows.push_back(std::move(row));
  }
  return rows;
}

bool project_open(Hub& hub, ProjectId project) {
  auto& folders = hub.domains().folders;
  return folders && folders->table.is_active(project);
}

std::vector<std::uint64_t> recent_order(Hub& hub) {
  auto& projects = hub.domains().projects;
  if (!projects) return {};
  return projects->recent.order();
}

namespace {

// The repository texts that a folder's state names: the repository at the folder itself, or
// each repository found below a folder that is none.
void add_repositories(std::vector<std::string>& out, const std::string& folder, const FolderState& state) {
  if (const auto* b = std::get_if<folder_state::Branch>(&state.value)) {
    scope::push_unique(out, b->repository);
  } else if (const auto* d = std::get_if<folder_state::Detached>(&state.value)) {
    scope::push_unique(out, d->repository);
  } else if (const auto* n = std::get_if<folder_state::NoGit>(&state.value); n && n->found) {
    for (const auto& r : n->found->repositories) {
      if (!r.path.empty() && r.path.front() == '/') {
        scope::push_unique(out, r.path);
      } else {
        std::string base(folder);
        if (base.size() >= 2) {
          while (!base.empty() && base.back() == '/') base.pop_back();
        }
        scope::push_unique(out, base == "/" ? base + r.path : base + "/" + r.path);
      }
    }
  }
}

}  // namespace

std::optional<OwnedScope> scope_with(Hub& hub, ProjectId project, const StartFolder& start,
                                     const std::vector<FolderRow>& rows, std::optional<std::int64_t> agent) {
  auto& folders = hub.domains().folders;
  if (!folders) return std::nullopt;
  const auto& projects = folders->table.projects();
  auto it = projects.find(project);
  if (it == projects.end()) return std::nullopt;
  OwnedScope s;
  s.project = project;
  s.project_name = it->second.name;
  s.start = start;
  s.agent = agent;
  for (const auto& r : rows) {
    if (r.project != project) continue;
    s.rows.push_back(r);
    add_repositories(s.repositories, r.path, folders->table.state_of(r.path));
  }
  if (agent) {
    const Live* l = state(hub).table.find(*agent);
    s.agent_flag = l && l->state != AgentState::ended;
  }
  return s;
}

}  // namespace brelk::daemon::agents
