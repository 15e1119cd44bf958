#pragma once
// Agents as the window sees them: one Agent record per agent, sent in the "agents.changed" event
// (record::to_ordered / to_text: keys in table order) and in the replies to agent requests
// (record::to_value: keys in byte order). The same keys are left out in both. The window, which
// never sees the daemon's own agents otherwise, reads "rested", "active_at", "copy_id",
// "archived" and "deleted" as false or 0 when they are missing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "protocol/ids.hpp"
#include "protocol/private.hpp"
#include "protocol/record.hpp"

namespace brelk {

enum class AgentState { unknown, idle, working, waits, done, ended };
inline auto describe(AgentState) {
  return record::words<AgentState>("AgentState", {{AgentState::unknown, "unknown"},
                                                  {AgentState::idle, "idle"},
                                                  {AgentState::working, "working"},
                                                  {AgentState::waits, "waits"},
                                                  {AgentState::done, "done"},
                                                  {AgentState::ended, "ended"}});
}

// What the agent waits on or runs now. Commands are the user's words and stay out of the log.
namespace activity {
struct Permission {
  std::optional<Private> command;
  static auto fields() {
    using namespace record;
    return std::tuple{field("command", &Permission::command, opt_omit)};
  }
  bool operator==(const Permission&) const = default;
};
struct Question {
  static auto fields() { return std::tuple<>{}; }
  bool operator==(const Question&) const = default;
};
struct Shell {
  Private command;
  static auto fields() { return std::tuple{record::field("command", &Shell::command)}; }
  bool operator==(const Shell&) const = default;
};
struct Tool {
  std::string name;
  static auto fields() { return std::tuple{record::field("name", &Tool::name)}; }
  bool operator==(const Tool&) const = default;
};
struct Other {
  static auto fields() { return std::tuple<>{}; }
  bool operator==(const Other&) const = default;
};
}  // namespace activity

// Equal when of the same kind with the same text; a permission without a command equals only a
// permission without a command.
struct AgentActivity {
  std::variant<activity::Permission, activity::Question, activity::Shell, activity::Tool,
               activity::Other>
      value;

  static constexpr std::string_view record_name = "AgentActivity";
  static constexpr bool integer_tag = true;  // the window reads a position in event bodies
  static auto variants() {
    // The window reads any other word, or a position past "tool", as Other (the agent then
    // keeps no activity); the daemon refuses an unknown word.
    return record::tags(&AgentActivity::value, "kind",
                        {"permission", "question", "shell", "tool", "other"})
        .window_fallback(4);
  }
  bool operator==(const AgentActivity&) const = default;
};

// Background work of an agent by kind; a count of 0 is left out, all at 0 is {}.
struct AgentTasks {
  std::uint32_t workflows = 0;
  std::uint32_t shells = 0;
  std::uint32_t monitors = 0;
  std::uint32_t teammates = 0;
  std::uint32_t cloud = 0;
  std::uint32_t mcp = 0;
  std::uint32_t other = 0;

  bool is_empty() const { return *this == AgentTasks{}; }

  static constexpr std::string_view record_name = "AgentTasks";
  static auto fields() {
    using namespace record;
    return std::tuple{field("workflows", &AgentTasks::workflows, def_omit()),
                      field("shells", &AgentTasks::shells, def_omit()),
                      field("monitors", &AgentTasks::monitors, def_omit()),
                      field("teammates", &AgentTasks::teammates, def_omit()),
                      field("cloud", &AgentTasks::cloud, def_omit()),
                      field("mcp", &AgentTasks::mcp, def_omit()),
                      field("other", &AgentTasks::other, def_omit())};
  }
  bool operator==(const AgentTasks&) const = default;
};

// Whether an agent can be resumed (or forked), and why not. Written {"can":true}, or
// {"can":false,"reason":R} with R null when there is no reason.
struct Resume {
  bool can = false;
  std::optional<std::string> reason;

  static Resume yes() { return {true, std::nullopt}; }
  static Resume no(std::optional<std::string> reason) { return {false, std::move(reason)}; }
  bool operator==(const Resume&) const = default;
};

namespace record {
template <>
struct Codec<Resume> {
  static void write(json::Ordered& out, const Resume& v);
  static bool read(const json::Value& in, Resume& out, Reader& r);
};
}  // namespace record

struct Agent {
  std::uint64_t id = 0;
  ProjectId project;
  std::optional<TerminalId> terminal;  // null when none
  std::string harness;
  std::string name;
  bool renamed = false;  // the developer chose the name
  AgentState state = AgentState::unknown;
  bool unseen = false;
  bool rested = false;
  std::optional<FolderId> folder;  // the project folder; null when none
  std::uint64_t started_at = 0;       // seconds since 1970
  std::uint64_t active_at = 0;        // seconds since 1970; the start when nothing is known
  std::optional<Private> last_prompt;
  std::uint32_t subagents = 0;
  std::uint32_t held_threads = 0;
  std::optional<AgentActivity> activity;
  AgentTasks tasks;
  bool in_background = false;
  std::optional<std::string> model;
  std::optional<std::uint64_t> ended_at;  // null while the agent runs
  Resume resume;
  std::optional<Resume> fork;  // null when forking does not apply
  bool copy_id = false;
  bool archived = false;
  bool deleted = false;
  bool route = false;
  bool outside = false;
  bool shown = false;

  static constexpr std::string_view record_name = "Agent";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &Agent::id),
                      field("project", &Agent::project),
                      field("terminal", &Agent::terminal, opt_null),
                      field("harness", &Agent::harness),
                      field("name", &Agent::name),
                      field("renamed", &Agent::renamed),
                      field("state", &Agent::state),
                      field("unseen", &Agent::unseen),
                      field("rested", &Agent::rested, window_def(false)),
                      field("folder", &Agent::folder, opt_null),
                      field("started_at", &Agent::started_at),
                      field("active_at", &Agent::active_at, window_def(std::uint64_t{0})),
                      field("last_prompt", &Agent::last_prompt, opt_omit),
                      field("subagents", &Agent::subagents, def_omit()),
                      field("held_threads", &Agent::held_threads, def_omit()),
                      field("activity", &Agent::activity, opt_omit),
                      field("tasks", &Agent::tasks, def_omit()),
                      field("in_background", &Agent::in_background, def_omit()),
                      field("model", &Agent::model, opt_omit),
                      field("ended_at", &Agent::ended_at, opt_null),
                      field("resume", &Agent::resume),
                      field("fork", &Agent::fork, opt_null),
                      field("copy_id", &Agent::copy_id, window_def(false)),
                      field("archived", &Agent::archived, window_def(false)),
                      field("deleted", &Agent::deleted, window_def(false)),
                      field("route", &Agent::route, def_omit()),
                      field("outside", &Agent::outside, def_omit()),
                      field("shown", &Agent::shown, def_omit())};
  }
  bool operator==(const Agent&) const = default;

  // The window keeps an Other activity as none, so that its page never sees "other".
  void after_window_read() {
    if (activity && std::holds_alternative<brelk::activity::Other>(activity->value)) activity.reset();
  }
};

}  // namespace brelk
