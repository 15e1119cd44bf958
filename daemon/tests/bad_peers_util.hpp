#pragma once
// Small tools for the bad-peer tests: raw frame headers, bodies with a bad piece put in one
// place, nesting, and the daemon's resident memory.
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/frame.hpp"

namespace brelk::e2e::bad {

// A frame header announcing `length` body bytes of `kind`, whatever follows it.
inline std::string header(std::uint32_t length, Kind kind) {
  std::string h(kHeaderBytes, '\0');
  h[0] = static_cast<char>(length >> 24);
  h[1] = static_cast<char>(length >> 16);
  h[2] = static_cast<char>(length >> 8);
  h[3] = static_cast<char>(length);
  h[4] = static_cast<char>(kind);
  return h;
}

inline std::string raw_frame(const std::string& body, Kind kind) {
  return header(static_cast<std::uint32_t>(body.size()), kind) + body;
}

// `text` with every "@" replaced: the one numbered `which` (from 0) by `bad`, the others by `good`.
inline std::string fill(const std::string& text, std::size_t which, const std::string& bad,
                        const std::string& good = "ok") {
  std::string out;
  std::size_t seen = 0;
  for (char c : text) {
    if (c != '@') {
      out += c;
    } else {
      out += seen++ == which ? bad : good;
    }
  }
  return out;
}

inline std::size_t markers(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '@';
  return n;
}

// `depth` arrays inside each other, or objects when `objects` is set ({"a":{"a":...null...}}).
inline std::string nested(std::size_t depth, bool objects = false) {
  std::string out;
  out.reserve(depth * 6 + 4);
  for (std::size_t i = 0; i < depth; ++i) out += objects ? "{\"a\":" : "[";
  out += "null";
  for (std::size_t i = 0; i < depth; ++i) out += objects ? "}" : "]";
  return out;
}

// Resident memory of a process in KiB (VmRSS), nothing when it cannot be read.
inline std::optional<std::size_t> rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      std::istringstream words(line.substr(6));
      std::size_t kib = 0;
      if (words >> kib) return kib;
    }
  }
  return std::nullopt;
}

}  // namespace brelk::e2e::bad
