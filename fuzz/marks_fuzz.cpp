// Prompt marks and window titles found in a terminal's raw output. The readers keep their state
// across reads, so output cut at any place must give the same marks and titles as read whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.hpp"
#include "terminal/marks.hpp"

using namespace brelk::terminal;

namespace {

struct Seen {
  std::vector<marks::Mark> marks;
  std::vector<std::string> titles;
  bool operator==(const Seen&) const = default;
};

// Feeds the output in pieces that end at the given cuts.
Seen read(std::string_view output, const std::vector<std::size_t>& cuts) {
  marks::Marks m;
  m.reset("n0nce");
  OscTitle t;
  Seen seen;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    m.feed(output.substr(at, cut - at), seen.marks);
    t.feed(output.substr(at, cut - at), seen.titles);
    at = cut;
  }
  m.feed(output.substr(at), seen.marks);
  t.feed(output.substr(at), seen.titles);
  m.end(seen.marks);
  t.end(seen.titles);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view output = bytes_of(data + 2, size - 2);
  const Seen whole = read(output, {});
  for (const auto& title : whole.titles) FUZZ_CHECK(title.size() <= 80 * 4);
  std::vector<std::size_t> cuts;
  if (!output.empty()) {
    const std::size_t a = data[0] % (output.size() + 1), b = data[1] % (output.size() + 1);
    cuts = {std::min(a, b), std::max(a, b)};
  }
  FUZZ_CHECK(read(output, cuts) == whole);
  // Byte by byte, the hardest cut of all.
  if (output.size() <= 512) {
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < output.size(); ++i) every.push_back(i);
    FUZZ_CHECK(read(output, every) == whole);
  }
  return 0;
}
