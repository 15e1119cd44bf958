// The write boundary's folder side: authors of changed files, who works where, project.holders.
#include "daemon/holds/authors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <any>
#include <fstream>
#include <map>
#include <set>

#include "daemon/agents/hub/state.hpp"
#include "daemon/filesvc/file_hub.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/gitstatus/git_status.hpp"
#include "daemon/holds/holds_hub.hpp"
#include "daemon/terminals/hub/plug.hpp"
#include "git/status_worker.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "protocol/control_project.hpp"
#include "protocol/files.hpp"
#include "protocol/project.hpp"
#include "protocol/stamp.hpp"
#include "store/table_tx.hpp"
#include "store/tables_agents.hpp"
#if BRELK_PROJECTS_TRIAGE
#include "daemon/brief/hub/triage.hpp"
#endif

namespace brelk::daemon::holds {

namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;

std::uint64_t now_ns(Hub& hub) {
  auto& st = agents::state(hub);
  const std::int64_t ns = st.wall_ns ? st.wall_ns() : 0;
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// The known folder that contains `path`, mapped through the index's pairs.
std::optional<std::string> folder_of(const Held& held, const std::string& path) {
  auto mapped = projects::map_path(path, held.index.pairs(), held.roots);
  if (!mapped) return std::nullopt;
  return mapped->root;
}

// The foreground process group of the terminal a process runs on (field 8 of its stat line,
// counted after the command name, which may hold spaces and parentheses).
std::optional<std::uint32_t> foreground_of(std::uint32_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // state, ppid, pgrp, session, tty_nr, tpgid
  for (int i = 0; i < 6; ++i)
    if (!(rest >> field)) return std::nullopt;
  long group = 0;
  try {
    group = std::stol(field);
  } catch (...) {
    return std::nullopt;
  }
  if (group <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(group);
}

bool live_agent(const agents::Live& l) { return l.state != AgentState::ended; }

// The reader number of a folder key, the identity its status slot goes by.
std::optional<std::uint64_t> reader_of(Hub& hub, const std::string& key) {
  const auto* table = folders_hub::table(hub);
  if (!table) return std::nullopt;
  const auto* e = table->entry(key);
  if (!e) return std::nullopt;
  return e->reader ? e->reader->number : 0;
}

store::AuthorEntry entry_of(Hub& hub, const tools::Author& author) {
  store::AuthorEntry e;
  switch (author.kind) {
    case tools::Author::Kind::you: e.author = "you"; break;
    case tools::Author::Kind::unattributed: e.author = "unattributed"; break;
    case tools::Author::Kind::agent:
      // Only an agent of the agent table is named: outside writers and unknown ids give nobody.
      if (author.agent > 0 && agents::state(hub).table.find(author.agent)) {
        e.author = "agent";
        e.agent = author.agent;
        e.last_agent = author.agent;
      } else {
        e.author = "unattributed";
      }
      break;
  }
  return e;
}

// Below `covers` (a relative folder; "" for the whole folder).
bool covered(const std::string& covers, const std::string& rel) {
  if (covers.empty()) return true;
  return rel.size() > covers.size() && rel.compare(0, covers.size(), covers) == 0 && rel[covers.size()] == '/';
}

}  // namespace

std::string working_of(Hub& hub, const std::string& path) {
  std::string key(projects::path_key(path));
  if (const auto* table = folders_hub::table(hub)) {
    // The table keeps a folder under the path it resolved at link time.
    if (const auto* e = table->entry(key); e) return key;
  }
  return key;
}

std::optional<std::string> agent_working_folder(Hub&, const agents::Live& live, const Held& held) {
  if (live.pid) {
    if (auto c = process::cwd(*live.pid))
      if (auto f = folder_of(held, c->string())) return f;
  }
  // The process is gone, unreadable or works outside every folder: where its hooks said it works.
  if (!live.cwd || live.cwd->empty()) return std::nullopt;
  return folder_of(held, *live.cwd);
}

std::vector<std::string> shell_folders(Hub& hub, const Held& held) {
  std::vector<std::string> out;
  if (!hub.domains().terminals) return out;
  std::set<TerminalId> hosting;
  for (const auto& [id, l] : agents::state(hub).table.live)
    if (l.terminal && live_agent(l)) hosting.insert(*l.terminal);
  for (const auto& [id, entry] : terminals::state(hub).entries) {
    if (hosting.contains(id) || !entry.terminal.running()) continue;
    const auto shell = entry.terminal.shell_pid();
    if (!shell) continue;
    const std::uint32_t fg = foreground_of(*shell).value_or(*shell);
    auto cwd = process::cwd(fg);
    if (!cwd) continue;
    if (auto f = folder_of(held, cwd->string())) out.push_back(std::move(*f));
  }
  return out;
}

People people_in(Hub& hub, const Held& held, const std::string& folder) {
  People p;
  for (const auto& f : shell_folders(hub, held)) p.shells += f == folder;
  for (const auto& [id, l] : agents::state(hub).table.live) {
    if (!live_agent(l)) continue;
    if (agent_working_folder(hub, l, held) == folder) ++p.agents;
  }
  return p;
}

bool authors_wanted(Hub& hub, const std::string& path) {
  auto& st = agents::state(hub);
  // Asked for every key on every turn of the hub: nothing to look at without an agent.
  if (st.windows.all_windows().empty() &&
      std::none_of(st.table.live.begin(), st.table.live.end(), [](const auto& e) { return live_agent(e.second); }))
    return false;
  Held held;
  held.roots = known_folders(hub);
  // A repository found inside a folder goes by the folder it lies in.
  const std::string working = folder_of(held, working_of(hub, path)).value_or(working_of(hub, path));
  // inotify reports at once: the current time needs no correction.
  if (st.windows.holds(working, now_ns(hub))) return true;
  for (const auto& [id, l] : st.table.live)
    if (live_agent(l) && agent_working_folder(hub, l, held) == working) return true;
  return false;
}

void collisions_changed(Hub& hub) {
#if BRELK_PROJECTS_TRIAGE
  brief_hub::triage_changed(hub);
#else
  (void)hub;
#endif
}

void authors_read(Hub& hub, const std::string& folder_path, const std::vector<ChangedPath>& paths,
                  const std::optional<std::string>& covers, bool again, std::int64_t began) {
  auto* store = hub.store();
  if (!store) return;
  const std::string folder(projects::path_key(folder_path));
  const Held held = holders_state(hub);
  auto& st = agents::state(hub);
  const std::uint64_t now = now_ns(hub);
  st.windows.prune(now);
  const People people = people_in(hub, held, folder);
  const auto folders = folder_rows(hub);
  std::vector<const FolderOf*> mine;
  for (const auto& f : folders)
    if (f.path == folder) mine.push_back(&f);
  if (mine.empty()) return;

  store::TableTx tx(*store);
  bool wrote = false;
  bool collided = false;
  auto failed = [&](const store::TableWrite& e, const char* what) {
    log::linef("{}: {}", what, e.text());
  };
  std::set<std::string> listed;
  for (const auto& change : paths) {
    listed.insert(change.path);
    if (!projects::plain_path(change.path)) continue;
    const bool known_time = change.at != 0;
    const std::uint64_t at = known_time ? change.at : now;
    const auto seconds = static_cast<std::int64_t>(at / kSecond);
    std::optional<tools::Author> author;
    // The file as the daemon's own save left it: the save's author ("you") stands, whatever
    // agents were at work then; a later change makes the file no longer that save.
    bool own = false;
    if (known_time && change.size) {
      const Stamp stamp = Stamp::of(static_cast<std::int64_t>(at / kSecond), static_cast<std::int64_t>(at % kSecond),
                                    *change.size);
      own = own_saves(hub).is_saved(folder, change.path, stamp);
      if (!own) own_saves(hub).changed(folder, change.path, stamp);
    }
    if (own) author = tools::Author{tools::Author::Kind::you};
    for (const auto* f : mine) {
      auto stored = store::author_get(tx, f->id, change.path, f->project);
      if (!stored) return failed(stored.error(), "an author row is not written");
      if (own) {
        if (*stored && (*stored)->author == "you") continue;
      } else if (!again && *stored && (!known_time || (*stored)->at >= seconds)) {
        // Decided already: a change no newer than its row (whole seconds), or a change of
        // unknown time (a removed file) that has a row.
        continue;
      }
      if (!author) {
        author = tools::decide_author(at, st.windows.reports_at(folder, change.path, at),
                                      st.windows.windows_in(folder, at), people.shells, people.agents);
      }
      auto e = entry_of(hub, *author);
      e.folder = f->id;
      e.path = change.path;
      e.project = f->project;
      e.at = seconds;
      auto put = store::author_put_capped(tx, e, kAuthorRows);
      if (!put) return failed(put.error(), "an author row is not written");
      wrote = wrote || *put;
    }
    if (author && author->kind == tools::Author::Kind::agent) {
      for (const auto& row : collision_rows(hub, held, folders, author->agent, folder, change.path, seconds)) {
        auto put = store::collision_put(tx, row);
        if (!put) return failed(put.error(), "a collision row is not written");
        wrote = collided = true;
      }
    }
  }
  // Rows of paths below what the list covers that are no longer changed are stale; a repository
  // found further down has reads (and rows) of its own.
  if (covers) {
    std::vector<std::string> apart;
    if (const auto* table = folders_hub::table(hub))
      if (const auto* e = table->entry(folder); e && e->found)
        for (const auto& rel : e->found->shown)
          if (rel != *covers && (covers->empty() || covered(*covers, rel))) apart.push_back(rel);
    auto elsewhere = [&](const std::string& rel) {
      return std::any_of(apart.begin(), apart.end(), [&](const std::string& a) { return covered(a, rel); });
    };
    for (const auto* f : mine) {
      auto rows = store::project_author_rows(tx, f->project, static_cast<std::uint64_t>(kAuthorRows));
      if (!rows) return failed(rows.error(), "an author row is not written");
      for (const auto& r : *rows) {
        if (r.folder != f->id || listed.contains(r.path) || !covered(*covers, r.path) || elsewhere(r.path)) continue;
        if (r.at >= began) continue;  // written while the read ran
        auto gone = store::author_delete(tx, f->id, r.path, f->project);
        if (!gone) return failed(gone.error(), "an author row is not written");
        wrote = wrote || *gone;
      }
    }
  }
  if (!wrote) return;
  auto done = tx.commit();
  if (!done) {
    log::linef("the author rows are not committed: {}", done.error().text());
    folders_hub::after_tables(hub, done);
    return;
  }
  hub.note_write();
  folders_hub::after_tables(hub, done);
  if (collided) collisions_changed(hub);
  // The project changes read the rows again with the next status of the folder.
  if (auto reader = reader_of(hub, folder)) gitstatus::changed(hub, folder, *reader);
}

void project_holders(Hub& hub, std::uint64_t conn, control::Request& request) {
  using control::ErrorCode;
  using control::Reply;
  const auto id = request.id;
  if (hub.stopping()) return hub.send_to(conn, Reply::err(id, "the daemon is stopping"));
  const auto* body = request.req.get<control::req::ProjectHolders>();
  if (!body) return hub.send_to(conn, Reply::err(id, "the request's keys were not read", ErrorCode::invalid));
  const auto* table = folders_hub::table(hub);
  if (!table || !table->is_active(body->project))
    return hub.send_to(conn, Reply::err(id, "the project has no such project", ErrorCode::not_found));
  auto folder = table->folder_in(body->project, body->folder);
  if (!folder) return hub.send_to(conn, Reply::err(id, "the project has no such folder", ErrorCode::not_found));
  if (!files::check_relative(body->path, files::Empty::refused))
    return hub.send_to(conn, Reply::err(id, "the path is not a relative path", ErrorCode::invalid));

  const std::string full = std::string(projects::path_key(folder->path)) + "/" + body->path;
  const Held held = holders_state(hub);
  Holders out;
  auto mapped = map_text(held, full);
  if (mapped) {
    auto& agents_table = agents::state(hub).table;
    std::set<std::int64_t> projects_holding;
    for (auto agent : holders_of(held, mapped->first, mapped->second))
      if (const auto* l = agents_table.find(agent)) projects_holding.insert(l->project.value);
    const auto folders = folder_rows(hub);
    std::optional<store::TableTx> tx;
    if (hub.store()) tx.emplace(*hub.store());
    for (auto p : projects_holding) {
      HolderAt h;
      h.project = ProjectId{p};
      // When an agent of that project last wrote the file: its author row in that project.
      for (const auto& f : folders) {
        if (!tx || f.project != p || f.path != mapped->first) continue;
        auto row = store::author_get(*tx, f.id, mapped->second, p);
        if (row && *row && (*row)->author == "agent") h.wrote_at = (*row)->at;
      }
      out.holders.push_back(h);
    }
  }
  hub.send_to(conn, Reply::ok_record(id, out));
}

void plug_boundary(Plugs& plugs, const std::shared_ptr<filesvc_hub::FileHub>& files) {
  // A window's save: the file as it left it is the user's until it changes again.
  if (files) {
    files->seams.saved = [](Hub& hub, const FolderId& folder, const std::string& path, const Stamp& stamp) {
      for (const auto& f : folder_rows(hub))
        if (f.id == folder) return own_saves(hub).saved(joined(f.path, path), stamp, false);
    };
  }
  plugs.routes[static_cast<std::size_t>(control::Name::ProjectHolders)] =
      [](Hub& hub, std::uint64_t conn, control::Request& request) { project_holders(hub, conn, request); };
  plugs.on<msg::AuthorsRead>([](Hub& hub, msg::AuthorsRead& m) {
    const auto* paths = std::any_cast<std::vector<git::statuses::ChangedPath>>(&m.authors);
    if (!paths) return;
    // The key is a folder or a repository found inside one: each path goes to its known folder.
    const Held held = holders_state(hub);
    const std::string key(projects::path_key(m.repo_key));
    auto base = map_text(held, key);
    if (!base) return;
    const std::string prefix = base->second.empty() ? "" : base->second + "/";
    std::vector<ChangedPath> changes;
    changes.reserve(paths->size());
    for (const auto& p : *paths) {
      ChangedPath c;
      c.path = prefix + p.path;
      c.at = p.mtime_ns && *p.mtime_ns > 0 ? static_cast<std::uint64_t>(*p.mtime_ns) : 0;
      c.size = p.size;
      changes.push_back(std::move(c));
    }
    authors_read(hub, base->first, changes, base->second, false, m.began > 0 ? m.began : std::numeric_limits<std::int64_t>::max());
  });
  plugs.before_loop.push_back([](Hub& hub) {
    if (auto* gs = gitstatus::state(hub)) {
      gs->authors_wanted = [](Hub& h, const std::string& key) { return authors_wanted(h, key); };
    }
  });
}

}  // namespace brelk::daemon::holds
