/*
 * Takes a page's call from its name to its answer. invoke checks that the name is known and the
 * window allowed, then runs the command on the calling thread or hands it to the pool. run checks
 * the arguments against the table row, removes optional nulls, calls the body and turns exceptions
 * into an answer in the command's failure shape. The map of entries is filled before the first
 * invoke and read without a lock afterwards, also from pool workers.
 */
#include "app/shell/router.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace brelk::app {

namespace {

// The first argument that does not read, as the invalid-args text.
std::optional<std::string> bad_argument(const CommandSpec& row, const json::Value& args) {
  // The row's order decides which bad key is named, not the order in the call.
  for (const Arg& arg : row.args) {
    const json::Value* value = nullptr;
    if (args.is_object()) {
      if (auto found = args.find(arg.key); found != args.end()) value = &*found;
    }
    // A null counts as absent only for an optional key; a required key given as null goes to its
    // reader, which decides.
    if (!value || (value->is_null() && arg.optional)) {
      if (arg.optional) continue;
      return invalid_args(row.name, arg.key, missing_key(row.name, arg.key));
    }
    std::string why;
    if (!arg.read(*value, why)) return Router::invalid_args(row.name, arg.key, why);
  }
  return std::nullopt;
}

// The arguments as the body sees them: an optional key given as null is absent.
std::optional<Invocation> without_nulls(const CommandSpec& row, const Invocation& call) {
  // Stays empty when there is nothing to remove, so that run passes on the original call; the copy
  // is made at the first null found.
  std::optional<Invocation> out;
  if (!call.args.is_object()) return out;
  for (const Arg& arg : row.args) {
    if (!arg.optional) continue;
    auto found = call.args.find(arg.key);
    if (found == call.args.end() || !found->is_null()) continue;
    if (!out) out = call;
    out->args.erase(std::string(arg.key));
  }
  return out;
}

// An error value that cannot be written (a string that is not UTF-8) becomes the writer's message.
json::Value writable(json::Value error) {
  // A trial write whose text is thrown away: the strict handler throws on a string that is not
  // UTF-8.
  try {
    (void)error.dump(-1, ' ', false, json::Value::error_handler_t::strict);
    return error;
  } catch (const std::exception& e) {
    return json::Value(std::string(e.what()));
  }
}

}  // namespace

Router::Router(Pool& pool, std::span<const CommandSpec> table) : pool_(pool) {
  // Entries point into the table, so the table must outlive the router. A repeated name keeps the
  // last row.
  for (const CommandSpec& row : table) commands_[std::string(row.name)] = Entry{&row, row.runs, {}, {}};
}

void Router::add(std::string_view name, Body body) {
  auto found = commands_.find(name);
  // A test command has no row and is refused here too; its body comes with add_test.
  if (found == commands_.end() || !found->second.row) {
    throw std::logic_error("the command table has no command " + std::string(name));
  }
  found->second.body = std::move(body);
}

void Router::add_test(std::string name, Runs runs, std::vector<std::string> windows, Body body) {
  // Replaces an entry of the same name, even one from the table. The name must be 8 to 24 bytes
  // long, or knows will never find it.
  commands_[std::move(name)] = Entry{nullptr, runs, std::move(windows), std::move(body)};
}

bool Router::knows(std::string_view name) const {
  if (name.size() < kShortestName || name.size() > kLongestName) return false;
  return commands_.find(name) != commands_.end();
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string Router::invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return app::invalid_args(command, key, reason);
}

Answer Router::failure(Failure shape, std::string_view code, std::string reason) {
  // Shapes that leave the switch by break answer with the reason alone, and the code is dropped.
  switch (shape) {
    case Failure::none:
    case Failure::text:
    case Failure::null:
      break;
    case Failure::code_reason:
    case Failure::file:
    case Failure::install:
      return std::unexpected(json::Value{{"code", std::string(code)}, {"reason", std::move(reason)}});
    case Failure::action:
      return std::unexpected(json::Value{{"code", std::string(code)}, {"path", ""}, {"reason", std::move(reason)}});
    case Failure::write:
      return std::unexpected(json::Value{{"code", std::string(code)}, {"message", std::move(reason)}});
  }
  return std::unexpected(json::Value(std::move(reason)));
}

Answer Router::not_supported(Failure failure) { return Router::failure(failure, "not-supported", std::string(kNotYet)); }

bool Router::allowed(const Entry& entry, const std::string& window) const {
  // Without a row the command's own list decides, and an empty list admits no window.
  if (!entry.row) return std::find(entry.windows.begin(), entry.windows.end(), window) != entry.windows.end();
  switch (entry.row->windows) {
    case Windows::main: return window == kMainWindow;
    case Windows::settings: return window == kSettingsWindow;
    case Windows::both: return window == kMainWindow || window == kSettingsWindow;
  }
  return false;
}

Answer Router::run(const Entry& entry, const Invocation& call) {
  // A test command's failures are texts.
  const Failure shape = entry.row ? entry.row->failure : Failure::text;
  Answer answer;
  std::optional<Invocation> cleaned;
  // A body that throws fails in its command's shape, with the code "error"; a record write's
  // failure other than a size refusal is its text alone, and a command without failures of its
  // own answers null.
  const auto thrown = [shape](std::string what) -> Answer {
    // A success value, not an error: the page gets null as an ordinary answer.
    if (shape == Failure::null) return json::Value(nullptr);
    return failure(shape == Failure::write ? Failure::text : shape, "error", "the task failed: " + what);
  };
  try {
    if (entry.row) {
      // This runs before the check for a body, so a bad argument is reported even for a command
      // that is not supported yet. The error is a plain text whatever the command's shape.
      if (auto bad = bad_argument(*entry.row, call.args)) return std::unexpected(json::Value(std::move(*bad)));
      if (!entry.body) return not_supported(entry.row->failure);
      cleaned = without_nulls(*entry.row, call);
    }
    answer = entry.body(cleaned ? *cleaned : call);
  } catch (const std::exception& e) {
    answer = thrown(e.what());
  } catch (...) {
    answer = thrown("an unknown exception");
  }
  // Covers errors the body returned as well as those made from an exception.
  if (!answer) return std::unexpected(writable(std::move(answer.error())));
  return answer;
}

void Router::invoke(Invocation call, std::move_only_function<void(Answer)> done) const {
  if (!knows(call.command)) {
    done(std::unexpected(json::Value("Command " + call.command + " not found")));
    return;
  }
  const Entry& entry = commands_.find(call.command)->second;
  if (!allowed(entry, call.window)) {
    done(std::unexpected(json::Value("Command " + call.command + " not allowed by ACL")));
    return;
  }
  // Here done has been called by the time invoke returns, so the caller must be on the main thread
  // for a main-thread command.
  if (entry.runs == Runs::main) {
    done(run(entry, call));
    return;
  }
  // The answer slot is shared so that a job the pool refuses can still be answered here.
  auto slot = std::make_shared<std::move_only_function<void(Answer)>>(std::move(done));
  // The job keeps a reference to the map's entry, which stays valid when other commands are
  // inserted. The router must outlive the job, and the entry must not be replaced while it runs.
  auto submitted = pool_.submit([&entry, call, slot]() mutable { (*slot)(run(entry, call)); });
  // A refused job never ran, so the slot has not been called and done still gets exactly one
  // answer.
  if (!submitted) (*slot)(std::unexpected(json::Value(submitted.error().message)));
}

}  // namespace brelk::app
