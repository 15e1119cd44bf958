#pragma once
// Relative links in spec text and the relative paths of spec requests.
//
//   shape_ok(text)      can be a relative path: no URL scheme or drive letter ("https:", "c:",
//                       "v1.2:x"), no leading "/", no "\", no control character (C0, DEL, C1).
//                       The empty text passes.
//   check_link_path(text)  the segments of a non-empty relative path (empty segments dropped),
//                       none beginning with ".", each at most 255 bytes, 1024 in all (length
//                       plus one per segment); otherwise none.
//   resolve_href(refuse_dot, base, link)  the link against the segments of the linking
//                       document's folder: query and fragment cut, percent-decoded (UTF-8, no
//                       NUL), "." skipped, ".." climbing; "outside" above the root, "text" for
//                       any other refusal.
//   open_target(root, segments)  the target is a regular file reached without a link: "link"
//                       for a link on the way, "no-file" for anything else that fails.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <expected>

#include "protocol/task.hpp"

namespace brelk::specs::links {

constexpr std::size_t kSegmentBytes = 255;
constexpr std::size_t kPathBytes = 1024;

using Segments = std::vector<std::string>;

bool shape_ok(std::string_view text);
std::optional<Segments> check_link_path(std::string_view text);
std::expected<Segments, LinkReason> resolve_href(bool refuse_dot, const Segments& base, std::string_view link);
std::expected<void, LinkReason> open_target(const std::filesystem::path& root, const Segments& segments);

}  // namespace brelk::specs::links
