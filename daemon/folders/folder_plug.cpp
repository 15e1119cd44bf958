// The folders' plugs into the hub: routes, the path-request wait and due step, the restore step
// and the reader and resolver messages, all sharing one FolderHub.
#include <memory>

#include "daemon/folders/folder_hub.hpp"
#include "protocol/control_folder.hpp"
#include "protocol/control_project.hpp"

namespace brelk::daemon::folders_hub {

namespace {
// A request whose body the connection's table did not read is answered, never left waiting.
void unread(Hub& hub, std::uint64_t conn, const control::Request& request) {
  // Sent under the request's own id, so the asker can match the error to what it asked.
  hub.send_to(conn, control::Reply::err(request.id, "the request's keys were not read",
                                        control::ErrorCode::invalid));
}
}  // namespace

// Makes one FolderHub and fills the plugs with lambdas that each hold a shared pointer to it, so
// it lives as long as any of them. The routes only queue a request; its answer comes from the
// later steps.
void plug(Plugs& plugs) {
  auto fh = std::make_shared<FolderHub>();
  using Ask = f::pending::Ask;
  using Kind = f::pending::AskKind;

  plugs.routes[static_cast<std::size_t>(control::Name::ProjectOpen)] =
      [fh](Hub& hub, std::uint64_t conn, control::Request& request) {
        const auto* body = request.req.get<control::req::ProjectOpen>();
        if (!body) return unread(hub, conn, request);
        // Only an open passes on the fresh flag. The project and folder fields stay empty, as
        // neither is named by the request.
        enqueue(hub, *fh, conn, request.id, Ask{Kind::Open, body->fresh, {}, {}, {}}, body->path);
      };
  plugs.routes[static_cast<std::size_t>(control::Name::ProjectAttachFolder)] =
      [fh](Hub& hub, std::uint64_t conn, control::Request& request) {
        const auto* body = request.req.get<control::req::ProjectAttachFolder>();
        if (!body) return unread(hub, conn, request);
        enqueue(hub, *fh, conn, request.id, Ask{Kind::Attach, false, body->project, {}, {}},
                body->path);
      };
  plugs.routes[static_cast<std::size_t>(control::Name::ProjectRelinkFolder)] =
      [fh](Hub& hub, std::uint64_t conn, control::Request& request) {
        const auto* body = request.req.get<control::req::ProjectRelinkFolder>();
        if (!body) return unread(hub, conn, request);
        // A relink names both the project and the folder to point at the new path, where an attach
        // names the project alone.
        enqueue(hub, *fh, conn, request.id,
                Ask{Kind::Relink, false, body->project, body->folder, {}}, body->path);
      };

  // The wait tells the loop how long it may sleep for the queue, and the due step below then works
  // on that same queue.
  plugs.waits[static_cast<std::size_t>(WaitSource::PathRequests)] =
      [fh](Hub&, Clock::time_point now) { return wait_requests(*fh, now); };
  plugs.due[static_cast<std::size_t>(DueStep::PathRequests)] =
      [fh](Hub& hub, Clock::time_point) { due_requests(hub, *fh); };
  plugs.restore[static_cast<std::size_t>(RestoreStep::Projects)] =
      [fh](Hub& hub) {
        // Set before the restore, so that table(hub) already finds the folder table while the
        // projects are being restored.
        hub.domains().folders = fh;
        restore_projects(hub, *fh);
      };

  // Per-project record names are taken for the projects the table holds.
  plugs.knows_project = [fh](Hub&, ProjectId project) { return !fh->table.has_project(project); };

  // These messages bring resolver and reader results back to the hub, where the handlers work on
  // the shared FolderHub.
  plugs.on<msg::Resolved>([fh](Hub& hub, msg::Resolved& m) { on_resolved(hub, *fh, m); });
  plugs.on<msg::FolderRead>([fh](Hub& hub, msg::FolderRead& m) { on_folder_read(hub, *fh, m); });
  plugs.on<msg::ReaderReport>(
      [fh](Hub& hub, msg::ReaderReport& m) { on_reader_report(hub, *fh, m); });
  plugs.on<msg::ReaderPaths>(
      [fh](Hub& hub, msg::ReaderPaths& m) { on_reader_paths(hub, *fh, m); });
}

// Null until the Projects restore step has run. The pointer aims into the FolderHub that the hub's
// domains hold, so callers must not free it.
f::Folders* table(Hub& hub) {
  auto& folders = hub.domains().folders;
  return folders ? &folders->table : nullptr;
}

}  // namespace brelk::daemon::folders_hub
