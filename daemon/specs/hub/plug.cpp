// The specs' plugs into the hub: the rescan before the loop, the turn of due reads and waits,
// their wait source, and the plan step of every reader's change notice.
#include "daemon/folders/folder_hub.hpp"
#include "daemon/gitstatus/git_status.hpp"
#include "daemon/specs/hub/spec_hub.hpp"

namespace brelk::daemon::specs_hub {

// Fills the hub's tables with handlers that find the state through ready(). The seams sit behind a
// shared pointer because each handler holds its own copy of ready; the state gets a copy of them
// when it is made.
void plug(Plugs& plugs, Seams seams) {
  auto shared = std::make_shared<Seams>(std::move(seams));
  // Makes the state at the first call and returns the same one afterwards. Handlers call it before
  // anything else, so they do not depend on which of them runs first.
  auto ready = [shared](Hub& hub) -> State& {
    if (!hub.domains().specs) {
      hub.domains().specs = std::make_shared<State>();
      hub.domains().specs->seams = *shared;
    }
    return *hub.domains().specs;
  };
  // In the wiring, before the holds fill the seams of the state made here.
  plugs.wiring.push_back([ready](Hub& hub) { ready(hub); });
  // The journal is cleaned before the rescan, and both are done before the loop serves its first
  // message.
  plugs.before_loop.push_back([ready](Hub& hub) {
    ready(hub);
    clean_spec_journal(hub);
    specs_rescan(hub);
  });
  // The shortest of three waits: due reads, the next wait of the state, and the deadlines of
  // joins. With 8 s, 3 s and 5 s the answer is 3 s. No value means the specs have nothing to wake
  // the loop for.
  plugs.waits[static_cast<std::size_t>(WaitSource::Specs)] = [ready](Hub& hub, Clock::time_point now)
      -> std::optional<Clock::duration> {
    auto& st = ready(hub);
    std::optional<Clock::duration> best = st.due.wait(now);
    if (auto at = next_wait(st)) {
      // A time already past becomes zero, not a negative wait, so the loop comes round at once.
      const Clock::duration left = *at <= now ? Clock::duration::zero() : *at - now;
      if (!best || left < *best) best = left;
    }
    // Every join is looked at, since the list is not taken to be in order of deadline.
    for (const auto& join : st.joins) {
      const Clock::duration left = join.deadline <= now ? Clock::duration::zero() : join.deadline - now;
      if (!best || left < *best) best = left;
    }
    return best;
  };
  // The pull requests' pump may share this step; the specs run after it.
  auto& step = plugs.due[static_cast<std::size_t>(DueStep::PullsSpecs)];
  // The earlier step is moved into the new function before the slot is overwritten; without that
  // it would be lost. It may be empty, hence the check. Code that fills this slot later has to
  // chain in the same way, or the specs stop being polled.
  step = [before = std::move(step), ready](Hub& hub, Clock::time_point now) {
    if (before) before(hub, now);
    ready(hub);
    specs_poll(hub, now);
  };
  // Pins and unpins of a project's held spec.
  for (auto [name, pin] : {std::pair{control::Name::SpecPin, true}, std::pair{control::Name::SpecUnpin, false}}) {
    // One body serves both names; the captured flag tells pinning from unpinning.
    plugs.answer(name, [ready, pin](Hub& hub, std::uint64_t, control::Request& request) {
      ready(hub);
      // get gives null when the request carries another type. The handlers here that need a
      // payload test this first and reply with an error under the request's id, so the asker is
      // not left waiting.
      const auto* ref = request.req.get<SpecRef>();
      if (!ref) return control::Reply::err(request.id, "not a spec request");
      return spec_pin_reply(hub, request.id, ref->project.value, ref->spec, pin);
    });
  }
  // Handlers set through answer return their reply and leave the sending to the caller, so the
  // connection goes unused.
  plugs.answer(control::Name::SpecDetach, [ready](Hub& hub, std::uint64_t, control::Request& request) {
    ready(hub);
    const auto* ref = request.req.get<SpecRef>();
    if (!ref) return control::Reply::err(request.id, "not a spec request");
    return detach_request(hub, request.id, ref->project.value, ref->spec);
  });
  // A route returns no reply: it gets the connection and must see to the sending itself, on the
  // error path as well. Forgetting that would leave the request without an answer.
  plugs.routes[static_cast<std::size_t>(control::Name::SpecsList)] = [ready](Hub& hub, std::uint64_t conn,
                                                                            control::Request& request) {
    ready(hub);
    // The list needs nothing but a project, so only that field of the reference is passed on.
    const auto* ref = request.req.get<SessionRef>();
    if (!ref) return hub.send_to(conn, control::Reply::err(request.id, "not a spec request"));
    list_request(hub, conn, request.id, ref->project.value);
  };
  plugs.routes[static_cast<std::size_t>(control::Name::SpecRows)] = [ready](Hub& hub, std::uint64_t conn,
                                                                           control::Request& request) {
    ready(hub);
    const auto* ref = request.req.get<SpecRef>();
    if (!ref) return hub.send_to(conn, control::Reply::err(request.id, "not a spec request"));
    rows_request(hub, conn, request.id, ref->project.value, ref->spec);
  };
  // The whole reference is passed on, with its path; the rows route above passes just the project
  // and the spec.
  plugs.routes[static_cast<std::size_t>(control::Name::SpecRead)] = [ready](Hub& hub, std::uint64_t conn,
                                                                           control::Request& request) {
    ready(hub);
    const auto* ref = request.req.get<SpecPath>();
    if (!ref) return hub.send_to(conn, control::Reply::err(request.id, "not a spec request"));
    read_request(hub, conn, request.id, *ref);
  };
  plugs.routes[static_cast<std::size_t>(control::Name::SpecWrite)] = [ready](Hub& hub, std::uint64_t conn,
                                                                            control::Request& request) {
    ready(hub);
    const auto* ref = request.req.get<SpecWrite>();
    if (!ref) return hub.send_to(conn, control::Reply::err(request.id, "not a spec request"));
    write_request(hub, conn, request.id, *ref);
  };
  plugs.routes[static_cast<std::size_t>(control::Name::SpecContext)] = [ready](Hub& hub, std::uint64_t conn,
                                                                              control::Request& request) {
    ready(hub);
    const auto* ref = request.req.get<SpecContext>();
    if (!ref) return hub.send_to(conn, control::Reply::err(request.id, "not a spec request"));
    context_request(hub, conn, request.id, *ref);
  };
  // Takes the text from the request itself together with the initiative value, and answers
  // directly.
  plugs.answer(control::Name::SpecsLines, [ready](Hub& hub, std::uint64_t, control::Request& request) {
    ready(hub);
    const auto* ref = request.req.get<SpecsLines>();
    if (!ref) return control::Reply::err(request.id, "not a spec request");
    return lines_request(hub, request.id, ref->project.value, ref->text, ref->initiative);
  });
  // Shares its request type with SpecRead, but only the spec and the path are used.
  plugs.answer(control::Name::SpecClose, [ready](Hub& hub, std::uint64_t, control::Request& request) {
    ready(hub);
    const auto* ref = request.req.get<SpecPath>();
    if (!ref) return control::Reply::err(request.id, "not a spec request");
    return close_request(hub, request.id, ref->spec, ref->path);
  });
  plugs.answer(control::Name::SpecsWaits, [ready](Hub& hub, std::uint64_t, control::Request& request) {
    ready(hub);
    const auto* ref = request.req.get<SessionRef>();
    if (!ref) return control::Reply::err(request.id, "not a spec request");
    return waits_request(hub, request.id, ref->project.value);
  });
  plugs.routes[static_cast<std::size_t>(control::Name::SpecsStores)] = [ready](Hub& hub, std::uint64_t conn,
                                                                              control::Request& request) {
    ready(hub);
    const auto* ref = request.req.get<SpecsStoresReq>();
    if (!ref) return hub.send_to(conn, control::Reply::err(request.id, "not a spec request"));
    stores_request(hub, conn, request.id, *ref);
  };
  // This request has no payload to check, so the connection and the request's id are enough.
  plugs.routes[static_cast<std::size_t>(control::Name::SpecsCli)] = [ready](Hub& hub, std::uint64_t conn,
                                                                           control::Request& request) {
    ready(hub);
    cli_request(hub, conn, request.id);
  };
  plugs.routes[static_cast<std::size_t>(control::Name::SpecChoose)] = [ready](Hub& hub, std::uint64_t conn,
                                                                             control::Request& request) {
    ready(hub);
    const auto* ref = request.req.get<SpecChoose>();
    if (!ref) return hub.send_to(conn, control::Reply::err(request.id, "not a spec request"));
    choose_request(hub, conn, request.id, *ref);
  };
  // One of two ways in for attaching: this one serves control requests, the attach_spec tool below
  // serves tool calls.
  plugs.routes[static_cast<std::size_t>(control::Name::SpecAttach)] = [ready](Hub& hub, std::uint64_t conn,
                                                                             control::Request& request) {
    ready(hub);
    const auto* ref = request.req.get<SpecAttach>();
    if (!ref) return hub.send_to(conn, control::Reply::err(request.id, "not a spec request"));
    attach_request(hub, conn, request.id, *ref);
  };
  // The slot is found by the tool's name, so the text must match the name in the tool table. The
  // handler gets the ToolUse and no connection.
  plugs.tools[tool_index("attach_spec")] = [ready](Hub& hub, ToolUse& use) {
    ready(hub);
    attach_spec_call(hub, use);
  };
  // The ticket alone says which browse to stop; no project is needed.
  plugs.answer(control::Name::SpecsStoresStop, [ready](Hub& hub, std::uint64_t, control::Request& request) {
    ready(hub);
    const auto* ref = request.req.get<BrowseRef>();
    if (!ref) return control::Reply::err(request.id, "not a spec request");
    return stores_stop(hub, request.id, ref->ticket);
  });
  // After the file service has spread the batch, the specs it concerns become due.
  auto& on_changes = plugs.messages[message_index<msg::FilesChanged>()];
  // The earlier handler is moved out before the slot is replaced, as with the due step above, and
  // runs first on the same message.
  on_changes = [before = std::move(on_changes), ready](Hub& hub, ToHub& message) {
    if (before) before(hub, message);
    ready(hub);
    // std::get throws on any other type; the slot was picked by the index of FilesChanged, so the
    // message has that type here. The overflow flag goes along with the paths, as the list may
    // then be incomplete.
    const auto& m = std::get<msg::FilesChanged>(message);
    files_changed_specs(hub, m.folder_key, m.paths, m.overflow);
  };
}

// Adds the seams that need the folder table to the standard ones, then plugs them in. They must be
// set before the call to plug, which takes the seams over; a change made afterwards would not
// reach the state.
void plug_standard(Plugs& plugs) {
  Seams seams = standard_seams();
  // A checkout seen for the first time has its git status read through its folder's reader.
  seams.status_changed = [](Hub& hub, const std::string& path) {
    // The folder table, the entry for this path and its reader may each be absent; then nothing is
    // reported.
    auto* table = folders_hub::table(hub);
    const auto* entry = table ? table->entry(path) : nullptr;
    if (entry && entry->reader) gitstatus::changed(hub, path, entry->reader->number);
  };
  // The number of the reader that now serves this root, or nothing when the root has no entry or
  // its entry has no reader.
  seams.reader_of = [](Hub& hub, const std::string& root) -> std::optional<std::uint64_t> {
    auto* table = folders_hub::table(hub);
    const auto* entry = table ? table->entry(root) : nullptr;
    if (!entry || !entry->reader) return std::nullopt;
    return entry->reader->number;
  };
  // Hands the spec folders to the reader of that root through its inbox. Without a reader the
  // paths are dropped, and the result of the send is ignored, so the caller does not learn whether
  // they arrived.
  seams.send_held = [](Hub& hub, const std::string& root, const std::vector<std::string>& paths) {
    auto* table = folders_hub::table(hub);
    const auto* entry = table ? table->entry(root) : nullptr;
    if (!entry || !entry->reader) return;
    folders::to_reader::SpecFolders message;
    for (const auto& p : paths) message.paths.emplace_back(p);
    (void)entry->reader->inbox.send(std::move(message));
  };
  plug(plugs, std::move(seams));
}

}  // namespace brelk::daemon::specs_hub
