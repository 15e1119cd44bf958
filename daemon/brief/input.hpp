#pragma once
// The facts record of a project's brief, as the daemon gathers it. Lists keep the gatherer's
// order, and every rule of the builder that walks a list walks it in that order. Times are
// whole seconds since the Unix epoch.
//
// The tables let the record be read from JSON (the test program brief-probe does): every key
// but "now" and an element's identity, title and state may be left out and takes its empty
// value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "daemon/brief/snapshot.hpp"
#include "protocol/record.hpp"

namespace brelk::brief::input {

enum class AgentState { waiting, working, done, idle, ended };
inline auto describe(AgentState) {
  return record::words<AgentState>("AgentState", {{AgentState::waiting, "waiting"},
                                                  {AgentState::working, "working"},
                                                  {AgentState::done, "done"},
                                                  {AgentState::idle, "idle"},
                                                  {AgentState::ended, "ended"}});
}
// "waits for you", "working", "done", "idle", "ended"
std::string_view state_word(AgentState s);

enum class PullState { open, ready, needs_work, merged, closed };
inline auto describe(PullState) {
  return record::words<PullState>("PullState", {{PullState::open, "open"},
                                                {PullState::ready, "ready"},
                                                {PullState::needs_work, "needs_work"},
                                                {PullState::merged, "merged"},
                                                {PullState::closed, "closed"}});
}

struct Hold {
  std::string task;
  std::string number;

  static constexpr std::string_view record_name = "Hold";
  static auto fields() {
    using namespace record;
    return std::tuple{field("task", &Hold::task), field("number", &Hold::number)};
  }
  bool operator==(const Hold&) const = default;
};

struct Recap {
  std::string about;
  std::string done;
  std::string left;
  std::string next;

  static constexpr std::string_view record_name = "Recap";
  static auto fields() {
    using namespace record;
    return std::tuple{field("about", &Recap::about, def()), field("done", &Recap::done, def()),
                      field("left", &Recap::left, def()), field("next", &Recap::next, def())};
  }
  bool operator==(const Recap&) const = default;
};

struct AgentIn {
  std::string id;  // the item of every line that targets the agent
  std::string title;
  std::optional<Hold> hold;
  std::optional<std::string> spec;   // id of the spec the agent works on
  std::optional<std::string> asked;  // the prompt it was started with, in one line
  std::optional<std::string> said;   // first paragraph of its last answer
  std::optional<Recap> recap;
  std::int64_t recap_at = 0;
  bool recap_new = false;  // the recap is shown in the left section
  AgentState state = AgentState::idle;

  static constexpr std::string_view record_name = "AgentIn";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &AgentIn::id),
                      field("title", &AgentIn::title),
                      field("hold", &AgentIn::hold, opt_omit),
                      field("spec", &AgentIn::spec, opt_omit),
                      field("asked", &AgentIn::asked, opt_omit),
                      field("said", &AgentIn::said, opt_omit),
                      field("recap", &AgentIn::recap, opt_omit),
                      field("recap_at", &AgentIn::recap_at, def()),
                      field("recap_new", &AgentIn::recap_new, def()),
                      field("state", &AgentIn::state)};
  }
  bool operator==(const AgentIn&) const = default;
};

struct ThreadIn {
  std::string id;
  std::string title;
  bool your_turn = false;

  static constexpr std::string_view record_name = "ThreadIn";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &ThreadIn::id), field("title", &ThreadIn::title),
                      field("your_turn", &ThreadIn::your_turn, def())};
  }
  bool operator==(const ThreadIn&) const = default;
};

struct TaskWaitIn {
  std::string row;  // the task's row key
  std::string title;
  std::optional<std::string> number;
  bool blocked = false;  // clear: the task waits for review

  static constexpr std::string_view record_name = "TaskWaitIn";
  static auto fields() {
    using namespace record;
    return std::tuple{field("row", &TaskWaitIn::row), field("title", &TaskWaitIn::title),
                      field("number", &TaskWaitIn::number, opt_omit),
                      field("blocked", &TaskWaitIn::blocked, def())};
  }
  bool operator==(const TaskWaitIn&) const = default;
};

struct PullIn {
  std::string key;
  std::string title;
  std::optional<std::string> number;   // with a leading "#"
  std::optional<std::string> failing;  // name of a failing check
  std::optional<std::int64_t> merged_at;
  PullState state = PullState::open;

