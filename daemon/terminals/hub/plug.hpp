#pragma once
// The terminals' part of the hub. plug_terminals(plugs) fills the routes of the nine "terminal.*"
// requests, the input of terminal frames, the engine's messages (ShellExited, TerminalChanged,
// Probed, DrainEnded), the guarded-removal wait and due step, the restore step of terminals and
// the stop of every shell. The table lives beside the hub (one per Hub), read with state(hub).
//
// "terminal.open" and "terminal.new-shell" start shells through the folders' resolver; until that
// exists they answer "not supported yet".
#include <map>
#include <memory>

#include "daemon/core/hub.hpp"
#include "daemon/terminals/questions.hpp"
#include "daemon/terminals/registry.hpp"

namespace brelk::daemon::terminals {

struct CloseAsking {
  TerminalId terminal;
  std::uint64_t conn = 0;
  std::uint64_t request = 0;
  bool confirm = false;
};

struct Table {
  std::map<TerminalId, Entry> entries;
  std::uint64_t seq = 0;
  std::optional<std::uint64_t> boot;
  std::shared_ptr<Owner> owner;
  std::shared_ptr<terminal::Leader> leader;
  terminal::Fault fault;
  Questions<CloseAsking> questions;
  std::vector<TerminalId> stop_waits_for;
};

Table& state(Hub& hub);
void plug_terminals(Plugs& plugs);

}  // namespace brelk::daemon::terminals
