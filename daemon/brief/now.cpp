/*
 * Builds the lines that describe the project's present state, one builder for each part, and folds
 * a part into a single line when less detail is wanted. The function parts runs the builders on
 * the record, drops empty results and passes the others through summary from depth 2 on. summary
 * sees only finished lines, not the record, so it counts by what the builders left on them: the
 * note texts for waits, the presence of a target for broken. A change to those notes or targets
 * must therefore be matched in summary.
 */
#include "daemon/brief/now.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "daemon/brief/words.hpp"

namespace brelk::brief::now {

namespace {

using input::AgentState;
using input::Input;
using input::PullState;

// These texts are shown to the reader and are also the marks by which summary sorts the waits
// lines into phrases, so both places must use the same constants.
constexpr std::string_view kWaits = "waits for you";
constexpr std::string_view kYourTurn = "on your turn";
constexpr std::string_view kMissing = "is missing";
constexpr std::string_view kInReview = "in review";
constexpr std::string_view kBlocked = "blocked";

bool has_note(const Line& l, std::string_view note) {
  return std::find(l.notes.begin(), l.notes.end(), note) != l.notes.end();
}

template <class Pred>
std::uint64_t count_if(const std::vector<Line>& lines, Pred pred) {
  return static_cast<std::uint64_t>(std::count_if(lines.begin(), lines.end(), pred));
}

std::uint64_t with_note(const std::vector<Line>& lines, std::string_view note) {
  return count_if(lines, [&](const Line& l) { return has_note(l, note); });
}

// The phrases of a summary, those whose count is not 0, joined.
struct Phrases {
  std::vector<std::string> list;
  void add(std::uint64_t n, std::string_view one, std::string_view many, std::string_view format) {
    // The format arrives as a parameter, so fmt cannot check it at compile time. fmt::runtime
    // moves the check to the call, where a malformed format throws.
    if (n > 0) list.push_back(fmt::format(fmt::runtime(format), words::count(n, one, many)));
  }
};

// The order of the four loops matters beyond display, because summary takes its target from the
// first line. A missing folder has no target, and it leads only when no agent waits and no thread
// is on the developer's turn.
std::vector<Line> waits(const Input& in) {
  std::vector<Line> out;
  for (const auto& a : in.agents) {
    if (a.state != AgentState::waiting) continue;
    out.push_back(words::line(LineKind::item, a.title)
                      .notes({std::string(kWaits)})
                      .to(words::to(Tab::agents, a.id))
                      .done());
  }
  for (const auto& t : in.threads) {
    if (!t.your_turn) continue;
    out.push_back(words::line(LineKind::item, t.title)
                      .notes({std::string(kYourTurn)})
                      .to(words::to(Tab::threads, t.id))
                      .done());
  }
  for (const auto& name : in.missing) {
    out.push_back(words::line(LineKind::item, name).notes({std::string(kMissing)}).done());
  }
  for (const auto& w : in.task_waits) {
    // A task line gets one of two notes, and summary counts both under the same phrase.
    out.push_back(words::line(LineKind::item, w.title)
                      .quiet(w.number)
                      .notes({std::string(w.blocked ? kBlocked : kInReview)})
                      .to(words::to(Tab::tasks, w.row))
                      .done());
  }
  return out;
}

std::vector<Line> broken(const Input& in) {
  std::vector<Line> out;
  for (const auto& p : in.pulls) {
    if (p.state != PullState::needs_work) continue;
    out.push_back(words::line(LineKind::broken, p.title)
                      .quiet(p.number)
                      .notes({p.failing ? fmt::format("CI failed: {}", *p.failing) : "needs work"})
                      .to(words::to(Tab::prs, p.key))
                      .done());
  }
  for (const auto& t : in.terminals) {
    if (!t.command || t.exit == 0) continue;
    // A command line gets no target while a pull request line above does; summary tells the two
    // apart by that alone.
    out.push_back(words::line(LineKind::broken, *t.command)
                      .notes(words::ran_in(t.name, t.exit))
                      .done());
  }
  return out;
}

std::vector<Line> code(const Input& in) {
  // The branch name is the line's text, so without a branch there is no line, even when files
  // changed or commits are not pushed.
  if (!in.branch) return {};
  std::vector<std::string> notes;
  if (in.changed_files > 0) notes.push_back(words::count(in.changed_files, "file", "files"));
  if (in.ahead > 0) {
    notes.push_back(fmt::format("{} not pushed", words::count(in.ahead, "commit", "commits")));
  }
  // With both counts at 0 the part stays empty, and parts leaves it out.
  if (notes.empty()) return {};
  return {words::line(LineKind::item, *in.branch)
              .notes(std::move(notes))
              .to(words::to(Tab::files))
              .done()};
}

}  // namespace

std::vector<Line> flight(const std::vector<input::AgentIn>& agents) {
  std::vector<Line> out;
  for (const auto& a : agents) {
    // Only ended agents are dropped. A waiting agent appears here as well as among the waits.
    if (a.state == AgentState::ended) continue;
    std::vector<std::string> notes;
    // An agent with a hold gets two notes, the task first and then the state; without a hold it
    // gets the state alone.
    if (a.hold) notes.push_back(fmt::format("on {}", a.hold->task));
    notes.emplace_back(input::state_word(a.state));
    out.push_back(words::line(LineKind::item, a.title)
                      .quiet(a.hold ? std::optional<std::string>(a.hold->number) : std::nullopt)
                      .notes(std::move(notes))
                      .to(words::to(Tab::agents, a.id))
                      .done());
  }
  return out;
}

std::vector<Line> plan(const std::vector<input::SpecIn>& specs) {
  std::vector<Line> out;
  for (const auto& s : specs) {
    if (!s.in_flight) continue;
    out.push_back(words::line(LineKind::item, s.title)
                      .quiet(s.id)
                      .notes({words::tasks_done(s.done, s.total)})
                      .to(words::to(Tab::tasks, s.id))
                      .done());
  }
  return out;
}

std::vector<Line> rest(const std::vector<input::PullIn>& pulls) {
  std::vector<Line> out;
  for (const auto& p : pulls) {
    // Pull requests that need work belong to broken, so none is listed in both parts; merged and
    // closed ones appear in neither.
    if (p.state != PullState::open && p.state != PullState::ready) continue;
    out.push_back(words::line(LineKind::item, p.title)
                      .quiet(p.number)
                      .notes({p.state == PullState::open ? "open" : "ready"})
                      .to(words::to(Tab::prs, p.key))
                      .done());
  }
  return out;
}

// The list is taken by value, so the caller's lines stay whole and the copy can be returned as it
// is when there is nothing to fold. The early return for an empty list is needed by lines.front()
// at the end.
std::vector<Line> summary(PartKind kind, std::vector<Line> lines) {
  if (lines.empty()) return lines;
  const std::uint64_t n = lines.size();
  LineKind line_kind = LineKind::item;
  std::string text;
  switch (kind) {
    case PartKind::waits: {
      // Missing folders are the lines that say so, and task waits have a phrase of their own:
      // counting every other line as a missing folder would report tasks in review as folders.
      Phrases p;
      // Phrases with a count of 0 are left out: two waiting agents, one blocked task and one in
      // review give the counts 2, 0, 2 and 0, so two phrases are joined.
      p.add(with_note(lines, kWaits), "agent waits", "agents wait", "{} for you");
      p.add(with_note(lines, kYourTurn), "thread", "threads", "{} on your turn");
      p.add(count_if(lines,
                     [](const Line& l) { return has_note(l, kInReview) || has_note(l, kBlocked); }),
            "task waits", "tasks wait", "{}");
      p.add(with_note(lines, kMissing), "folder", "folders", "{} missing");
      text = words::joined(p.list);
      break;
    }
    case PartKind::broken: {
      Phrases p;
      const auto targeted = count_if(lines, [](const Line& l) { return l.target.has_value(); });
      p.add(targeted, "pull request", "pull requests", "{} needs work");
      // Lines without a target are failed commands: 5 lines with 3 targets leave 2. The
      // subtraction cannot wrap, since the targeted lines are a subset of the n lines.
      p.add(n - targeted, "command", "commands", "{} failed");
      text = words::joined(p.list);
      line_kind = LineKind::broken;
      break;
    }
    case PartKind::flight: text = words::count(n, "agent live", "agents live"); break;
    // The builder gives at most one line for this part, so it is already as short as a summary.
    case PartKind::code: return lines;
    case PartKind::plan:
      if (n == 1) return lines;
      text = fmt::format("{} specs in flight", n);
      break;
    case PartKind::rest:
      text = fmt::format("{} open", words::count(n, "pull request", "pull requests"));
      break;
  }
  // When the first line has no target, as with failed commands alone, the summary line has none
  // either.
  return {words::line(line_kind, std::move(text)).to(lines.front().target).done()};
}

std::vector<Part> parts(const Input& in, int depth) {
  // The six builders run whatever the depth, and the filter comes after them. The order written
  // here is the order of the result.
  const std::pair<PartKind, std::vector<Line>> all[] = {
      {PartKind::waits, waits(in)},        {PartKind::broken, broken(in)},
      {PartKind::flight, flight(in.agents)}, {PartKind::code, code(in)},
      {PartKind::plan, plan(in.specs)},    {PartKind::rest, rest(in.pulls)},
  };
  std::vector<Part> out;
  for (const auto& [kind, lines] : all) {
    if (lines.empty()) continue;
    if (depth >= 3 && kind != PartKind::waits && kind != PartKind::broken &&
        kind != PartKind::flight) {
      continue;
    }
    out.push_back(Part{kind, depth >= 2 ? summary(kind, lines) : lines});
  }
  return out;
}

}  // namespace brelk::brief::now
