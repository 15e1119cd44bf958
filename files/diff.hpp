#pragma once
// The diff of one file against git, on the file worker: the disk side (at most 2,000,000 bytes
// read; a link gives its target text) and the git side that the request names (HEAD, the
// index, or the merge base with the default branch; for a rename, git's side is read at the
// former path). Gives the encoded Diff record; when that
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

// `old` is a rename's former path as the window named it (it goes into the header); `old_here`
// the same path relative to `root`, where git's side of a renamed file is read.
std::expected<std::string, Failure> diff(const std::filesystem::path& root, const std::string& path,
                                         const std::optional<std::string>& old, files::Against against,
                                         const std::optional<FoundJob>& found,
                                         const std::shared_ptr<const git::Protected>& locations,
                                         const std::optional<std::string>& old_here = std::nullopt);

// The encoded record, with both sides too large when it would pass `limit`.
std::string encode(files::Diff diff, std::size_t limit = kLargestDiffJson);

}  // namespace brelk::filesvc::diffs
