#pragma once
// From harness events to signals, the key that drops a hook delivered twice, and the decision
// whether a conversation that no agent owns belongs to the agent of one of the daemon's terminals.
//
//   intake::signals_of(event)   the event's signals in order, each with the event it came from
//           (tool-end before write; a model signal last, with a copy of the event that changes no
//           state). Paths and folders that are not UTF-8 are left out.
//   intake::key(hook_event)     SipHash-1-3 with zero keys over the harness name, the
//           conversation (a presence word, then the text), the time and the signal's compact JSON.
//           A frame delivered twice gives the same key; two runs of the hook command for one
//           harness event do not (each stamps its own time), so they are not deduplicated.
//   Declined                    the last 256 (harness, conversation) pairs whose attach was
//           declined; no expiry by time.
//   attach::decide(owned, facts, context)   already owned, declined, or attach to a terminal by
//           rule 0 (a resume or fork noted this conversation for the terminal), rule 1 (the
//           frame's own terminal, when its shell is among the caller's ancestors), rule 2 (the
//           nearest terminal whose shell is among the ancestors) or rule 3 (the one running
//           terminal whose foreground runs this harness in the event's folder and shows no agent
//           of it). A subagent's event never attaches.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "harness/types.hpp"
#include "protocol/hook.hpp"

namespace brelk::daemon::agents {

namespace intake {

struct Pair {
  Signal signal;
  harness::Event event;
};
std::vector<Pair> signals_of(const harness::Event& event);

struct HookEvent {
  std::string harness;
  Signal signal;
  std::uint64_t at = 0;  // nanoseconds since 1970
};
std::uint64_t key(const HookEvent& event);
// SipHash-1-3 with both keys zero (exposed for its reference vector).
std::uint64_t siphash13(std::string_view bytes);

}  // namespace intake

class Declined {
 public:
  static constexpr std::size_t kMax = 256;
  bool has(std::string_view harness, std::string_view conversation) const;
  void remember(std::string harness, std::string conversation);
  std::size_t size() const { return order_.size(); }

 private:
  std::set<std::pair<std::string, std::string>, std::less<>> set_;
  std::deque<std::pair<std::string, std::string>> order_;
};

namespace attach {

// What the attach decision knows of one of the daemon's terminals.
struct Fact {
  std::string id;     // terminal id text
  std::string title;
  bool flag = false;  // its shell runs
  std::optional<std::uint32_t> shell_pid;
  std::optional<std::string> harness;  // of its foreground program
  std::optional<std::string> cwd;      // of its foreground program
  std::vector<std::int64_t> agents;    // live agents it shows
  bool shows_harness = false;          // one of those is of the event's harness
  std::vector<std::string> texts;      // second texts; none in this build
};

struct Context {
  std::string harness;
  std::string conversation;
  std::vector<std::pair<std::string, std::string>> pairs;  // (conversation, terminal) notes
  std::optional<std::string> own;                          // the frame's terminal id
  std::vector<std::string> terminals;  // terminals whose shell is an ancestor, nearest first
  std::optional<std::string> kind;
  std::vector<std::string> accepted;
  bool must_not = false;         // the event comes from a subagent
  bool no_kind_refusal = false;  // refuse when no kind value is known
  bool anyway = false;           // attach without a second text rather than decline
  bool no_fit = false;           // rule 3 is not tried
  std::optional<std::string> folder;  // the event's folder, for rule 3
};

struct Owned {
  std::string owner;
};
struct DeclinedResult {};
struct Attach {
  std::string terminal;
  std::optional<std::string> second;
  int rule = 0;
};
using Decision = std::variant<Owned, DeclinedResult, Attach>;

Decision decide(const std::map<std::string, std::string>& owned, const std::vector<Fact>& facts,
                const Context& context);

}  // namespace attach

}  // namespace brelk::daemon::agents
