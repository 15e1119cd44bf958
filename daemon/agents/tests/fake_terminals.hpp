#pragma once
// A terminal service for the agents' tests: terminals the test declares, and a record of every
// new-shell and open call, whose started and failed callbacks the test fires itself.
#include <map>
#include <vector>

#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/hub/services.hpp"

namespace brelk::daemon::agents::testing {

struct FakeTerminals final : TerminalService {
  struct Call {
    bool new_shell = false;
    AskKey key;
    std::optional<TerminalId> terminal;  // new shell
    ProjectId project;                   // open
    std::optional<FolderId> folder;
    std::string command;
    std::optional<std::string> cwd;
    std::int64_t agent = 0;
  };
  std::map<TerminalId, TerminalFacts> terminals;
  std::vector<FolderId> folders;
  std::vector<Call> calls;
  std::vector<TerminalSeen> seen;  // what all() lists

  std::vector<TerminalSeen> all(Hub&) override { return seen; }

  std::optional<TerminalFacts> facts(Hub&, const TerminalId& t) override {
    auto it = terminals.find(t);
    if (it == terminals.end()) return std::nullopt;
    return it->second;
  }
  bool folder_known(Hub&, const FolderId& f) override {
    return std::find(folders.begin(), folders.end(), f) != folders.end();
  }
  void new_shell_at(Hub&, AskKey key, const TerminalId& t, std::string command, std::int64_t agent) override {
    calls.push_back({true, key, t, {}, std::nullopt, std::move(command), std::nullopt, agent});
  }
  void open_from(Hub&, AskKey key, ProjectId project, const FolderId& folder, std::string command,
                 std::optional<std::string> cwd, std::int64_t agent) override {
    calls.push_back({false, key, std::nullopt, project, folder, std::move(command), std::move(cwd), agent});
  }
  // What the terminals would report once the shell of a call started (or not).
  void started(Hub& hub, const Call& c, const TerminalId& t) {
    agents_resume_started(hub, c.key, t, c.agent, c.command);
  }
  void failed(Hub& hub, const Call& c) { agents_resume_failed(hub, c.key, c.agent); }
};

}  // namespace brelk::daemon::agents::testing
