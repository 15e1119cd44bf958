// The agents' attach_spec tool: the path is checked on a "project" thread (at most four checks
// of agents at once, shared with the claims), the plan found is attached to the caller's project
// on the hub, and the answer lists the plan and every spec the project holds.
#include <fmt/format.h>

#include "daemon/plans/keys.hpp"
#include "daemon/projects/projects_hub.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/tools/answer.hpp"
#include "daemon/tools/tool_error.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace brelk::daemon::specs_hub {

namespace fs = std::filesystem;
namespace paths = specs::paths;

namespace {

// Counted from the start of the thread. Passing it answers the caller but does not stop the check,
// which keeps its slot until it ends.
inline constexpr auto kToolWait = std::chrono::seconds(10);

using Reply = std::shared_ptr<ReplySender<ToolAnswer>>;

// The sender is shared because both the check's result and the deadline hold it; whichever comes
// first on the hub uses it.
void answer_error(const Reply& reply, const tools::ToolError& e) {
  reply->send(ToolAnswer::result(e.render(), true));
}

// A path may hold bytes that are not UTF-8. They are replaced here, so the result is for showing
// and not for opening files.
std::string text_of(const fs::path& p) { return utf8::lossy(p.native()); }

// What the thread found: the check's outcome and, for a plan, whether it has its task list.
struct CheckDone {
  paths::Checked checked;
  // Stays false for every outcome but a found plan.
  bool has_plan = false;
};

// Runs on the hub once the caller has marked the call as answered, so each way out of here sends
// exactly one reply. The attach comes before the list is read, so that the answer's list can
// include the new link.
void finish_call(Hub& hub, const Reply& reply, std::int64_t project, std::optional<std::int64_t> agent,
                 const std::string& text, CheckDone done) {
  auto* found = std::get_if<paths::checked::Found>(&done.checked);
  if (!found) {
    if (const auto* several = std::get_if<paths::checked::Several>(&done.checked)) {
      return answer_error(reply, tools::ToolError("E49").text("rel", text).list("tried", several->paths));
    }
    return answer_error(reply, tools::ToolError("E35").text("path", text));
  }
  AttachSpec spec{project, found->spec.format, found->spec.path, "call", agent, done.has_plan};
  // One spec goes in, so the last result is the one for this call.
  auto results = spec_attach_many(hub, project, {spec}, std::vector<bool>{true});
  if (results.empty()) return answer_error(reply, tools::ToolError("E35").text("path", text));
  const auto& last = results.back();
  if (!last) {
    switch (last.error().code) {
      case AttachFail::Code::Project:
      // Both read to the agent like a path with no spec.
      case AttachFail::Code::Refused: return answer_error(reply, tools::ToolError("E35").text("path", text));
      case AttachFail::Code::Limit: return answer_error(reply, tools::ToolError("E36"));
      case AttachFail::Code::Store:
        return answer_error(reply, tools::ToolError("E5").text("reason", "Brelk could not save the link"));
      // Falls to the E29 below, the same answer as for a full count or a passed deadline.
      case AttachFail::Code::NoRead: break;
    }
    return answer_error(reply, tools::ToolError("E29"));
  }
  const auto checkouts = spec_checkouts(hub, project);
  // The link is already made at this point, so a failed read gives an empty list and not an error.
  auto links = spec_tx<std::vector<store::SpecLink>>(hub, false, [&](store::TableTx& tx) {
    return store::spec_links(tx, project);
  });
  const auto row = spec_project(hub, project);
  tools::Obj body;
  // The path just found is passed in, so the entry does not depend on the cache having read this
  // link yet.
  body.add("spec", tools::J::with_flag(wire(hub, last->link, checkouts, found->spec.path), "unchanged", last->already));
  tools::J::Array items;
  if (links)
    for (const auto& l : *links)
      if (l.state == store::SpecLinkState::Held) items.push_back(wire(hub, l, checkouts, std::nullopt));
  body.add("specs", tools::J::array(std::move(items)));
  tools::Envelope envelope{row ? row->name : std::string(), std::move(body), {}, std::nullopt, 0, 0};
  reply->send(ToolAnswer::result(envelope.text(), false));
}

}  // namespace

