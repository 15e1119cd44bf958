// The task commands: each reads its arguments, builds one task request and hands the daemon's
// answer back unchanged.
#include "app/codec/arguments.hpp"
#include "app/commands/forward.hpp"
#include "app/commands/forwarded.hpp"
#include "protocol/task.hpp"

namespace brelk::app::commands {

namespace {

using detail::Args;
using Name = control::Name;

// project, spec, number and text: how every task request but two names its task.
struct Named {
  ProjectId project;
  std::string spec;
  std::string number;
  std::string text;
};
Named named(Args& a) {
  Named n;
  n.project = a.need<ProjectId>("project");
  n.spec = a.need<std::string>("spec");
  n.number = a.need<std::string>("number");
  n.text = a.need<std::string>("text");
  return n;
}

}  // namespace

void add_task_commands(Router& router, const LinkHolder& holder, std::chrono::milliseconds limit) {
  // One command: `build` reads the arguments into a request, or leaves a fault in them.
  auto command = [&router, holder, limit](std::string_view name, auto build) {
    router.add(name, detail::guarded([holder, limit, build](const Invocation& call) -> Answer {
                 Args a(call.args);
                 auto request = build(a);
                 if (a.fault()) return detail::unread_args(*a.fault());
                 return detail::forward(holder, request, limit);
               }));
  };
  command("task_clear", [](Args& a) {
    auto n = named(a);
    // Without an agent the request names none: the daemon clears a waiting start or a record.
    return codec::Request::of<Name::TaskClear>(
        TaskClear{n.project, std::move(n.spec), std::move(n.number), std::move(n.text), a.maybe<std::uint64_t>("agent")});
  });
  command("task_assign", [](Args& a) {
    auto n = named(a);
    return codec::Request::of<Name::TaskAssign>(
        TaskHand{n.project, std::move(n.spec), std::move(n.number), std::move(n.text), a.need<std::uint64_t>("agent")});
  });
  command("task_hand", [](Args& a) {
    auto n = named(a);
    return codec::Request::of<Name::TaskHand>(
        TaskHand{n.project, std::move(n.spec), std::move(n.number), std::move(n.text), a.need<std::uint64_t>("agent")});
  });
  command("task_start", [](Args& a) {
    auto n = named(a);
    TaskStart start{n.project, std::move(n.spec), std::move(n.number), std::move(n.text), {}, {}, {}};
    start.harness = a.need<std::string>("harness");
    start.terminal = a.need<TerminalId>("terminal");
    // An empty subtree and none mean the same: the request then carries no "subtree".
    start.subtree = a.maybe<std::vector<TaskIdentity>>("subtree", codec::UiList<TaskIdentity>{}).value_or(std::vector<TaskIdentity>{});
    return codec::Request::of<Name::TaskStart>(std::move(start));
  });
  command("task_links", [](Args& a) {
    TaskLinks links;
    links.project = a.need<ProjectId>("project");
    links.spec = a.need<std::string>("spec");
    links.hrefs = a.need<std::vector<std::string>>("hrefs");
    return codec::Request::of<Name::TaskLinks>(std::move(links));
  });
  command("task_read", [](Args& a) {
    auto n = named(a);
    return codec::Request::of<Name::TaskRead>(TaskRead{n.project, std::move(n.spec), std::move(n.number), std::move(n.text)});
  });
  command("task_holds", [](Args& a) { return codec::Request::of<Name::TaskHolds>(TaskHolds{a.need<ProjectId>("project")}); });
}

}  // namespace brelk::app::commands
