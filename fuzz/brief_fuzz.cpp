// The brief's readers and helpers on any bytes. The first byte picks what the rest is:
//   0  a stored since snapshot: what reads writes back to a text that reads the same;
//   1  a text from a file or an agent: the helpers keep their length and shape promises;
//   2  a facts record: its brief is written and read back unchanged.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>

#include "daemon/brief/brief.hpp"
#include "daemon/brief/quote.hpp"
#include "daemon/brief/snapshot.hpp"
#include "daemon/brief/text.hpp"
#include "fuzz/check.hpp"
#include "protocol/record.hpp"
#include "protocol/text.hpp"

namespace brelk::brief {
namespace {

void snapshot(std::string_view bytes) {
  const auto s = read(bytes);
  if (!s) return;
  const std::string text = write(*s);
  const auto again = read(text);
  FUZZ_CHECK(again && *again == *s);
  FUZZ_CHECK(write(*again) == text);
  const Snapshot l = Snapshot::limited(*s);
  FUZZ_CHECK(l.heads.size() <= Snapshot::kHeads && l.tasks.size() <= Snapshot::kTasks);
  FUZZ_CHECK(since::changes(l, l) == since::Changes{});
}

void helpers(std::string_view t) {
  const std::string p = text::plain(t);
  FUZZ_CHECK(!p.starts_with(' ') && !p.ends_with(' ') && p.find("  ") == std::string::npos);
  FUZZ_CHECK(text::plain(p) == p);
  if (brelk::text::valid_utf8(t)) {
    FUZZ_CHECK(brelk::text::valid_utf8(p) && brelk::text::valid_utf8(text::cut(t, 7)));
  }
  for (std::size_t n : {0, 1, 2, 80}) {
    FUZZ_CHECK(text::length(text::cut(t, n)) <= std::max<std::size_t>(n, 1));
  }
  FUZZ_CHECK(text::length(text::recap(t)) <= 240);
  if (const auto a = text::answer(t)) FUZZ_CHECK(!a->empty() && text::length(*a) <= 240);
  if (const auto q = text::prompt(t)) FUZZ_CHECK(!q->empty() && text::length(*q) <= 80);
  if (const auto r = quote::readme_paragraph(t)) FUZZ_CHECK(!r->empty() && text::length(*r) <= 240);
  if (const auto line = text::first_line(t)) FUZZ_CHECK(!text::blank(*line));
}

void whole(std::string_view bytes) {
  const auto in = record::from_text<input::Input>(bytes);
  if (!in) return;
  const Brief b = brief::brief(*in);
  const auto back = record::from_text<Brief>(record::to_text(b));
  FUZZ_CHECK(back && *back == b);
}

}  // namespace
}  // namespace brelk::brief

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = bytes_of(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: brelk::brief::snapshot(rest); break;
    case 1: brelk::brief::helpers(rest); break;
    default: brelk::brief::whole(rest); break;
  }
  return 0;
}
