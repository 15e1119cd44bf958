// Argument checks of agent tool calls and the answer writer, on outside bytes. The first byte
// picks the tool (one pick past the 13 is an unknown name), the rest is the arguments' JSON text.
// Promises: a passing check gives the picked tool's record, and every refusal has a code of the
// agent texts and renders to valid UTF-8; the writer turns any bytes into one JSON
// string that reads back to the bytes with ill-formed parts replaced; a thread id that decodes is
// its number's canonical text; a cursor parse never accepts a revision past its bound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/tools/answer.hpp"
#include "daemon/tools/check.hpp"
#include "daemon/tools/cursor.hpp"
#include "daemon/tools/thread_ids.hpp"
#include "fuzz/check.hpp"
#include "platform/utf8.hpp"
#include "protocol/json.hpp"
#include "protocol/tool_messages.hpp"

using namespace brelk;
using namespace brelk::daemon::tools;
namespace tid = brelk::daemon::tools::id;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = bytes_of(data + 1, size - 1);

  // The writer on raw bytes.
  std::string out;
  write_str(rest, out);
  auto back = json::parse(out);
  FUZZ_CHECK(back.has_value() && back->is_string());
  FUZZ_CHECK(back->get<std::string>() == utf8::lossy(rest));

  // Ids and cursors on raw bytes.
  for (const tid::Kind kind : {tid::Kind::thread, tid::Kind::comment}) {
    if (const auto n = tid::decode(kind, rest)) {
      FUZZ_CHECK(*n >= 0);
      FUZZ_CHECK(tid::encode_with(tid::prefix(kind), *n) == rest);
    }
  }
  if (const auto rev = cursor::parse(rest, 1, ProjectId{2}, 1000)) {
    FUZZ_CHECK(*rev >= 0 && *rev <= 1000);
    FUZZ_CHECK(cursor::format(cursor::tag(1, ProjectId{2}), *rev) == rest);
  }

  // The check on arguments that read as JSON.
  auto args = json::parse(rest);
  if (!args) return 0;
  const std::size_t pick = data[0] % (kToolNames.size() + 1);
  const std::string_view tool = pick < kToolNames.size() ? kToolNames[pick] : "no_such_tool";
  const auto checked = check(tool, *args);
  if (checked) {
    FUZZ_CHECK(checked->index() == pick);
    return 0;
  }
  const std::string text = checked.error().render();
  FUZZ_CHECK(!text.empty() && utf8::valid(text));
  FUZZ_CHECK(agent_text::message(checked.error().code()).has_value());
  return 0;
}
