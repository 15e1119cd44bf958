// The one request of an agent.sock connection (a tool call or a hook event) and the daemon's
// answer to a tool call, as read from bytes. A value that reads must write back to a body that
// reads to the same value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.hpp"
#include "protocol/agent_request.hpp"

using namespace brelk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = bytes_of(data, size);
  if (auto request = AgentRequest::from_body(body)) {
    const std::string text = request->to_body();
    auto again = AgentRequest::from_body(text);
    if (!again) std::fprintf(stderr, "%s\n%s\n", text.c_str(), again.error().message.c_str());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *request);
    if (const auto* call = std::get_if<ToolCall>(&request->value)) {
      FUZZ_CHECK(call->to_body() == text);
    }
  } else {
    FUZZ_CHECK(request.error().kind == "invalid-data");
  }
  if (auto answer = ToolAnswer::from_body(body)) {
    auto again = ToolAnswer::from_body(answer->to_body());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *answer);
  }
  return 0;
}