// Describes one link for the answer. For a spec folder the path is the one just found, else the
// live place in the cache, else the stored link path; a plain spec uses the stored path alone.
tools::J wire(Hub& hub, const store::SpecLink& link, const std::vector<Checkout>& checkouts,
              const std::optional<fs::path>& found) {
  const bool plain = link.format == "plain";
  fs::path target = link.path;
  // A link with a folder is joined to that folder's checkout: `/w/repo` and `openspec/changes/a`
  // give `/w/repo/openspec/changes/a`. With no matching checkout the stored path stays as it is.
  if (link.folder) {
    auto it = std::find_if(checkouts.begin(), checkouts.end(), [&](const Checkout& c) { return c.folder == *link.folder; });
    if (it != checkouts.end()) target = fs::path(it->path) / link.path;
  }
  fs::path path;
  if (plain) {
    // A plain link names the file itself, so its folder is reported: `/w/notes.md` gives `/w`. A
    // bare file name or the root has no other parent and is kept.
    path = target.has_parent_path() && target.parent_path() != target ? target.parent_path() : target;
  } else if (found) {
    path = *found;
  } else {
    auto& st = state_of(hub);
    auto it = st.cache.find(link.id);
    const auto* live = it == st.cache.end() ? nullptr : std::get_if<specs::place::Live>(&it->second.cached.read.place);
    path = live ? live->path : target;
  }
  tools::Obj item;
  item.str("path", text_of(path));
  item.str("name", plain ? plans::plain_name(link.path) : text_of(target.filename()));
  item.str("format", link.format);
  // A plain spec is its own plan; the other formats keep theirs in `tasks.md` under the path
  // chosen above.
  if (link.has_plan) item.str("plan", plain ? text_of(target) : text_of(path / "tasks.md"));
  return tools::J::object(std::move(item));
}

// Names and results are paired by index, and the shorter list ends the loop.
void work_attached(Hub& hub, std::int64_t project, const FolderId& folder, const std::vector<std::string>& names,
                   const std::vector<AttachResult>& results) {
  auto& st = state_of(hub);
  for (std::size_t i = 0; i < names.size() && i < results.size(); ++i) {
    const auto& r = results[i];
    // The success test must come first, because `error()` may be read only on a failed result.
    const bool final = r || r.error().code == AttachFail::Code::Limit || r.error().code == AttachFail::Code::Refused;
    if (final) st.work_attached.emplace(project, folder.text(), names[i]);
  }
}

// True means the outcome is settled, not that the spec is attached: a limit or a refusal counts
// too.
bool work_attach_known(Hub& hub, std::int64_t project, const FolderId& folder, const std::string& name) {
  return state_of(hub).work_attached.contains({project, folder.text(), name});
}

// Reads a plan without attaching it or touching the hub. A file name that is not valid UTF-8 is
// passed on as an empty name.
std::expected<specs::Read, tools::ToolError> peek(SpecFormat format, const fs::path& path, const std::string& text) {
  const auto name = utf8::valid(path.filename().native()) ? path.filename().native() : std::string();
  auto read = specs::read::read_spec(format, path, name, specs::read::root_of(format, path));
  // Tested before the parse result, so an archived plan gets I26 even when it has no parsed
  // content.
  if (std::holds_alternative<specs::place::Archived>(read.place))
    return std::unexpected(tools::ToolError("I26").text("plan", text));
  if (std::holds_alternative<specs::place::Absent>(read.place) || !read.parsed)
    return std::unexpected(tools::ToolError("I17").text("path", text));
  return read;
}

