#pragma once
// Generic JSON reading and compact writing shared by every reader and writer of the protocol.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/failure.hpp"

namespace brelk::json {

using Value = nlohmann::json;           // objects keep keys sorted by byte order
using Ordered = nlohmann::ordered_json;  // objects keep keys in insertion (declared) order

// Deepest nesting a body may have; deeper bodies fail as ordinary read failures.
inline constexpr int kMaxDepth = 128;

// Parses text into a generic value. A key given twice keeps its last value. Fails (kind
// "invalid-data") with the reader's message on bad syntax or nesting deeper than kMaxDepth.
Result<Value> parse(std::string_view text);

// Compact text; invalid UTF-8 in strings becomes U+FFFD instead of failing.
std::string dump(const Value& v);
std::string dump(const Ordered& v);

}  // namespace brelk::json
