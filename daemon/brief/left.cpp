/*
 * Turns the facts record into two lists of display lines: what agents were asked, said and
 * recapped, and the next open tasks of the specs in flight. Both entry points start from the same
 * filtered list of specs; in the first, an agent's position in that list decides its place, its
 * label and whether it is shown. Both limit the specs they show but go on counting, so `more`
 * tells how many were left out, and both return no section when no line came out.
 */
#include "daemon/brief/left.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

#include "daemon/brief/text.hpp"
#include "daemon/brief/words.hpp"

namespace brelk::brief::left {

namespace {

using input::AgentIn;
using input::Input;
using input::SpecIn;

constexpr std::size_t kSpecs = 3;  // specs in flight whose agents are shown
constexpr std::size_t kNext = 3;   // next tasks shown

// The specs in flight, in the order of the facts record.
std::vector<const SpecIn*> flying(const Input& in) {
  // The pointers aim into in.specs, so the result holds only while the record lives and its spec
  // list stays unchanged.
  std::vector<const SpecIn*> out;
  for (const auto& s : in.specs) {
    if (s.in_flight) out.push_back(&s);
  }
  return out;
}

// The position of the agent's spec among the specs in flight; none when it flies on none.
std::optional<std::size_t> position_of(const AgentIn& a, const std::vector<const SpecIn*>& fly) {
  if (!a.spec) return std::nullopt;
  for (std::size_t k = 0; k < fly.size(); ++k) {
    if (fly[k]->id == *a.spec) return k;
  }
  // An agent whose spec is not in flight gets the same answer as one with no spec at all.
  return std::nullopt;
}

}  // namespace

std::vector<Line> recap_lines(const AgentIn& agent, const std::optional<std::string>& label,
                              int depth) {
  std::vector<Line> out;
  if (!agent.recap) return out;
  const std::pair<RecapPart, const std::string*> parts[] = {{RecapPart::done, &agent.recap->done},
                                                            {RecapPart::left, &agent.recap->left},
                                                            {RecapPart::next, &agent.recap->next}};
  for (const auto& [part, raw] : parts) {
    if (part != RecapPart::left && depth != 1) continue;
    std::string plain = text::plain(*raw);
    // The test comes after the conversion, so a part that plain text reduces to nothing gives no
    // line.
    if (plain.empty()) continue;
    out.push_back(words::line(LineKind::recap, std::move(plain))
                      .part(part)
                      .who(agent.title)
                      .spec(label)
                      .to(words::to(Tab::agents, agent.id))
                      .done());
  }
  return out;
}

std::optional<LeftSection> section(const Input& in, int depth) {
  const auto fly = flying(in);
  const bool several = fly.size() > 1;

  struct Candidate {
    const AgentIn* agent;
    std::optional<std::size_t> position;
  };
  std::vector<Candidate> candidates;
  for (const auto& a : in.agents) {
    // A recap that is not new does not make an agent a candidate; it then needs a prompt or an
    // answer.
    if (a.asked || a.said || (a.recap && a.recap_new)) candidates.push_back({&a, position_of(a, fly)});
  }
  // Agents without a spec in flight get the largest key and go last. The sort is stable, so agents
  // of one spec keep the record's order: positions 1, none, 0, 1 come out as 0, 1, 1, none.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    const std::size_t px = x.position.value_or(SIZE_MAX);
    const std::size_t py = y.position.value_or(SIZE_MAX);
    return px < py;
  });

  LeftSection out;
  std::vector<std::size_t> met;  // flying-spec positions, in the order first met
  for (const auto& c : candidates) {
    if (c.position) {
      auto at = std::find(met.begin(), met.end(), *c.position);
      // A new position is entered even past the limit, because `more` is taken from the size of
      // this list. With candidates on four specs, the fourth gets index 3, is skipped, and `more`
      // becomes 1. Agents without a position bypass the test and are not limited.
      if (at == met.end()) at = met.insert(met.end(), *c.position);
      if (static_cast<std::size_t>(at - met.begin()) >= kSpecs) continue;
    }
    const AgentIn& a = *c.agent;
    const std::optional<std::string> label =
        several && c.position ? std::optional<std::string>(fly[*c.position]->title) : std::nullopt;
    if (a.asked) {
      out.lines.push_back(words::line(LineKind::asked, *a.asked)
                              .who(a.title)
                              .spec(label)
                              .to(words::to(Tab::agents, a.id))
                              .done());
    }
    // A new recap takes the place of the last answer, which otherwise shows only at depth 1.
    if (a.recap && a.recap_new) {
      for (auto& l : recap_lines(a, label, depth)) out.lines.push_back(std::move(l));
    } else if (depth == 1 && a.said) {
      out.lines.push_back(words::line(LineKind::said, *a.said)
                              .who(a.title)
                              .spec(label)
                              .to(words::to(Tab::agents, a.id))
                              .done());
    }
  }

  if (depth == 1) {
    if (in.unsent > 0) {
      out.lines.push_back(
          words::line(LineKind::count,
                      fmt::format("{} not sent", words::count(in.unsent, "comment", "comments")))
              .to(words::to(Tab::threads))
              .done());
    }
    for (const auto& t : in.terminals) {
      if (!t.command) continue;
      // The exit status only chooses the line's kind here; a command that succeeded is listed too.
      out.lines.push_back(words::line(t.exit != 0 ? LineKind::broken : LineKind::item, *t.command)
                              .notes(words::ran_in(t.name, t.exit))
                              .done());
    }
  }

  out.more = met.size() > kSpecs ? met.size() - kSpecs : 0;
  if (out.lines.empty()) return std::nullopt;
  return out;
}

std::optional<NextSection> next(const Input& in) {
  const auto fly = flying(in);
  const bool several = fly.size() > 1;
  NextSection out;
  std::size_t with_next = 0;
  for (const SpecIn* s : fly) {
    if (!s->next) continue;
    // The count goes on after the limit: with five next tasks, three lines are added and `more` is
    // 2. Specs without a next task take no place among the three.
    if (++with_next > kNext) continue;
    out.lines.push_back(words::line(LineKind::item, s->next->text)
                            .quiet(s->next->number)
                            .spec(several ? std::optional<std::string>(s->title) : std::nullopt)
                            .to(words::to(Tab::tasks, s->id))
                            .done());
  }
  out.more = with_next > kNext ? with_next - kNext : 0;
  if (out.lines.empty()) return std::nullopt;
  return out;
}

}  // namespace brelk::brief::left
