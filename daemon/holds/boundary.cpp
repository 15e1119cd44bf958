// The write boundary's hook side: authorship windows and collision rows.
#include "daemon/holds/boundary.hpp"
#include "daemon/holds/authors.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "daemon/agents/hub/state.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/holds/holds_hub.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "platform/log.hpp"
#include "protocol/stamp.hpp"
#include "store/tables_agents.hpp"
#include "store/tables_projects.hpp"

namespace brelk::daemon::holds {

namespace {

std::uint64_t now_ns(Hub& hub) {
  auto& st = agents::state(hub);
  const std::int64_t ns = st.wall_ns ? st.wall_ns() : 0;
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

std::vector<FolderOf> folder_rows(Hub& hub) {
  std::vector<FolderOf> out;
  if (const auto* table = folders_hub::table(hub)) {
    for (const auto& [project, body] : table->projects())
      for (const auto& f : table->folders_of_project(project))
        out.push_back({std::string(projects::path_key(f.path)), f.id, project.value});
    return out;
  }
  auto* store = hub.store();
  if (!store) return out;
  store::TableTx tx(*store);
  auto rows = store::all_folders(tx);
  if (!rows) return out;
  for (const auto& f : *rows) out.push_back({std::string(projects::path_key(f.path)), f.id, f.project});
  return out;
}

std::vector<std::string> known_folders(Hub& hub) {
  std::vector<std::string> out;
  // Asked for every status key on every turn of the hub: the paths are read from the table in
  // place, without the rows' copies of each folder and its state.
  if (const auto* table = folders_hub::table(hub)) {
    const auto& known = table->projects();
    out.reserve(table->folder_bodies().size());
    for (const auto& [id, body] : table->folder_bodies())
      if (known.contains(body.project)) out.emplace_back(projects::path_key(body.path));
  } else {
    for (auto& f : folder_rows(hub)) out.push_back(std::move(f.path));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Held holders_state(Hub& hub) {
  Held held;
  held.roots = known_folders(hub);
  std::vector<std::pair<std::int64_t, std::string>> entries;
  for (const auto& [id, live] : agents::state(hub).table.live) {
    if (live.state == AgentState::ended) continue;
    for (const auto& p : held_paths_of(hub, id)) {
      // Only paths below a known folder can meet a write.
      const bool known = std::any_of(held.roots.begin(), held.roots.end(),
                                     [&](const std::string& r) { return projects::below(r, p.native()).has_value(); });
      if (known) entries.emplace_back(id, p.native());
    }
  }
  held.index = projects::HolderIndex::build(entries, {}, {});
  return held;
}

std::optional<std::pair<std::string, std::string>> map_text(const Held& held, const std::string& path) {
  auto mapped = projects::map_path(path, held.index.pairs(), held.roots);
  if (!mapped) return std::nullopt;
  auto rel = projects::below(mapped->root, mapped->path);
  if (!rel) return std::nullopt;
  return std::pair{mapped->root, std::move(*rel)};
}

std::vector<std::int64_t> holders_of(const Held& held, const std::string& folder, const std::string& rel) {
  // A held folder covers what lies below it: the path and each folder above it, up to the root.
  std::vector<std::int64_t> out;
  std::string path = rel.empty() ? folder : folder + "/" + rel;
  while (true) {
    for (auto id : held.index.holders(path)) out.push_back(id);
    if (path.size() <= folder.size()) break;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash < folder.size()) break;
    path.resize(slash);
  }
  return projects::dedup(std::move(out));
}

std::vector<store::CollisionRow> collision_rows(Hub& hub, const Held& held, const std::vector<FolderOf>& folders,
                                               std::int64_t writer, const std::string& folder, const std::string& rel,
                                               std::int64_t at_seconds) {
  std::vector<store::CollisionRow> rows;
  auto& table = agents::state(hub).table;
  // Only an agent of the agent table is named in a row: the store refuses any other writer.
  const auto* who = table.find(writer);
  if (!who) return rows;
  const auto holders = holders_of(held, folder, rel);
  for (const auto& c : projects::classify_write(writer, holders, holders)) {
    const auto* w = std::get_if<projects::write_class::AgentWrite>(&c);
    if (!w || !w->other) continue;
    // The table names the project of the other holder (its key is a project's).
    auto* other = table.find(*w->other);
    if (!other) continue;
    store::CollisionRow row;
    row.project = who->project.value;
    row.agent = writer;
    row.other = other->project.value;
    row.root = folder;
    row.path = rel;
    row.at = at_seconds;
    for (const auto& f : folders)
      if (f.path == folder && f.project == who->project.value) row.folder = f.id;
    rows.push_back(std::move(row));
  }
  return rows;
}

bool store_write_exits(Hub& hub, const std::string& folder, const std::string& rel) {
  const std::string path = joined(folder, rel);
  struct stat sb{};
  std::optional<Stamp> now;
  if (::lstat(path.c_str(), &sb) == 0) now = Stamp::of(sb);
  return own_saves(hub).plan_save(path, now);
}

void boundary_event(Hub& hub, std::optional<std::int64_t> given, const Signal& signal) {
  auto& st = agents::state(hub);
  auto& windows = st.windows;
  const std::uint64_t at = now_ns(hub);
  std::int64_t agent = 0;
  if (given) {
    agent = *given < 0 ? 0 : *given;
  } else {
    // A hook of no known agent: an outside writer, one per folder (the hook names no process).
    if (!signal.cwd) return;
    const Held held = holders_state(hub);
    auto mapped = map_text(held, *signal.cwd);
    if (!mapped) return;
    agent = windows.outside_agent(0, mapped->first);
  }
  const bool subagent = signal.agent_id.has_value();
  if (std::holds_alternative<signal::Stop>(signal.body)) {
    if (!subagent) windows.stop(agent, at);
    return;
  }
  if (const auto* end = std::get_if<signal::End>(&signal.body)) {
    if (subagent) return;
    if (end->reason == "clear" || end->reason == "compact") windows.close_foreground(agent, at);
    else windows.stop(agent, at);
    return;
  }
  if (const auto* start = std::get_if<signal::ToolStart>(&signal.body)) {
    // Only tools that can write open a window: shell commands and file tools.
    if (!start->shell && start->tool != "File") return;
    if (!signal.cwd) return;
    const Held held = holders_state(hub);
    auto mapped = map_text(held, *signal.cwd);
    if (!mapped) return;
    windows.start(agent, start->tool_use_id.value_or(""), mapped->first, mapped->second, at, start->background);
    return;
  }
  if (const auto* end = std::get_if<signal::ToolEnd>(&signal.body)) {
    windows.finish(agent, end->tool_use_id.value_or(""), at);
    return;
  }
  const auto* write = std::get_if<signal::Write>(&signal.body);
  if (!write) return;
  const Held held = holders_state(hub);
  std::vector<std::string> paths{write->path};
  paths.insert(paths.end(), write->more.begin(), write->more.end());
  std::erase_if(paths, [](const std::string& p) { return !projects::plain_path(p); });
  const auto folders = folder_rows(hub);
  std::vector<store::CollisionRow> rows;
  std::map<std::string, std::vector<std::string>> reported;  // by folder
  for (const auto& path : paths) {
    auto mapped = map_text(held, path);
    if (!mapped) continue;
    if (store_write_exits(hub, mapped->first, mapped->second)) continue;
    windows.report(agent, mapped->first, mapped->second, at);
    reported[mapped->first].push_back(mapped->second);
    auto more = collision_rows(hub, held, folders, agent, mapped->first, mapped->second,
                               static_cast<std::int64_t>(at / 1'000'000'000));
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  windows.finish(agent, write->tool_use_id.value_or(""), at);
  // A write into the folder of a spec store attaches that spec to the agent's project.
  if (given) {
    if (const auto* who = st.table.find(agent)) {
      const std::int64_t project = who->project.value;
      specs_hub::spec_write_map(hub, agent, paths, project);
    }
  }
  // A status read may have decided these changes before the report came: decide them again,
  // at the time each file changed.
  for (const auto& [folder, rels] : reported) {
    std::vector<ChangedPath> changes;
    for (const auto& rel : rels) {
      struct stat sb{};
      const std::string full = joined(folder, rel);
      ChangedPath change{rel, 0, std::nullopt};
      if (::lstat(full.c_str(), &sb) == 0 && sb.st_mtim.tv_sec > 0) {
        change.at = static_cast<std::uint64_t>(sb.st_mtim.tv_sec) * 1'000'000'000 +
                    static_cast<std::uint64_t>(sb.st_mtim.tv_nsec);
        change.size = static_cast<std::uint64_t>(sb.st_size);
      }
      changes.push_back(std::move(change));
    }
    authors_read(hub, folder, changes, std::nullopt, true);
  }
  if (rows.empty() || !hub.store()) return;
  store::TableTx tx(*hub.store());
  for (const auto& r : rows) {
    if (auto put = store::collision_put(tx, r); !put) {
      log::linef("a collision row is not written: {}", put.error().text());
      return;
    }
  }
  if (auto done = tx.commit(); !done) {
    log::linef("a collision row is not committed: {}", done.error().text());
  } else {
    hub.note_write();
    collisions_changed(hub);
  }
}

}  // namespace brelk::daemon::holds
