#pragma once
// The three identifiers that cross every interface: projects, folders and terminals.
//
//   ProjectId    a signed 64-bit number; text: decimal digits, no sign, no leading zero, so
//                the text reading accepts only positive values; JSON: any signed 64-bit integer.
//   FolderId     16 bytes; text: 32 lower-case hexadecimal characters; JSON: that text.
//   TerminalId   the same form as FolderId. In binary frame bodies: its 16 raw bytes.
//
//   X::from_str(text)   FolderId / TerminalId accept exactly 32 hexadecimal characters of
//                       either case (BadFolderId / BadTerminalId otherwise); ProjectId gives
//                       back the input text on failure, for the caller to judge.
//   x.text()            the textual form; x.debug() the log form "FolderId(...)".
//   fmt::format("{}", x) the textual form.
//
// JSON: record::Codec specialisations below let the record toolkit read and write them; a
// string that does not read fails with the identifier's own message ("not a folder id: ...").
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "protocol/record.hpp"

namespace brelk {

namespace id {
inline constexpr std::size_t kBytes = 16;
using Bytes = std::array<std::uint8_t, kBytes>;

// Appends the 32-character form: each byte as two lower-case hexadecimal digits.
void write_hex(const Bytes& bytes, std::string& out);
}  // namespace id

struct BadFolderId {
  std::string text;  // the whole input that did not read
  std::string message() const;  // "not a folder id: " + quoted text
  std::string debug() const;    // BadFolderId("...")
  bool operator==(const BadFolderId&) const = default;
};

struct BadTerminalId {
  std::string text;
  std::string message() const;  // "not a terminal id: " + quoted text
  std::string debug() const;
  bool operator==(const BadTerminalId&) const = default;
};

struct FolderId {
  id::Bytes bytes{};

  static std::expected<FolderId, BadFolderId> from_str(std::string_view text);
  std::string text() const;
  std::string debug() const;  // FolderId(<32 characters>)
  auto operator<=>(const FolderId&) const = default;
};

struct TerminalId {
  id::Bytes bytes{};

  static std::expected<TerminalId, BadTerminalId> from_str(std::string_view text);
  // The id from its 16 raw bytes (as in frame bodies); `raw` must hold exactly 16 bytes.
  static TerminalId from_raw(std::string_view raw);
  std::string_view raw() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  std::string text() const;
  std::string debug() const;  // TerminalId(<32 characters>)
  auto operator<=>(const TerminalId&) const = default;
};

struct ProjectId {
  std::int64_t value = 0;

  // Positive decimal without sign or leading zero that fits in 64 signed bits; the whole
  // input text on failure.
  static std::expected<ProjectId, std::string> from_str(std::string_view text);
  std::string text() const;
  std::string debug() const;  // ProjectId(<number>)
  auto operator<=>(const ProjectId&) const = default;
};

namespace record {

template <>
struct Codec<ProjectId> {
  static void write(json::Ordered& out, ProjectId v) { out = v.value; }
  static void write_text(TextOut& out, ProjectId v) {
    Codec<std::int64_t>::write_text(out, v.value);
  }
  static bool read(const json::Value& in, ProjectId& out, Reader& r) {
    return Codec<std::int64_t>::read(in, out.value, r);
  }
};

template <>
struct Codec<FolderId> {
  static void write(json::Ordered& out, const FolderId& v) { out = v.text(); }
  static void write_text(TextOut& out, const FolderId& v) { put_string(out, v.text()); }
  static bool read(const json::Value& in, FolderId& out, Reader& r);
};

template <>
struct Codec<TerminalId> {
  static void write(json::Ordered& out, const TerminalId& v) { out = v.text(); }
  static void write_text(TextOut& out, const TerminalId& v) { put_string(out, v.text()); }
  static bool read(const json::Value& in, TerminalId& out, Reader& r);
};

}  // namespace record
}  // namespace brelk

template <>
struct std::hash<brelk::FolderId> {
  std::size_t operator()(const brelk::FolderId& v) const noexcept;
};
template <>
struct std::hash<brelk::TerminalId> {
  std::size_t operator()(const brelk::TerminalId& v) const noexcept;
};
template <>
struct std::hash<brelk::ProjectId> {
  std::size_t operator()(const brelk::ProjectId& v) const noexcept {
    return std::hash<std::int64_t>{}(v.value);
  }
};

template <>
struct fmt::formatter<brelk::FolderId> : fmt::formatter<std::string_view> {
  auto format(const brelk::FolderId& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.text(), ctx);
  }
};
template <>
struct fmt::formatter<brelk::TerminalId> : fmt::formatter<std::string_view> {
  auto format(const brelk::TerminalId& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.text(), ctx);
  }
};
template <>
struct fmt::formatter<brelk::ProjectId> : fmt::formatter<std::string_view> {
  auto format(const brelk::ProjectId& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.text(), ctx);
  }
};
