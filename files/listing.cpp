/*
 * Turns worker failures into names and protocol codes, and writes listings as JSON by joining
 * bytes that are already encoded. page and ok_frame neither escape nor check what they copy, so
 * entries and bodies must be valid JSON beforehand. A page is itself a complete object and can
 * serve as the body of ok_frame.
 */
#include "files/listing.hpp"

#include <cerrno>

#include <fmt/format.h>

namespace brelk::filesvc {

std::string errno_name(std::optional<std::int32_t> errnum) {
  if (!errnum) return "an error with no errno";
  switch (*errnum) {
    case EPERM: return "EPERM";
    case ENOENT: return "ENOENT";
    case EINTR: return "EINTR";
    case EIO: return "EIO";
    case EACCES: return "EACCES";
    case ENOTDIR: return "ENOTDIR";
    case ENFILE: return "ENFILE";
    case EMFILE: return "EMFILE";
    case ETIMEDOUT: return "ETIMEDOUT";
    case ELOOP: return "ELOOP";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case ENOSYS: return "ENOSYS";
    default: return fmt::format("errno {}", *errnum);
  }
}

std::optional<control::ErrorCode> code_of_failure(const Failure& f) {
  using control::ErrorCode;
  // Messages are matched by their full text, so rewording one where it is produced loses its code.
  if (f.message == kNoGit) return ErrorCode::no_git;
  if (f.message == "the repository has no default branch") return ErrorCode::no_default_branch;
  if (f.message == "git no longer holds the merge base of this branch") return ErrorCode::not_found;
  if (f.message == "this branch shares no history with its default branch") return ErrorCode::no_merge_base;
  if (!f.errnum) return std::nullopt;
  switch (*f.errnum) {
    case ENOENT: case ENOTDIR: case ELOOP: return ErrorCode::not_found;
    case EPERM: case EACCES: return ErrorCode::not_readable;
    default: return std::nullopt;
  }
}

std::string LevelCopy::page(std::uint64_t start) const {
  const std::size_t total = entries.size();
  // A start past the end gives an empty page whose next is null.
  const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(start, total));
  std::size_t end = first;
  std::size_t size = 192;
  while (end < total && end - first < kPageEntries) {
    const std::size_t next = size + entries[end].size() + 1;
    // The first entry is taken even when it alone exceeds the limit; otherwise next would never
    // move past it.
    if (end > first && next > kPageBytes) break;
    size = next;
    ++end;
  }
  std::string out;
  out.reserve(size + 64);
  out += "{\"entries\":[";
  for (std::size_t i = first; i < end; ++i) {
    if (i > first) out += ',';
    out += entries[i];
  }
  out += "],\"total\":";
  out += std::to_string(total);
  out += ",\"next\":";
  // For listing 3 and end 10000 this is 3 * 1048576 + 10000 = 3155728; start, by contrast, is a
  // plain offset.
  out += end < total ? std::to_string(cursor(listing, end)) : std::string("null");
  out += ",\"capped\":";
  out += capped ? "true" : "false";
  out += '}';
  return out;
}

std::string ok_frame(std::uint64_t re, std::string_view body) {
  std::string out = "{\"re\":";
  out += std::to_string(re);
  out += ",\"ok\":";
  out += body;
  out += '}';
  return out;
}

}  // namespace brelk::filesvc
