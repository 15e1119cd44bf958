/*
 * Looks up how long each command waits for the daemon, registers the command groups, and turns one
 * request into the answer a command gives. The wait is read when a command's body is built and is
 * kept in that body, so a call does not search the table again. On a call, null arguments are
 * dropped before the record is read, then the request is sent and its reply or failure becomes the
 * answer. The bodies share the link through its holder.
 */
#include "app/commands/asks.hpp"

#include <stdexcept>
#include <vector>

#include "protocol/control.hpp"

namespace brelk::app::commands {

using namespace std::chrono_literals;

std::span<const Wait> waits() {
  static const std::vector<Wait> rows = {
      {"comment_delete", 5s},
      {"comment_edit", 5s},
      {"comment_create", 5s},
      {"thread_assign", 5s},
      {"thread_delete", 5s},
      {"thread_common_replies", 5s},
      {"thread_ungroup", 5s},
      {"thread_reopen", 5s},
      {"thread_resolve", 5s},
      {"thread_clear", 5s},
      {"thread_resolve_all", 5s},
      {"thread_send", 5s},
      {"thread_list", 5s},
      {"agent_delete", 5s},
      {"agent_unarchive", 5s},
      {"agent_archive", 5s},
      // These three may start a harness in a terminal before they answer.
      {"agent_fork", 10s},
      {"conversation_open", 10s},
      {"agent_resume", 10s},
      {"agent_publish", 5s},
      {"agent_rename", 5s},
      {"agent_list", 5s},
      {"lsp_symbols", 6s},
      {"lsp_diagnostics", 5s},
      {"lsp_status", 5s},
      // A restart, a request and a start wait for the server itself.
      {"lsp_restart", 30s},
      {"lsp_notify", 5s},
      {"lsp_request", 30s},
      {"lsp_ensure", 30s},
      {"install_state", 5s},
      {"install_add", 5s},
      {"install_undo", 5s},
      {"install_record", 5s},
      {"task_clear", 5s},
      {"task_assign", 5s},
      {"task_hand", 5s},
      {"task_start", 5s},
      {"task_links", 5s},
      {"task_read", 5s},
      {"task_holds", 5s},
      {"pull_comment", 5s},
      {"pull_refresh", 5s},
      {"avatars_get", 5s},
      {"pull_detail", 5s},
      {"pull_list", 5s},
      {"pull_attach", 5s},
      {"pull_detach", 5s},
      {"spec_read", 12s},
      {"spec_close", 12s},
      {"spec_context", 12s},
      {"spec_rows", 12s},
      {"specs_lines", 12s},
      {"spec_write", 10s},
      {"spec_pin", 12s},
      {"spec_unpin", 12s},
      {"spec_detach", 12s},
      {"spec_attach", 12s},
      {"spec_choose_folder", 12s},
      {"specs_list", 12s},
      {"specs_stores", 12s},
      {"specs_stores_stop", 12s},
      {"specs_waits", 12s},
      {"specs_cli", 12s},
  };
  return rows;
}

std::chrono::milliseconds Waits::of(std::string_view command) const {
  for (const Wait& row : waits()) {
    // `shorten` is given the real wait and its result replaces it; when it is unset, agent_fork
    // gets its 10 s as they stand.
    if (row.command == command) return shorten ? shorten(command, row.wait) : row.wait;
  }
  // asking() calls this while the command is being registered, so a name without a row fails there
  // and not at the first call.
  throw std::logic_error("no wait is given for the command " + std::string(command));
}

void add_daemon_commands(Router& router, Shell& shell, const LinkHolder& link, const Waits& waits) {
  add_thread_commands(router, link, waits);
  add_agent_commands(router, link, waits);
  add_lsp_commands(router, link, waits);
  add_task_commands(router, link, waits);
  add_pull_commands(router, link, waits);
  add_spec_commands(router, shell, link, waits);
}

namespace detail {

Answer failed(const codec::ThreadError& error) { return std::unexpected(*json::parse(error.to_json())); }

// Only top-level members are dropped: {"project":"p","agent":null} becomes {"project":"p"}, and a
// null inside a nested value stays.
json::Value present(const json::Value& args) {
  if (!args.is_object()) return args;
  json::Value out = json::Value::object();
  for (const auto& [key, value] : args.items()) {
    if (!value.is_null()) out[key] = value;
  }
  return out;
}

Answer answered(const LinkHolder& link, const codec::Request& request, std::chrono::milliseconds wait,
                Answering answering) {
  // Tested on each call, since the link may start after the body was registered. A name before ::
  // is looked up among namespaces and types only, so the parameter link does not hide the
  // namespace.
  if (!*link) return failed(codec::ThreadError::own(std::string(link::kNoConnection)));
  auto reply = (*link)->ask(request, wait);
  if (!reply) {
    // Only the exact text counts, whatever its code: an older daemon that lacks the request.
    if (answering == Answering::older && reply.error().reason == control::kUnknownRequest) return json::Value("older");
    return failed(reply.error());
  }
  // Comes after the failure test, so a command that answers null still reports a failed ask.
  if (answering == Answering::null) return nullptr;
  return std::move(*reply);
}

}  // namespace detail

}  // namespace brelk::app::commands
