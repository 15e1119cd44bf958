// The pull request and avatar commands: one request each and the daemon's answer as it came.
// A comment's visibility goes as the word it was given, "local" or "github" exactly.
#include "app/commands/asks.hpp"

namespace brelk::app::commands {

using control::Name;
using detail::asking;

namespace {

// The attach and detach body refuses any key but "pull"; the page may send more.
std::expected<pulls::PullDetach, Answer> pull_arg(const Invocation& call) {
  return detail::request_args<pulls::PullDetach>(json::Value{{"pull", call.args.value("pull", json::Value())}});
}

}  // namespace

void add_pull_commands(Router& router, const LinkHolder& link, const Waits& waits) {
  router.add("pull_comment", asking<Name::PullComment>(link, waits, "pull_comment"));
  router.add("pull_refresh", asking<Name::PullRefresh>(link, waits, "pull_refresh"));
  router.add("avatars_get", asking<Name::AvatarGet>(link, waits, "avatars_get"));
  router.add("pull_detail", asking<Name::PullDetail>(link, waits, "pull_detail"));
  router.add("pull_list", asking<Name::PullList>(link, waits, "pull_list"));
  router.add("pull_attach", asking<Name::PullAttach>(link, waits, "pull_attach", detail::Answering::value, pull_arg));
  router.add("pull_detach", asking<Name::PullDetach>(link, waits, "pull_detach", detail::Answering::value, pull_arg));
}

}  // namespace brelk::app::commands
