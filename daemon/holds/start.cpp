// The window's "task.start": waiting holds for a task (and the open sub-tasks named with it) in
// a free terminal of the project, and the prompt the window starts the harness with.
#include "daemon/agents/hub/state.hpp"
#include "daemon/holds/holds_hub.hpp"
#include "daemon/holds/requests.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/terminals/hub/plug.hpp"
#include "daemon/terminals/registry.hpp"
#include "harness/registry.hpp"
#include "protocol/agent_text.hpp"

namespace brelk::daemon::holds {

namespace {

using control::ErrorCode;
using control::Reply;

// Turns a start request into holds that wait on a terminal, and a prompt for the harness. The
// task, harness, terminal, sub-tasks, plan path and limits are all checked before the write, so a
// refused request leaves no holds behind. One transaction then makes a hold for the task and one
// for each sub-task. The mirror is reloaded after it, the new holds get their waiting entries, and
// the change is announced.
bool good_harness_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // In UTF-8 the control characters U+0080 to U+009F are 0xc2 followed by 0x80 to 0x9f: c2 85 is
    // refused, c2 a9 passes.
    if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80)
      return false;
  }
  return true;
}

}  // namespace

Reply task_start(Hub& hub, std::uint64_t id, const TaskStart& req) {
  auto target = task_target(hub, req.project.value, req.spec, req.number, req.text);
  if (!target) return Reply::err(id, target.error().text, target.error().code);
  if (!good_harness_name(req.harness)) return Reply::err(id, "The harness name is not good.", ErrorCode::invalid);
  if (!harness::registry::lookup(req.harness)) return Reply::err(id, "Brelk does not know this harness.", ErrorCode::invalid);
  auto& terminals = terminals::state(hub).entries;
  auto entry = terminals.find(req.terminal);
  if (entry == terminals.end() || entry->second.project != ProjectId{target->link.project})
    return Reply::err(id, "The terminal is not in this session.", ErrorCode::not_found);
  const auto title = static_cast<std::uint32_t>(entry->second.terminal.title().done_count);
  if (!agents::state(hub).table.of_terminal(req.terminal).empty())
    return Reply::err(id, "An agent runs in this terminal.", ErrorCode::not_allowed);
  // One start at a time per terminal: holds_bind_start gives every hold waiting on a terminal to
  // the same agent, so a second start would be bound along with the first.
  for (const auto& [hid, h] : mirror(hub).holds)
    if (h.terminal == req.terminal) return Reply::err(id, "This terminal waits for an agent.", ErrorCode::not_allowed);
  std::vector<SubTask> named;
  for (const auto& s : req.subtree) named.push_back(SubTask{s.number, s.text});
  std::vector<Target> subs;
  if (!named.empty()) {
    // One bad sub-task refuses the whole start.
    auto got = subtree_targets(hub, *target, named);
    if (!got) return Reply::err(id, got.error().text, got.error().code);
    subs = std::move(*got);
  }
  auto plan = spec_tasks_file(hub, target->link);
  if (!plan) return Reply::err(id, "The plan file is not there.", ErrorCode::unavailable);
  const std::string plan_text = plan->string();
  std::optional<std::string> prompt;
  if (!subs.empty()) {
    std::vector<agent_text::TaskRef> refs;
    for (const auto& s : subs) refs.push_back({s.number.value_or(""), s.text});
    prompt = agent_text::task_prompt_subtree({target->number.value_or(""), target->text}, refs, plan_text);
  } else if (target->number) {
    prompt = agent_text::task_prompt(*target->number, target->text, plan_text);
  } else {
    prompt = agent_text::task_prompt_no_number(target->text, plan_text);
  }
  if (!prompt) return Reply::err(id, "The path of the plan has a control character.", ErrorCode::invalid);
  const std::int64_t project = target->link.project;
  if (auto bound = holds_bounds(hub, project, std::nullopt, true)) return Reply::err(id, bound->text, bound->code);
  std::size_t count = 0;
  for (const auto& [hid, h] : mirror(hub).holds) count += h.project == project;
  // A task with 3 sub-tasks needs room for 4 holds. Reaching kHardCap exactly is allowed.
  if (count + 1 + subs.size() > kHardCap)
    return Reply::err(id, fmt::format("The session reached the limit of {} holds.", kHardCap), ErrorCode::too_many);
  const std::int64_t now = std::max<std::int64_t>(unix_now(hub), 0);
  // The task comes first, so its id is also the first in the list returned.
  std::vector<Target> all{*target};
  all.insert(all.end(), subs.begin(), subs.end());
  auto made = specs_hub::spec_tx<std::vector<std::int64_t>>(
      hub, true, [&](store::TableTx& tx) -> std::expected<std::vector<std::int64_t>, store::TableWrite> {
        std::vector<std::int64_t> ids;
        for (const auto& t : all) {
          store::HoldMake m;
          m.project = project;
          m.spec = t.link.id;
          m.number = t.number.value_or("");
          m.text = t.text;
          m.terminal = req.terminal;
          m.how = store::HoldHow::Start;
          m.at = now;
          auto one = store::hold_make(tx, m);
          // The first hold that fails ends the loop and hands its error to spec_tx, so the ids are
          // returned only when every hold was made.
          if (!one) return std::unexpected(one.error());
          ids.push_back(*one);
        }
        return ids;
      });
  if (!made) return Reply::err(id, "Brelk cannot save the hold.", ErrorCode::unavailable);
  holds_reload(hub);
  specs_hub::spec_flight_changed(hub, project, target->link.id);
  // Follows the reload because holds_expire drops waiting entries whose hold is not in the mirror.
  // The title count was read before the prompt goes out, and all holds of this start share it.
  for (auto h : *made) mirror(hub).waiting[h] = Waiting{title, hub.now()};
  holds_announce(hub, project);
  return Reply::ok_record(id, StartReply{Form::argument, *prompt});
}

}  // namespace brelk::daemon::holds
