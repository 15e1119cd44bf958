#pragma once
// Writes the whole text to a sink; false on the first failure or a write that takes nothing.
#include <span>
#include <string_view>

#include "protocol/frame.hpp"

namespace brelk::cli {

inline bool write_all(Sink& sink, std::string_view bytes) {
  while (!bytes.empty()) {
    auto put = sink.write_some(std::span<const std::string_view>(&bytes, 1));
    if (!put || *put == 0) return false;
    bytes.remove_prefix(*put);
  }
  return true;
}

}  // namespace brelk::cli
