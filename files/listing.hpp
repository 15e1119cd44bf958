#pragma once
// Worker failures and the reply frames built from finished listings.
//
//   Failure            an I/O failure of a job: the error's text and its errno when the OS gave
//                      one. Failure::from(SysError), Failure::plain(message).
//   errno_name(errno)  "ENOENT", "ELOOP", ...; "errno N" for others; "an error with no errno".
//   code_of_failure(f) the protocol code of a failure (none: the generic failure), by its exact
//                      message first ("the folder has no git" is no-git), then by its errno.
//   LevelCopy          one listed level as the hub keeps it: encoded entries, listing number,
//                      capped flag. page(start) writes one page by copying the entries' bytes:
//                      at most 10,000 entries and 8,388,608 bytes, never fewer than one entry.
//   cursor(listing, offset)   the page cursor: offset + listing << 20.
//   ok_frame(re, body) {"re":N,"ok":body} around a ready JSON body.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys_error.hpp"
#include "protocol/control.hpp"

namespace brelk::filesvc {

struct Failure {
  std::string message;
  std::optional<std::int32_t> errnum;

  static Failure from(const SysError& e) { return Failure{e.message(), e.code ? std::optional(e.code) : std::nullopt}; }
  static Failure plain(std::string message) { return Failure{std::move(message), std::nullopt}; }
  bool operator==(const Failure&) const = default;
};

inline constexpr std::string_view kNoGit = "the folder has no git";

std::string errno_name(std::optional<std::int32_t> errnum);
std::optional<control::ErrorCode> code_of_failure(const Failure& failure);

inline constexpr std::size_t kPageEntries = 10'000;
inline constexpr std::size_t kPageBytes = 8'388'608;
inline constexpr unsigned kCursorShift = 20;

inline std::uint64_t cursor(std::uint64_t listing, std::uint64_t offset) {
  return offset + (listing << kCursorShift);
}

struct LevelCopy {
  std::vector<std::string> entries;
  std::uint64_t listing = 0;
  bool capped = false;

  std::string page(std::uint64_t start) const;
};

std::string ok_frame(std::uint64_t re, std::string_view body);

}  // namespace brelk::filesvc
