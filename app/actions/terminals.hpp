#pragma once
// The terminal actions of the window: close (asked first when a command runs), a new shell
// beside a terminal, a terminal in a folder, and the search of the scrollbacks. Failures are
// ActionErrors whose path is the shown path of the terminal's folder when it can be found.
//
//   asks(reply)              none (nothing to confirm), the daemon's question, or the failure.
//   close(terminal, confirm) "closed", or "kept" when the user declined (nothing more is sent).
//   new_shell(terminal)      null once the daemon started it; a failure names the folder.
//   open_at(project, folder, at)   a terminal in the folder, starting in `at` below it; ids that
//                            do not read and a refused `at` fail before anything is sent.
//   search(s)                the reply of "terminals.search".
//   folder_path(project, folder)   the shown path of the folder (id text), or "".
#include <optional>
#include <string>
#include <string_view>

#include "app/actions/projects.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/search.hpp"

namespace brelk::app::actions {

using namespace std::chrono_literals;
inline constexpr auto kSearchAsk = 6s;

struct Terminals {
  const link::Link& link;
  std::string home;

  std::expected<std::optional<control::Asks>, ActionError> asks(const link::AskResult& reply) const;
  ActionResult close(const TerminalId& terminal, const Confirm& confirm) const;
  ActionResult new_shell(const TerminalId& terminal) const;
  ActionResult open_at(std::string_view project, std::string_view folder, const std::optional<std::string>& at) const;
  ActionResult search(const search::TerminalsSearch& search) const;
  std::string folder_path(ProjectId project, std::string_view folder) const;
};

}  // namespace brelk::app::actions
