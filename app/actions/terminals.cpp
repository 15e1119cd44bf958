/*
 * Each action checks what it can judge locally, sends a request over the link and turns the reply
 * into an ActionResult. Local refusals are built with ActionError::early. Later failures carry the
 * link error's code and reason, or ActionCode::error when a reply arrived but did not read as the
 * expected record. Closing takes up to two requests with the user's answer between them, and a
 * failed new shell or open makes a further request just to find a folder to name in the error.
 */
#include "app/actions/terminals.hpp"

#include <fmt/format.h>

#include "app/actions/actions.hpp"
#include "app/actions/words.hpp"
#include "app/codec/shown.hpp"
#include "protocol/files.hpp"
#include "protocol/record_impl.hpp"
#include "protocol/text.hpp"

namespace brelk::app::actions {

namespace {

std::string does_not_read(const std::string& message) { return fmt::format(fmt::runtime(kReplyDoesNotRead), message); }

// The reply is read into the record and written out again, so a malformed reply becomes an error
// here instead of reaching the caller as unchecked JSON.
ActionResult opened(const json::Value& reply) {
  auto read = record::from_value<control::OpenedTerminal>(reply, codec::kReplyValue);
  if (!read) return std::unexpected(ActionError{ActionCode::error, "", does_not_read(read.error().message)});
  return record::to_value(*read);
}

}  // namespace

// The outer expected holds the failure and the inner optional the question, so callers test both
// levels. Null is tested before the record is read because it is a valid answer meaning that
// nothing needs confirming.
std::expected<std::optional<control::Asks>, ActionError> Terminals::asks(const link::AskResult& reply) const {
  if (!reply) return std::unexpected(ActionError{action_code_of(reply.error().code), "", reply.error().reason});
  if (reply->is_null()) return std::nullopt;
  auto read = record::from_value<control::Asks>(*reply, codec::kReplyValue);
  if (!read) return std::unexpected(ActionError{ActionCode::error, "", does_not_read(read.error().message)});
  return std::move(*read);
}

ActionResult Terminals::close(const TerminalId& terminal, const Confirm& confirm) const {
  auto ask = [&](bool confirmed) {
    return link.ask(codec::Request::of<control::Name::TerminalClose>(control::req::TerminalClose{terminal, confirmed}),
                    kActionAsk);
  };
  // The unconfirmed request may already close the terminal: a null answer ends the action without
  // showing the user anything.
  auto first = asks(ask(false));
  if (!first) return std::unexpected(first.error());
  if (!*first) return "closed";
  std::optional<std::string> command;
  const auto& list = (*first)->asks;
  // Just the first ask is named in the alert. With an empty list or an ask without a command,
  // `command` stays empty and close_alert uses its general wording.
  if (!list.empty() && list.front().command) command = list.front().command->reveal();
  if (!confirm(words::close_alert(command))) return "kept";
  // Closed, whatever the daemon answers now (null or its asks), as long as the answer reads.
  auto again = asks(ask(true));
  if (!again) return std::unexpected(again.error());
  return "closed";
}

ActionResult Terminals::new_shell(const TerminalId& terminal) const {
  auto reply =
      link.ask(codec::Request::of<control::Name::TerminalNewShell>(control::req::TerminalNewShell{terminal}), kActionAsk);
  if (reply) {
    // The new shell's terminal comes to the window as its record; the answer is null.
    auto read = opened(*reply);
    // An answer that does not read as a terminal fails the action, although the daemon did reply.
    if (!read) return read;
    return nullptr;
  }
  // The failure names the folder of the terminal beside which the shell was asked for.
  std::string path;
  // A listing that fails too leaves the path empty, and the error of the first request is still
  // the one returned.
  if (auto listed = link.terminal_list(kActionAsk)) {
    for (const auto& t : *listed) {
      if (t.id != terminal) continue;
      // The project's folder is preferred. The terminal's own folder is the fallback when it has
      // no project or folder id, or when folder_path finds nothing.
      if (t.project && t.folder_id) path = folder_path(*t.project, t.folder_id->text());
      if (path.empty()) path = shown::shown_path(t.folder, home);
    }
  }
  return std::unexpected(ActionError{action_code_of(reply.error().code), path, reply.error().reason});
}

ActionResult Terminals::open_at(std::string_view project, std::string_view folder,
                                const std::optional<std::string>& at) const {
  auto pid = parse_project(project);
  if (!pid) return std::unexpected(ActionError::early(pid.error()));
  auto fid = parse_folder(folder);
  if (!fid) return std::unexpected(ActionError::early(fid.error()));
  if (at) {
    // An absent `at` skips this check, while an empty text is refused.
    if (auto checked = files::check_relative(*at, files::Empty::refused); !checked) {
      return std::unexpected(ActionError::early(
          fmt::format("the start folder {} is refused: {}", text::quoted(*at), checked.error().text())));
    }
  }
  // The folder id goes as its lower-case text.
  auto reply = link.ask(codec::Request::of<control::Name::TerminalOpen>({*pid, fid->text(), at}), kActionAsk);
  if (!reply) {
    return std::unexpected(
        ActionError{action_code_of(reply.error().code), folder_path(*pid, fid->text()), reply.error().reason});
  }
  return opened(*reply);
}

ActionResult Terminals::search(const search::TerminalsSearch& search) const {
  if (auto checked = search.check(); !checked) return std::unexpected(ActionError::early(checked.error()));
  // Scrollback searches wait for kSearchAsk rather than the kActionAsk limit of the other
  // requests.
  auto reply = link.ask(codec::Request::of<control::Name::TerminalsSearch>(search), kSearchAsk);
  if (!reply) return std::unexpected(ActionError{action_code_of(reply.error().code), "", reply.error().reason});
  return std::move(*reply);
}

// Asks for the project list on each call. The ids are compared as exact text, so `folder` must be
// in the form FolderId::text() gives. A failed list and an unknown folder both give "".
std::string Terminals::folder_path(ProjectId project, std::string_view folder) const {
  auto list = project_list(link);
  if (!list) return "";
  for (const auto& p : list->projects) {
    if (p.id != project) continue;
    for (const auto& f : p.folders) {
      if (f.id.text() == folder) return shown::shown_path(f.path, home);
    }
  }
  return "";
}

}  // namespace brelk::app::actions
