#pragma once
// Project records as the window lists and shows them: the reply of "project.list" and the event
// "project.changed" (a ProjectList, its keys beside "ev"), the reply of "project.open" (an
// OpenResult), a Project for a project just made or started, and the reply of "project.holders".
// The daemon only writes these; the readers the toolkit derives serve the window and the tests.
//
//   Project      left out when they hold nothing: "wait", "worktrees" (empty), "unfinished"
//                (false), "ready" (0), "task_waits" (0), "snoozed_until"; every other key is
//                always written. The window reads only the first eight keys as required: the
//                lists and counts after "group" default to empty and 0 there (the daemon's own
//                reading of its replies keeps them required). A ProjectList's "bands" likewise. Equality covers every key, folders by Folder equality; the hub
//                announces "project.changed" only when a fresh ProjectList differs.
//   Wait         {"kind":"agent"|"review"|"tasks", ...}.
//   Collision    "other" and "other_name" are null when the other project is unknown.
//   AgentRef     {"id":"<agent id text>","name":...}; also carried by changed-file records.
//   OpenResult   {"opened":Project} or {"held":Held}.
//
// Project starts (project_start.hpp) are the records of worktree starts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/domain_kit.hpp"
#include "protocol/folder.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk {

enum class ProjectKind { in_place, worktree };
inline auto describe(ProjectKind) {
  return record::words<ProjectKind>(
             "ProjectKind", {{ProjectKind::in_place, "in-place"}, {ProjectKind::worktree, "worktree"}})
      .one_key_object();
}

enum class ProjectState { making, active, archived };
inline auto describe(ProjectState) {
  return record::words<ProjectState>("ProjectState", {{ProjectState::making, "making"},
                                                      {ProjectState::active, "active"},
                                                      {ProjectState::archived, "archived"}})
      .one_key_object();
}

// The group under which the list shows a project.
enum class Group { needs, working, background, done, idle, quiet, snoozed };
inline auto describe(Group) {
  return record::words<Group>("Group", {{Group::needs, "needs"},
                                        {Group::working, "working"},
                                        {Group::background, "background"},
                                        {Group::done, "done"},
                                        {Group::idle, "idle"},
                                        {Group::quiet, "quiet"},
                                        {Group::snoozed, "snoozed"}})
      .one_key_object();
}

enum class CollisionRole { folder, agent };
inline auto describe(CollisionRole) {
  return record::words<CollisionRole>(
             "CollisionRole", {{CollisionRole::folder, "folder"}, {CollisionRole::agent, "agent"}})
      .one_key_object();
}

enum class BandState { blocked, needs_you, at_work, done, quiet };
inline auto describe(BandState) {
  return record::words<BandState>("BandState", {{BandState::blocked, "blocked"},
                                                {BandState::needs_you, "needs-you"},
                                                {BandState::at_work, "at-work"},
                                                {BandState::done, "done"},
                                                {BandState::quiet, "quiet"}})
      .one_key_object();
}

// What a project waits for; "since" is when the wait began.
namespace project_wait {
struct Agent {
  std::uint64_t agent = 0;
  std::uint64_t since = 0;
  static constexpr std::string_view record_name = "Agent";
  static auto fields() {
    using namespace record;
    return std::tuple{field("agent", &Agent::agent), field("since", &Agent::since)};
  }
  bool operator==(const Agent&) const = default;
};
struct Review {
  std::uint64_t review = 0;
  std::uint32_t threads = 0;
  std::uint32_t unsent = 0;
  std::uint64_t since = 0;
  static constexpr std::string_view record_name = "Review";
  static auto fields() {
    using namespace record;
    return std::tuple{field("review", &Review::review), field("threads", &Review::threads),
                      field("unsent", &Review::unsent), field("since", &Review::since)};
  }
  bool operator==(const Review&) const = default;
};
struct Tasks {
  std::uint32_t lines = 0;
  std::uint64_t since = 0;
  static constexpr std::string_view record_name = "Tasks";
  static auto fields() {
    using namespace record;
    return std::tuple{field("lines", &Tasks::lines), field("since", &Tasks::since)};
  }
  bool operator==(const Tasks&) const = default;
};
}  // namespace project_wait

struct Wait {
  std::variant<project_wait::Agent, project_wait::Review, project_wait::Tasks> value;
  static constexpr std::string_view record_name = "Wait";
  static auto variants() { return record::tags(&Wait::value, "kind", {"agent", "review", "tasks"}); }
  bool operator==(const Wait&) const = default;
};

// A worktree offered to the user as a project of its own.
struct Offer {
  std::string id;
  std::string path;
  std::optional<std::string> branch;
  static constexpr std::string_view record_name = "Offer";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &Offer::id), field("path", &Offer::path),
                      field("branch", &Offer::branch, opt_omit)};
  }
  bool operator==(const Offer&) const = default;
};

