#pragma once
// A refusal that an agent reads: an error code ("E8", "I2" ...) and named values in the order in
// which they were added. The code picks one fixed template of the agent texts; `render` fills its
// placeholders with the values through agent_text::fill, which shortens them by name.
//
//   ToolError("E8").text("where", "input").text("field", "body").text("kind", "a string")
//   e.list("tried", paths)      a list value (any range of texts)
//   e.render()                  the text the agent reads
//   e.get_text("path")          the text of the first value named "path"; none when there is
//                               none or when that first value is a list
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/tool_messages.hpp"

namespace brelk::daemon::tools {

class ToolError {
 public:
  using Val = agent_text::ArgValue;

  explicit ToolError(std::string_view code) : code_(code) {}

  // The code must be a constant of the code that builds the error (a template of the table).
  std::string_view code() const { return code_; }
  const std::vector<agent_text::Arg>& fields() const { return fields_; }

  // Appends (name, text); pairs are never replaced.
  ToolError& text(std::string_view name, std::string value) & {
    fields_.push_back({std::string(name), std::move(value)});
    return *this;
  }
  ToolError&& text(std::string_view name, std::string value) && {
    return std::move(text(name, std::move(value)));
  }

  // Appends (name, list of the texts of `items`).
  template <std::ranges::input_range R>
  ToolError& list(std::string_view name, const R& items) & {
    std::vector<std::string> texts;
    for (const auto& item : items) texts.emplace_back(item);
    fields_.push_back({std::string(name), std::move(texts)});
    return *this;
  }
  template <std::ranges::input_range R>
  ToolError&& list(std::string_view name, const R& items) && {
    return std::move(list(name, items));
  }

  std::string render() const;
  std::optional<std::string_view> get_text(std::string_view name) const;

 private:
  std::string code_;
  std::vector<agent_text::Arg> fields_;
};

}  // namespace brelk::daemon::tools
