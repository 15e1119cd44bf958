/*
 * Turns what changed since the stored snapshot into the lines of one section. `section` compares
 * the two snapshots once, then hands the result to one of three writers chosen by depth, and they
 * append to the same output list. Depths 1 and 2 also read the commits of the input, while depth 3
 * works from the merged, done and ended keys. The changes carry ids rather than titles, so titles
 * are looked up in the input's own lists, with the id or key as the fallback.
 */
#include "daemon/brief/since_lines.hpp"

#include <fmt/format.h>

#include "daemon/brief/words.hpp"

namespace brelk::brief::since_lines {

namespace {

using input::Input;

// Takes the first match and returns null when there is none. The pointer leads into `list` itself,
// so it is good only while that list lives and is not resized.
template <class X, class Match>
const X* first_of(const std::vector<X>& list, Match match) {
  for (const X& x : list) {
    if (match(x)) return &x;
  }
  return nullptr;
}

const input::PullIn* pull_of(const Input& in, const std::string& key) {
  return first_of(in.pulls, [&](const input::PullIn& p) { return p.key == key; });
}

Line history_changed() {
  return words::line(LineKind::note, "The history changed").to(words::to(Tab::files)).done();
}

// A pull request's line: its title and number when the facts know it, else its key.
Line pull_line(const Input& in, const std::string& key, std::vector<std::string> notes) {
  const input::PullIn* p = pull_of(in, key);
  return words::line(LineKind::item, p != nullptr ? p->title : key)
      .quiet(p != nullptr ? p->number : std::nullopt)
      .notes(std::move(notes))
      .to(words::to(Tab::prs, key))
      .done();
}

void detail(const Input& in, const since::Changes& changes, std::vector<Line>& out) {
  if (in.commits) {
    // A broken history gives one line in place of the commits; neither the list nor the total is
    // read then.
    if (in.commits->broken) {
      out.push_back(history_changed());
    } else {
      for (const auto& c : in.commits->list) {
        out.push_back(
            words::line(LineKind::commit, c.summary).quiet(c.id).to(words::to(Tab::files)).done());
      }
      // The list may hold fewer commits than the total: with 20 listed of 35, the extra line reads
      // "+15 more commits". The comparison also keeps the unsigned subtraction from wrapping.
      const std::uint64_t listed = in.commits->list.size();
      if (listed < in.commits->total) {
        out.push_back(
            words::line(LineKind::count, fmt::format("+{} more commits", in.commits->total - listed))
                .to(words::to(Tab::files))
                .done());
      }
    }
  }
  // State and turn come from the changed fact; the input gives just the title, so a thread it does
  // not hold still gets a line, such as "thread t9".
  for (const auto& t : changes.threads) {
    const auto* known =
        first_of(in.threads, [&](const input::ThreadIn& x) { return x.id == t.id; });
    // Any turn other than "you" is worded as the agent's.
    const std::string note = t.turn == "you" ? fmt::format("{}, your turn", t.state)
                                             : fmt::format("{}, the agent's turn", t.state);
    out.push_back(
        words::line(LineKind::item, known != nullptr ? known->title : fmt::format("thread {}", t.id))
            .notes({note})
            .to(words::to(Tab::threads, t.id))
            .done());
  }
  for (const auto& p : changes.pulls) {
    out.push_back(pull_line(in, p.key, {p.state, fmt::format("checks {}", p.checks)}));
  }
}

void counts(const Input& in, const since::Changes& changes, std::vector<Line>& out) {
  if (in.commits) {
    if (in.commits->broken) {
      out.push_back(history_changed());
    } else if (in.commits->total > 0) {
      const std::uint64_t total = in.commits->total;
      // With `more` set the total is written with a plus, as in "+100 commits"; otherwise it is a
      // plain count with the singular or plural word.
      const std::string text = in.commits->more
                                   ? fmt::format("+{} commits", total)
                                   : words::count(total, "commit", "commits");
      out.push_back(words::line(LineKind::count, text).to(words::to(Tab::files)).done());
    }
  }
  if (!changes.threads.empty()) {
    out.push_back(
        words::line(LineKind::count,
                    fmt::format("{} changed", words::count(changes.threads.size(), "thread", "threads")))
            .to(words::to(Tab::threads))
            .done());
  }
  if (!changes.pulls.empty()) {
    out.push_back(words::line(LineKind::count,
                              fmt::format("{} changed", words::count(changes.pulls.size(),
                                                                     "pull request", "pull requests")))
                      .to(words::to(Tab::prs))
                      .done());
  }
}

void summary(const Input& in, const since::Changes& changes, std::vector<Line>& out) {
  for (const auto& key : changes.merged) out.push_back(pull_line(in, key, {"merged"}));
  for (const auto& id : changes.done) {
    const auto* s = first_of(in.specs, [&](const input::SpecIn& x) { return x.id == id; });
    out.push_back(words::line(LineKind::item, s != nullptr ? s->title : id)
                      .notes({"all done"})
                      .to(words::to(Tab::tasks, id))
                      .done());
  }
  // An agent that is gone from the current snapshot also counts as ended, so the lookup may find
  // nothing and the id stands in for the title.
  for (const auto& id : changes.ended) {
    const auto* a = first_of(in.agents, [&](const input::AgentIn& x) { return x.id == id; });
    out.push_back(words::line(LineKind::item, a != nullptr ? a->title : id)
                      .notes({"ended"})
                      .to(words::to(Tab::agents, id))
                      .done());
  }
}

}  // namespace

std::optional<SinceSection> section(const Input& in, int depth) {
  // This must come before the comparison, which dereferences `previous`.
  if (!in.previous || depth <= 0) return std::nullopt;
  const since::Changes changes = since::changes(*in.previous, in.current);
  SinceSection out;
  // Any depth above 2 takes the summary, not just 3.
  if (depth == 1) {
    detail(in, changes, out.lines);
  } else if (depth == 2) {
    counts(in, changes, out.lines);
  } else {
    summary(in, changes, out.lines);
  }
  // Two snapshots without a reportable difference give no section at all, so a returned section
  // has at least one line.
  if (out.lines.empty()) return std::nullopt;
  return out;
}

}  // namespace brelk::brief::since_lines
