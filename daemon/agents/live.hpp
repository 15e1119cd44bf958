#pragma once
// The hub's agent table: one `Live` per agent the hub knows, in one `Agents` that the hub owns
// (hub.domains().agents), with the small timed lists behind the agents' timers. Hub thread only.
//
//   Live::from_row(row)        the record of a stored agent row, ended, every run fact empty.
//   Live::view(live)           the summary hook intake compares before and after an event.
//   Agents::of_terminal(t)     live agents of a terminal, latest activity first (ties: higher id).
//   Agents::due(now) / wait(now)   the payload throttle: at most one payload per agent per 100 ms.
//   Agents::resumes_expired(now)   asks older than 15 s and resumes older than 60 s, cleared.
//   Agents::first_time(key)    the last 2,048 hook keys met.
// Agent ids are signed 64-bit as in the store; a negative id names no agent.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/process.hpp"
#include "protocol/agent.hpp"
#include "protocol/ids.hpp"
#include "store/tables_agents.hpp"

namespace brelk::daemon::agents {

using Clock = std::chrono::steady_clock;

inline constexpr auto kPayloadGap = std::chrono::milliseconds(100);
inline constexpr auto kAskAge = std::chrono::seconds(15);
inline constexpr auto kResumeAge = std::chrono::seconds(60);
inline constexpr auto kInjectedAge = std::chrono::seconds(60);
inline constexpr auto kNoteAge = std::chrono::seconds(60);
inline constexpr std::size_t kSeenKeys = 2048;

// The comparable summary of an agent: what the window shows of it.
struct View {
  std::string name;
  std::optional<std::string> last_prompt;
  std::optional<std::string> model;
  std::uint32_t subagents = 0;
  std::uint32_t held_threads = 0;
  AgentTasks tasks;
  bool unseen = false;
  bool rested = false;
  bool in_background = false;
  AgentState state = AgentState::unknown;
  bool operator==(const View&) const = default;
};

// A recap an agent recorded (owned by the recaps).
struct Recap {
  std::string about, done, left, next;
  std::optional<std::string> spec;
  std::int64_t at = 0;  // Unix seconds
};

struct Live {
  // ---- the agent table's own (the store row is the durable half)
  std::int64_t id = 0;
  ProjectId project;
  std::string harness;  // the harness registry's key
  std::string name;
  bool named = false;    // the name differs from the harness name
  bool renamed = false;  // the user chose the name (store column)
  std::optional<std::string> conversation;
  std::optional<TerminalId> terminal;
  std::optional<FolderId> folder;
  std::optional<std::string> cwd;  // store column
  bool outside = false;            // store column: not started by this daemon
  AgentState state = AgentState::ended;
  std::optional<AgentActivity> working;  // while working
  std::optional<AgentActivity> waiting;  // while in state waits
  std::optional<std::string> last_prompt;
  std::optional<std::string> model;
  std::set<std::string> subagents;  // ids of subagents running now
  std::uint32_t subagent_floor = 0;
  AgentTasks tasks;
  std::uint32_t held_threads = 0;
  bool unseen = false;  // a finished turn the user has not looked at
  bool rested = false;  // the user saw the finished turn
  bool archived = false, deleted = false;  // hidden marks (the hidden agents keep the lists)
  std::optional<std::uint32_t> pid;
  // The exit watch of the agent's process and its number (AgentExited names it; a stale
  // number is ignored). Owned by the agent start.
  std::shared_ptr<process::ExitWatch> watch;
  std::uint64_t watch_number = 0;
  std::optional<Clock::time_point> resume_started;
  std::uint64_t started_at = 0;              // Unix seconds
  std::optional<std::uint64_t> ended_at;     // Unix seconds
  std::uint64_t active_ns = 0;               // latest activity, Unix ns; 0: none
  std::uint64_t turn_ended_at = 0;           // Unix ns
  std::uint64_t reported_active_at = 0;      // Unix seconds last sent to the window

