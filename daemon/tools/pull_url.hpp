#pragma once
// The reader of the pull-request address that attach_pull_request takes.
//
// The pull-request library has its own strict reader; until it is wired in, this stand-in passes
// any "https://" text of at most 512 bytes, keeps the text as it is, and logs that the strict
// reading is missing. Replacing it means changing PullUrl and parse_pull_url here only.
#include <optional>
#include <string>
#include <string_view>

namespace brelk::daemon::tools {

struct PullUrl {
  std::string text;  // the address as the agent gave it
  bool operator==(const PullUrl&) const = default;
};

std::optional<PullUrl> parse_pull_url(std::string_view text);

}  // namespace brelk::daemon::tools
