/*
 * Checks relative paths, lists project marker files, and turns file and image contents into reply
 * text under a size cap. It keeps no changing state.
 */
#include "protocol/files.hpp"

namespace brelk::files {

std::string_view BadPath::text() const {
  switch (why) {
    case Why::empty: return "the path is empty";
    case Why::nul: return "the path holds a NUL byte";
    case Why::too_long: return "the path is longer than 1024 bytes";
    case Why::not_relative: return "the path is not relative";
    case Why::bad_part: return "the path holds an empty component, . or ..";
  }
  // Reached just for a value outside the enumerators.
  return "the path is empty";
}

std::expected<void, BadPath> check_relative(std::string_view path, Empty empty) {
  using Why = BadPath::Why;
  if (path.empty()) {
    if (empty == Empty::allowed) return {};
    return std::unexpected(BadPath{Why::empty});
  }
  if (path.find('\0') != std::string_view::npos) return std::unexpected(BadPath{Why::nul});
  if (path.size() > kLongestPath) return std::unexpected(BadPath{Why::too_long});
  // Tested before the parts, or "/a" would be reported as bad_part for its empty first part.
  if (path.front() == '/') return std::unexpected(BadPath{Why::not_relative});
  // Every part between slashes, the empty ones included.
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A trailing slash is refused too: "a/" gives "a", then an empty part.
    if (part.empty() || part == "." || part == "..") {
      return std::unexpected(BadPath{Why::bad_part});
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

std::span<const MarkerFile> marker_files() {
  // Static, so the returned span stays valid. Order matters: with tsconfig.json and package.json
  // both present, typescript wins.
  static constexpr std::array<MarkerFile, 12> table{{
      {"Cargo.toml", Marker::cargo},
      {"build.gradle", Marker::gradle},
      {"build.gradle.kts", Marker::gradle},
      {"settings.gradle", Marker::gradle},
      {"settings.gradle.kts", Marker::gradle},
      {"pom.xml", Marker::maven},
      {"go.mod", Marker::go},
      {"pyproject.toml", Marker::python},
      {"setup.py", Marker::python},
      {"tsconfig.json", Marker::typescript},
      {"package.json", Marker::node},
      {"flake.nix", Marker::nix},
  }};
  return table;
}

std::string encode(const FileContent& content, std::uint64_t size) {
  std::string out = record::to_text(content);
  // Measured after encoding, because JSON escaping can make the text longer than the file. Exactly
  // the limit passes.
  if (out.size() > kLargestContentJson) out = record::to_text(FileContent{TooLarge{size}});
  return out;
}

std::string encode(const ImageContent& content, std::uint64_t size) {
  std::string out = record::to_text(content);
  // Base64 turns 3 bytes into 4 characters, so an image of 12,582,912 bytes needs 16,777,216 and
  // becomes too-large.
  if (out.size() > kLargestImageJson) out = record::to_text(ImageContent{TooLarge{size}});
  return out;
}

}  // namespace brelk::files
