/*
 * Reads environment variables through text(), which reports unset, empty and badly encoded values
 * alike as absent.
 */
#include "cli/env.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/utf8.hpp"

namespace brelk::env {

std::optional<std::string> text(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0' || !utf8::valid(value)) return std::nullopt;
  return std::string(value);
}

EnvPairs forwarded(std::span<const std::string> names, std::size_t max_names) {
  EnvPairs pairs;
  std::size_t looked = 0;
  for (const std::string& name : names) {
    // Counts names looked at, not pairs made: with a limit of 2 and the first name unset, at most
    // one pair results.
    if (looked++ == max_names) break;
    auto value = text(name);
    if (value && value->size() <= kMaxValue) pairs.emplace_back(name, std::move(*value));
  }
  return pairs;
}

}  // namespace brelk::env
