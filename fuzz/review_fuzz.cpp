// Review texts from arbitrary bytes: a file's lines and their index, the re-anchoring search of a
// thread anchored in one text and searched in another, snippets, and the place of a GitHub
// thread from its line fields and hunk. Nothing may fail, and every line number must be a line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "daemon/review/anchor.hpp"
#include "daemon/review/github.hpp"
#include "fuzz/check.hpp"
#include "platform/utf8.hpp"

using namespace brelk;
using namespace brelk::review;

namespace {

// Reads fixed-size values from the front of the input, zero when it runs out.
struct Reader {
  std::string_view rest;
  std::uint32_t u32() {
    std::uint32_t v = 0;
    const std::size_t n = std::min(rest.size(), sizeof v);
    std::memcpy(&v, rest.data(), n);
    rest.remove_prefix(n);
    return v;
  }
  std::uint8_t byte() {
    if (rest.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest[0]);
    rest.remove_prefix(1);
    return b;
  }
  std::string_view take(std::size_t n) {
    n = std::min(n, rest.size());
    const std::string_view out = rest.substr(0, n);
    rest.remove_prefix(n);
    return out;
  }
};

void check_lines(const Lines& lines) {
  FUZZ_CHECK(lines.count() >= 1);
  FUZZ_CHECK(lines.hashes().size() == lines.count());
  FUZZ_CHECK(utf8::valid(lines.whole()));
  for (std::uint32_t n = 1; n <= lines.count(); ++n) {
    FUZZ_CHECK(lines.text(n).has_value());
    const auto with = lines.lines_with(lines.hashes()[n - 1]);
    FUZZ_CHECK(std::is_sorted(with.begin(), with.end()));
    FUZZ_CHECK(std::binary_search(with.begin(), with.end(), n));
    FUZZ_CHECK(with.front() >= 1 && with.back() <= lines.count());
  }
  FUZZ_CHECK(!lines.text(0) && !lines.text(lines.count() + 1));
}

void check_snippet(const std::optional<std::string>& snippet) {
  if (!snippet) return;
  FUZZ_CHECK(snippet->size() <= snippet::kMaxBytes);
  FUZZ_CHECK(static_cast<std::size_t>(std::count(snippet->begin(), snippet->end(), '\n')) <
             snippet::kMaxLines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{bytes_of(data, size)};
  const std::uint32_t line = in.u32() % 4096;
  const std::uint32_t span = in.u32();
  const std::uint8_t flags = in.byte();

  // The anchored text and the text it is searched in: the rest cut in two at a chosen byte.
  const std::string_view rest = in.rest;
  const std::size_t cut = rest.empty() ? 0 : in.u32() % (rest.size() + 1);
  const Lines before(rest.substr(0, cut));
  const Lines after(rest.substr(cut));
  check_lines(before);
  check_lines(after);
  check_snippet(snippet::snippet_for("a.txt", after, line, line + span % 64));

  const NewAnchor anchored = reanchor::anchor_at("a.txt", before, line, span);
  FUZZ_CHECK(anchored.line >= 1 && anchored.line <= before.count());
  check_snippet(anchored.snippet);
  FUZZ_CHECK(Context::from_bytes(anchored.context.to_bytes()) == anchored.context);
  ThreadAnchor thread{1, 1, anchored.anchor, anchored.context, line, span, (flags & 1) != 0};
  const Found found = reanchor::search(thread, after);
  FUZZ_CHECK(found.line >= 1 && found.line <= after.count());
  if (!found.lost) FUZZ_CHECK(after.hashes()[found.line - 1] == anchored.anchor);

  const CreatedPlace created = reanchor::place_create("a.txt", after, line, span, before);
  FUZZ_CHECK(created.anchor.line >= 1 && created.anchor.line <= after.count());
  check_snippet(created.anchor.snippet);

  // The same bytes as a GitHub thread: four line fields, a path and a hunk.
  Reader gh{rest};
  github::PlaceInput input;
  const std::uint8_t present = gh.byte();
  if (present & 1) input.line = gh.u32();
  if (present & 2) input.original_line = gh.u32();
  if (present & 4) input.start_line = gh.u32();
  if (present & 8) input.original_start_line = gh.u32();
  input.left = present & 16;
  input.file = present & 32;
  input.path = std::string(gh.take(gh.byte() % 32));
  if (!(present & 64)) input.diff_hunk = std::string(gh.rest);
  const github::Place placed = github::place(input);
  FUZZ_CHECK(placed.line >= 1);
  FUZZ_CHECK(placed.span <= github::kMaxSpan);
  FUZZ_CHECK(static_cast<std::uint64_t>(placed.line) + placed.span <=
             std::max<std::uint64_t>(1, input.line.value_or(input.original_line.value_or(1))));
  check_snippet(placed.snippet);
  if (placed.snippet && input.diff_hunk && utf8::valid(*input.diff_hunk)) {
    FUZZ_CHECK(utf8::valid(*placed.snippet));
  }
  return 0;
}
