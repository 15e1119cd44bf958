#pragma once
// The diff of one file against git, on the file worker: the disk side (at most 2,000,000 bytes
// read; a link gives its target text) and the git side that the request names (HEAD, the
// index, or the merge base with the default branch). Gives the encoded Diff record; when that
// would not fit one reply frame, both sides are sent as too large. A folder without a
// repository fails with "the folder has no git".
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "files/listing.hpp"
#include "files/staging.hpp"
#include "protocol/files.hpp"

namespace brelk::filesvc::diffs {

inline constexpr std::uint64_t kLargestSide = 2'000'000;
inline constexpr std::size_t kLargestDiffJson = 16'777'152;

files::Side classify_bytes(std::string_view bytes);

std::expected<std::string, Failure> diff(const std::filesystem::path& root, const std::string& path,
                                         const std::optional<std::string>& old, files::Against against,
                                         const std::optional<FoundJob>& found,
                                         const std::shared_ptr<const git::Protected>& locations);

// The encoded record, with both sides too large when it would pass `limit`.
std::string encode(files::Diff diff, std::size_t limit = kLargestDiffJson);

}  // namespace brelk::filesvc::diffs
