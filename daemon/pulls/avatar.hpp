#pragma once
// The pure helpers of the avatar cache: picture file names, image sniffing, the curl command
// line of one fetch, the class of a failed fetch and which pictures eviction removes.
//
//   hash_name(url)        32 lower-case hex characters: the first 16 bytes of SHA-256 of the URL.
//   file_name / part_name hash_name and ".img" (a stored picture) / ".part" (a download).
//   sniff(bytes)          "image/png", "image/jpeg", "image/gif" or "image/webp" by the first
//                         bytes, checked in that order; none for anything else or too few bytes.
//   curl_argv(part, url)  the arguments of one fetch: https only, no redirect, 5 s to connect,
//                         10 s in all, at most 65536 bytes, written to `part`.
//   classify(exited, code, err)   a failed curl run: Login (no picture for the login), Url (the
//                         URL gives no usable picture), Busy (the host is overloaded), Offline.
//   evict(files, limit)   the names to delete, oldest first (then by name), until the rest fits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::pulls::avatar {

inline constexpr std::size_t kMaxPicture = 65536;
inline constexpr std::uint64_t kFolderLimit = 33554432;

enum class Failed { Login, Url, Busy, Offline };
std::string_view name(Failed failed);

struct Cached {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // whole seconds since 1970, 0 when earlier
};

std::string hash_name(std::string_view url);
std::string file_name(std::string_view url);
std::string part_name(std::string_view url);
std::optional<std::string> sniff(std::string_view bytes);
std::vector<std::string> curl_argv(const std::string& part, const std::string& url);
Failed classify(bool exited, int code, std::string_view err);
std::vector<std::string> evict(std::vector<Cached> files, std::uint64_t limit);

}  // namespace brelk::pulls::avatar
