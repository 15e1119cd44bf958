#pragma once
// The environment of a shell in a terminal: the inherited list without the variables of other
// terminal programs, multiplexers, editors, agent sessions and the daemon itself, then the
// variables that describe this terminal.
//
// `child_variables` are the names that the harness registry lists (the variables the harnesses
// hand to their own children); the daemon passes them in.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelk::terminal::env {

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kVersion = "0.5.0";

struct Launch {
  std::string working_folder;
  std::string version{kVersion};
  std::optional<std::string> language;
  std::optional<std::string> nonce;  // announced as BRELK_NONCE_FD; the value goes on the descriptor
  std::optional<std::string> zsh_folder;  // only for zsh with the integration on
};

bool removed(std::string_view name, std::span<const std::string> child_variables);

// `terminal` is the identifier's text form (32 lower-case hexadecimal digits).
Pairs shell_env(const Pairs& inherited, std::string_view terminal, const Launch& launch,
                std::span<const std::string> child_variables);

// The daemon's own environment as (name, value) pairs, in order.
Pairs current();

}  // namespace brelk::terminal::env