  static constexpr std::string_view record_name = "PullIn";
  static auto fields() {
    using namespace record;
    return std::tuple{field("key", &PullIn::key),
                      field("title", &PullIn::title),
                      field("number", &PullIn::number, opt_omit),
                      field("failing", &PullIn::failing, opt_omit),
                      field("merged_at", &PullIn::merged_at, opt_omit),
                      field("state", &PullIn::state)};
  }
  bool operator==(const PullIn&) const = default;
};

struct TerminalIn {
  std::string name = "shell";
  std::optional<std::string> command;  // the last command run in it
  std::int32_t exit = 0;               // that command's exit status

  static constexpr std::string_view record_name = "TerminalIn";
  static auto fields() {
    using namespace record;
    return std::tuple{field("name", &TerminalIn::name, def(std::string("shell"))),
                      field("command", &TerminalIn::command, opt_omit),
                      field("exit", &TerminalIn::exit, def())};
  }
  bool operator==(const TerminalIn&) const = default;
};

struct TaskRef {
  std::string text;
  std::string number;

  static constexpr std::string_view record_name = "TaskRef";
  static auto fields() {
    using namespace record;
    return std::tuple{field("text", &TaskRef::text), field("number", &TaskRef::number)};
  }
  bool operator==(const TaskRef&) const = default;
};

struct SpecIn {
  std::string id;
  std::string title;
  std::optional<TaskRef> next;  // the spec's next open task
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool in_flight = false;

  static constexpr std::string_view record_name = "SpecIn";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &SpecIn::id),
                      field("title", &SpecIn::title),
                      field("next", &SpecIn::next, opt_omit),
                      field("done", &SpecIn::done, def()),
                      field("total", &SpecIn::total, def()),
                      field("in_flight", &SpecIn::in_flight, def())};
  }
  bool operator==(const SpecIn&) const = default;
};

struct CommitIn {
  std::string id;  // short id, 7 characters
  std::string summary;

  static constexpr std::string_view record_name = "CommitIn";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &CommitIn::id), field("summary", &CommitIn::summary)};
  }
  bool operator==(const CommitIn&) const = default;
};

struct Commits {
  std::vector<CommitIn> list;  // at most 20
  std::uint64_t total = 0;     // commits since the last look
  bool more = false;           // the count stopped at its limit
  bool broken = false;         // the old head is no longer an ancestor

  static constexpr std::string_view record_name = "Commits";
  static auto fields() {
    using namespace record;
    return std::tuple{field("list", &Commits::list, def()), field("total", &Commits::total, def()),
                      field("more", &Commits::more, def()),
                      field("broken", &Commits::broken, def())};
  }
  bool operator==(const Commits&) const = default;
};

struct Input {
  std::optional<std::int64_t> last_look;  // absent: never looked
  std::int64_t now = 0;
  std::vector<AgentIn> agents;
  std::vector<ThreadIn> threads;
  std::vector<std::string> missing;  // names of missing folders
  std::vector<TaskWaitIn> task_waits;
  std::vector<PullIn> pulls;
  std::vector<TerminalIn> terminals;
  std::vector<SpecIn> specs;
  std::vector<std::string> repositories;
  Snapshot current;
  std::optional<Snapshot> previous;
  std::optional<std::string> branch;  // of the project's first folder
  std::uint64_t changed_files = 0;
  std::uint64_t ahead = 0;  // commits not pushed
  std::optional<Commits> commits;
  std::optional<std::string> proposal;
  std::optional<std::string> readme;
  std::uint64_t unsent = 0;  // review comments not yet sent

  static constexpr std::string_view record_name = "Input";
  static auto fields() {
    using namespace record;
    return std::tuple{field("last_look", &Input::last_look, opt_omit),
                      field("now", &Input::now),
                      field("agents", &Input::agents, def()),
                      field("threads", &Input::threads, def()),
                      field("missing", &Input::missing, def()),
                      field("task_waits", &Input::task_waits, def()),
                      field("pulls", &Input::pulls, def()),
                      field("terminals", &Input::terminals, def()),
                      field("specs", &Input::specs, def()),
                      field("repositories", &Input::repositories, def()),
                      field("current", &Input::current, def()),
                      field("previous", &Input::previous, opt_omit),
                      field("branch", &Input::branch, opt_omit),
                      field("changed_files", &Input::changed_files, def()),
                      field("ahead", &Input::ahead, def()),
                      field("commits", &Input::commits, opt_omit),
                      field("proposal", &Input::proposal, opt_omit),
                      field("readme", &Input::readme, opt_omit),
                      field("unsent", &Input::unsent, def())};
  }
};

}  // namespace brelk::brief::input
