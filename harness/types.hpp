#pragma once
// The value types that pass through the Harness interface: the machine an adapter may use, hook
// frames and their environment, the per-terminal context, conversation ids, commands, events,
// transports and conversation messages.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "harness/json.hpp"

namespace brelk::harness {

// Values of a harness's login variables as the user's login shell sets them.
using Overrides = std::map<std::string, std::string>;

// None on success, else a short sentence that the window shows as it stands.
using SetupFailure = std::optional<std::string>;

// What an outside command gave: the adapters count it as successful only with status 0.
struct Output {
  std::string out;
  std::string err;
  std::optional<int> status;  // present when the command exited
  bool ok() const { return status && *status == 0; }
};

// Runs outside commands for an adapter. The daemon's runner goes through the user's login shell.
class Runner {
 public:
  virtual ~Runner() = default;
  // Failure: a text for the user.
  virtual std::expected<Output, std::string> run(const std::vector<std::string>& words,
                                                 const std::optional<std::string>& input) const = 0;
  // Ends the command as soon as the stop test accepts what it has written so far.
  virtual std::expected<Output, std::string> run_until(
      const std::vector<std::string>& words, const std::optional<std::string>& input,
      const std::function<bool(std::string_view)>& stop) const = 0;
};

// What an adapter may use of the machine.
struct Host {
  std::filesystem::path home;
  std::filesystem::path data;  // the daemon's private data folder
  std::filesystem::path tool;  // data / "bin" / "brelk"
  std::string name = "brelk";  // tool server entry, hook group, plugin and skill name
  std::shared_ptr<const Runner> runner;
  Overrides overrides;

