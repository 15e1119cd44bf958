// The record "recent" on arbitrary bytes: the reader never fails but with a text; what it reads
// writes a body that reads back to the same times, in numeric key order; the restore keeps at
// most 500 entries, only known projects, and rewrites only when its text differs.
#include <cstddef>
#include <cstdint>

#include "daemon/projects/recent.hpp"
#include "fuzz/check.hpp"
#include "protocol/json.hpp"

using namespace brelk;
using namespace brelk::daemon::projects;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto mod = static_cast<std::uint64_t>(data[0] % 7 + 2);
  const std::string text(bytes_of(data + 1, size - 1));
  auto parsed = Recent::parse(text);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().empty());
  } else {
    const auto body = parsed->body();
    auto again = Recent::parse(body);
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->times() == parsed->times());
    FUZZ_CHECK(again->body() == body);
    std::uint64_t last = 0;
    for (const auto& [id, at] : parsed->times()) {
      FUZZ_CHECK(id > last);
      last = id;
    }
    const auto order = parsed->order();
    FUZZ_CHECK(order.size() == parsed->times().size());
    for (std::size_t k = 1; k < order.size(); ++k) {
      const auto a = *parsed->at(order[k - 1]);
      const auto b = *parsed->at(order[k]);
      FUZZ_CHECK(a > b || (a == b && order[k - 1] > order[k]));
    }
  }
  auto known = [&](std::uint64_t p) { return p % mod != 0; };
  auto restored = recent::restore(std::optional<std::string>(text), known);
  FUZZ_CHECK(restored.recent.times().size() <= Recent::kLimit);
  for (const auto& [id, at] : restored.recent.times()) FUZZ_CHECK(known(id));
  if (restored.rewrite) {
    FUZZ_CHECK(*restored.rewrite != text);
    FUZZ_CHECK(*restored.rewrite == restored.recent.body());
  }
  return 0;
}
