// GitHub's GraphQL answers: the detail fold, the batched thread count, the one-thread read and
// the answers of writes. A detail that folds must keep its bounds, and its body's stored JSON
// must read back to the same body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/pulls/detail_fold.hpp"
#include "daemon/pulls/threads.hpp"
#include "daemon/pulls/tree.hpp"
#include "daemon/pulls/write.hpp"
#include "fuzz/check.hpp"

using namespace brelk;
using namespace brelk::pulls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bytes_of(data, size);
  const Slug slug{"octo", "demo"};

  // The detail fold's own reader reads exactly what the generic reader reads.
  {
    const auto generic = json::parse(text);
    const auto doc = tree::Document::read(text);
    FUZZ_CHECK(generic.has_value() == doc.has_value());
    if (doc) FUZZ_CHECK(tree::to_json(doc->root()) == *generic);
  }

  for (bool small : {false, true}) {
    auto d = detail::fold_detail(text, slug, 7, small);
    if (!d) continue;
    FUZZ_CHECK(detail::node_id(d->id));
    FUZZ_CHECK(d->body.avatars.size() <= detail::kMaxAvatars);
    FUZZ_CHECK(d->body.description.size() <= detail::kBodyLimit);
    FUZZ_CHECK(d->body.checks.size() <= 100);
    FUZZ_CHECK(d->open <= d->threads.size());
    for (const auto& t : d->threads) {
      FUZZ_CHECK(detail::node_id(t.id) && t.path.size() <= 4096);
      if (t.hunk) FUZZ_CHECK(t.hunk->size() <= 8192);
    }
    auto back = detail::body_from_json(detail::to_json(d->body));
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == d->body);
  }

  if (auto counts = threads::fold_threads(text, {1, 2, 3})) FUZZ_CHECK(counts->size() == 3);
  if (auto read = detail::fold_thread(text, slug, 7))
    if (auto* p = std::get_if<detail::Present>(&*read)) FUZZ_CHECK(detail::node_id(p->id));
  for (const write::Write& w : {write::Write{write::Reply{"T", "b"}}, write::Write{write::Comment{"P", "b"}},
                                write::Write{write::Resolve{"T"}}, write::Write{write::Unresolve{"T"}}}) {
    if (auto done = write::parse_done(w, text))
      if (auto* p = std::get_if<write::Posted>(&*done)) FUZZ_CHECK(detail::node_id(p->id) && !p->author.login.empty());
  }
  (void)write::code_of(text, failure::Class::error, failure::How::ran);
  return 0;
}
