/*
 * Converts folder, terminal and project ids between text, raw bytes and numbers, and hashes the
 * 16-byte ones. The two byte ids share one hexadecimal reader, writer and hash, and differ in
 * their types and error texts. The JSON codecs go through the same from_str, so a string in JSON
 * follows the same rules as any other text. A failed reading hands back a copy of the input, never
 * a partial id.
 */
#include "protocol/ids.hpp"

#include <cstring>
#include <limits>
#include <optional>

#include "protocol/text.hpp"

namespace brelk {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 bytes of exactly 32 hexadecimal characters of either case.
std::optional<id::Bytes> read_hex(std::string_view text) {
  // The length check comes first and keeps both indexes below in range.
  if (text.size() != 2 * id::kBytes) return std::nullopt;
  id::Bytes out{};
  for (std::size_t k = 0; k < id::kBytes; ++k) {
    const int high = hex_value(text[2 * k]);
    const int low = hex_value(text[2 * k + 1]);
    // Both digits are checked before they are joined, as -1 marks a character that is not
    // hexadecimal. "a3" gives 10 and 3, hence 10 * 16 + 3 = 163.
    if (high < 0 || low < 0) return std::nullopt;
    out[k] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

std::string hex_text(const id::Bytes& bytes) {
  std::string out;
  out.reserve(2 * id::kBytes);
  id::write_hex(bytes, out);
  return out;
}

// Multiplying one half before the XOR keeps ids with two equal halves from all cancelling to zero.
// memcpy reads the halves without an alignment requirement. The result depends on the machine's
// byte order, so it suits tables in memory, not stored data.
std::size_t hash_bytes(const id::Bytes& bytes) {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, bytes.data(), 8);
  std::memcpy(&b, bytes.data() + 8, 8);
  return std::hash<std::uint64_t>{}(a ^ (b * 0x9e3779b97f4a7c15ULL));
}

}  // namespace

void id::write_hex(const Bytes& bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
}

std::string BadFolderId::message() const { return "not a folder id: " + text::quoted(text); }
std::string BadFolderId::debug() const { return "BadFolderId(" + text::quoted(text) + ")"; }
std::string BadTerminalId::message() const { return "not a terminal id: " + text::quoted(text); }
std::string BadTerminalId::debug() const { return "BadTerminalId(" + text::quoted(text) + ")"; }

std::expected<FolderId, BadFolderId> FolderId::from_str(std::string_view text) {
  // Upper-case input is accepted, but text() writes lower case, so the text may change on a round
  // trip while the id does not.
  if (auto bytes = read_hex(text)) return FolderId{*bytes};
  return std::unexpected(BadFolderId{std::string(text)});
}
std::string FolderId::text() const { return hex_text(bytes); }
std::string FolderId::debug() const { return "FolderId(" + text() + ")"; }

std::expected<TerminalId, BadTerminalId> TerminalId::from_str(std::string_view text) {
  if (auto bytes = read_hex(text)) return TerminalId{*bytes};
  return std::unexpected(BadTerminalId{std::string(text)});
}
TerminalId TerminalId::from_raw(std::string_view raw) {
  TerminalId out;
  // The minimum keeps the copy inside the array. `out` starts as zeros, so bytes that are not
  // copied would stay zero.
  std::memcpy(out.bytes.data(), raw.data(), std::min(raw.size(), id::kBytes));
  return out;
}
std::string TerminalId::text() const { return hex_text(bytes); }
std::string TerminalId::debug() const { return "TerminalId(" + text() + ")"; }

std::expected<ProjectId, std::string> ProjectId::from_str(std::string_view text) {
  const auto refuse = [&] { return std::unexpected(std::string(text)); };
  // This refuses "0" as well as "007"; a sign is refused by the digit test in the loop.
  if (text.empty() || text.front() == '0') return refuse();
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return refuse();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the cast below cannot turn negative. After 922337203685477580
    // a digit 7 gives the int64 maximum, while a digit 8 lowers the limit to 922337203685477579
    // and is refused.
    if (value > (kMax - digit) / 10) return refuse();
    value = value * 10 + digit;
  }
  return ProjectId{static_cast<std::int64_t>(value)};
}
// A value read from JSON may be zero or negative; its text is still written, but from_str does not
// read it back.
std::string ProjectId::text() const { return std::to_string(value); }
std::string ProjectId::debug() const { return "ProjectId(" + text() + ")"; }

namespace record {

bool Codec<FolderId>::read(const json::Value& in, FolderId& out, Reader& r) {
  if (!in.is_string()) return r.invalid_type(in, "a string");
  auto id = FolderId::from_str(in.get_ref<const std::string&>());
  if (!id) return r.fail(id.error().message());
  // `out` is assigned only after a successful reading, so a failure leaves it as it was.
  out = *id;
  return true;
}

bool Codec<TerminalId>::read(const json::Value& in, TerminalId& out, Reader& r) {
  if (!in.is_string()) return r.invalid_type(in, "a string");
  auto id = TerminalId::from_str(in.get_ref<const std::string&>());
  if (!id) return r.fail(id.error().message());
  out = *id;
  return true;
}

}  // namespace record
}  // namespace brelk

// Covers the same 16 bytes as the defaulted comparison, so equal ids hash equally, as unordered
// containers require.
std::size_t std::hash<brelk::FolderId>::operator()(const brelk::FolderId& v) const noexcept {
  return brelk::hash_bytes(v.bytes);
}
std::size_t std::hash<brelk::TerminalId>::operator()(const brelk::TerminalId& v) const noexcept {
  return brelk::hash_bytes(v.bytes);
}
