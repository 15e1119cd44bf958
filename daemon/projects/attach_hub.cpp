// The agents' attach_folder tool on the hub: a call waits in a tool sink while the folders'
// attach work runs with the sink's number in place of a connection, is parked while the
// attached folder is still being read, and gets exactly one answer, or "E42" at its deadline.
// The sink table is only touched here, on the hub thread, and never across a call out.
#include <cstdlib>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/projects_hub.hpp"
#include "platform/log.hpp"
#include "protocol/record.hpp"

namespace brelk::daemon::projects {

namespace {

folders::Folders* table_of(Hub& hub) {
  auto* fh = hub.domains().folders.get();
  return fh ? &fh->table : nullptr;
}

std::optional<Folder> folder_now(Hub& hub, const FolderId& id) {
  auto* table = table_of(hub);
  return table ? table->folder(id) : std::nullopt;
}

bool reading(const Folder& f) { return std::holds_alternative<folder_state::Reading>(f.state.value); }

constexpr std::string_view kNoRecord = "the folder has no record";

// The answer of an attach with a folder in hand: at once, or parked while the folder is read.
void answer_or_park(Hub& hub, State& st, ToolSink sink, const Folder& folder, bool unchanged) {
  if (reading(folder)) {
    st.sinks.parked.push_back(ParkedAnswer{std::move(sink), folder.id, unchanged});
    return;
  }
  sink.reply.send(attach_folder_answer(sink.project_name, folder, unchanged));
  (void)hub;
}

}  // namespace

Clock::duration tool_deadline(const Hub& hub) {
  if (auto d = hub.hooks().tool_deadline) return *d;
  return kToolDeadline;
}

void attach_folder_call(Hub& hub, State& st, ToolUse& use) {
  const auto* call = std::get_if<tools::AttachFolder>(&use.checked);
  auto* fh = hub.domains().folders.get();
  if (!call || !fh) {
    use.reply.send(error_answer(tools::ToolError("E5").text("reason", std::string(kNotYet))));
    return;
  }
  // An agent attaches only folders of its own work: the folders around the user's files, the
  // daemon's data and other projects' folders would open them to the agent's tools.
  AttachLimits limits;
  if (const char* home = std::getenv("HOME"); home && *home) limits.home = home;
  limits.data = hub.data_dir().string();
  for (const auto& [id, body] : fh->table.folder_bodies()) {
    (body.project == use.scope.project ? limits.own : limits.others).push_back(body.path);
  }
  ToolSink sink{std::move(use.reply), use.scope.project_name, call->folder, hub.now() + tool_deadline(hub)};
  const auto number = st.sinks.add(std::move(sink));
  folders_hub::enqueue(hub, *fh, number, 0,
                       folders::pending::Ask{folders::pending::AskKind::Attach, false, use.scope.project, {}, {}},
                       call->folder, [limits = std::move(limits)](const folders::Resolved& resolved)
                           -> std::optional<folders::Refusal> {
                         auto refused = attach_refusal(limits, resolved.path);
                         if (!refused) return std::nullopt;
                         return folders::Refusal{refused->code, std::move(refused->reason)};
                       });
}

void attach_replied(Hub& hub, State& st, std::uint64_t number, const control::Reply& reply) {
  auto sink = st.sinks.take_for_reply(number);
  if (!sink) return;  // past its deadline: the agent has its answer already
  if (const auto* e = reply.error()) {
    log::linef("attach_folder fails: {}", e->message);
    sink->reply.send(error_answer(folder_error(e->code, sink->path, e->message)));
    return;
  }
  const auto* value = reply.value();
  std::optional<LinkResult> link;
  if (value && (value->is_object() || value->is_string())) {
    if (auto read = record::from_value<LinkResult>(*value)) link = std::move(*read);
  }
  if (!link) {
    sink->reply.send(error_answer(tools::ToolError("E5").text("reason", std::string(kNoRecord))));
    return;
  }
  if (const auto* linked = std::get_if<Folder>(&link->value)) {
    // The table's state is the newer one when the reader reported meanwhile.
    auto now = folder_now(hub, linked->id);
    return answer_or_park(hub, st, std::move(*sink), now ? *now : *linked, false);
  }
  auto already = folder_now(hub, std::get<FolderId>(link->value));
  if (!already) {
    sink->reply.send(error_answer(tools::ToolError("E5").text("reason", std::string(kNoRecord))));
    return;
  }
  answer_or_park(hub, st, std::move(*sink), *already, true);
}

void answer_parked(Hub& hub, State& st) {
  if (st.sinks.parked.empty()) return;
  auto due = st.sinks.take_parked(hub.now(), [&](const FolderId& id) {
    auto f = folder_now(hub, id);
    return !f || reading(*f);
  });
  for (auto& p : due) {
    auto f = folder_now(hub, p.folder);
    if (!f) {
      p.sink.reply.send(error_answer(tools::ToolError("E5").text("reason", std::string(kNoRecord))));
      continue;
    }
    p.sink.reply.send(attach_folder_answer(p.sink.project_name, *f, p.unchanged));
  }
}

void expire_sinks(Hub& hub, State& st) {
  for (auto& sink : st.sinks.expired(hub.now())) {
    log::line("a tool call passed its deadline");
    sink.reply.send(error_answer(tools::ToolError("E42")));
  }
}

}  // namespace brelk::daemon::projects
