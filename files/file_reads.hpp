#pragma once
// The file worker's reads of one folder: text, images, stamps and folder levels. Every read goes
// through descriptors opened without following links; a link found at the asked path is
// followed only by names and only while it stays inside the folder (link::resolve).
//
//   classify(bytes)       binary (a zero byte in the first 8,000 bytes) or text (lossy UTF-8,
//                         a leading byte-order mark removed).
//   content(fd)           the FileContent of an open descriptor with the 5,000,000-byte rule,
//                         and the size kept (the larger of the metadata and the bytes read).
//   read_text(root, rel)  the encoded FileContent of a path (root canonicalised here).
//   read_image(root, rel) the encoded ImageContent; sniff_image_mime(name, bytes).
//   stamp(root, rel)      the file's Stamp, none when it is not there.
//   changed(root, pairs)  the paths of the pairs whose stamp on disk differs (or is gone).
//   list_level(...)       one folder level as encoded entries, sorted folders first, with the
//                         ignore marks and project markers; see Level below.
//   encode_entry(entry)   an entry's JSON, target and detail dropped when it would be too long.
//   to_stamp / to_file_stamp   between the wire stamp and the platform's.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/listing.hpp"
#include "git/protected.hpp"
#include "platform/fs.hpp"
#include "protocol/files.hpp"
#include "protocol/stamp.hpp"

namespace brelk::filesvc {

inline constexpr std::size_t kZeroWindow = 8'000;
inline constexpr std::size_t kLevelLimit = 100'000;
inline constexpr std::size_t kMarkerLimit = 1'000;
inline constexpr std::size_t kLargestEntryJson = 8'384'512;

Stamp to_stamp(const FileStamp& s);
std::optional<FileStamp> to_file_stamp(const Stamp& s);

files::FileContent classify(std::string_view bytes);

struct Content {
  files::FileContent content;
  std::uint64_t size = 0;
};
SysResult<Content> content(int fd);
files::FileContent special(files::EntryType type);

// The facts of a read beside its encoded bytes.
struct ReadDone {
  std::string bytes;
};

SysResult<std::filesystem::path> canonical_root(const std::filesystem::path& root);

// `prefix` goes before the `real` path of a link's target (a job on a found repository).
std::expected<ReadDone, Failure> read_text(const std::filesystem::path& root, const std::string& rel,
                                          const std::string& prefix = {});
std::expected<ReadDone, Failure> read_image(const std::filesystem::path& root, const std::string& rel);
std::string sniff_image_mime(std::string_view name, std::string_view bytes);

std::expected<std::optional<Stamp>, Failure> stamp(const std::filesystem::path& root, const std::string& rel);
std::expected<std::vector<std::string>, Failure> changed(const std::filesystem::path& root,
                                                         const std::vector<std::pair<std::string, Stamp>>& pairs);

std::string encode_entry(const files::Entry& entry);

struct Listing {
  std::vector<std::string> entries;  // each entry's JSON
  std::vector<std::string> ignored;  // level-relative paths of ignored plain folders
  bool capped = false;
};

// One level of `root` ("" is the top level). `search` is set when no repository holds the root:
// an ignored folder that is itself a repository is then shown as not ignored.
std::expected<Listing, Failure> list_level(const std::filesystem::path& root, const std::string& rel,
                                           const std::shared_ptr<const git::Protected>& locations);

}  // namespace brelk::filesvc
