#pragma once
// The order of the window's project list: what each project needs from the user.
//
//   rules::derive(snapshot) -> Needs   the projects that are not archived, each with its group,
//                          first wait and sums, sorted; the bands of the project strip in the
//                          same order; and how many projects are in the group `needs`. Pure: it
//                          reads only the snapshot and never fails.
//
// The snapshot is built by the triage side of the hub (Hub::triage_snapshot); the projects side
// calls derive when it answers or announces the project list. Its contract:
//   - Times that the order compares are milliseconds since the Unix epoch: AgentIn::since,
//     every ReviewIn::threads and ReviewIn::unsent time, AttentionIn::at, TaskWaitIn::since.
//   - AgentIn::seen and ProjectIn::made_at are seconds since the Unix epoch; they only make a
//     project's active_at (the greater of made_at and its agents' seen).
//   - AgentIn::busy: work is running that the phase does not show; AgentIn::background: the
//     agent is idle or done but still has background tasks running; AgentIn::blocked and
//     AgentIn::finished as the triage side decides them. derive only tests them.
//   - ReviewIn::id is the review that a review wait names.
//   - The project of every entry is a ProjectId; entries of projects not in `projects` are
//     ignored.
// Groups: a making project is quiet; a snoozed one snoozed; otherwise `needs` when it calls for
// the user (an attention item, an agent that waits, task lines that wait) or has review work
// while no agent is at work, `working` when at work, else background, done, idle or quiet by
// its agents. Order: by group; in `needs` the called projects first, then the oldest wait, then
// the smaller id; in every other group the most recently active first, then the larger id.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent.hpp"
#include "protocol/folder.hpp"
#include "protocol/ids.hpp"
#include "protocol/project.hpp"

namespace brelk::needs {

struct ProjectIn {
  ProjectId id;
  std::string name;
  ProjectKind kind = ProjectKind::in_place;
  ProjectState state = ProjectState::active;
  std::uint64_t made_at = 0;  // seconds
  std::vector<Folder> folders{};
  std::vector<TerminalId> terminals{};
  std::vector<std::uint64_t> pulls{};
  std::vector<Offer> offers{};
  std::vector<Worktree> worktrees{};
  std::vector<Collision> collisions{};
  bool unfinished = false;
  std::uint32_t ready = 0;
  std::optional<std::uint64_t> snoozed_until{};
  bool busy = false;  // the project itself counts as at work
};

struct AgentIn {
  std::uint64_t id = 0;
  ProjectId project;
  std::uint64_t since = 0;  // milliseconds
  std::uint64_t seen = 0;   // seconds
  AgentState phase = AgentState::unknown;
  bool busy = false;
  bool background = false;
  bool blocked = false;
  bool finished = false;
};

struct ReviewIn {
  std::uint64_t id = 0;
  ProjectId project;
  std::vector<std::uint64_t> threads{};  // milliseconds, one per open thread
  std::vector<std::uint64_t> unsent{};   // milliseconds, one per comment not yet sent
};

struct AttentionIn {
  ProjectId project;
  std::uint64_t at = 0;  // milliseconds
};

struct BlockCountIn {
  ProjectId project;
  std::uint32_t count = 0;
  bool gate = false;
  bool first = false;
  bool second = false;
};

struct BlockPairIn {
  ProjectId project;
  bool first = false;
  bool second = false;
};

struct TaskWaitIn {
  ProjectId project;
  std::uint64_t since = 0;  // milliseconds
  std::uint32_t lines = 0;
};

struct Snapshot {
  std::vector<ProjectIn> projects;
  std::vector<AgentIn> agents;
  std::vector<ReviewIn> reviews;
  std::vector<AttentionIn> attention;
  std::vector<BlockCountIn> block_counts;
  std::vector<BlockPairIn> block_pairs;
  std::vector<TaskWaitIn> task_waits;
};

struct Needs {
  std::vector<Project> projects;  // sorted
  std::vector<Band> bands;        // in the same order, for the projects that have one
  std::uint32_t count = 0;        // projects in the group `needs`
};

namespace rules {
Needs derive(const Snapshot& snapshot);
}  // namespace rules

}  // namespace brelk::needs
