#pragma once
// What the tool takes from its environment.
//
//   env::text(name)             the variable when it is set, valid UTF-8 and not empty.
//   env::forwarded(names, n)    for the first `n` names, in order, the pair (name, value) of
//                               each variable that is set, valid UTF-8 and 1 to 4,096 bytes
//                               long; a name given twice gives two pairs.
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "protocol/hook.hpp"

namespace brelk::env {

inline constexpr std::size_t kMaxValue = 4'096;
inline constexpr std::size_t kAllNames = std::numeric_limits<std::size_t>::max();

std::optional<std::string> text(const std::string& name);
EnvPairs forwarded(std::span<const std::string> names, std::size_t max_names);

}  // namespace brelk::env
