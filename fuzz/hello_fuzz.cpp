// The first frame's body on both sockets: a hello, or the daemon's refusal in its place. A body
// that reads must write back to a body that reads to the same value, and its frame must carry
// exactly that body.
#include <cstddef>
#include <cstdint>

#include "fuzz/check.hpp"
#include "protocol/hello.hpp"

using namespace brelk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = bytes_of(data, size);
  if (auto hello = Hello::from_body(body)) {
    const std::string text = hello->to_body();
    auto again = Hello::from_body(text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *hello);
    const Frame frame = hello->to_frame();
    FUZZ_CHECK(frame.kind == Kind::Hello && frame.body == text);
  } else {
    FUZZ_CHECK(hello.error().kind == "invalid-data");
  }
  if (auto refusal = hello::Refusal::from_body(body)) {
    const Frame frame = refusal->to_frame();
    FUZZ_CHECK(frame.kind == Kind::Refusal);
    auto again = hello::Refusal::from_body(frame.body);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *refusal);
  }
  return 0;
}
