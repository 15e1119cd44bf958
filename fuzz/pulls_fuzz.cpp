// gh's status output and the texts that name pull requests and repositories: the list and view
// folds, pull request addresses, remote URLs and agents' command lines. Whatever reads must keep
// the folds' bounds, and a parsed address or remote must rebuild to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/pulls/gh.hpp"
#include "daemon/pulls/url.hpp"
#include "fuzz/check.hpp"
#include "platform/utf8.hpp"

using namespace brelk;
using namespace brelk::pulls;

namespace {

void check_found(const fold::Found& f) {
  FUZZ_CHECK(f.number >= 1);
  FUZZ_CHECK(f.title.size() <= 256 && f.head.size() <= 256 && f.base.size() <= 256);
  FUZZ_CHECK(utf8::valid(f.title) && f.title.find('\n') == std::string::npos);
  FUZZ_CHECK(f.checks_total <= 500 && f.failing + f.pending <= f.checks_total);
  FUZZ_CHECK(f.unknown_merge.size() <= 2);
  FUZZ_CHECK(f.reviewers.size() <= 100);
  for (const auto& r : f.reviewers) FUZZ_CHECK(!r.login.empty() && r.login.size() <= 100);
  if (f.state == fold::State::merged || f.state == fold::State::closed) FUZZ_CHECK(!f.merge);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bytes_of(data, size);

  if (auto list = fold::fold_list(text))
    for (const auto& f : *list) check_found(f);
  if (auto view = fold::fold_view(text)) check_found(*view);

  if (auto u = url::parse_pull_url(text)) {
    FUZZ_CHECK(u->number >= 1 && u->number <= 2147483647u);
    auto again = url::parse_pull_url(u->canonical());
    FUZZ_CHECK(again && *again == *u);
    FUZZ_CHECK(u->key() == u->slug().key(u->number));
  }

  if (auto slug = remote::parse_remote(text)) {
    FUZZ_CHECK(owner_ok(slug->owner) && repo_ok(slug->name));
    auto again = remote::parse_remote("git@github.com:" + slug->text() + ".git");
    FUZZ_CHECK(again && *again == *slug);
  }

  (void)command::gh_verb(text);
  if (gh::branch_ok(text)) FUZZ_CHECK(text.front() != '-' && utf8::valid(text));
  return 0;
}
