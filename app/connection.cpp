/*
 * Registers the page's commands that restart or stop the daemon, create a thread, copy an agent's
 * id and list the harnesses, then adds the install commands. The bodies run long after
 * registration and share a holder whose link may be empty, so those that use it look on each call.
 * Thread creation and id copying read their arguments first, then take the link, and report
 * failures as a ThreadError's JSON. The daemon commands report plain text.
 */
#include "app/connection.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "app/actions/actions.hpp"
#include "app/actions/commands.hpp"
#include "app/codec/shown.hpp"
#include "app/install/install.hpp"
#include "app/link/confirm.hpp"
#include "protocol/control_agent.hpp"
#include "protocol/control_install.hpp"

namespace brelk::app {

namespace {

using namespace std::chrono_literals;

using LinkHolder = std::shared_ptr<std::optional<link::Link>>;

// The text must be valid JSON, as the parse result is dereferenced unchecked.
json::Value value_of(const std::string& text) { return *json::parse(text); }

Answer failed(const codec::ThreadError& error) { return std::unexpected(value_of(error.to_json())); }

// The arguments of a command as the request record they carry.
template <class T>
std::expected<T, Answer> args_as(const Invocation& call) {
  // The UI-argument context applies the strict reading of page values, so 1.0 is refused for an
  // integer.
  auto read = record::from_value<T>(call.args, codec::kUiArgument);
  // The error is itself a complete failed Answer, which lets a caller return it unchanged.
  if (!read) return std::unexpected(failed(codec::ThreadError::own("the arguments do not read: " + read.error().message)));
  return std::move(*read);
}

Answer asked(const link::AskResult& result) {
  if (!result) return failed(result.error());
  return *result;
}

// The started link, or the failure of an ask without a connection.
std::expected<link::Link, Answer> link_of(const LinkHolder& holder) {
  if (!*holder) return std::unexpected(failed(codec::ThreadError::own(std::string(link::kNoConnection))));
  // Returns a copy of the Link, so the body does not reach through the holder again.
  return **holder;
}

// The shell is held by reference in the stored bodies and must outlive the router's use of them.
void add_small_commands(Router& router, Shell& shell, const LinkHolder& holder) {
  router.add("thread_create", Body{[holder](const Invocation& call) -> Answer {
                                 auto thread = args_as<control::req::ThreadCreate>(call);
                                 if (!thread) return thread.error();
                                 auto link = link_of(holder);
                                 if (!link) return link.error();
                                 return asked(actions::thread_create(*link, *thread));
                               }});
  router.add("agent_copy_id", Body{[&shell, holder](const Invocation& call) -> Answer {
                                 auto agent = args_as<control::req::AgentConversation>(call);
                                 if (!agent) return agent.error();
                                 auto link = link_of(holder);
                                 if (!link) return link.error();
                                 // Success gives null: the id goes to the clipboard, not to the
                                 // page.
                                 if (auto copied = actions::copy_id(shell, *link, agent->agent); !copied) {
                                   return failed(copied.error());
                                 }
                                 return nullptr;
                               }});
  router.add("harness_list", Body{
                              [](const Invocation&) -> Answer { return value_of(install::list_text()); }});
  install::add_install_commands(router, holder);
}

}  // namespace

void add_link_commands(Router& router, Shell& shell, const std::shared_ptr<std::optional<link::Link>>& link) {
  // Builds one handler per command; the inner lambda copies the holder and the command, since this
  // outer one ends with the function.
  auto confirm = [&shell, link](link::Command command) {
    return [&shell, link, command](const Invocation&) -> Answer {
      // Without a link the answer is the does-not-apply text, unlike the no-connection error of
      // the small commands.
      if (!*link) return std::unexpected(json::Value(std::string(link::kDoesNotApply)));
      auto done = link::confirmed(shell, **link, command);
      if (!done) return std::unexpected(json::Value(done.error().message));
      return nullptr;
    };
  };
  router.add("daemon_restart", Body{confirm(link::Command::restart)});
  router.add("daemon_stop_hung", Body{confirm(link::Command::stop_hung)});
  router.add("daemon_stop_other", Body{confirm(link::Command::stop_other)});
  add_small_commands(router, shell, link);
}

}  // namespace brelk::app
