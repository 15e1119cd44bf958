// The jobs of the projects: one "project" thread per waiting request, the deadline of each, and
// the one reply its result gives.
#include <fmt/format.h>

#include <utility>

#include "daemon/projects/projects_hub.hpp"
#include "platform/log.hpp"
#include "protocol/project.hpp"

namespace brelk::daemon::projects {

// Runs `work` on its own thread and returns at once. The thread gets a sender and a number but no
// reference to the state; its result comes back as a message that on_done matches to the entry by
// that number.
void wait_for(Hub& hub, State& st, Entry entry, std::move_only_function<JobResult()> work) {
  // Both ids are copied out because the entry is moved into the table before a failed start may
  // need them.
  const auto conn = entry.conn;
  const auto request = entry.request;
  const auto number = st.jobs.push(std::move(entry));
  auto started = st.seams.spawn(
      "project", [tx = hub.tx(), number, work = std::move(work)]() mutable {
        // A hub that has gone drops the result with the channel.
        tx.send(msg::ProjectsDone{JobDone{work()}, number});
      });
  if (!started) {
    // The entry is taken out again so that the deadline pass does not answer the same request a
    // second time.
    st.jobs.take(number);
    hub.send_to(conn, control::Reply::err(request, fmt::format("the thread of the request does not start: {}",
                                                               started.error().message())));
    return;
  }
  // Nothing joins the thread; its result arrives only through the channel.
  started->detach();
}

// The kind stored in the entry decides which result is expected, and a result of another type
// becomes an error reply instead of being read.
control::Reply project_finish(Hub& hub, State& st, const Entry& entry, JobResult result) {
  const auto id = entry.request;
  // Checked first, so that no finishing step runs while the hub is stopping.
  if (hub.stopping()) return control::Reply::err(id, "the daemon is stopping");
  auto fail = [&](const ReplyError& e) { return control::Reply::err(id, e.message, e.code); };
  if (const auto* idea = std::get_if<job::Idea>(&entry.kind)) {
    auto* made = std::get_if<done::Idea>(&result);
    if (!made) return control::Reply::err(id, "the thread gave another result");
    if (!made->made) return fail(made->made.error());
    auto project = finish_idea(hub, st, idea->name, *made->made);
    if (!project) return fail(project.error());
    return control::Reply::ok_record(id, *project);
  }
  if (std::holds_alternative<job::Preview>(entry.kind)) {
    auto* plan = std::get_if<done::Plan>(&result);
    if (!plan) return control::Reply::err(id, "the thread gave another result");
    return finish_preview(hub, st, id, *plan);
  }
  if (const auto* start = std::get_if<job::Start>(&entry.kind)) {
    auto* plan = std::get_if<done::Plan>(&result);
    if (!plan) return control::Reply::err(id, "the thread gave another result");
    return finish_start(hub, st, id, *start, *plan);
  }
  if (const auto* open = std::get_if<job::Open>(&entry.kind)) {
    auto* folder = std::get_if<done::Open>(&result);
    if (!folder) return control::Reply::err(id, "the thread gave another result");
    return finish_open(hub, st, id, *open, *folder);
  }
  // Reached by an entry whose kind has no branch above.
  return control::Reply::err(id, "the thread gave another result");
}

void due_waits(Hub& hub, State& st) {
  // A request answered here gets no second reply: on_done answers only if it can still take the
  // entry.
  for (auto& entry : st.jobs.expired(hub.now())) {
    log::line("a request of the projects passed its deadline");
    hub.send_to(entry.conn, control::Reply::err(entry.request, "the background process does not answer"));
  }
}

void on_done(Hub& hub, State& st, msg::ProjectsDone& m) {
  auto* job = std::any_cast<JobDone>(&m.result);
  // The pointer form of any_cast gives null for another payload. The message is then dropped
  // before its entry is taken.
  if (!job) return;
  // Taking the entry, not just looking it up, means a number is answered at most once from here.
  auto entry = st.jobs.take(m.token);
  if (!entry) {
    log::line("a thread of the projects ended after the deadline of its request");
    return;
  }
  // The reply is sent before spawn_after_reply is read, and the exchange below empties it, so a
  // later result does not start the same adds again.
  hub.send_to(entry->conn, project_finish(hub, st, *entry, std::move(job->result)));
  // A start is answered with its new project before its worktrees are added.
  if (auto project = std::exchange(st.spawn_after_reply, std::nullopt)) spawn_adds(hub, st, *project);
}

}  // namespace brelk::daemon::projects
