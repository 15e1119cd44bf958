// The JSONC editor on a hand-edited file. The input is "<op><path>\n<key>\n<text>": op picks
// insert, replace or remove, the path is "/"-separated keys. An edit that goes through must
// pass the editor's own check, and the member must then read as what was written (or be gone).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.hpp"
#include "harness/json.hpp"
#include "harness/jsonc.hpp"
#include "harness/jsonc_edit.hpp"

using namespace brelk::harness;

namespace {

// An empty line gives an empty path; without the early return the loop would give a path of one
// empty key. At most four keys are kept, so "a/b/c/d/e" drops "e", while "a//b" keeps the empty
// key in the middle.
jsonc::Path split_path(std::string_view line) {
  jsonc::Path path;
  if (line.empty()) return path;
  std::size_t at = 0;
  while (path.size() < 4) {
    const std::size_t slash = line.find('/', at);
    path.emplace_back(line.substr(at, slash == std::string_view::npos ? slash : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return path;
}

// The table is static, so the returned reference stays valid after the call.
const Json& value_for(unsigned op) {
  static const Json values[] = {
      Json(true), Json(-12), Json(2.5), Json("text with \"quotes\"\n"),
      Json::array({Json(1), Json(nullptr)}),
      Json::object({{"inner", Json::object({{"deep", Json("x")}})}, {"n", Json(0)}}),
  };
  return values[op % 6];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = bytes_of(data, size);
  if (in.empty()) return 0;
  const unsigned op = static_cast<unsigned char>(in.front());
  in.remove_prefix(1);
  const std::size_t first = in.find('\n');
  if (first == std::string_view::npos) return 0;
  const std::size_t second = in.find('\n', first + 1);
  if (second == std::string_view::npos) return 0;
  const jsonc::Path path = split_path(in.substr(0, first));
  // Path and key can't hold a line feed, since the first two end them; the text keeps all later
  // ones.
  const std::string_view key = in.substr(first + 1, second - first - 1);
  const std::string_view text = in.substr(second + 1);

  // Remainder and quotient of one byte pick edit and value apart: 7 gives replace (7 % 3 = 1) with
  // 2.5 (7 / 3 = 2).
  const Json& value = value_for(op / 3);
  brelk::Result<std::string> edited;
  switch (op % 3) {
    case 0: edited = jsonc::insert(text, path, key, value); break;
    case 1: edited = jsonc::replace(text, path, key, value); break;
    default: edited = jsonc::remove(text, path, key); break;
  }
  // An edit may fail on arbitrary input, but only with one of these two kinds.
  if (!edited) {
    FUZZ_CHECK(edited.error().kind == "invalid-data" || edited.error().kind == "refused");
    return 0;
  }
  auto checked = jsonc::check(text, *edited, path, key);
  if (!checked) std::fprintf(stderr, "%s\n", checked.error().message.c_str());
  FUZZ_CHECK(checked.has_value());
  // Two layers: the outer result tells whether the lookup worked, the inner one whether the key is
  // there.
  auto member = jsonc::member(*edited, path, key);
  FUZZ_CHECK(member.has_value());
  if (op % 3 == 2) {
    FUZZ_CHECK(!member->has_value());
  } else {
    FUZZ_CHECK(member->has_value());
    FUZZ_CHECK((*member)->value == value);
  }
  return 0;
}
