// Hook frames: what `brelk hook` sends, held whole in the "hook.event" request. A frame that
// reads must write back, through the request the daemon reads, to the same frame.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/hook.hpp"

using namespace brelk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto frame = record::from_text<HookFrame>(bytes_of(data, size));
  if (!frame) return 0;
  const std::string body = frame->to_body();
  FUZZ_CHECK(body == json::dump(frame->to_value()));
  auto request = AgentRequest::from_body(body);
  if (!request) std::fprintf(stderr, "%s\n%s\n", body.c_str(), request.error().message.c_str());
  FUZZ_CHECK(request.has_value());
  const auto* again = std::get_if<HookEvent>(&request->value);
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(*again == *frame);
  // The cut used on long hook texts keeps whole characters and stays within its bound.
  const std::string_view cut = hook::cut(frame->harness, size % 17);
  FUZZ_CHECK(cut.size() <= size % 17);
  FUZZ_CHECK(frame->harness.starts_with(cut));
  return 0;
}
