#pragma once
// A text split into numbered lines, each line hashed in a normal form, with an index from hash
// to line numbers. Everything that compares lines of review threads compares these hashes.
//
//   line::form(s)            s without leading and trailing spaces, tabs and carriage returns.
//   line::line_form(n, s)    on line 1 a leading byte-order mark is dropped first, then form.
//   line::hash(bytes)        the first 16 bytes of SHA-256 of exactly the bytes given.
//   Lines(bytes)             never fails: invalid UTF-8 becomes U+FFFD (one per maximal
//                            ill-formed subsequence); LF, CR and CR LF each end a line, and the
//                            rest after the last terminator is one more line (so an empty text
//                            has one empty line).
//   Lines::text(n)           the raw line n (terminator excluded, nothing removed), or none.
//   Lines::range(first, last) the lines first..last that exist, the byte-order mark dropped
//                            from line 1, not trimmed.
//   Lines::lines_with(h)     the ascending line numbers whose hash is h (empty when none).
// Line numbers count from 1 and are unsigned 32-bit everywhere in the review code.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelk::review {

// A line hash. All zero stands for a missing line in a context and never matches.
using Hash = std::array<std::uint8_t, 16>;

namespace line {

std::string_view form(std::string_view s);
std::string_view line_form(std::uint32_t n, std::string_view s);
Hash hash(std::string_view bytes);

}  // namespace line

class Lines {
 public:
  explicit Lines(std::string_view bytes);

  // The whole text (valid UTF-8) and the number of lines (at least 1).
  const std::string& whole() const { return text_; }
  std::uint32_t count() const { return static_cast<std::uint32_t>(ranges_.size()); }
  // Element n-1 belongs to line n.
  std::span<const Hash> hashes() const { return hashes_; }
  // The hash of line n, or none when n is 0 or past the last line.
  std::optional<Hash> hash_of(std::uint32_t n) const;

  std::optional<std::string_view> text(std::uint32_t n) const;
  std::vector<std::string_view> range(std::uint32_t first, std::uint32_t last) const;
  std::span<const std::uint32_t> lines_with(const Hash& h) const;

 private:
  std::string_view raw(std::uint32_t n) const;

  // One distinct hash of the text: its line numbers are numbers_[first, first + count).
  struct Entry {
    Hash hash;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  std::size_t bucket_of(const Hash& h) const;
  void build_index();

  std::string text_;
  std::vector<std::pair<std::size_t, std::size_t>> ranges_;
  std::vector<Hash> hashes_;
  // The index: an open-addressing table (a power of two, at most half full) of positions in
  // entries_, probed from a keyed hash of the line hash. No allocation per line.
  std::vector<std::uint32_t> buckets_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> numbers_;
};

}  // namespace brelk::review
