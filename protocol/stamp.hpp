#pragma once
// Stamp: one version of a file as the daemon recognises it: its modification time in
// nanoseconds since 1970 (a decimal text, "-" before 1970, computed in 128-bit arithmetic so
// that no time overflows) and its size. Two stamps are equal when both are.
//
//   JSON {"mtime":"1700000000000000005","size":12}, keys in that order both ways; read also
//   from the array ["<mtime>", <size>]; both keys required, other keys ignored.
//   Stamp::of(seconds, nanoseconds, size)   the stamp of a stat result.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/record.hpp"

namespace brelk {

struct Stamp {
  std::string mtime;
  std::uint64_t size = 0;

  static constexpr std::string_view record_name = "Stamp";
  static constexpr bool array_form = true;
  static auto fields() {
    using namespace brelk::record;
    return std::tuple{field("mtime", &Stamp::mtime), field("size", &Stamp::size)};
  }

  // seconds * 1e9 + nanoseconds, in decimal.
  static std::string mtime_text(std::int64_t seconds, std::int64_t nanoseconds);
  static Stamp of(std::int64_t seconds, std::int64_t nanoseconds, std::uint64_t size) {
    return Stamp{mtime_text(seconds, nanoseconds), size};
  }
  static Stamp of(const struct stat& st) {
    return of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<std::uint64_t>(st.st_size));
  }
  bool operator==(const Stamp&) const = default;
};

}  // namespace brelk
