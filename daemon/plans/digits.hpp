#pragma once
// Unsigned decimal numbers as task lists write them: ASCII digits after at most one leading "+"
// ("+1" reads as 1), nothing before or after, and a value that fits the type. std::from_chars
// alone refuses the "+", which these texts allow.
#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace brelk::plans {

template <class T>
  requires std::is_unsigned_v<T>
std::optional<T> unsigned_of(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace brelk::plans
