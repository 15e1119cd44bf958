// The task list parser on arbitrary bytes: it never fails and keeps every bound it promises
// (rows, depth, title and mark lengths, clean titles and notes), and the section of any row
// stays within its own bound. Ids carried over from a parse of the first half stay unique, and
// a summary title stays one clean line.
#include <cstddef>
#include <cstdint>
#include <set>

#include "daemon/plans/flight.hpp"
#include "daemon/plans/identity.hpp"
#include "daemon/plans/keys.hpp"
#include "daemon/plans/sections.hpp"
#include "daemon/plans/tasks.hpp"
#include "daemon/plans/unicode.hpp"
#include "fuzz/check.hpp"
#include "platform/utf8.hpp"

using namespace brelk;
using namespace brelk::plans;

namespace {

bool printable(std::string_view text) {
  if (!utf8::valid(text)) return false;
  for (std::size_t at = 0; at < text.size();) {
    const auto n = unicode::next(text, at);
    if (unicode::control(n.c) || unicode::bidi_format(n.c)) return false;
    at = n.end;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool with_pointers = data[0] & 1;
  const std::string_view text = bytes_of(data + 1, size - 1);
  const Parsed p = parse_with(text, with_pointers);
  if (p.problem) {
    FUZZ_CHECK(p.tasks.empty() && p.total == 0);
    return 0;
  }
  std::size_t task_rows = 0;
  for (std::size_t i = 0; i < p.tasks.size(); ++i) {
    const Task& t = p.tasks[i];
    task_rows += t.heading ? 0 : 1;
    FUZZ_CHECK(t.depth <= kMaxDepth);
    FUZZ_CHECK(!t.parent || *t.parent < i);
    FUZZ_CHECK(!t.heading || (!t.parent && t.depth == 0 && t.group));
    FUZZ_CHECK(t.title.size() <= kMaxTitleBytes && printable(t.title));
    FUZZ_CHECK(t.waits_on.size() <= kMaxWaits);
    FUZZ_CHECK(!t.mark || (unicode::chars(*t.mark) <= kMaxMarkChars && printable(*t.mark)));
    FUZZ_CHECK(!t.bullet || printable(t.bullet->text));
    FUZZ_CHECK(!t.pointer || with_pointers);
    FUZZ_CHECK(t.line >= 1);
    FUZZ_CHECK(identity_text(t).size() <= kMaxIdentityBytes);
    for (const std::string& note : notes(t)) FUZZ_CHECK(printable(note));
    if (!t.heading) FUZZ_CHECK(t.marker == t.shown);
  }
  FUZZ_CHECK(task_rows <= kMaxTaskRows && task_rows <= p.total);
  FUZZ_CHECK(flags_all(p).size() == p.tasks.size());
  (void)notices(p);
  if (const auto c = count(p)) FUZZ_CHECK(c->done <= c->total && c->total <= task_rows);
  if (!p.tasks.empty()) {
    const std::size_t index = (size * 7919) % p.tasks.size();
    if (const auto s = section_of(text, p, index)) {
      FUZZ_CHECK(s->text.size() <= kMaxSectionBytes && utf8::valid(s->text));
      FUZZ_CHECK(s->line >= 1);
    }
  }
  // The rows of the first half, with ids 1 to n, carried over to the whole.
  std::vector<Task> old = parse_with(text.substr(0, text.size() / 2), with_pointers).tasks;
  for (std::size_t i = 0; i < old.size(); ++i) old[i].id = i + 1;
  std::vector<Task> rows = p.tasks;
  const std::uint64_t next = match_ids_from(old, rows, 1'000'000);
  FUZZ_CHECK(next == 1'000'000 + [&] {
    std::size_t fresh = 0;
    for (const Task& t : rows) fresh += t.id >= 1'000'000;
    return fresh;
  }());
  std::set<std::uint64_t> ids;
  for (const Task& t : rows) FUZZ_CHECK(ids.insert(t.id).second);

  const std::string t = title(text, text, "fallback");
  FUZZ_CHECK(!t.empty() && unicode::chars(t) <= 120 && utf8::valid(t));
  for (std::size_t at = 0; at < t.size();) {
    const auto n = unicode::next(t, at);
    FUZZ_CHECK(!unicode::control(n.c) && !(n.c >= 0x200B && n.c <= 0x200F) && n.c != 0xFEFF &&
               !(n.c >= 0x202A && n.c <= 0x202E) && !(n.c >= 0x2066 && n.c <= 0x2069));
    at = n.end;
  }
  return 0;
}
