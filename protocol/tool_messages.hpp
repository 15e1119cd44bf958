#pragma once
// The messages that an agent reads when a tool call fails, as a whole (ids E..) or for one item of
// a list (ids I..). One table of fixed English templates keyed by id, rendered by `fill` with named
// arguments; the daemon and the command-line tool both render through it.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brelk::agent_text {

// A value of a placeholder: a text, or a list of texts.
using ArgValue = std::variant<std::string, std::vector<std::string>>;

struct Arg {
  std::string name;
  ArgValue value;
};

struct Message {
  std::string_view id;
  std::string_view text;
};

// The 85 templates in the table's own order.
std::span<const Message> messages();

// The template of an id, or none for an id that the table does not hold.
std::optional<std::string_view> message(std::string_view id);

// The longest text value of a placeholder in bytes, or none when the name has no limit. Longer
// values are cut in the middle.
std::optional<std::size_t> value_limit(std::string_view name);

// The template of `id` with its placeholders filled in one pass: a placeholder without an argument
// stays as "{name}", and a value is never read for placeholders again. An id outside the table
// gives the id itself, so that a wrong id still shows up in what the agent reads.
std::string fill(std::string_view id, const std::vector<Arg>& args);

// `fill` on a template of the caller's.
std::string render(std::string_view tmpl, const std::vector<Arg>& args);

}  // namespace brelk::agent_text
