// The launch line of a finished start: a terminal opened in the new project's home folder with no
// window asking, and the line typed into it, with a carriage return, once its first prompt came.
#include <fmt/format.h>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/projects_hub.hpp"
#include "daemon/terminals/hub/plug.hpp"
#include "platform/log.hpp"
#include "protocol/control_terminal.hpp"

namespace brelk::daemon::projects {

namespace {

// How long the terminal may take to appear, and then to show its first prompt.
constexpr auto kOpenWait = std::chrono::seconds(10);
constexpr auto kPromptWait = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(100);
// Windows are numbered from 1: a request from 0 is nobody's, and its answer goes nowhere.
constexpr std::uint64_t kNoWindow = 0;

}  // namespace

void queue_launch(Hub& hub, State& st, ProjectId project, std::string line) {
  auto* fh = hub.domains().folders.get();
  auto home = fh ? fh->table.home_of(project) : std::nullopt;
  if (!home) return;
  PendingLaunch launch{project, *home, std::move(line), {}, hub.now() + kOpenWait, std::nullopt};
  for (const auto& [id, entry] : terminals::state(hub).entries) {
    if (entry.project == project) launch.before.insert(id);
  }
  st.launches.push_back(std::move(launch));
  // The terminals' own open, as a window would ask it; its answer has no window to go to.
  control::req::TerminalOpen open{project, home->text(), std::nullopt};
  (void)hub.tx().send(msg::Request{kNoWindow, control::Request{0, control::Req{control::Name::TerminalOpen, open}}});
}

std::optional<Clock::duration> launch_wait(const State& st) {
  if (st.launches.empty()) return std::nullopt;
  return kPoll;
}

void due_launches(Hub& hub, State& st) {
  if (st.launches.empty()) return;
  auto& table = terminals::state(hub);
  const auto span = hub.hooks().first_prompt_span.value_or(std::chrono::seconds(2));
  std::erase_if(st.launches, [&](PendingLaunch& l) {
    if (!l.terminal) {
      for (const auto& [id, entry] : table.entries) {
        if (entry.project == l.project && entry.folder_id == l.folder && !l.before.contains(id)) {
          l.terminal = id;
          l.deadline = hub.now() + kPromptWait;
          break;
        }
      }
    }
    auto entry = l.terminal ? table.entries.find(*l.terminal) : table.entries.end();
    if (entry == table.entries.end()) {
      if (hub.now() < l.deadline) return false;
      log::linef("project {}: the launch line is dropped: its terminal does not start", l.project.text());
      return true;
    }
    if (!entry->second.terminal.running()) {
      log::linef("project {}: the launch line is dropped: the shell of terminal {} does not run",
                 l.project.text(), entry->first.text());
      return true;
    }
    if (!entry->second.terminal.first_prompt_passed(span)) {
      if (hub.now() < l.deadline) return false;
      log::linef("project {}: the launch line is dropped: terminal {} shows no prompt", l.project.text(),
                 entry->first.text());
      return true;
    }
    if (entry->second.terminal.input(l.line + "\r") != terminals::InputOutcome::Queued) {
      log::linef("project {}: the launch line is dropped: terminal {} takes no input", l.project.text(),
                 entry->first.text());
    }
    return true;
  });
}

}  // namespace brelk::daemon::projects
