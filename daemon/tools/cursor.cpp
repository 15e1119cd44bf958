/*
 * Binds a store revision to a key and a project by putting a short hash of both before it, and
 * reads such text back. parse recomputes the tag and compares it as text, so format and parse must
 * keep the same padding and letter case.
 */
#include "daemon/tools/cursor.hpp"

#include <charconv>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace brelk::daemon::tools::cursor {

std::uint32_t tag(std::int64_t key, ProjectId project) {
  const std::string input = fmt::format("{}:{}", key, project.text());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // SHA-256 of a short buffer cannot fail short of the library missing its own digest.
  if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr) != 1 ||
      size < 4) {
    return 0;
  }
  // Shifts fix the byte order on every machine: digest bytes 3f a9 1c 07 give 0x3fa91c07.
  return (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
         (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
}

std::string format(std::uint32_t tag, std::int64_t revision) {
  return fmt::format("{:08x}:{}", tag, revision);
}

std::expected<std::int64_t, ToolError> parse(std::string_view text, std::int64_t key,
                                             ProjectId project, std::int64_t max_revision) {
  const auto refused = [&] {
    return std::unexpected(ToolError("E11").text("value", std::string(text)));
  };
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return refused();
  if (text.substr(0, colon) != fmt::format("{:08x}", tag(key, project))) return refused();
  const std::string_view digits = text.substr(colon + 1);
  // Allows one spelling per revision: "0" passes, "007" does not.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return refused();
  // from_chars would accept a leading minus, so signs must be refused here; overflow is left to
  // its error code.
  for (const char c : digits) {
    if (c < '0' || c > '9') return refused();
  }
  std::int64_t revision = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), revision);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return refused();
  if (revision > max_revision) return refused();
  return revision;
}

}  // namespace brelk::daemon::tools::cursor
