#pragma once
// The since snapshot of a project: what mattered when the developer last looked (head commits,
// task marks, threads, pull requests, agents), stored as JSON with the project's brief mark and
// compared with the state now to say what changed.
//
//   write(s)                 compact JSON, keys in the order of the tables below.
//   read(text)               the strict reader: every key of the snapshot may be missing (an
//                            empty list, `cut` false); every key of an element is required; a key
//                            given twice or a value of the wrong type makes the whole text
//                            unreadable; keys the records do not have are skipped.
//   Snapshot::limited(s)     each list cut to its limit (20 heads, 500 task marks, 200 threads,
//                            50 pull requests, 50 agents); `cut` set when one was cut.
//   since::done_specs(marks) the specs with at least one mark, all of them "x" or "-".
//   since::changes(old, now) what is new or changed in `now` against `old`.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/failure.hpp"
#include "protocol/json.hpp"
#include "protocol/record.hpp"

namespace brelk::brief {

// A string of exactly one character (a Unicode scalar value): the marker of a task.
struct OneCharacter {
  void write(json::Ordered& out, const std::string& v) const { out = v; }
  bool read(const json::Value& in, std::string& out, record::Reader& r) const;
};

struct Head {
  std::string folder;  // the folder's key
  std::string head;    // its head commit id

  static constexpr std::string_view record_name = "Head";
  static auto fields() {
    using namespace record;
    return std::tuple{field("folder", &Head::folder), field("head", &Head::head)};
  }
  bool operator==(const Head&) const = default;
};

struct TaskMark {
  std::string spec;    // the spec's id
  std::string number;  // the task's number
  std::string marker;  // one character: "x" done, "-" dropped, anything else open

  static constexpr std::string_view record_name = "TaskMark";
  static auto fields() {
    using namespace record;
    return std::tuple{field("spec", &TaskMark::spec), field("number", &TaskMark::number),
                      field("marker", &TaskMark::marker, req, OneCharacter{})};
  }
  bool operator==(const TaskMark&) const = default;
};

struct ThreadFact {
  std::string id;
  std::string state;
  std::string turn;  // "you" is the developer's

  static constexpr std::string_view record_name = "ThreadFact";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &ThreadFact::id), field("state", &ThreadFact::state),
                      field("turn", &ThreadFact::turn)};
  }
  bool operator==(const ThreadFact&) const = default;
};

struct PullFact {
  std::string key;
  std::string state;
  std::string checks;
  std::string merge;

  static constexpr std::string_view record_name = "PullFact";
  static auto fields() {
    using namespace record;
    return std::tuple{field("key", &PullFact::key), field("state", &PullFact::state),
                      field("checks", &PullFact::checks), field("merge", &PullFact::merge)};
  }
  bool operator==(const PullFact&) const = default;
};

struct AgentFact {
  std::string id;
  std::string state;  // the agent's state word; "ended" for an ended agent

  static constexpr std::string_view record_name = "AgentFact";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &AgentFact::id), field("state", &AgentFact::state)};
  }
  bool operator==(const AgentFact&) const = default;
};

struct Snapshot {
  std::vector<Head> heads;
  std::vector<TaskMark> tasks;
  std::vector<ThreadFact> threads;
  std::vector<PullFact> pulls;
  std::vector<AgentFact> agents;
  bool cut = false;  // a list was shortened to its limit

  static constexpr std::size_t kHeads = 20;
  static constexpr std::size_t kTasks = 500;
  static constexpr std::size_t kThreads = 200;
  static constexpr std::size_t kPulls = 50;
  static constexpr std::size_t kAgents = 50;

  static Snapshot limited(Snapshot s);

  static constexpr std::string_view record_name = "Snapshot";
  static auto fields() {
    using namespace record;
    return std::tuple{field("heads", &Snapshot::heads, def()),
                      field("tasks", &Snapshot::tasks, def()),
                      field("threads", &Snapshot::threads, def()),
                      field("pulls", &Snapshot::pulls, def()),
                      field("agents", &Snapshot::agents, def()), field("cut", &Snapshot::cut, def())};
  }
  bool operator==(const Snapshot&) const = default;
};

std::string write(const Snapshot& s);
Result<Snapshot> read(std::string_view text);

namespace since {

struct Changes {
  std::vector<ThreadFact> threads;  // new or changed
  std::vector<PullFact> pulls;      // new or changed
  std::vector<std::string> merged;  // keys of pull requests that became merged
  std::vector<std::string> done;    // specs that became finished, in byte order
  std::vector<std::string> ended;   // agents that ended or are gone

  bool operator==(const Changes&) const = default;
};

std::set<std::string> done_specs(const std::vector<TaskMark>& marks);
Changes changes(const Snapshot& old, const Snapshot& now);

}  // namespace since

}  // namespace brelk::brief
