// The pull request and avatar commands: each reads its arguments, builds one request and hands
// the daemon's answer back unchanged.
#include "app/commands/forward.hpp"
#include "app/commands/forwarded.hpp"
#include "protocol/control_pull.hpp"
#include "protocol/pull.hpp"

namespace brelk::app::commands {

namespace {

using detail::Args;
using Name = control::Name;

}  // namespace

void add_pull_commands(Router& router, const LinkHolder& holder, std::chrono::milliseconds limit) {
  auto command = [&router, holder, limit](std::string_view name, auto build) {
    router.add(name, detail::guarded([holder, limit, build](const Invocation& call) -> Answer {
                 Args a(call.args);
                 auto request = build(a);
                 if (a.fault()) return detail::unread_args(*a.fault());
                 return detail::forward(holder, request, limit);
               }));
  };
  namespace req = control::req;
  command("pull_comment", [](Args& a) {
    req::PullComment comment;
    comment.project = a.need<ProjectId>("project");
    comment.pull = a.need<std::string>("pull");
    comment.body = a.need<std::string>("body");
    comment.token = a.need<std::string>("token");
    // "local" or "github" exactly; the comment goes as the word it was given.
    comment.visibility = a.need<std::string>("visibility", control::VisibilityWord{});
    return codec::Request::of<Name::PullComment>(std::move(comment));
  });
  command("pull_refresh", [](Args& a) {
    req::PullRefresh refresh;
    refresh.project = a.need<ProjectId>("project");
    refresh.pull = a.need<std::string>("pull");
    return codec::Request::of<Name::PullRefresh>(std::move(refresh));
  });
  command("avatars_get", [](Args& a) {
    return codec::Request::of<Name::AvatarGet>(req::AvatarGet{a.need<std::vector<std::string>>("logins")});
  });
  command("pull_detail", [](Args& a) {
    req::PullDetail detail;
    detail.project = a.need<ProjectId>("project");
    detail.pull = a.need<std::string>("pull");
    detail.cached = a.maybe<bool>("cached").value_or(false);
    return codec::Request::of<Name::PullDetail>(std::move(detail));
  });
  command("pull_list", [](Args& a) { return codec::Request::of<Name::PullList>(req::PullList{a.need<ProjectId>("project")}); });
  command("pull_attach", [](Args& a) { return codec::Request::of<Name::PullAttach>(pulls::PullDetach{a.need<std::string>("pull")}); });
  command("pull_detach", [](Args& a) { return codec::Request::of<Name::PullDetach>(pulls::PullDetach{a.need<std::string>("pull")}); });
}

}  // namespace brelk::app::commands
