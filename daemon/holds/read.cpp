// The window's "task.read": the section of one task line in the plan's tasks.md, read on the
// plan request pool within 5 s.
#include "daemon/holds/holds_hub.hpp"
#include "daemon/holds/requests.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/specs/jobs.hpp"

namespace brelk::daemon::holds {

// Works in two stages: on the hub it resolves the link and its file, with an error reply if either
// fails, then a pool job finds the section and a callback sends the result.
inline constexpr auto kReadLimit = std::chrono::seconds(5);

void task_read(Hub& hub, std::uint64_t conn, std::uint64_t id, const TaskRead& req) {
  using control::ErrorCode;
  using control::Reply;
  auto link = task_target_any(hub, req.project.value, req.spec);
  if (!link) return hub.send_to(conn, Reply::err(id, link.error().text, link.error().code));
  auto plan = spec_tasks_file(hub, *link);
  if (!plan) return hub.send_to(conn, Reply::err(id, "The plan file is not there.", ErrorCode::unavailable));
  // The job owns copies of the path and the identity, since req is a reference that need not
  // outlive this call.
  specs::SectionJob job{*plan, plans::Identity{req.number, std::string(plans::cut_identity(req.text))}};
  specs_hub::spec_offload_within<std::optional<specs::SectionOutcome>>(
      hub, kReadLimit, specs_hub::lane_of_link(*link),
      [job = std::move(job)]() mutable { return std::move(job).run(); },
      [conn, id](Hub& h, std::optional<std::optional<specs::SectionOutcome>> done) {
        // Two layers of optional: an empty outer one means the job gave no result, an error; an
        // empty inner one means it ran without an outcome, which is answered as ok with null.
        if (!done) return h.send_to(conn, Reply::err(id, "Brelk cannot read the plan.", ErrorCode::unavailable));
        if (!*done) return h.send_to(conn, Reply::ok(id, nullptr));
        const auto& s = **done;
        h.send_to(conn, Reply::ok_record(id, ReadReply{s.matched, s.identity.number, s.identity.text, s.line, s.text, s.cut}));
      });
}

}  // namespace brelk::daemon::holds