// May return null when the hub has no projects state; `attach_spec_call` answers that like a full
// count.
projects::Checks* spec_checks(Hub& hub) {
  auto& st = state_of(hub);
  if (st.seams.checks) return st.seams.checks(hub);
  auto* projects = projects::state_of(hub);
  return projects ? &projects->checks : nullptr;
}

// Takes a slot, starts the check on a thread and returns without waiting. The answer comes later
// in a hub turn, from the check's result or from the deadline. The errors before that are answered
// here.
void attach_spec_call(Hub& hub, ToolUse& use) {
  auto& st = state_of(hub);
  auto reply = std::make_shared<ReplySender<ToolAnswer>>(std::move(use.reply));
  const auto* call = std::get_if<tools::AttachSpec>(&use.checked);
  if (!call) return reply->send(ToolAnswer::result("Brelk does not do this yet.", true));
  auto* checks = spec_checks(hub);
  // The slot is taken before any thread starts, so a call over the limit is refused and not
  // queued.
  auto slot = checks ? checks->take() : std::nullopt;
  if (!slot) return answer_error(reply, tools::ToolError("E29"));
  const std::int64_t project = use.scope.project.value;
  const auto agent = use.scope.agent;
  const std::string text = call->path;
  std::vector<fs::path> candidates(use.candidates.begin(), use.candidates.end());
  // A plain bool is enough: the check thread only carries the pointer, and both closures that read
  // or set it run on the hub.
  auto answered = std::make_shared<bool>(false);
  auto check = st.seams.check ? st.seams.check
                              : std::function<paths::Checked(std::string_view, const std::vector<fs::path>&,
                                                             const fs::path&)>(
                                    [](std::string_view t, const std::vector<fs::path>& c, const fs::path& d) {
                                      return paths::check_path(t, c, d, false);
                                    });
  // The slot goes with the thread's body: it is given back when the thread ends, or at once
  // when no thread starts.
  auto slot_held = std::make_shared<projects::CheckSlot>(std::move(*slot));
  // The body holds copies and a sender, not the hub or its state, because it runs on another
  // thread. What needs the hub goes back as a message.
  auto body = [tx = hub.tx(), slot_held, text, candidates, data = hub.data_dir(), check, reply, project, agent,
               answered]() mutable {
    CheckDone done{check(text, candidates, data), false};
    if (auto* f = std::get_if<paths::checked::Found>(&done.checked)) {
      std::error_code ec;
      const auto plan = f->spec.format == SpecFormat::plain ? f->spec.path : f->spec.path / "tasks.md";
      // The status is that of the entry itself, so a symbolic link named `tasks.md` does not count
      // as a plan. With the error code a missing file gives false and does not throw.
      done.has_plan = fs::is_regular_file(fs::symlink_status(plan, ec));
    }
    // Given back before the send, so the place is free by the time the hub handles the result.
    slot_held.reset();
    tx.send(msg::RunOnHub::of([reply, project, agent, text, answered, done = std::move(done)](Hub& h) mutable {
      // After the deadline's answer the late outcome is dropped whole: nothing is attached and no
      // second reply is sent.
      if (*answered) {
        log::line("a thread of the projects ended after the deadline of its request");
        return;
      }
      *answered = true;
      finish_call(h, reply, project, agent, text, std::move(done));
    }));
  };
  auto started = st.seams.spawn("project", std::move(body));
  if (!started) {
    answer_error(reply, tools::ToolError("E5").text(
                            "reason", fmt::format("the thread of the request does not start: {}", started.error().message())));
    return;
  }
  started->detach();
  // Pushing this after the start loses nothing, since the result is handled in a later hub turn.
  // The wait is not removed when the check answers first; it then fires and returns at once.
  spec_wait_push(hub, hub.now() + kToolWait, [reply, answered](Hub&) {
    if (*answered) return;
    *answered = true;
    log::line("a request of the projects passed its deadline");
    answer_error(reply, tools::ToolError("E29"));
  });
}

}  // namespace brelk::daemon::specs_hub