struct Worktree {
  std::string path;
  std::optional<std::string> branch;
  static constexpr std::string_view record_name = "Worktree";
  static auto fields() {
    using namespace record;
    return std::tuple{field("path", &Worktree::path), field("branch", &Worktree::branch, opt_omit)};
  }
  bool operator==(const Worktree&) const = default;
};

// A reference to an agent: its identifier in text form and its name.
struct AgentRef {
  std::string id;
  std::string name;
  static constexpr std::string_view record_name = "AgentRef";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &AgentRef::id), field("name", &AgentRef::name)};
  }
  bool operator==(const AgentRef&) const = default;
};

// A file that an agent of one project wrote inside a folder of another.
struct Collision {
  std::uint64_t id = 0;
  CollisionRole role = CollisionRole::folder;
  AgentRef agent;
  std::optional<ProjectId> other;         // null when unknown
  std::optional<std::string> other_name;  // null when unknown
  std::string path;
  std::string folder_name;
  static constexpr std::string_view record_name = "Collision";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &Collision::id),
                      field("role", &Collision::role),
                      field("agent", &Collision::agent),
                      field("other", &Collision::other, opt_null),
                      field("other_name", &Collision::other_name, opt_null),
                      field("path", &Collision::path),
                      field("folder_name", &Collision::folder_name)};
  }
  bool operator==(const Collision&) const = default;
};

struct Project {
  ProjectId id;
  std::string name;
  ProjectKind kind = ProjectKind::in_place;
  ProjectState state = ProjectState::active;
  std::uint64_t made_at = 0;
  std::uint64_t active_at = 0;
  std::vector<Folder> folders;
  Group group = Group::idle;
  std::optional<Wait> wait;
  std::vector<std::uint64_t> agents;
  std::vector<TerminalId> terminals;
  std::uint32_t threads = 0;
  std::uint32_t unsent = 0;
  std::vector<std::uint64_t> pulls;
  std::vector<Offer> offers;
  std::vector<Worktree> worktrees;
  std::vector<Collision> collisions;
  bool unfinished = false;  // the start of the project did not finish
  std::uint32_t ready = 0;
  std::uint32_t task_waits = 0;
  std::optional<std::uint64_t> snoozed_until;

  static constexpr std::string_view record_name = "Project";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &Project::id),
                      field("name", &Project::name),
                      field("kind", &Project::kind),
                      field("state", &Project::state),
                      field("made_at", &Project::made_at),
                      field("active_at", &Project::active_at),
                      field("folders", &Project::folders),
                      field("group", &Project::group),
                      field("wait", &Project::wait, opt_omit),
                      field("agents", &Project::agents, window_def(std::vector<std::uint64_t>{})),
                      field("terminals", &Project::terminals, window_def(std::vector<TerminalId>{})),
                      field("threads", &Project::threads, window_def(0u)),
                      field("unsent", &Project::unsent, window_def(0u)),
                      field("pulls", &Project::pulls, window_def(std::vector<std::uint64_t>{})),
                      field("offers", &Project::offers, window_def(std::vector<Offer>{})),
                      field("worktrees", &Project::worktrees, def_omit()),
                      field("collisions", &Project::collisions, window_def(std::vector<Collision>{})),
                      field("unfinished", &Project::unfinished, def_omit()),
                      field("ready", &Project::ready, def_omit()),
                      field("task_waits", &Project::task_waits, def_omit()),
                      field("snoozed_until", &Project::snoozed_until, opt_omit)};
  }
  bool operator==(const Project&) const = default;
};

struct Band {
  ProjectId project;
  BandState state = BandState::quiet;
  static constexpr std::string_view record_name = "Band";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &Band::project), field("state", &Band::state)};
  }
  bool operator==(const Band&) const = default;
};

struct ProjectList {
  std::vector<Project> projects;  // in the producer's list order
  std::uint32_t count = 0;        // projects whose group is "needs"
  std::vector<Band> bands;
  static constexpr std::string_view record_name = "ProjectList";
  static auto fields() {
    using namespace record;
    return std::tuple{field("projects", &ProjectList::projects),
                      field("count", &ProjectList::count),
                      field("bands", &ProjectList::bands, window_def(std::vector<Band>{}))};
  }
  bool operator==(const ProjectList&) const = default;
};

struct OpenResult {
  std::variant<Project, Held> value;
  static constexpr std::string_view record_name = "OpenResult";
  static constexpr std::array<std::string_view, 2> outcomes{"opened", "held"};
  bool operator==(const OpenResult&) const = default;
};

struct HolderAt {
  ProjectId project;
  std::optional<std::int64_t> wrote_at;  // null when not known
  static constexpr std::string_view record_name = "HolderAt";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &HolderAt::project),
                      field("wrote_at", &HolderAt::wrote_at, opt_null)};
  }
  bool operator==(const HolderAt&) const = default;
};

struct Holders {
  std::vector<HolderAt> holders;
  static constexpr std::string_view record_name = "Holders";
  static auto fields() { return std::tuple{record::field("holders", &Holders::holders)}; }
  bool operator==(const Holders&) const = default;
};

}  // namespace brelk
