#pragma once
// The command router: a command of the page by its name, checked against the windows that may
// call it, run on the main thread (commands that must keep the page's order and never block) or
// on the blocking pool (all others).
//
//   add(name, command)     at start-up, before the first invoke.
//   invoke(call, done)     call it on the main thread. `done` gets the answer exactly once: at
//                          once for a main-thread command and for a refused call, on a pool
//                          worker for a pool command. Refusals: "Command <name> not found",
//                          "Command <name> not allowed by ACL". A body that throws answers
//                          "the task failed: <what>"; its neighbours go on.
// Answers are JSON: the value, or the error value (a text or an error object).
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

struct Command {
  Runs runs = Runs::pool;
  std::vector<std::string> windows;  // the labels that may call it
  std::function<Answer(const Invocation&)> body;
};

class Router {
 public:
  explicit Router(Pool& pool) : pool_(pool) {}

  void add(std::string name, Command command);
  bool knows(std::string_view name) const;
  void invoke(Invocation call, std::move_only_function<void(Answer)> done) const;

 private:
  static Answer run(const Command& command, const Invocation& call);
  Pool& pool_;
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace brelk::app
