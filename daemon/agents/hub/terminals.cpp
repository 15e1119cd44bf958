// The daemon's terminal service for the agents: the terminals domain's table and its starts of
// shells with a command line.
#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/hub/services.hpp"
#include "daemon/agents/hub/state.hpp"
#include "protocol/control_agent.hpp"
#include "daemon/agents/text.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/terminals/hub/plug.hpp"
#include "harness/registry.hpp"
#include "platform/process.hpp"
#include "terminal/foreground.hpp"

namespace brelk::daemon::agents {
namespace {

// Holds no state of its own: each call reads the hub's tables afresh and hands back copies, so an
// answer is a snapshot that does not follow later changes.
class DaemonTerminals final : public TerminalService {
 public:
  // None means the table has no such terminal. One whose shell ended but that is still listed
  // gives facts, with shell_ended set; a missing title becomes an empty string.
  std::optional<TerminalFacts> facts(Hub& hub, const TerminalId& terminal) override {
    auto& t = terminals::state(hub);
    auto it = t.entries.find(terminal);
    if (it == t.entries.end()) return std::nullopt;
    TerminalFacts f;
    f.project = it->second.project;
    f.folder = it->second.folder_id;
    f.title = it->second.terminal.osc_title().value_or("");
    f.shell_ended = !it->second.terminal.running();
    return f;
  }

  std::vector<TerminalSeen> all(Hub& hub) override {
    std::vector<TerminalSeen> out;
    // Maps a program's name to the key of its harness; a program the registry does not know gives
    // none.
    auto lookup = [](std::string_view program) -> std::optional<std::string> {
      auto found = harness::registry::by_binary(program);
      if (!found) return std::nullopt;
      return (*found)->about().key;
    };
    for (const auto& [id, entry] : terminals::state(hub).entries) {
      TerminalSeen s;
      s.terminal = id;
      s.title = entry.terminal.osc_title().value_or("");
      s.running = entry.terminal.running();
      s.shell_pid = entry.terminal.shell_pid();
      // An ended terminal is still listed, but without harness or working folder.
      if (s.running) {
        auto title = entry.terminal.title();
        s.harness = terminal::harness::harness_of(title.fg_name, title.fg_argument, title.executable, lookup);
        // A process group carries the pid of its leader, so the group number serves as the process
        // to ask for its folder. It must be positive before the cast: -1 would become 4294967295.
        if (s.harness && title.group && *title.group > 0) {
          if (auto cwd = process::cwd(static_cast<std::uint32_t>(*title.group))) s.cwd = cwd->string();
        }
      }
      out.push_back(std::move(s));
    }
    return out;
  }

  bool folder_known(Hub& hub, const FolderId& folder) override {
    auto& folders = hub.domains().folders;
    // Without a folders domain the answer is false, not an error.
    return folders && folders->table.folder(folder).has_value();
  }

  void new_shell_at(Hub& hub, AskKey key, const TerminalId& terminal, std::string command,
                    std::int64_t agent) override {
    terminals::terminal_new_shell_at(hub, key.first, key.second, terminal, start(key, agent, std::move(command)));
  }

  void open_from(Hub& hub, AskKey key, ProjectId project, const FolderId& folder, std::string command,
                 std::optional<std::string> cwd, std::int64_t agent) override {
    // The agent's working folder, when it lies below the folder, is where the shell starts.
    std::optional<std::string> at;
    // With no cwd, no folders domain or an unknown folder, `at` stays empty and the shell is asked
    // for without a subfolder.
    if (cwd) {
      if (auto& folders = hub.domains().folders) {
        if (auto f = folders->table.folder(folder)) at = relative_cwd(f->path, *cwd);
      }
    }
    terminals::terminal_open_from(hub, key.first, key.second, project, folder, std::move(at),
                                  start(key, agent, std::move(command)));
  }

 private:
  // Packs the command with two callbacks that run after this call has returned, so they capture
  // the key, the agent and the command by value.
  static terminals::AgentStart start(AskKey key, std::int64_t agent, std::string command) {
    terminals::AgentStart s;
    // Copied rather than moved, because the done callback below needs the command too.
    s.command = command;
    // A fork answers the terminal it runs in; a resume answers what the window does next.
    s.reply = [key](Hub& hub, std::uint64_t request, const TerminalId& terminal) {
      // Looked up when the reply is built, not when the start is asked: the fork's ask must still
      // be in fork_asks then, or the fork would be answered as a resume.
      if (state(hub).fork_asks.contains(key)) return control::Reply::ok_record(request, control::ForkReply{terminal});
      return control::Reply::ok_record(request, control::ConversationAction{control::Resumed{terminal}});
    };
    s.done = [key, agent, command](Hub& hub, std::optional<TerminalId> terminal) {
      // No terminal means the start failed; both outcomes are reported under the same key and
      // agent.
      if (terminal) {
        agents_resume_started(hub, key, *terminal, agent, command);
      } else {
        agents_resume_failed(hub, key, agent);
      }
    };
    return s;
  }
};

}  // namespace

// Each call makes a new object; state() calls it once and keeps the result.
std::shared_ptr<TerminalService> daemon_terminals() { return std::make_shared<DaemonTerminals>(); }

}  // namespace brelk::daemon::agents
