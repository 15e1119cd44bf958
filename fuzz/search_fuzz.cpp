// Arbitrary queries and masks compiled, the query scanned over a short text: no crash, and every
// highlighted range lies inside its shown line, in order.
//
// Input: one byte of flags (case, whole word, regex), then the query, the mask and the text,
// separated by NUL bytes.
#include <cstdint>
#include <string_view>
#include <variant>

#include "daemon/plans/unicode.hpp"
#include "daemon/search/mask.hpp"
#include "daemon/search/pattern.hpp"
#include "fuzz/check.hpp"

using namespace brelk;

namespace {

std::string_view take(std::string_view& rest) {
  const auto nul = rest.find('\0');
  const std::string_view piece = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return piece;
}

void check_hit(const search::Hit& h) {
  const std::size_t units = unicode::utf16_count(h.text);
  FUZZ_CHECK(units <= search::kExcerptUnits);
  std::uint32_t last_start = 0;
  for (const auto& [a, b] : h.ranges) {
    FUZZ_CHECK(a <= b);
    FUZZ_CHECK(b <= units);
    FUZZ_CHECK(a >= last_start);
    last_start = a;
  }
  FUZZ_CHECK(h.ranges.size() <= search::kMostRangesPerLine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest = bytes_of(data + 1, size - 1);
  const std::string_view query = take(rest);
  const std::string_view mask = take(rest);
  const std::string_view text = rest;

  if (auto m = search::Mask::compile(mask)) {
    (void)m->keeps(query);
    (void)m->keeps(text.substr(0, 200));
  } else {
    FUZZ_CHECK(m.error().field == "mask");
  }
  auto p = search::Pattern::compile(query, flags & 1, flags & 2, flags & 4);
  if (!p) {
    FUZZ_CHECK(p.error().field == "query");
    if (p.error().at) FUZZ_CHECK(*p.error().at <= unicode::utf16_count(query));
    return 0;
  }
  const auto scan = p->scan(text, 1 + (flags >> 4), [] { return false; });
  std::uint32_t last = 0;
  for (const auto& h : scan.hits) {
    FUZZ_CHECK(h.line > last);
    last = h.line;
    check_hit(h);
  }
  for (const auto& c : scan.context) FUZZ_CHECK(unicode::utf16_count(c.text) <= search::kExcerptUnits);
  if (auto h = p->hit(text.substr(0, text.find('\n')), 1)) check_hit(*h);
  return 0;
}
