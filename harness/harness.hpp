#pragma once
// The one interface through which the daemon works with an agent harness. Adapters are constants
// without state: every operation works only on its arguments and may run on any thread at once.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/json.hpp"
#include "harness/types.hpp"

namespace brelk::harness {

class Harness {
 public:
  virtual ~Harness() = default;

  // The same constant record on every call.
  virtual const About& about() const = 0;
  // Reads only; changes nothing in the harness's files.
  virtual Status status(const Host& host) const = 0;
  // Installs the tool server entry, hooks and skill; again when all is set up changes nothing.
  virtual SetupFailure configure(const Host& host) const = 0;
  // Removes what configure installed and nothing of the user's.
  virtual SetupFailure unconfigure(const Host& host) const = 0;
  // Variables the hook commands forward from the harness's environment into each frame.
  virtual std::vector<std::string> forward_env() const = 0;
  // Never fails: a frame the adapter cannot use gives no events.
  virtual std::vector<Event> map(const Raw& raw, Context& context) const = 0;
  // What the hook command prints so that the harness adds the note at a conversation's start.
  virtual std::optional<std::string> opening_note_reply(const Json& input,
                                                        std::string_view note) const = 0;
  // Never fails.
  virtual Command start(const Launch& launch) const = 0;
  virtual std::optional<Command> resume(const ConversationId& id) const = 0;
  // None when the harness cannot fork.
  virtual std::optional<Command> fork(const ConversationId& id) const = 0;
  // Never fails: a refusal carries the reason.
  virtual Transport send(const ConversationId& id, const Context& context,
                         std::string_view text) const = 0;
  // At most count messages from the start or the end, oldest first; none when unreadable.
  virtual std::optional<std::vector<Message>> read_conversation(const ConversationId& id,
                                                                bool from_end, std::size_t count,
                                                                const Overrides& overrides) const = 0;
  // The conversation of the agent that calls a daemon tool.
  virtual std::optional<ConversationId> caller(const Json& input, const Env& env) const = 0;
  // Variables read from the user's login shell before a setup run or a conversation read.
  virtual std::vector<std::string> login_variables() const = 0;

  // Default: the title unchanged.
  virtual std::string title_name(std::string_view title) const;
  // Default: the model trimmed, none when nothing is left.
  virtual std::optional<std::string> short_model(std::string_view model) const;
};

}  // namespace brelk::harness
