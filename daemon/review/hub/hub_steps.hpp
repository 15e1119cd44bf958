#pragma once
// The common steps of the thread family's requests, shared by the request files.
#include <cstdint>
#include <set>

#include "daemon/review/hub/hub_threads.hpp"
#include "daemon/review/rules.hpp"

namespace brelk::daemon::threads {

// The project is in the hub's table and active.
Res<void> project_check(Hub& hub, ProjectId project);
bool archived(Hub& hub, ProjectId project);
// The store for a write: refused while it cannot save or is closed.
Res<store::Store*> writable(Hub& hub);
Res<store::Store*> readable(Hub& hub);
// Commits a transaction that wrote and queues the change to publish; drops one that did not.
Res<void> finish(Hub& hub, State& st, store::TableTx& tx, ProjectId project, std::int64_t since,
                 const std::set<std::int64_t>& touched, const Deleted& deleted);

// The local thread actions and the comment writes (hub_actions.cpp); each replies itself.
using Out = Res<control::Reply>;
Out thread_action(Hub& hub, State& st, std::uint64_t id, control::Name name, const control::req::OnThread& b);
Out comment_create(Hub& hub, State& st, std::uint64_t id, const control::req::CommentCreate& b);
Out comment_edit(Hub& hub, State& st, std::uint64_t id, const control::req::CommentEdit& b);
Out comment_delete(Hub& hub, State& st, std::uint64_t id, const control::req::CommentDelete& b);

// "thread.send" and its helpers (hub_send.cpp).
Out thread_send(Hub& hub, State& st, std::uint64_t id, const control::req::ThreadSend& b);
// The project's threads that are not held, ascending by id, each with its comments in id order.
Step<std::vector<Owned>> project_threads(store::TableTx& tx, ProjectId project);
// What the review rules see of the threads of a send; a draft meant for GitHub counts as not
// pending there (GitHub's answer publishes it).
Res<std::vector<review::rules::WholeThread>> rule_threads(const std::vector<Owned>& threads);
// The agent of a thread that no rule gave one: the remembered agent when preferred and still
// the project's, else the project's agent that worked last, running before ended.
std::optional<std::int64_t> fallback_agent(store::TableTx& tx, ProjectId project, bool prefer,
                                           std::optional<std::int64_t> remembered);
// Publishes the threads whose delivery texts changed (nothing for none).
void announce_deliveries(Hub& hub, State& st, ProjectId project, const std::vector<std::int64_t>& ids);

}  // namespace brelk::daemon::threads