  // The variable's value from the overrides when set and not empty, else home / fallback.
  std::filesystem::path config_dir(std::string_view variable,
                                   const std::filesystem::path& fallback) const;
  std::expected<Output, std::string> run(const std::vector<std::string>& words) const;
  std::expected<Output, std::string> run_until(
      const std::vector<std::string>& words, const std::optional<std::string>& input,
      const std::function<bool(std::string_view)>& stop) const;
};

// Longest value that an environment pair or a context entry may hold.
inline constexpr std::size_t kMaxValue = 4096;

// The environment variables a hook frame carries, at most one pair per name.
class Env {
 public:
  std::optional<std::string> get(std::string_view name) const;
  // False, and nothing changes, for an empty name or a value over 4096 bytes.
  bool push(std::string name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Text values the daemon keeps per terminal and harness across hook frames.
class Context {
 public:
  static constexpr std::size_t kMaxKeys = 16;
  std::optional<std::string> get(std::string_view key) const;
  // False, and nothing changes, for a value over 4096 bytes or a new 17th key.
  bool set(const std::string& key, std::string value);
  const std::map<std::string, std::string>& entries() const { return map_; }

 private:
  std::map<std::string, std::string> map_;
};

// A conversation (session) id of a harness: 1 to 128 bytes, no control characters.
class ConversationId {
 public:
  static std::optional<ConversationId> make(std::string_view text);
  const std::string& text() const { return text_; }
  bool operator==(const ConversationId&) const = default;

 private:
  explicit ConversationId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

enum class IdPattern { Uuid, OpenCodeSession };
bool accepts(IdPattern pattern, std::string_view text);

// The input of `start`.
struct Launch {
  std::optional<std::string> prompt;  // the opening prompt
};

// A command line, the program first, and the conversation id it will use when the adapter chose it.
struct Command {
  std::vector<std::string> words;
  std::optional<ConversationId> conversation;
};

// What hook intake hands to `map`.
struct Raw {
  Env env;
  std::optional<std::string> word;  // the word after the harness name
  Json input;                       // what the harness wrote to the hook command's input
  std::uint64_t at = 0;             // milliseconds
};

// One message of a conversation, cut to its first 4096 characters.
struct Message {
  std::string text;
  bool agent = false;  // false: the user's
};

// How a text reaches a running agent.
struct SocketTransport {
  std::string path;
  std::string token;
  std::optional<std::string> session;
  std::optional<std::size_t> limit;  // longest frame the harness's channel reads
  bool idle_only = false;            // the channel takes a message only while the agent is idle
};
// A program run once with the message as its last argument.
struct CommandTransport {
  std::vector<std::string> argv;  // the program first
  bool idle_only = false;
};
struct Refusal {
  std::string text;  // why it cannot be sent; the user must paste it
};
using Transport = std::variant<SocketTransport, Refusal, CommandTransport>;

enum class Source { Startup, Resume, Fork, Clear, Compact, Other };
enum class EndReason { Exit, Clear, Resume, Idle, Other };
enum class ToolKind { Shell, File, Question, Mcp, Other };
enum class AskKind { Permission, Question };
enum class Outcome { Done, Failed, Interrupted };

// The names by which the daemon reports these values; none where a value has no name.
std::optional<std::string_view> name_of(Source s);
std::string_view name_of(EndReason r);
std::optional<std::string_view> name_of(ToolKind k);
std::string_view name_of(AskKind k);

// Background tasks still running.
struct Tasks {
  std::uint32_t subagents = 0;
  std::uint32_t workflows = 0;
  std::uint32_t others = 0;
  bool operator==(const Tasks&) const = default;
};

namespace what {
struct ToolStart {
  std::string id;  // tool call id, empty when none
  ToolKind kind = ToolKind::Other;
  bool background = false;
  std::optional<std::string> command;  // the shell command of a shell tool
};
struct ToolEnd {
  std::string id;
  bool failed = false;
  std::vector<std::string> paths;  // files the tool wrote
};
struct Start {
  Source source = Source::Other;
};
struct Prompt {
  std::optional<std::string> line;  // first line, bounded
  std::uint8_t via = 0;             // 0: a prompt the user gave
};
struct Stop {
  std::optional<std::string> answer;
  std::optional<Tasks> tasks;
  bool idle = false;
  Outcome outcome = Outcome::Done;
};
struct Ask {
  std::optional<std::string> command;
  AskKind kind = AskKind::Permission;
};
struct Answered {
  std::string reply;
};
// A sub-agent started, stopped without task counts, or stopped with the counts of the tasks still
// running. The start is a mark of its own, so a stop without counts never reads as a start.
struct Subagent {
  enum class Mark : std::uint8_t { Start, Stop };
  Mark mark = Mark::Start;
  std::optional<Tasks> tasks;  // a stop's counts; none when the harness gave none, and for a start

  Subagent() = default;  // a start
  explicit Subagent(Tasks counts) : mark(Mark::Stop), tasks(counts) {}  // a stop with counts
  static Subagent start() { return {}; }
  static Subagent stop(std::optional<Tasks> counts) {
    Subagent s;
    s.mark = Mark::Stop;
    s.tasks = counts;
    return s;
  }
  bool started() const { return mark == Mark::Start; }
};
struct Compact {
  bool done = false;
};
struct End {
  EndReason reason = EndReason::Other;
};
struct Title {
  std::string text;
};
struct Update {};
}  // namespace what

using What = std::variant<what::ToolStart, what::ToolEnd, what::Start, what::Prompt, what::Stop,
                          what::Ask, what::Answered, what::Subagent, what::Compact, what::End,
                          what::Title, what::Update>;

// One harness event, the result of `map`.
struct Event {
  std::string conversation;
  std::string cwd;  // empty when the frame reports none
  std::optional<std::string> model;
  std::optional<std::string> agent;        // sub-agent id
  std::optional<std::string> parent;       // OpenCode only
  std::optional<std::string> entry_point;  // how the harness was started
  What what = what::Update{};
};

// Whether the agent runs in an interactive session: yes, no, or none for no signal.
using Interactive = std::optional<bool> (*)(const Event&);

namespace types {
// The signal operation of harnesses that cannot tell: no signal for every event.
std::optional<bool> no_signal(const Event&);
}  // namespace types

// The identity record of a harness: a constant.
struct About {
  std::string key;           // "claude", "codex", "opencode", "agy"
  std::string display_name;  // "Claude Code"
  std::string short_name;
  std::string icon;  // SVG
  std::vector<std::string> program_names;
  std::vector<Source> switch_sources;
  Interactive interactive = &types::no_signal;
  IdPattern id_pattern = IdPattern::Uuid;
  bool resume_to_deliver = false;
};

// The answer of `status`.
struct Status {
  enum class State { Ready, NotSetUp, Problem };
  State state = State::NotSetUp;
  std::string problem;  // the text for the user, with Problem

  static Status ready() { return {State::Ready, {}}; }
  static Status not_set_up() { return {State::NotSetUp, {}}; }
  static Status trouble(std::string text) { return {State::Problem, std::move(text)}; }
  bool operator==(const Status&) const = default;
};

}  // namespace brelk::harness
