#pragma once
// The frames that language servers speak over their standard streams: a header block whose
// only used line is "Content-Length", an empty line, then one JSON value of exactly that many
// bytes. Written frames carry that one header and compact JSON with keys in byte order.
//
//   FrameReader(fd)      a buffered reader (8,192 bytes) on a descriptor it does not own.
//   read_frame(reader)   the next value; end of stream (none) at any point of the header block;
//                        an error for a body over 16 MiB, a header line over 8 KiB, a body cut
//                        short or one that is not exactly one JSON value.
//   write_frame(fd, v)   writes the header and the body (the caller holds the writer's lock).
//   path_to_file_uri(path), uri_to_relative_path(uri, root)   file URIs both ways.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.hpp"

namespace brelk::lsp {

inline constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kHeaderLineLimit = 8 * 1024;
inline constexpr std::size_t kReaderBuffer = 8192;

class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}
  // One line with its line feed, at most `limit` bytes before it; "" at the end of the stream.
  std::expected<std::string, std::string> line(std::size_t limit);
  std::expected<void, std::string> exact(std::string& out, std::size_t n);

 private:
  std::expected<bool, std::string> fill();  // false at the end of the stream
  int fd_;
  char buf_[kReaderBuffer];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

std::expected<std::optional<json::Value>, std::string> read_frame(FrameReader& reader);
std::expected<void, std::string> write_frame(int fd, const json::Value& value);

// A Content-Length value: decimal, an optional leading "+", no overflow.
std::optional<std::uint64_t> parse_length(std::string_view text);

// Two characters after a "%" read as an unsigned byte in base 16 ("+F" is 0x0F).
std::optional<unsigned char> hex_byte(char a, char b);

std::string path_to_file_uri(const std::filesystem::path& path);
std::optional<std::string> uri_to_relative_path(std::string_view uri,
                                                const std::filesystem::path& root);

}  // namespace brelk::lsp
