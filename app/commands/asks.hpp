#pragma once
// The page's commands that ask the daemon one request each from the blocking pool and hand its
// answer on: the review thread and comment commands, the agent commands, the language-server
// commands, the task commands, the pull request and avatar commands, the task list commands (and,
// through the same waits, the harness install commands). Each has its own wait for the answer.
//
//   waits()                the wait of each such command, by command name.
//   Waits::of(command)     that wait, through `shorten` when it is set (the tests' short waits:
//                          they read the real one, and wait less).
//   add_thread_commands, add_agent_commands, add_lsp_commands, add_task_commands,
//   add_pull_commands, add_spec_commands   their bodies; without a started link, or without a
//                          connection, each fails at once.
//   add_daemon_commands    the six together.
//
// Each body reads the request record from the arguments that the router has checked (a null
// optional key counts as absent; keys the record does not have are ignored), sends it through
// the request writer, and answers the daemon's value, or {"code","reason"}: the daemon's code and
// reason, or "error" and the link's own text. The spec commands that do more: specs_lines and
// spec_write refuse a text whose request would not fit one frame before anything is sent,
// spec_choose_folder asks the user for the folder first (a cancel answers null and sends
// nothing), and spec_write answers as the window's file writes do: the daemon's code as the
// window's file code, and "unknown" when the write may have happened (no answer in time, or the
// connection ended once it was sent).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/codec/codec.hpp"
#include "app/link/link.hpp"
#include "app/shell/router.hpp"
#include "app/shell/shell.hpp"

namespace brelk::app::commands {

using LinkHolder = std::shared_ptr<std::optional<link::Link>>;

struct Wait {
  std::string_view command;
  std::chrono::milliseconds wait;
};
std::span<const Wait> waits();

struct Waits {
  std::function<std::chrono::milliseconds(std::string_view command, std::chrono::milliseconds wait)> shorten;
  // The command's wait; a command without one is a programming error (std::logic_error).
  std::chrono::milliseconds of(std::string_view command) const;
};

void add_thread_commands(Router& router, const LinkHolder& link, const Waits& waits = {});
void add_agent_commands(Router& router, const LinkHolder& link, const Waits& waits = {});
void add_lsp_commands(Router& router, const LinkHolder& link, const Waits& waits = {});
void add_task_commands(Router& router, const LinkHolder& link, const Waits& waits = {});
void add_pull_commands(Router& router, const LinkHolder& link, const Waits& waits = {});
void add_spec_commands(Router& router, Shell& shell, const LinkHolder& link, const Waits& waits = {});
void add_daemon_commands(Router& router, Shell& shell, const LinkHolder& link, const Waits& waits = {});

namespace detail {

// What a command answers on success: the daemon's value, null, or (the thread list) the
// string "older" when the daemon does not know the request.
enum class Answering { value, null, older };

Answer failed(const codec::ThreadError& error);
// The call's arguments without their null members: the router has let a null through only for
// an optional key, which then counts as absent.
json::Value present(const json::Value& args);
// The answer of one ask.
Answer answered(const LinkHolder& link, const codec::Request& request, std::chrono::milliseconds wait,
                Answering answering = Answering::value);

template <class T>
std::expected<T, Answer> request_args(const json::Value& args) {
  auto read = record::from_value<T>(present(args), codec::kUiArgument);
  if (!read) return std::unexpected(failed(codec::ThreadError::own("the arguments do not read: " + read.error().message)));
  return std::move(*read);
}

// The request's body from a call, or the answer the command gives instead (a refusal, or the
// null of a cancelled pick) with nothing sent.
template <control::Name N>
using Read = std::function<std::expected<codec::Body<N>, Answer>(const Invocation&)>;

// A command that sends `N` with the body that `read` gives (by default its arguments as they
// stand) and answers as `answering` says.
template <control::Name N>
Body asking(const LinkHolder& link, const Waits& waits, std::string_view command,
            Answering answering = Answering::value, Read<N> read = {}) {
  if (!read) read = [](const Invocation& call) { return request_args<codec::Body<N>>(call.args); };
  return Body{[link, wait = waits.of(command), answering, read = std::move(read)](const Invocation& call) -> Answer {
    auto body = read(call);
    if (!body) return body.error();
    return answered(link, codec::Request::of<N>(std::move(*body)), wait, answering);
  }};
}

}  // namespace detail

}  // namespace brelk::app::commands
