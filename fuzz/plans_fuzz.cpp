// The task list parser on arbitrary bytes: it never fails and keeps every bound it promises
// (rows, depth, title and mark lengths, clean titles and notes), and the section of any row
// stays within its own bound.
#include <cstddef>
#include <cstdint>

#include "daemon/plans/keys.hpp"
#include "daemon/plans/sections.hpp"
#include "daemon/plans/tasks.hpp"
#include "daemon/plans/unicode.hpp"
#include "fuzz/check.hpp"
#include "platform/utf8.hpp"

using namespace brelk;
using namespace brelk::plans;

namespace {

bool clean(std::string_view text) {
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
    FUZZ_CHECK(t.title.size() <= kMaxTitleBytes && clean(t.title));
    FUZZ_CHECK(t.waits_on.size() <= kMaxWaits);
    FUZZ_CHECK(!t.mark || (unicode::chars(*t.mark) <= kMaxMarkChars && clean(*t.mark)));
    FUZZ_CHECK(!t.bullet || clean(t.bullet->text));
    FUZZ_CHECK(!t.pointer || with_pointers);
    FUZZ_CHECK(t.line >= 1);
    FUZZ_CHECK(identity_text(t).size() <= kMaxIdentityBytes);
    for (const std::string& note : notes(t)) FUZZ_CHECK(clean(note));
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
  return 0;
}
