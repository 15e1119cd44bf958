#pragma once
// The questions of guarded removals: which shells still run a program before a close, an unlink
// or a removal ends them. A question waits at most one second for its probe answers.
//
//   ask(asking, covers, now)  -> (id, terminals to probe); covers whose shell does not run or
//                                whose output already ended are not asked.
//   ended(terminal)           every waiting slot of it, in every question, becomes idle.
//   answer(id, terminal, a)   fills the waiting slots of that terminal in that question.
//   ready(now)                takes the front question once complete or past its deadline; the
//                             running list holds the running answers and the slots still waiting.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "protocol/ids.hpp"
#include "terminal/foreground.hpp"

namespace brelk::daemon::terminals {

struct Cover {
  std::optional<std::uint64_t> drained;
  TerminalId terminal;
  std::uint64_t generation = 0;
  bool running = false;
};

// What a decided question found running: the terminal and its command text, when known.
struct StillRuns {
  TerminalId terminal;
  std::optional<std::string> command;
};

template <class Asking>
class Questions {
 public:
  using Clock = std::chrono::steady_clock;
  struct Slot {
    TerminalId terminal;
    std::optional<terminal::Probed> answer;
  };
  struct Question {
    std::vector<Slot> slots;
    Asking asking;
    Clock::time_point deadline;
    std::uint64_t id = 0;
    bool complete() const {
      for (const auto& s : slots) {
        if (!s.answer) return false;
      }
      return true;
    }
  };
  struct Decided {
    Asking asking;
    std::vector<StillRuns> running;
  };

  std::pair<std::uint64_t, std::vector<TerminalId>> ask(Asking asking,
                                                       const std::vector<Cover>& covers,
                                                       Clock::time_point now) {
    Question q{{}, std::move(asking), now + std::chrono::seconds(1), next_++};
    std::vector<TerminalId> asked;
    for (const auto& c : covers) {
      if (!c.running || c.drained == c.generation) continue;
      q.slots.push_back(Slot{c.terminal, std::nullopt});
      asked.push_back(c.terminal);
    }
    std::uint64_t id = q.id;
    queue_.push_back(std::move(q));
    return {id, std::move(asked)};
  }

  void ended(const TerminalId& terminal) {
    for (auto& q : queue_) {
      for (auto& s : q.slots) {
        if (s.terminal == terminal && !s.answer) s.answer = terminal::Probed{};
      }
    }
  }

  void answer(std::uint64_t id, const TerminalId& terminal, const terminal::Probed& answer) {
    for (auto& q : queue_) {
      if (q.id != id) continue;
      for (auto& s : q.slots) {
        if (s.terminal == terminal && !s.answer) s.answer = answer;
      }
    }
  }

  std::optional<Decided> ready(Clock::time_point now) {
    if (queue_.empty()) return std::nullopt;
    Question& front = queue_.front();
    if (!front.complete() && now < front.deadline) return std::nullopt;
    Decided d{std::move(front.asking), {}};
    for (const auto& s : front.slots) {
      if (!s.answer) {
        d.running.push_back(StillRuns{s.terminal, std::nullopt});
      } else if (s.answer->kind == terminal::Probed::Kind::Running) {
        d.running.push_back(StillRuns{s.terminal, s.answer->text});
      }
    }
    queue_.pop_front();
    return d;
  }

  // The time until the front question must be decided; zero when it is complete.
  std::optional<Clock::duration> wait(Clock::time_point now) const {
    if (queue_.empty()) return std::nullopt;
    const Question& front = queue_.front();
    if (front.complete() || now >= front.deadline) return Clock::duration::zero();
    return front.deadline - now;
  }

  std::size_t size() const { return queue_.size(); }

 private:
  std::deque<Question> queue_;
  std::uint64_t next_ = 0;
};

}  // namespace brelk::daemon::terminals
