// Frames as a peer sends them: a stream of frames read one by one, the first under the hello
// limit. Every frame read must write back to the very bytes it was read from, and terminal input
// and output bodies must write back to their bodies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.hpp"
#include "protocol/frame.hpp"

using namespace brelk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = bytes_of(data, size);
  StringSource source(bytes);
  std::uint32_t limit = kHelloLimit;
  for (int n = 0; n < 64; ++n) {
    const std::size_t before = source.position();
    auto frame = read_frame_limited(source, limit);
    if (!frame) {
      FUZZ_CHECK(frame.error().kind == io::kInvalidData || frame.error().kind == io::kUnexpectedEof);
      break;
    }
    limit = kMaxBody;
    FUZZ_CHECK(frame->body.size() <= kMaxBody);

    StringSink sink;
    FUZZ_CHECK(write_frame(sink, *frame).has_value());
    FUZZ_CHECK(sink.bytes == bytes.substr(before, source.position() - before));

    if (frame->kind == Kind::Input) {
      if (auto input = term::Input::from_body(frame->body)) {
        auto again = input->to_frame();
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *frame);
      }
    } else if (frame->kind == Kind::Output) {
      if (auto output = term::Output::from_body(frame->body)) {
        auto body = term::output_body(output->terminal, output->offset, output->data);
        FUZZ_CHECK(body.has_value());
        FUZZ_CHECK(*body == frame->body);
      }
    }
  }
  return 0;
}
