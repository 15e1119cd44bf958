#pragma once
// Generic JSON reading and compact writing shared by every reader and writer of the protocol.
//
//   json::parse(text)         a generic value; a key given twice keeps its last value.
//   json::parse_noting(text)  the same value, plus every repeated key with its place, so that
//                             record readers of text can refuse a field given twice.
//   json::locate(text, path)  where the value at `path` ends in the text (for failure texts).
//   json::dump(v)             compact text; invalid UTF-8 in strings becomes U+FFFD.
//
// The reader follows RFC 8259 strictly: one value, only white space after it, strings in valid
// UTF-8 without raw control characters, no nesting deeper than kMaxDepth. Integers are kept as
// unsigned (non-negative) or signed 64-bit values; an integer outside both, or any number with a
// fraction or exponent, is a float. Failures have kind "invalid-data" and a message such as
// "expected `,` or `}` at line 1 column 7".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/failure.hpp"

namespace brelk::json {

using Value = nlohmann::json;           // objects keep keys sorted by byte order
using Ordered = nlohmann::ordered_json;  // objects keep keys in insertion (declared) order

// Deepest nesting a body may have (128 arrays or objects inside each other are fine, the 129th
// fails); deeper bodies fail as ordinary read failures.
inline constexpr int kMaxDepth = 128;

// A place in a document: object keys and array indexes from the top.
using Step = std::variant<std::string, std::size_t>;
using Path = std::vector<Step>;

struct Position {
  std::size_t line = 0;    // from 1
  std::size_t column = 0;  // bytes from the start of the line, from 1 (0: before the first)
  bool operator==(const Position&) const = default;
};

// " at line L column C"
std::string at_text(Position p);

// Repeated keys of a document: for each object (by path) and key, where the second copy of
// the key ends.
class Repeats {
 public:
  void note(const Path& object, std::string_view key, Position at);
  std::optional<Position> find(const Path& object, std::string_view key) const;
  bool empty() const { return places_.empty(); }

 private:
  static std::string place(const Path& object, std::string_view key);
  std::unordered_map<std::string, Position> places_;
};

struct Noted {
  Value value;
  Repeats repeats;
};

// Parses text into a generic value. A key given twice keeps its last value. Fails (kind
// "invalid-data") on bad syntax or nesting deeper than kMaxDepth.
Result<Value> parse(std::string_view text);
Result<Noted> parse_noting(std::string_view text);

// Where the value at `path` ends in `text` (the last one, when a key is repeated); nothing
// when the text does not parse or has no such value.
std::optional<Position> locate(std::string_view text, const Path& path);

// Compact text; invalid UTF-8 in strings becomes U+FFFD instead of failing.
std::string dump(const Value& v);
std::string dump(const Ordered& v);

// The same tree with its object keys sorted by byte order.
Value sorted(const Ordered& v);

}  // namespace brelk::json
