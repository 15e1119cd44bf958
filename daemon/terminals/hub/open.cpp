// Starting shells: "terminal.open" makes a terminal for a project folder, "terminal.new-shell"
// starts a shell again in an ended terminal. The checks run on the hub thread; the start folder,
// the integration files, the environment and the spawn run on a thread "resolve-{id}", whose
// outcome comes back as a hub job that checks again and decides.
#include <fmt/format.h>
#include <malloc.h>

#include <memory>
#include <variant>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/terminals/hub/plug.hpp"
#include "files/resolve.hpp"
#include "harness/registry.hpp"
#include "platform/locale.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "protocol/files.hpp"
#include "store/record.hpp"

namespace brelk::daemon::terminals {

namespace tm = brelk::terminal;
namespace pty = brelk::terminal::pty;
using control::Reply;

namespace {

struct Checked {
  std::string path;  // the folder's root
  FolderId folder;
  ProjectId project;
  bool making = false;
};

// What a resolve thread needs to start one shell.
struct Launch {
  TerminalId terminal;
  std::string nonce;
  std::filesystem::path data;
  std::optional<std::filesystem::path> shell;
  std::optional<std::string> lang;
  std::string root;
  std::optional<std::string> at;
  bool fall_back = false;
};

struct Started {
  pty::Spawned spawned;
  std::string name;
  std::optional<std::string> nonce;
};
// The resolve thread's outcome: a started shell, a shell that could not start, or a start folder
// that could not be reached.
struct Outcome {
  std::variant<Started, pty::StartError, std::string> result;
  std::string folder;  // the resolved start folder
};

// The asking side of one open or new shell, kept until the decision.
struct Asking {
  std::uint64_t conn = 0;
  std::uint64_t request = 0;
  TerminalId terminal;
  bool fresh = true;  // open (a new terminal), else a new shell in `terminal`
  std::optional<ProjectId> project;
  std::string folder_text;
  std::optional<std::string> at;
  FolderId checked_folder;
  std::shared_ptr<AgentStart> agent;  // a start for an agent's resume
};

std::string quoted(std::string_view text) { return fmt::format("\"{}\"", text); }

std::expected<Checked, std::string> terminal_checks(Hub& hub, std::optional<ProjectId> project,
                                                    std::string_view folder_text) {
  if (hub.stopping()) return std::unexpected("the daemon is stopping");
  if (!project) return std::unexpected("a terminal needs a project");
  auto folder = FolderId::from_str(folder_text);
  if (!folder) return std::unexpected(fmt::format("{} is not a folder id", quoted(folder_text)));
  // The hub's folder table answers, as it does for every other project request; before the
  // folders' restore made it the hub's there is no project to name.
  const auto& domain = hub.domains().folders;
  auto no_project = [&] {
    return std::unexpected(fmt::format("the daemon has no project {}", project->text()));
  };
  if (!domain) return no_project();
  const auto& projects = domain->table.projects();
  auto row = projects.find(*project);
  if (row == projects.end() || row->second.state == ::brelk::ProjectState::archived) {
    return no_project();
  }
  const auto& bodies = domain->table.folder_bodies();
  auto body = bodies.find(*folder);
  if (body == bodies.end()) {
    return std::unexpected(fmt::format("the daemon has no folder {}", folder->text()));
  }
  if (body->second.project != *project) {
    return std::unexpected(fmt::format("the folder {} is not a folder of the project {}",
                                       folder->text(), project->text()));
  }
  return Checked{body->second.path, *folder, *project,
                 row->second.state == ::brelk::ProjectState::making};
}

std::expected<Checked, std::string> new_shell_checks(Hub& hub, const TerminalId& id) {
  auto& t = state(hub);
  auto it = t.entries.find(id);
  if (it == t.entries.end()) return std::unexpected("the daemon has no terminal " + id.text());
  if (it->second.terminal.running()) {
    return std::unexpected(fmt::format("the shell of terminal {} runs", id.text()));
  }
  if (!it->second.folder_id) {
    return std::unexpected(fmt::format("terminal {} has no folder record", id.text()));
  }
  return terminal_checks(hub, it->second.project, it->second.folder_id->text());
}

// The shell set in the "settings" record: an absolute path, else none.
std::optional<std::filesystem::path> terminal_shell(Hub& hub) {
  auto* store = hub.store();
  if (!store || hub.store_broken()) return std::nullopt;
  auto body = store->read(store::Record::of(store::Record::Kind::Settings));
  if (!body || !*body) return std::nullopt;
  auto v = json::parse(**body);
  if (!v || !v->is_object() || !v->contains("terminal_shell")) return std::nullopt;
  const auto& shell = v->at("terminal_shell");
  if (!shell.is_string()) return std::nullopt;
  auto text = shell.get<std::string>();
  if (text.empty() || text.front() != '/') return std::nullopt;
  return std::filesystem::path(text);
}

std::optional<std::string> shell_lang() {
  static const std::optional<std::string> lang = locale::shell_lang(locale::system_identifier());
  return lang;
}

// The body of the resolve thread: the folders' shell start, its outcome in the terminals' terms.
Outcome start_shell(const Launch& l) {
  namespace rs = ::brelk::folders::resolve;
  rs::ShellLaunch launch{l.shell, l.data, l.terminal.text(), l.lang, l.nonce,
                         harness::registry::child_variables()};
  auto done = rs::start_shell(0, rs::Start{l.root, l.at, l.fall_back}, launch);
  Outcome out;
  out.folder = std::move(done.folder);
  if (auto* s = std::get_if<rs::NewShell>(&done.result)) {
    out.result = Started{std::move(s->spawned), std::move(s->shell_name), std::move(s->nonce)};
  } else if (auto* refused = std::get_if<::brelk::folders::Refusal>(&done.result)) {
    out.result = std::move(refused->message);
  } else {
    out.result = std::move(std::get<pty::StartError>(done.result));
  }
  return out;
}

void abandon(pty::Spawned spawned) {
  (void)pty::abandon(std::move(spawned), pty::StopTiming{},
                     [](std::string_view line) { log::line(std::string(line)); });
}

// Gives the started shell to the entry's terminal; a shell that did not start, or that the
// terminal could not take, ends the entry with the start failure in `failed`.
void adopt_or_end(Table& t, const TerminalId& id, Entry& entry, Outcome& outcome,
                  std::optional<pty::StartError>& failed) {
  if (auto* s = std::get_if<Started>(&outcome.result)) {
    auto adopted = entry.terminal.adopt(std::move(s->spawned), {s->name, s->nonce}, t.leader);
    if (!adopted) {
      failed = adopted.error().error;
      abandon(std::move(adopted.error().spawned));
    }
  }
  if (failed) {
    log::linef("terminal {}: the shell {} could not start: {}", id.text(), failed->shell.string(),
               failed->message);
    entry.ended(control::EndCause::shell_could_not_start, &*failed);
  }
}

void fail_reply(Hub& hub, const Asking& a, std::string text,
                std::optional<control::ErrorCode> code = std::nullopt) {
  hub.send_to(a.conn, Reply::err(a.request, std::move(text), code));
  if (a.agent && a.agent->done) a.agent->done(hub, std::nullopt);
}

void send_ended(Hub& hub, const TerminalId& id, const pty::StartError& error) {
  hub.broadcast_quiet({control::ev::TerminalEnded{id, control::EndCause::shell_could_not_start,
                                                  failure_of(error.kind),
                                                  error.shell.string()}});
  send_changed(hub, id);
}

void decide(Hub& hub, std::uint64_t key, Asking a, Outcome outcome) {
  auto& t = state(hub);
  // A start whose deadline passed was answered already; the shell it made has no one to take it.
  if (!t.starts.erase(key)) {
    if (auto* s = std::get_if<Started>(&outcome.result)) abandon(std::move(s->spawned));
    return;
  }
  std::expected<Checked, std::string> checked =
      a.fresh ? terminal_checks(hub, a.project, a.folder_text) : new_shell_checks(hub, a.terminal);
  if (checked && !a.fresh && checked->folder != a.checked_folder) {
    checked = std::unexpected(
        fmt::format("terminal {} has another folder record now", a.terminal.text()));
  }
  if (!checked) {
    log::linef("a terminal request fails its checks at the decision: {}", checked.error());
    if (auto* s = std::get_if<Started>(&outcome.result)) abandon(std::move(s->spawned));
    return fail_reply(hub, a, checked.error());
  }
  if (auto* refused = std::get_if<std::string>(&outcome.result)) {
    return fail_reply(hub, a, *refused);
  }
  // A shell that could not start, or could not be adopted, leaves an ended entry behind.
  std::optional<pty::StartError> failed;
  if (auto* e = std::get_if<pty::StartError>(&outcome.result)) failed = *e;

  if (a.fresh) {
    auto scrollback = tm::Scrollback(hub.data_dir() / "scrollback", a.terminal.text(), t.fault,
                                     hub.hooks().segment_size_or_default());
    Entry e{checked->project, t.boot, std::nullopt, outcome.folder, a.at, std::nullopt,
            Terminal::make(a.terminal, std::move(scrollback), 0, t.owner), t.seq++, now_seconds(),
            checked->folder, false, std::nullopt, std::nullopt};
    auto [it, inserted] = t.entries.insert_or_assign(a.terminal, std::move(e));
    (void)inserted;
    adopt_or_end(t, a.terminal, it->second, outcome, failed);
    save_terminal(hub, a.terminal);
    hub.broadcast_quiet({control::ev::TerminalOpened{it->second.info()}});
    if (failed) send_ended(hub, a.terminal, *failed);
    log::linef("terminal {} opened", a.terminal.text());
  } else {
    auto it = t.entries.find(a.terminal);
    adopt_or_end(t, a.terminal, it->second, outcome, failed);
    if (!failed) {
      it->second.folder = outcome.folder;
      it->second.at = a.at;
      it->second.cause.reset();
      it->second.reason.reset();
      it->second.path.reset();
      it->second.mac_restarted = false;
      it->second.booted_at = t.boot;
    }
    save_terminal(hub, a.terminal);
    if (failed) {
      send_ended(hub, a.terminal, *failed);
    } else {
      hub.broadcast_quiet({control::ev::TerminalOpened{it->second.info()}});
    }
  }
  hub.send_to(a.conn, a.agent && a.agent->reply ? a.agent->reply(hub, a.request, a.terminal)
                                                 : Reply::ok_record(a.request, control::OpenedTerminal{a.terminal}));
  if (a.agent) {
    // The agent's command is typed into the new shell, which reads it once it is ready.
    if (!failed) {
      if (auto it = t.entries.find(a.terminal); it != t.entries.end()) {
        it->second.terminal.input(a.agent->command + "\r");
      }
    }
    if (a.agent->done) a.agent->done(hub, failed ? std::nullopt : std::optional(a.terminal));
  }
}

// Starts the resolve thread; its outcome comes back to decide() on the hub thread. The request
// waits at most kStartWait for it, so a start folder that never answers leaves no window waiting.
void launch(Hub& hub, Asking a, Launch l) {
  auto& t = state(hub);
  const std::uint64_t key = t.next_start++;
  t.starts[key] = PendingStart{a.conn, a.request, a.terminal,
                               a.fresh ? "terminal.open" : "terminal.new-shell",
                               hub.now() + kStartWait};
  auto tx = hub.tx();
  auto name = "resolve-" + a.terminal.text();
  auto body = [tx, key, a, l]() mutable {
    Outcome outcome = start_shell(l);
    auto job = std::make_shared<std::pair<Asking, Outcome>>(std::move(a), std::move(outcome));
    auto sent = tx.send(msg::RunOnHub::of([key, job](Hub& hub) {
      decide(hub, key, std::move(job->first), std::move(job->second));
    }));
    // The hub has gone: the shell it would have taken is ended here.
    if (!sent) {
      if (auto* s = std::get_if<Started>(&job->second.result)) abandon(std::move(s->spawned));
    }
    // A start allocates far more than the shell keeps (the login shell's lookups, its
    // environment, the integration files, the spawn), on this thread's arena; the allocator
    // keeps what was freed unless asked, and an idle shell should cost only what it holds.
    ::malloc_trim(0);
  };
  auto started = thread::spawn(name, std::move(body));
  if (!started) {
    t.starts.erase(key);
    fail_reply(hub, a, fmt::format("cannot start the shell of terminal {}: {}", a.terminal.text(),
                                   started.error().text));
    return;
  }
  started->detach();
}

void open_with(Hub& hub, std::uint64_t conn, std::uint64_t request, const control::req::TerminalOpen* b,
               std::shared_ptr<AgentStart> agent);

void open(Hub& hub, std::uint64_t conn, control::Request& r) {
  auto* b = r.req.get<control::req::TerminalOpen>();
  if (!b) return hub.send_to(conn, Reply::err(r.id, "the request has no body"));
  open_with(hub, conn, r.id, b, nullptr);
}

void open_with(Hub& hub, std::uint64_t conn, std::uint64_t request, const control::req::TerminalOpen* b,
               std::shared_ptr<AgentStart> agent) {
  // A refusal before the start tells the agent's side too.
  auto refuse = [&](Reply reply) {
    hub.send_to(conn, std::move(reply));
    if (agent && agent->done) agent->done(hub, std::nullopt);
  };
  auto& t = state(hub);
  auto checked = terminal_checks(hub, b->project, b->folder);
  if (!checked) return refuse(Reply::err(request, checked.error()));
  if (b->at) {
    if (auto ok = ::brelk::files::check_relative(*b->at, ::brelk::files::Empty::refused); !ok) {
      return refuse(Reply::err(request, fmt::format("the start folder fails its check: {}",
                                                            ok.error().text()),
                                          control::ErrorCode::bad_path));
    }
  }
  auto id = new_id(
      [&](const TerminalId& i) {
        if (t.entries.contains(i)) return true;
        for (const auto& [key, p] : t.starts) {
          if (p.terminal == i) return true;
        }
        return false;
      },
      hub.data_dir() / "scrollback");
  if (!id) return refuse(Reply::err(request, "no random id: " + id.error()));
  auto nonce = random_hex();
  if (!nonce) return refuse(Reply::err(request, "no random nonce: " + nonce.error()));
  if (checked->making) {
    return refuse(Reply::err(request, "the project is in the making",
                                        control::ErrorCode::making));
  }
  Asking a{conn, request, *id, true, b->project, b->folder, b->at, checked->folder, std::move(agent)};
  launch(hub, std::move(a),
         Launch{*id, *nonce, hub.data_dir(), terminal_shell(hub), shell_lang(), checked->path,
                b->at, false});
}

void new_shell_with(Hub& hub, std::uint64_t conn, std::uint64_t request, const TerminalId& terminal,
                    std::shared_ptr<AgentStart> agent) {
  auto refuse = [&](Reply reply) {
    hub.send_to(conn, std::move(reply));
    if (agent && agent->done) agent->done(hub, std::nullopt);
  };
  auto checked = new_shell_checks(hub, terminal);
  if (!checked) return refuse(Reply::err(request, checked.error()));
  auto nonce = random_hex();
  if (!nonce) return refuse(Reply::err(request, "no random nonce: " + nonce.error()));
  auto& e = state(hub).entries.at(terminal);
  Asking a{conn, request, terminal, false, e.project, checked->folder.text(), e.at,
           checked->folder, std::move(agent)};
  // The stored start folder may have gone since: the shell then starts in the folder's root.
  launch(hub, std::move(a),
         Launch{terminal, *nonce, hub.data_dir(), terminal_shell(hub), shell_lang(),
                checked->path, e.at, true});
}

void new_shell(Hub& hub, std::uint64_t conn, control::Request& r) {
  auto* b = r.req.get<control::req::TerminalNewShell>();
  if (!b) return hub.send_to(conn, Reply::err(r.id, "the request has no body"));
  new_shell_with(hub, conn, r.id, b->terminal, nullptr);
}

}  // namespace

void terminal_open_from(Hub& hub, std::uint64_t conn, std::uint64_t request, ProjectId project,
                        const FolderId& folder, std::optional<std::string> at, AgentStart start) {
  control::req::TerminalOpen b{project, folder.text(), std::move(at)};
  open_with(hub, conn, request, &b, std::make_shared<AgentStart>(std::move(start)));
}

void terminal_new_shell_at(Hub& hub, std::uint64_t conn, std::uint64_t request, const TerminalId& terminal,
                           AgentStart start) {
  new_shell_with(hub, conn, request, terminal, std::make_shared<AgentStart>(std::move(start)));
}

std::optional<Clock::duration> starts_wait(Hub& hub, Clock::time_point now) {
  std::optional<Clock::time_point> first;
  for (const auto& [key, p] : state(hub).starts) {
    if (!first || p.deadline < *first) first = p.deadline;
  }
  if (!first) return std::nullopt;
  return *first > now ? *first - now : Clock::duration::zero();
}

void starts_due(Hub& hub, Clock::time_point now) {
  auto& t = state(hub);
  for (auto it = t.starts.begin(); it != t.starts.end();) {
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    log::linef("a path request passed its deadline: {} of terminal {}", it->second.what,
               it->second.terminal.text());
    hub.send_to(it->second.conn, Reply::err(it->second.request, "the folder does not answer"));
    it = t.starts.erase(it);
  }
}

void plug_open(Plugs& plugs) {
  plugs.routes[static_cast<std::size_t>(control::Name::TerminalOpen)] = open;
  plugs.routes[static_cast<std::size_t>(control::Name::TerminalNewShell)] = new_shell;
}

}  // namespace brelk::daemon::terminals
