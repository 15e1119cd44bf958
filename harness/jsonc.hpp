#pragma once
// The JSONC parser: JSON with comments and trailing commas, read in one pass into both the value
// and a tree of byte spans that says where each object member, its value and its comma stand.
// Failures are short sentences with a line number ("line 3: a comma is missing").
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/json.hpp"
#include "platform/failure.hpp"

namespace brelk::harness::jsonc {

// Largest text that `parse` reads.
inline constexpr std::size_t kMaxText = 4 * 1024 * 1024;
// Deepest container nesting a value may stand in.
inline constexpr int kMaxDepth = 64;

struct Entry;

// Either an object, with its members in text order (a repeated key gives a second entry), or any
// other value (arrays carry no entries: their inside is not addressable).
struct Kind {
  bool object = false;
  std::vector<Entry> entries;
};

// One parsed value; offsets are bytes into the whole text, a byte-order mark included.
struct Node {
  Kind kind;
  std::size_t start = 0;  // first byte of the value
  std::size_t end = 0;    // one past its last byte
};

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

struct Entry {
  std::string key;             // decoded
  Node value;
  std::optional<Span> comma;   // the comma after the value, absent before the closing brace
  std::size_t member_start = 0;  // the key's opening quote
};

struct Parsed {
  Node node;
  Json value;
};

// Failures have kind "invalid-data" and the message as the user sees it.
class Parser {
 public:
  explicit Parser(std::string_view text, std::size_t pos = 0) : t_(text), p_(pos) {}

  Result<Parsed> value(int depth);
  Result<Parsed> object(int depth);
  Result<Parsed> array(int depth);
  Result<std::string> string();
  Result<void> skip();
  std::unexpected<Failure> fail(std::size_t at, std::string_view message) const;

  std::size_t position() const { return p_; }

 private:
  std::string_view t_;
  std::size_t p_;
};

// Parses a whole document, which must be an object.
Result<Parsed> parse(std::string_view text);

// A character as a literal for messages: 'x', '\'', '\n', '\u{7f}'.
std::string char_literal(char32_t c);

}  // namespace brelk::harness::jsonc
