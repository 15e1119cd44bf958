#include "daemon/tools/pull_url.hpp"

#include "platform/log.hpp"

namespace brelk::daemon::tools {

std::optional<PullUrl> parse_pull_url(std::string_view text) {
  constexpr std::size_t kMaxBytes = 512;
  log::line("the pull request address is read by a stand-in that only checks for https://");
  if (text.size() > kMaxBytes || !text.starts_with("https://")) return std::nullopt;
  return PullUrl{std::string(text)};
}

}  // namespace brelk::daemon::tools
