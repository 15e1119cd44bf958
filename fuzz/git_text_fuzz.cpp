// Git status as the window reads it from the "git.status" event (strict and relaxed policies),
// and the small texts read from a repository's own files: HEAD, a ".git" file and a remote URL.
// A status that reads must write back to text that reads to the same status.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.hpp"
#include "git/found.hpp"
#include "git/remotes.hpp"
#include "git/worktree_list.hpp"
#include "protocol/files.hpp"

using namespace brelk;

namespace {

void status_round_trip(std::string_view text, record::Policy policy) {
  auto status = record::from_text<files::Status>(text, policy);
  if (!status) return;
  const std::string written = record::to_text(*status);
  auto again = record::from_text<files::Status>(written);
  if (!again) std::fprintf(stderr, "%s\n%s\n", written.c_str(), again.error().message.c_str());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bytes_of(data, size);
  status_round_trip(text, {});
  status_round_trip(text, {.nested_arrays = true, .enum_objects = true, .integer_tags = true});

  const git::WorktreeHead head = git::parse_head(std::string(text));
  if (head.kind == git::WorktreeHead::Kind::Detached) {
    FUZZ_CHECK(git::parse_head(head.text) == head);
  }

  if (auto target = git::found::parse_gitfile(text)) {
    const auto normal = git::found::normalized(*target);
    FUZZ_CHECK(git::found::normalized(normal) == normal);
  }

  if (auto slug = git::remote::parse_remote(text)) {
    FUZZ_CHECK(!slug->owner.empty() && !slug->name.empty());
    // With ".git" written after it, since a name may itself end in ".git" (only one is dropped).
    auto again =
        git::remote::parse_remote("https://github.com/" + slug->owner + "/" + slug->name + ".git");
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *slug);
  }
  return 0;
}