  // ---- read and written by other subsystems
  bool hidden = false;          // pull requests: left out of the remembered-agent choice
  bool ready = false;           // review deliveries: an idle-only transport may be used now
  bool may_send = true;         // holds: messages may be sent to the agent
  bool out_of_session = false;  // holds: task.assign treats the agent as not in the session
  bool terminal_attached = false;  // conversation.open: a window shows the agent's terminal
  bool holds_threads = false;   // tool scope: the agent's threads are created held
  std::optional<std::string> asked_text;  // brief: the last question the agent asked
  std::optional<std::string> said_text;   // brief: the last answer the agent gave
  bool words_read = false, words_fixed = false;  // brief
  std::optional<Recap> recap;                    // recaps
  bool recap_pending = false, recap_fresh = false, recap_just_recorded = false;  // recaps
  bool worked_since_recap = false;                                              // recaps
  bool rest = false;  // brief: the agent rests after its recap

  static Live from_row(const store::AgentRow& row);
  static View view(const Live& live);
  static std::optional<AgentActivity> activity(const Live& live);
  static bool in_background(const Live& live);
  static void end_of_work(Live& live, std::uint64_t now_ns);
  static void subagents_reset(Live& live, std::uint64_t now_ns);
  static void forget_facts(Live& live);
};

struct Ask {
  std::string text;
  std::int64_t agent = 0;
  Clock::time_point at;
};
struct EndedPair {
  TerminalId terminal;
  std::uint32_t pid = 0;
  Clock::time_point at;
};
struct Injected {
  std::int64_t agent = 0;
  std::string text;
  Clock::time_point at;
};
struct Note {
  std::string text;
  TerminalId terminal;
  Clock::time_point at;
};

// A resume ask waits under the (connection, request) that asked it until the terminal that runs
// the resume is known.
using AskKey = std::pair<std::uint64_t, std::uint64_t>;

struct Agents {
  std::map<std::int64_t, Live> live;
  std::set<std::int64_t> changed;  // payload to send
  std::set<std::int64_t> unsent;   // changed since the last payload went out
  std::map<std::int64_t, Clock::time_point> sent_at;
  std::map<TerminalId, std::int64_t> shown;
  std::map<TerminalId, Ask> asks;
  std::map<AskKey, Ask> asks_by_request;
  std::deque<EndedPair> ended;
  std::vector<Injected> injected;
  std::vector<Note> notes;
  std::deque<std::uint64_t> seen_order;
  std::unordered_set<std::uint64_t> seen;

  Live* find(std::int64_t id);
  void mark_changed(std::int64_t id);

  std::vector<std::int64_t> of_terminal(const TerminalId& terminal) const;
  std::pair<bool, std::int64_t> shown_of(const TerminalId& terminal) const;
  bool current_of(const TerminalId& terminal) const;
  std::optional<std::int64_t> of_conversation(std::string_view harness,
                                              std::string_view conversation) const;
  bool ended_with(const TerminalId& terminal, bool exited, std::uint32_t pid) const;
  std::optional<std::int64_t> resuming(const TerminalId& terminal, Clock::time_point now) const;
  bool first_time(std::uint64_t key);

  void record_injected_prompt(std::int64_t agent, std::string text, Clock::time_point now);
  bool was_injected(std::int64_t agent, std::string_view text, Clock::time_point now);
  void note_issued(std::string text, const TerminalId& terminal, Clock::time_point now);
  void ask(const TerminalId& terminal, std::int64_t agent, std::string text, Clock::time_point now);
  void ask(const AskKey& key, std::int64_t agent, std::string text, Clock::time_point now);
  // The ask of a request, taken off its list.
  std::optional<Ask> take_ask(const AskKey& key);
  // True when an ask younger than 15 s names the agent.
  bool asked(std::int64_t agent, Clock::time_point now) const;

  std::vector<std::int64_t> resumes_expired(Clock::time_point now);
  std::vector<std::int64_t> due(Clock::time_point now);
  std::optional<Clock::duration> wait(Clock::time_point now) const;
};

}  // namespace brelk::daemon::agents
