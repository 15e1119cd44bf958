/*
 * Connects the hub's control requests to one language-server manager per hub. A route checks its
 * request on the hub thread, then either answers at once from the manager's tables or hands the
 * manager call to a detached thread. That thread does not touch the hub: it posts an LspReply
 * through a copy of the hub's sender, and the handler for that message passes the reply to the
 * connection. Manager events come back the same way, wrapped in a std::any, and are broadcast. The
 * before_loop step makes the manager and gives it the trusted folders.
 */
#include "daemon/lsp/lsp_hub.hpp"

#include <any>
#include <mutex>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/lsp/env.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "protocol/control_events.hpp"
#include "protocol/control_lsp.hpp"

namespace brelk::daemon::lsp_hub {

namespace {

using control::Name;
using control::Reply;

// One manager per hub; the hub thread makes it, worker threads only use their copy.
std::mutex g_mutex;
// The hub's address serves only as a key. g_mutex guards this map alone; the manager has locks of
// its own.
std::map<const Hub*, std::shared_ptr<lsp::LspManager>> g_managers;

}  // namespace

std::shared_ptr<lsp::LspManager> manager_made(Hub& hub) {
  std::lock_guard lock(g_mutex);
  // operator[] inserts a null pointer on the first call for a hub, and the test below fills it.
  // The lock spans both steps, so two callers cannot make two managers.
  auto& m = g_managers[&hub];
  if (!m) {
    lsp::ManagerOptions options;
    options.data_dir = hub.data_dir();
    m = std::make_shared<lsp::LspManager>(
        [tx = hub.tx()](lsp::LspEvent e) { (void)tx.send(msg::LspEvent{std::any(std::move(e))}); },
        std::move(options));
  }
  return m;
}

namespace {

std::shared_ptr<lsp::LspManager> made(Hub& hub) { return manager_made(hub); }

std::size_t slot(Name name) { return static_cast<std::size_t>(name); }

// Runs `work` on a thread named `name`; its reply goes back through the hub.
template <class Work>
void on_thread(Hub& hub, std::uint64_t conn, std::uint64_t id, const char* name, Work work) {
  // `id` is not captured because `work` builds the whole reply, id included; here it serves only
  // the failure reply below.
  auto started = thread::spawn(name, [tx = hub.tx(), conn, work = std::move(work)]() mutable {
    (void)tx.send(msg::LspReply{conn, work()});
  });
  // On a failed spawn `work` has not run and no LspReply will come, so the error goes out directly
  // from the hub thread.
  if (!started) {
    log::linef("{}: no thread for the request: {}", name, started.error().message());
    hub.send_to(conn, Reply::err(id, "the daemon cannot start a thread"));
    return;
  }
  // Nothing joins the thread, so `work` must own all it uses, as the routes do with their copies
  // and the shared manager pointer.
  started->detach();
}

// The folder's path when the project has that folder.
std::optional<std::string> folder_path(Hub& hub, ProjectId project, const FolderId& folder) {
  auto* table = folders_hub::table(hub);
  if (!table) return std::nullopt;
  auto body = table->folder_in(project, folder);
  if (!body) return std::nullopt;
  return body->path;
}

constexpr std::string_view kUnknownFolder = "unknown project folder";

// The "trusted_folders" of the settings record: its texts that are absolute paths; none when
// the key is unset or not a list. A folder's flake gives its servers' environment only there.
std::vector<std::string> trusted_folders(Hub& hub) {
  // Each early return leaves the list empty, so settings that are absent or cannot be read or
  // parsed trust no folder.
  std::vector<std::string> out;
  auto* store = hub.store();
  if (!store || hub.store_broken()) return out;
  auto read = store->read(store::Record::of(store::Record::Kind::Settings));
  if (!read || !*read) return out;
  auto parsed = json::parse(**read);
  if (!parsed || !parsed->is_object()) return out;
  auto it = parsed->find("trusted_folders");
  if (it == parsed->end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (!v.is_string()) continue;
    auto text = v.get<std::string>();
    // "/home/a" is kept, "src" and "" are dropped. JSON text can hold a NUL, at which a C path
    // would end early, so such a text is dropped too.
    if (!text.empty() && text.front() == '/' && text.find('\0') == std::string::npos) out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

std::shared_ptr<lsp::LspManager> manager(Hub& hub) {
  std::lock_guard lock(g_mutex);
  auto it = g_managers.find(&hub);
  return it == g_managers.end() ? nullptr : it->second;
}

void plug(Plugs& plugs) {
  plug_symbols(plugs);
  // The trusted folders are set before the loop handles requests, so the first "lsp-ensure"
  // already resolves its environment with them.
  plugs.before_loop.push_back([](Hub& hub) {
    lsp::env::warm_login_path();
    made(hub)->set_trusted(trusted_folders(hub));
  });
  // The capture takes the handler set earlier before the assignment replaces it, so both run, the
  // trust update first.
  plugs.settings_written = [before = std::move(plugs.settings_written)](Hub& hub) {
    if (auto m = manager(hub)) m->set_trusted(trusted_folders(hub));
    if (before) before(hub);
  };
  plugs.routes[slot(Name::LspEnsure)] = [](Hub& hub, std::uint64_t conn, control::Request& request) {
    const auto* body = request.req.get<control::req::LspEnsure>();
    if (!body) return;
    // The root comes from the hub's folder table, not from the request, so a client cannot name a
    // directory of its own.
    auto root = folder_path(hub, body->project, body->folder);
    if (!root) return hub.send_to(conn, Reply::err(request.id, std::string(kUnknownFolder)));
    // A server that is missing or fails to start is still an ok reply; the status record inside
    // tells the outcome.
    on_thread(hub, conn, request.id, "lsp-ensure",
              [m = made(hub), id = request.id, b = *body, root = *root] {
                return Reply::ok_record(id, m->ensure(b.project, b.folder, root, b.language));
              });
  };
  plugs.routes[slot(Name::LspRequest)] = [](Hub& hub, std::uint64_t conn, control::Request& request) {
    const auto* body = request.req.get<control::req::LspRequest>();
    if (!body) return;
    // The manager's request() takes no project, so this check is what ties the folder to the
    // project. The path itself is not needed.
    if (!folder_path(hub, body->project, body->folder)) {
      return hub.send_to(conn, Reply::err(request.id, std::string(kUnknownFolder)));
    }
    on_thread(hub, conn, request.id, "lsp-req", [m = made(hub), id = request.id, b = *body] {
      auto got = m->request(b.folder, b.language, b.method, b.params);
      return got ? Reply::ok(id, std::move(*got)) : Reply::err(id, got.error());
    });
  };
  plugs.routes[slot(Name::LspNotify)] = [](Hub& hub, std::uint64_t conn, control::Request& request) {
    const auto* body = request.req.get<control::req::LspNotify>();
    if (!body) return;
    if (!folder_path(hub, body->project, body->folder)) {
      return hub.send_to(conn, Reply::err(request.id, std::string(kUnknownFolder)));
    }
    on_thread(hub, conn, request.id, "lsp-notify", [m = made(hub), id = request.id, b = *body] {
      auto sent = m->notify(b.folder, b.language, b.method, b.params);
      return sent ? Reply::ok(id, nullptr) : Reply::err(id, sent.error());
    });
  };
  plugs.routes[slot(Name::LspRestart)] = [](Hub& hub, std::uint64_t conn, control::Request& request) {
    const auto* body = request.req.get<control::req::LspRestart>();
    if (!body) return;
    // No folder check is needed: restart() filters by project and folder, so an unknown one
    // matches nothing and the reply counts 0.
    on_thread(hub, conn, request.id, "lsp-restart", [m = made(hub), id = request.id, b = *body] {
      return Reply::ok_record(id, control::LspStopped{m->restart(b.project, b.folder, b.language)});
    });
  };
  plugs.routes[slot(Name::LspStatus)] = [](Hub& hub, std::uint64_t conn, control::Request& request) {
    const auto* body = request.req.get<control::req::LspStatus>();
    if (!body) return;
    json::Value list = json::Value::array();
    // This only copies the manager's tables, so it runs on the hub thread without a worker.
    for (const auto& s : made(hub)->statuses(body->project)) list.push_back(record::to_value(s));
    hub.send_to(conn, Reply::ok(request.id, std::move(list)));
  };
  plugs.routes[slot(Name::LspDiagnostics)] = [](Hub& hub, std::uint64_t conn, control::Request& request) {
    const auto* body = request.req.get<control::req::LspDiagnostics>();
    if (!body) return;
    json::Value list = json::Value::array();
    // The two nullopts leave folder and path unfiltered, which gives the whole project.
    for (const auto& d : made(hub)->diagnostics_of(body->project, std::nullopt, std::nullopt)) {
      list.push_back(record::to_value(d));
    }
    hub.send_to(conn, Reply::ok(request.id, std::move(list)));
  };
  plugs.on<msg::LspReply>([](Hub& hub, msg::LspReply& m) { hub.send_to(m.conn, m.reply); });
  plugs.on<msg::LspEvent>([](Hub& hub, msg::LspEvent& m) {
    // The pointer form of any_cast gives null for another type instead of throwing.
    auto* e = std::any_cast<lsp::LspEvent>(&m.event);
    if (!e) return;
    if (auto* s = std::get_if<lsp::LspServerStatus>(e)) {
      hub.broadcast_quiet(control::Event{control::ev::LspStatus{*s}});
    } else if (auto* d = std::get_if<lsp::LspDiagnostics>(e)) {
      hub.broadcast_quiet(control::Event{control::ev::LspDiagnostics{*d}});
    }
  });
  // The earlier handler runs first here. manager() is used rather than made(), so that stopping
  // does not create a manager just to stop it.
  plugs.stop_services = [before = std::move(plugs.stop_services)](Hub& hub) {
    if (before) before(hub);
    if (auto m = manager(hub)) m->stop_all();
  };
}

}  // namespace brelk::daemon::lsp_hub
