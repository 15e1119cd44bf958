#include "app/shell/router.hpp"

#include <algorithm>
#include <exception>
#include <memory>

namespace brelk::app {

void Router::add(std::string name, Command command) { commands_[std::move(name)] = std::move(command); }

bool Router::knows(std::string_view name) const { return commands_.find(name) != commands_.end(); }

Answer Router::run(const Command& command, const Invocation& call) {
  try {
    return command.body(call);
  } catch (const std::exception& e) {
    return std::unexpected(json::Value(std::string("the task failed: ") + e.what()));
  } catch (...) {
    return std::unexpected(json::Value("the task failed: an unknown exception"));
  }
}

void Router::invoke(Invocation call, std::move_only_function<void(Answer)> done) const {
  auto found = commands_.find(call.command);
  if (found == commands_.end()) {
    done(std::unexpected(json::Value("Command " + call.command + " not found")));
    return;
  }
  const Command& command = found->second;
  if (std::find(command.windows.begin(), command.windows.end(), call.window) == command.windows.end()) {
    done(std::unexpected(json::Value("Command " + call.command + " not allowed by ACL")));
    return;
  }
  if (command.runs == Runs::main) {
    done(run(command, call));
    return;
  }
  // The answer slot is shared so that a job the pool refuses can still be answered here.
  auto slot = std::make_shared<std::move_only_function<void(Answer)>>(std::move(done));
  auto submitted = pool_.submit([&command, call, slot]() mutable { (*slot)(run(command, call)); });
  if (!submitted) (*slot)(std::unexpected(json::Value(submitted.error().message)));
}

}  // namespace brelk::app
