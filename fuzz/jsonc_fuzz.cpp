// The JSONC parser of hand-edited settings files. Beyond not failing badly: every span lies in
// the text in order, each member's value reads again from its own span to the same value, and
// the value written as strict JSON reads to the same value.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>

#include "fuzz/check.hpp"
#include "harness/json.hpp"
#include "harness/jsonc.hpp"
#include "platform/utf8.hpp"

using namespace brelk::harness;

namespace {

void check_node(std::string_view text, const jsonc::Node& node, const Json& value, int depth) {
  FUZZ_CHECK(node.start < node.end && node.end <= text.size());
  jsonc::Parser again(text, node.start);
  auto reread = again.value(0);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(again.position() == node.end);
  FUZZ_CHECK(reread->value == value);
  if (!node.kind.object) return;
  FUZZ_CHECK(value.is_object());
  std::size_t last = node.start;
  for (const auto& entry : node.kind.entries) {
    FUZZ_CHECK(entry.member_start > last && text[entry.member_start] == '"');
    FUZZ_CHECK(entry.value.start > entry.member_start && entry.value.end < node.end);
    last = entry.value.end - 1;
    if (entry.comma) {
      FUZZ_CHECK(entry.comma->start >= entry.value.end && entry.comma->end == entry.comma->start + 1);
      FUZZ_CHECK(entry.comma->end < node.end && text[entry.comma->start] == ',');
      last = entry.comma->start;
    }
    const Json* member = value.get(entry.key);
    FUZZ_CHECK(member != nullptr);
    if (depth < 8) {
      jsonc::Parser inner(text, entry.value.start);
      auto v = inner.value(0);
      FUZZ_CHECK(v.has_value());
      check_node(text, v->node, v->value, depth + 1);
    }
  }
}

// The value a strict reader makes of the same members: a repeated key keeps the later value in
// the earlier member's place.
Json merged(const Json& value) {
  if (const auto* array = value.as_array()) {
    Json::Array out;
    for (const auto& item : *array) out.push_back(merged(item));
    return Json::array(std::move(out));
  }
  const auto* object = value.as_object();
  if (object == nullptr) return value;
  Json::Object out;
  for (const auto& [key, member] : *object) {
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& m) { return m.first == key; });
    if (same == out.end()) out.emplace_back(key, merged(member));
    else same->second = merged(member);
  }
  return Json::object(std::move(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bytes_of(data, size);
  auto parsed = jsonc::parse(text);
  if (!parsed) {
    FUZZ_CHECK(parsed.error().kind == "invalid-data");
    return 0;
  }
  check_node(text, parsed->node, parsed->value, 0);
  // The parser keeps the bytes of strings as they stand; only a text in UTF-8 is strict JSON.
  if (!brelk::utf8::valid(text)) return 0;
  const std::string strict = parsed->value.to_pretty();
  auto again = Json::parse(strict);
  if (!again) std::fprintf(stderr, "%s\n%s\n", strict.c_str(), again.error().message.c_str());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == merged(parsed->value));
  return 0;
}
