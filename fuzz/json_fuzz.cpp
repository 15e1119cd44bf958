// The harness layer's JSON value: a document that reads strictly must write (pretty) to text
// that reads to the same value, and writing that value again gives the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.hpp"
#include "harness/json.hpp"

using brelk::harness::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = Json::parse(bytes_of(data, size));
  if (!value) {
    FUZZ_CHECK(value.error().kind == "invalid-data");
    return 0;
  }
  const std::string text = value->to_pretty();
  auto again = Json::parse(text);
  if (!again) std::fprintf(stderr, "%s\n%s\n", text.c_str(), again.error().message.c_str());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *value);
  FUZZ_CHECK(again->to_pretty() == text);
  return 0;
}
