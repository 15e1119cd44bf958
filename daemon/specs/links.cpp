/*
 * Decides whether a link or a requested path may lead to a file below a root. check_link_path
 * takes a plain relative path, while resolve_href decodes a link and walks it from the linking
 * document's folder; both use the same shape and length tests and yield segments. Those steps work
 * on text alone. open_target then joins the segments to a root and asks the file system.
 */
#include "daemon/specs/links.hpp"

#include <sys/stat.h>

#include "daemon/plans/unicode.hpp"
#include "daemon/specs/split.hpp"
#include "platform/fs.hpp"
#include "platform/utf8.hpp"

namespace brelk::specs::links {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two characters read as an unsigned byte in base 16; one leading "+" is accepted.
std::optional<unsigned char> hex_byte(char a, char b) {
  if (a == '+') {
    const int v = hex_value(b);
    if (v < 0) return std::nullopt;
    // "+5" gives 5, whereas "2F" gives 2 * 16 + 15 = 47, the "/" character.
    return static_cast<unsigned char>(v);
  }
  const int hi = hex_value(a);
  const int lo = hex_value(b);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<unsigned char>(hi * 16 + lo);
}

bool fits(const Segments& segments) {
  std::size_t total = 0;
  for (const auto& s : segments) {
    if (s.size() > kSegmentBytes) return false;
    // The extra byte stands for a separator: "docs/a.md" counts 4 + 1 + 4 + 1 = 10. Four segments
    // of 255 bytes come to exactly 1024 and still fit.
    total += s.size() + 1;
  }
  return total <= kPathBytes;
}

bool any_dot(const Segments& segments) {
  for (const auto& s : segments)
    if (s.starts_with('.')) return true;
  return false;
}

}  // namespace

bool shape_ok(std::string_view text) {
  if (!text.empty() && ascii_letter(text[0])) {
    for (std::size_t i = 1; i < text.size(); ++i) {
      const char c = text[i];
      if (c == ':') return false;
      // Any other character ends a possible scheme, so "a/b:c" passes while "c:x" does not.
      if (!(ascii_letter(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.')) break;
    }
  }
  if (text.starts_with('/') || text.find('\\') != std::string_view::npos) return false;
  for (std::size_t at = 0; at < text.size();) {
    const auto next = unicode::next(text, at);
    if (unicode::control(next.c)) return false;
    at = next.end;
  }
  return true;
}

std::optional<Segments> check_link_path(std::string_view text) {
  if (text.empty() || !shape_ok(text)) return std::nullopt;
  Segments out;
  for (auto part : split_path(text)) out.emplace_back(part);
  if (out.empty() || any_dot(out) || !fits(out)) return std::nullopt;
  return out;
}

std::expected<Segments, LinkReason> resolve_href(bool refuse_dot, const Segments& base, std::string_view link) {
  // Cut before decoding, so an encoded "%23" stays part of the file name. A link that is just
  // "#part" leaves nothing and is refused.
  const auto cut = link.find_first_of("?#");
  if (cut != std::string_view::npos) link = link.substr(0, cut);
  if (link.empty()) return std::unexpected(LinkReason::text);
  std::string decoded;
  decoded.reserve(link.size());
  for (std::size_t i = 0; i < link.size(); ++i) {
    if (link[i] != '%') {
      decoded += link[i];
      continue;
    }
    // Both digits must be there: in "a%2" the "%" is at 1, and 1 + 2 reaches the size 3.
    if (i + 2 >= link.size()) return std::unexpected(LinkReason::text);
    auto byte = hex_byte(link[i + 1], link[i + 2]);
    if (!byte) return std::unexpected(LinkReason::text);
    decoded += static_cast<char>(*byte);
    i += 2;
  }
  if (!utf8::valid(decoded) || decoded.find('\0') != std::string::npos || !shape_ok(decoded))
    return std::unexpected(LinkReason::text);
  Segments out = base;
  // Splitting follows decoding, so "%2F" separates and "%2e%2e" climbs. From base specs/auth,
  // "../../design.md" ends at design.md; one more ".." would be outside.
  for (auto part : split_path(decoded)) {
    if (part == ".") continue;
    if (part == "..") {
      if (out.empty()) return std::unexpected(LinkReason::outside);
      out.pop_back();
      continue;
    }
    out.emplace_back(part);
  }
  // Tested on the finished path, base included, so a dotted folder that a later ".." leaves again
  // does not count.
  if (!fits(out) || (refuse_dot && any_dot(out))) return std::unexpected(LinkReason::text);
  return out;
}

std::expected<void, LinkReason> open_target(const std::filesystem::path& root, const Segments& segments) {
  std::filesystem::path target = root;
  for (const auto& s : segments) target /= s;
  auto fd = files::open_no_links(target, false);
  if (!fd) return std::unexpected(fd.error().code == ELOOP ? LinkReason::link : LinkReason::no_file);
  struct stat st {};
  // Asks the opened descriptor, not the path, so the type is that of the file actually opened.
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(LinkReason::no_file);
  return {};
}

}  // namespace brelk::specs::links
