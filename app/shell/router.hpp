#pragma once
// The command router: the page's commands by name, from one table that gives each its kind
// (run on the main thread, or on the blocking pool), its argument keys in reading order and the
// shape of its failures; a body is given to a command of the table by the part of the app that
// does it. Commands the window does not do yet answer "not-supported" in their shape.
//
//   Router(pool, table)    the table of the app's commands (app/commands/table.hpp).
//   add(name, body)        at start-up, before the first invoke: the body of a command of the
//                          table (a name outside it is a programming error: std::logic_error).
//   add_test(name, runs, windows, body)   a test build's own command, outside the table, with
//                          the windows that may call it; its arguments are its own business.
//   invoke(call, done)     call it on the main thread. `done` gets the answer exactly once: at
//                          once for a main-thread command and for a refused call, on a pool
//                          worker for a pool command.
//
// Refusals, before any body runs: "Command <name> not found" (a name outside the table: one
// shorter than 8 or longer than 24 bytes is not looked up at all), "Command <name> not allowed
// by ACL" (a window the command's row does not name: each command belongs to the main window,
// the Settings window or both), and a bad argument:
// "invalid args `<key>` for command `<name>`: <reason>", naming the first key that does not read
// (an absent required key: "command <name> missing required key <key>"). An optional key may be
// absent or null, and a body never sees it null (the key is left out of its call); keys the
// command does not know are ignored. A body that throws fails in its
// command's shape with the code "error" and the reason "the task failed: <what>" (a text;
// {"code","reason"}; {"code","path":"","reason"} for an action; a record write's text alone;
// null in the shape `null`); its neighbours go on. An error value
// that cannot be written as JSON (a string that is not UTF-8) goes as the JSON writer's message.
// Answers are JSON: the value, or the error value (a text or an error object).
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/invalid_args.hpp"
#include "app/shell/pool.hpp"
#include "protocol/json.hpp"

namespace brelk::app {

using Answer = std::expected<json::Value, json::Value>;

struct Invocation {
  std::string window;   // the label of the calling window
  std::string command;
  json::Value args = json::Value::object();
};

enum class Runs { main, pool };

// The shape of a command's failures: none (only the argument texts), a text, or one of the
// error objects: {"code","reason"} (code_reason, file, install), {"code","path","reason"}
// (action), {"code","message"} (write); `null` fails with nothing else either, and a work of
// it that throws answers null (a git user name that cannot be read is none).
enum class Failure { none, text, code_reason, file, action, install, write, null };

// Reads one argument's value; false with the reader's message in `why`.
using ArgReader = bool (*)(const json::Value& value, std::string& why);

inline constexpr bool kOptional = true;

struct Arg {
  std::string_view key;
  ArgReader read = nullptr;
  bool optional = false;
};

// The windows whose pages may call a command.
enum class Windows { main, settings, both };

struct CommandSpec {
  std::string_view name;
  Runs runs = Runs::pool;
  Failure failure = Failure::text;
  std::vector<Arg> args;
  Windows windows = Windows::main;
};

using Body = std::function<Answer(const Invocation&)>;

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSettingsWindow = "settings";
inline constexpr std::string_view kNotYet = "the window app does not do this yet";
inline constexpr std::size_t kShortestName = 8;
inline constexpr std::size_t kLongestName = 24;

class Router {
 public:
  Router(Pool& pool, std::span<const CommandSpec> table);

  void add(std::string_view name, Body body);
  void add_test(std::string name, Runs runs, std::vector<std::string> windows, Body body);
  bool knows(std::string_view name) const;
  void invoke(Invocation call, std::move_only_function<void(Answer)> done) const;

  // A failure in the given shape: the reason alone (none, text) or with the code.
  static Answer failure(Failure shape, std::string_view code, std::string reason);
  // The answer of a command without its body yet, in the shape of its failures.
  static Answer not_supported(Failure failure);
  static std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

 private:
  struct Entry {
    const CommandSpec* row = nullptr;  // null for a test command
    Runs runs = Runs::pool;
    std::vector<std::string> windows;  // test commands only; the table's go by their row
    Body body;
  };
  bool allowed(const Entry& entry, const std::string& window) const;
  static Answer run(const Entry& entry, const Invocation& call);

  Pool& pool_;
  std::map<std::string, Entry, std::less<>> commands_;
};

}  // namespace brelk::app
