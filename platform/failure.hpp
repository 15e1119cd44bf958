#pragma once
// Errors are values: a kebab-case kind and a short message.
#include <expected>
#include <string>
#include <utility>

namespace brelk {

struct Failure {
  std::string kind;     // e.g. "not-found", "disk-full", "invalid"
  std::string message;  // short English sentence, no capital, no full stop

  static Failure of(std::string kind, std::string message) {
    return Failure{std::move(kind), std::move(message)};
  }
  bool operator==(const Failure&) const = default;
};

template <class T>
using Result = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(std::string kind, std::string message) {
  return std::unexpected(Failure{std::move(kind), std::move(message)});
}

}  // namespace brelk
