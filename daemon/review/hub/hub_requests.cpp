// The thread family's requests that run within one hub turn, and the start of "thread.create".
#include <fmt/format.h>

#include <chrono>

#include "daemon/agents/hub/state.hpp"
#include "daemon/filesvc/file_hub.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/review/hub/anchor_read.hpp"
#include "daemon/review/hub/checks.hpp"
#include "daemon/review/hub/deliveries.hpp"
#include "daemon/review/hub/hub_steps.hpp"
#include "daemon/review/hub/writes.hpp"
#include "files/path_checks.hpp"
#include "platform/log.hpp"
#include "protocol/record_impl.hpp"
#include "store/tables_feed.hpp"

namespace brelk::daemon::threads {

using control::ErrorCode;
using control::Name;
using control::Reply;
namespace req = control::req;

namespace {

// Stops a negative number from wrapping: a plain cast of -1 would give 18446744073709551615, and
// this gives 0.
std::uint64_t nonneg(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// The outcome of a request's own steps: the reply, or a failure to log and answer.

}  // namespace

// The general code "error" is left out of the reply, so the client sees a code only when it is a
// more specific one.
Reply reply_err(std::uint64_t id, const Failure& f) {
  return Reply::err(id, f.message, f.code == ErrorCode::error ? std::nullopt : std::optional<ErrorCode>(f.code));
}

// False covers three cases: no folder table, a project the table does not hold, and a project in
// another state. Callers that must tell these apart also need project_check.
bool archived(Hub& hub, ProjectId project) {
  auto* table = folders_hub::table(hub);
  if (!table) return false;
  auto p = table->projects().find(project);
  return p != table->projects().end() && p->second.state == ProjectState::archived;
}

// Passing this check proves that the folder table exists, since a null table is refused first. It
// does not prove that the project is active: an archived one passes before has_project is asked.
Res<void> project_check(Hub& hub, ProjectId project) {
  auto* table = folders_hub::table(hub);
  if (!table) return std::unexpected(Failure::of(ErrorCode::not_supported, std::string(kNotYet)));
  // An archived project is still the daemon's: its requests meet their own refusals.
  if (archived(hub, project)) return {};
  // The sense is inverted: a value returned by has_project leads to the refusal, and an empty
  // result lets the request pass.
  if (auto r = table->has_project(project))
    return std::unexpected(Failure::of(ErrorCode::error, fmt::format("the daemon has no project {}", project.text())));
  return {};
}


// Adds the broken store test to what readable checks, so a store that cannot save may still answer
// lists while changes are refused with the hub's own reason.
Res<store::Store*> writable(Hub& hub) {
  if (hub.store_broken()) return std::unexpected(Failure::of(ErrorCode::cannot_save, hub.cannot_save().reason));
  if (!hub.store()) return std::unexpected(Failure::of(ErrorCode::error, std::string(kStoreClosed)));
  return hub.store();
}

Res<store::Store*> readable(Hub& hub) {
  if (!hub.store()) return std::unexpected(Failure::of(ErrorCode::error, std::string(kStoreClosed)));
  return hub.store();
}

// Commits and publishes a change that wrote, or drops it.
Res<void> finish(Hub& hub, State& st, store::TableTx& tx, ProjectId project, std::int64_t since,
                 const std::set<std::int64_t>& touched, const Deleted& deleted) {
  // A change that touched no row ends as a success with no commit, no note_write and no event.
  if (!tx.wrote()) return {};
  auto c = tx.commit();
  if (!c) return std::unexpected(failed(hub, c.error()));
  hub.note_write();
  after_tables(hub, std::nullopt);
  // Published once the transaction is gone: the store holds one transaction at a time.
  st.publish.push_back(Publish{project, since, touched, deleted});
  return {};
}


namespace {

// Returns from the enclosing function on a table error, after failed has logged it. The open
// transaction then goes out of scope without a commit. The variable holds the expected itself, so
// its value is read as *var.
#define TRY_STORE(var, expr)                              \
  auto var = (expr);                                      \
  if (!var) return std::unexpected(failed(hub, var.error()))

// Builds one page of threads from the stored rows and the hub's marks in memory, within a single
// transaction, so the epoch, the cursor and the rows belong together. The delivery, writing and
// sending marks are not in the rows and are added to each record here.
Out thread_list(Hub& hub, State& st, std::uint64_t id, const req::ThreadList& b) {
  if (auto p = project_check(hub, b.project); !p) return std::unexpected(p.error());
  auto store = readable(hub);
  if (!store) return std::unexpected(store.error());
  const Marks m = marks(hub, st);
  store::TableTx tx(**store);
  TRY_STORE(epoch, tx.epoch());
  TRY_STORE(cursor, tx.cursor(b.project.value));
  // A missing value starts at 0. One above INT64_MAX is held at that limit, since a cast alone
  // could turn it negative and start the list from the beginning.
  const std::int64_t after = b.after ? static_cast<std::int64_t>(std::min<std::uint64_t>(*b.after, INT64_MAX)) : 0;
  TRY_STORE(page, store::page(tx, b.project.value, after, store::kPageBudget));
  TRY_STORE(merged, merged_reports(tx, b.project.value));
  control::ThreadList out;
  out.epoch = nonneg(*epoch);
  out.cursor = nonneg(*cursor);
  std::uint64_t size = 0;
  for (auto& pt : page->threads) {
    std::optional<std::string> delivery;
    if (auto d = m.delivery.find(pt.thread.id); d != m.delivery.end()) delivery = d->second;
    auto wire = thread(pt.thread, pt.comments, delivery);
    if (!wire) return std::unexpected(wire.error());
    wire->origin.writing = m.threads_writing.contains(pt.thread.id);
    for (auto& c : wire->comments) c.origin.sending = m.comments_sending.contains(static_cast<std::int64_t>(c.id));
    if (auto it = merged->find(pt.thread.id); it != merged->end()) wire->merged = std::move(it->second);
    // The limits apply to the encoded text, so each record is measured after its marks and merged
    // reports are in place. Every record counts one more than its text: 299 characters count as
    // 300.
    const std::uint64_t n = record::to_text(*wire).size() + 1;
    // A thread over the frame limit is skipped before the page test, so it can neither end the
    // page nor stop the threads behind it from being listed.
    if (n > events::record_limit()) {
      log::linef("thread {} is too large for a frame and is not listed", pt.thread.id);
      continue;
    }
    // The first thread is taken whatever its size, so a page with a listable thread is never
    // empty. Were the limit 1000 with 700 gathered, a record counting 300 would still fit, and one
    // counting 301 would end the page and put its id in next.
    if (!out.threads.empty() && size + n > events::kPageLimit) {
      out.next = wire->id;
      break;
    }
    size += n;
    out.threads.push_back(std::move(*wire));
  }
  // A cut made by the size limit comes earlier in the list than the store's own end of page, so
  // its id must not be overwritten.
  if (!out.next && page->next) out.next = nonneg(*page->next);
  return Reply::ok_record(id, out);
}

// Resolves the matching threads in one transaction, announces them through finish, and queues a
// recheck of the files they sit in. The count in the reply is the number of ids the store
// returned.
Out resolve_all(Hub& hub, State& st, std::uint64_t id, const req::ThreadResolveAll& b) {
  auto store = writable(hub);
  if (!store) return std::unexpected(store.error());
  store::TableTx tx(**store);
  TRY_STORE(since, tx.cursor(b.project.value));
  // The scope "fixed" takes only fixed threads, and every other scope takes open and fixed ones.
  // Pending threads are in neither list.
  std::vector<std::string> states =
      b.scope == control::Scope::fixed ? std::vector<std::string>{"fixed"} : std::vector<std::string>{"open", "fixed"};
  TRY_STORE(ids, store::resolve_all(tx, b.project.value, states));
  // With no match the request ends here with a count of 0, and no event or recheck is queued.
  if (ids->empty()) return Reply::ok_record(id, control::Resolved{0});
  TRY_STORE(rows, store::threads_by_ids(tx, *ids));
  auto f = finish(hub, st, tx, b.project, *since, std::set<std::int64_t>(ids->begin(), ids->end()), Deleted{});
  if (!f) return std::unexpected(f.error());
  // The set leaves one entry for each file: three resolved threads in the same folder and path
  // lead to one recheck. It is filled after finish, so a failed commit queues none.
  std::set<AnchorKey> pairs;
  for (const auto& r : *rows) pairs.emplace(r.folder, r.path);
  for (const auto& k : pairs) st.recheck.emplace_back(k, false);
  return Reply::ok_record(id, control::Resolved{ids->size()});
}

// Takes a snapshot of the project's threads and comments, lets the store clear what it chooses,
// then works out from the snapshot which comments went and which files need a recheck.
Out clear(Hub& hub, State& st, std::uint64_t id, const req::ThreadClear& b) {
  auto store = writable(hub);
  if (!store) return std::unexpected(store.error());
  store::TableTx tx(**store);
  TRY_STORE(since, tx.cursor(b.project.value));
  TRY_STORE(before, store::threads_of_project(tx, b.project.value));
  // Must be filled before store::clear runs: the comment ids, merge parents and file paths of the
  // cleared threads are looked up here afterwards.
  std::map<std::int64_t, std::pair<store::ThreadRow, std::vector<store::CommentRow>>> rows;
  for (const auto& t : *before) {
    TRY_STORE(comments, store::comments_of(tx, t.id));
    rows.emplace(t.id, std::make_pair(t, std::move(*comments)));
  }
  TRY_STORE(ids, store::clear(tx, b.project.value));
  if (ids->empty()) return Reply::ok_record(id, control::Cleared{0});
  Deleted deleted;
  std::uint64_t top = 0;
  // The loop runs after the store has cleared the rows but before the commit, so the refusal for
  // pending text still drops the whole change.
  for (auto tid : *ids) {
    deleted.threads.push_back(tid);
    auto r = rows.find(tid);
    if (r == rows.end()) continue;
    for (const auto& c : r->second.second) {
      // A thread with text still pending is never cleared: that text would be lost.
      if (c.pending) return std::unexpected(Failure::of(ErrorCode::error, "a thread to clear holds pending text"));
      deleted.comments.push_back(c.id);
    }
    // Only threads that stood on their own are counted for the reply. If 5 threads are cleared and
    // 2 of them were merged into others, the reply says 3 while the event names all 5.
    if (!r->second.first.merged_into) ++top;
  }
  auto f = finish(hub, st, tx, b.project, *since, {}, deleted);
  if (!f) return std::unexpected(f.error());
  std::set<AnchorKey> pairs;
  for (auto tid : *ids)
    if (auto r = rows.find(tid); r != rows.end()) pairs.emplace(r->second.first.folder, r->second.first.path);
  for (const auto& k : pairs) st.recheck.emplace_back(k, false);
  return Reply::ok_record(id, control::Cleared{top});
}

// Takes a merged thread out of its parent. A thread that is not merged is refused before anything
// is written.
Out ungroup(Hub& hub, State& st, std::uint64_t id, const req::OnThread& b) {
  auto store = writable(hub);
  if (!store) return std::unexpected(store.error());
  store::TableTx tx(**store);
  TRY_STORE(since, tx.cursor(b.project.value));
  auto owned = owned_thread(tx, b.project, static_cast<std::int64_t>(std::min<std::uint64_t>(b.thread, INT64_MAX)));
  if (!owned) return std::unexpected(failed(hub, owned.error()));
  if (!owned->thread.merged_into)
    return std::unexpected(Failure::of(ErrorCode::not_allowed, "the thread is not merged into another thread"));
  const std::int64_t parent = *owned->thread.merged_into;
  TRY_STORE(pair, store::ungroup_thread(tx, b.project.value, owned->thread.id));
  // Both threads are named as touched, because the former parent also looks different once the
  // thread has left it.
  auto f = finish(hub, st, tx, b.project, *since, {owned->thread.id, parent}, Deleted{});
  if (!f) return std::unexpected(f.error());
  st.recheck.emplace_back(AnchorKey{owned->thread.folder, owned->thread.path}, true);
  return Reply::ok(id);
}

// Reads at most a handful of replies across the whole store: the request names no project, so no
// project check comes first.
Out common_replies(Hub& hub, std::uint64_t id) {
  auto store = readable(hub);
  if (!store) return std::unexpected(store.error());
  store::TableTx tx(**store);
  TRY_STORE(replies, store::common_developer_replies(tx, 5));
  control::CommonReplies out;
  for (const auto& r : *replies) out.replies.push_back({r.text, r.uses});
  return Reply::ok_record(id, out);
}

// Gives a thread to an agent, or takes its agent away when the request names none. If the thread's
// former agent had ended, the new agent also takes the project's other threads left that way, and
// a handover is queued to tell it.
Out assign(Hub& hub, State& st, std::uint64_t id, const req::ThreadAssign& b) {
  // The threads whose delivery text says that their agent ended. This is copied up front, and the
  // entries themselves are erased only when flush_publish runs the handover.
  std::set<std::int64_t> ended;
  if (hub.domains().agents)
    for (const auto& [thread, text] : agents::state(hub).delivery)
      if (text == agents::kEnded) ended.insert(thread);
  if (b.agent) {
    // Only a live agent of this project takes a thread.
    const agents::Live* l = hub.domains().agents ? agents::state(hub).table.find(*b.agent) : nullptr;
    if (!l || l->project != b.project)
      return std::unexpected(Failure::of(ErrorCode::not_found, "the project has no such agent"));
  }
  auto store = writable(hub);
  if (!store) return std::unexpected(store.error());
  store::TableTx tx(**store);
  TRY_STORE(since, tx.cursor(b.project.value));
  auto owned = owned_thread(tx, b.project, static_cast<std::int64_t>(std::min<std::uint64_t>(b.thread, INT64_MAX)));
  if (!owned) return std::unexpected(failed(hub, owned.error()));
  // A merged thread is refused with the id of its parent, since the parent is the one that takes
  // an agent.
  if (owned->thread.merged_into)
    return std::unexpected(Failure::of(
        ErrorCode::not_allowed,
        fmt::format("This thread is merged into thread {}. Ungroup it first.", *owned->thread.merged_into)));
  TRY_STORE(set, store::set_thread_agent(tx, owned->thread.id, b.agent));
  std::set<std::int64_t> touched{owned->thread.id};
  std::vector<std::int64_t> moved{owned->thread.id};
  // The named thread must itself be among the ended ones. With threads 4, 7 and 9 where 4 and 9
  // ended, giving 4 to an agent moves 4 and 9, while giving 7 to an agent moves only 7.
  const bool takes_over = b.agent && ended.contains(owned->thread.id);
  if (takes_over) {
    TRY_STORE(all, store::threads_of_project(tx, b.project.value));
    for (const auto& t : *all) {
      if (t.id == owned->thread.id || !ended.contains(t.id)) continue;
      TRY_STORE(more, store::set_thread_agent(tx, t.id, b.agent));
      touched.insert(t.id);
      moved.push_back(t.id);
    }
  }
  auto f = finish(hub, st, tx, b.project, *since, touched, Deleted{});
  if (!f) return std::unexpected(f.error());
  // The threads whose agent ended go to the new one, which is told once the transaction ended.
  if (takes_over) st.handovers.push_back(Handover{b.project, *b.agent, std::move(moved)});
  return Reply::ok(id);
}

// Ids arrive unsigned but are stored signed. A value above INT64_MAX becomes INT64_MAX rather than
// a negative id.
std::int64_t clamp_id(std::uint64_t v) { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)); }

// The checks of "thread.create" before its placing job goes out.
Res<std::string> create_checks(Hub& hub, const req::ThreadCreate& b) {
  if (archived(hub, b.project)) return std::unexpected(Failure::of(ErrorCode::not_allowed, "this project is archived"));
  if (auto p = project_check(hub, b.project); !p) return std::unexpected(p.error());
  auto* table = folders_hub::table(hub);
  auto root = filesvc::path::check_coded(*table, b.project, b.folder, b.path, false);
  if (!root) return std::unexpected(Failure::of(ErrorCode::error, root.error().message));
  if (b.line < 1 || b.span > 9999)
    return std::unexpected(Failure::of(
        ErrorCode::error, fmt::format("a thread starts on line 1 or later, and spans at most {} more lines", 9999)));
  if (auto c = review::rules::check_body(b.body); c != review::rules::TextCheck::ok)
    return std::unexpected(text_failure(c, "body"));
  if (auto c = review::rules::check_anchor_text(b.text, b.span); c != review::rules::TextCheck::ok)
    return std::unexpected(text_failure(c, "text of the lines"));
  if (auto t = check_token(b.token); !t) return std::unexpected(t.error());
  return *root;
}

// Replies now, or leaves the reply to the placing job's answer.
void create_request(Hub& hub, State& st, std::uint64_t conn, std::uint64_t id, const req::ThreadCreate& b) {
  const auto ids = create::ids(b.project, b.folder);
  auto fail = [&](const Failure& f) {
    log_failure("thread.create", ids, f.code);
    hub.send_to(conn, reply_err(id, f));
  };
  auto root = create_checks(hub, b);
  if (!root) return fail(root.error());
  auto store = readable(hub);
  if (!store) return fail(store.error());
  {
    store::TableTx tx(**store);
    auto known = create::known(tx, b.project, b.token);
    if (!known) return fail(failed(hub, known.error()));
    if (*known) return hub.send_to(conn, Reply::ok_record(id, **known));
  }
  if (!st.files) return fail(Failure::of(ErrorCode::not_supported, std::string(kNotYet)));
  filesvc::worker::Custom work;
  work.kind = filesvc::Kind::ThreadCreate;
  work.path = b.path;
  // The folder's own root: a job on a repository found below it is still read from the folder.
  work.run = [folder_root = *root, path = b.path, line = b.line, span = b.span,
              text = b.text](const std::filesystem::path&) -> std::any {
    return anchor::place(folder_root, path, line, span, text);
  };
  auto sent = filesvc_hub::send_job_from(hub, *st.files, conn, id, b.folder, *root, std::move(work), hub.now());
  if (!sent) {
    log_failure("thread.create", ids, ErrorCode::error);
    return hub.send_to(conn, Reply::err(id, sent.error().message, sent.error().code));
  }
  // Keyed by the job's id, so the answer can be matched to its connection and request. The body is
  // copied for the steps that follow the placing.
  st.creating[*sent] = Creating{conn, id, b};
}

template <class B>
const B* body_of(control::Request& r) {
  return r.req.get<B>();
}

}  // namespace

// Sends a request to its steps, then does the shared ending for all but "thread.create": log and
// answer a failure, or reply and flush what the steps queued. The steps only fill the lists in st,
// which keeps their transactions apart from the publishing.
void thread_request(Hub& hub, State& st, std::uint64_t conn, control::Request& request) {
  const std::uint64_t id = request.id;
  const Name name = request.req.name;
  std::vector<Id> ids;
  std::optional<ProjectId> project;
  // This error stands whenever no step replaces it: for a name the switch does not handle, or a
  // body of the wrong type.
  Out out = std::unexpected(Failure::of(ErrorCode::error, "the hub decides this request elsewhere"));
  std::string_view what = control::name_text(name);
  // Puts the project check in front of the steps, so a step never starts for a project the daemon
  // does not have.
  auto run = [&](ProjectId p, auto&& steps) -> Out {
    project = p;
    if (auto c = project_check(hub, p); !c) return std::unexpected(c.error());
    return steps();
  };
  // Set before the switch because steps called from it work with st. The flag must start false, or
  // a request left waiting earlier would silence this one's reply.
  st.conn = conn;
  st.answer_later = false;
  switch (name) {
    case Name::ThreadList: {
      const auto* b = body_of<req::ThreadList>(request);
      if (!b) break;
      ids = {Id::project(b->project)};
      out = thread_list(hub, st, id, *b);
      break;
    }
    case Name::ThreadResolveAll: {
      const auto* b = body_of<req::ThreadResolveAll>(request);
      if (!b) break;
      ids = {Id::project(b->project)};
      out = run(b->project, [&] { return resolve_all(hub, st, id, *b); });
      break;
    }
    case Name::ThreadClear: {
      const auto* b = body_of<req::ThreadClear>(request);
      if (!b) break;
      ids = {Id::project(b->project)};
      out = run(b->project, [&] { return clear(hub, st, id, *b); });
      break;
    }
    case Name::ThreadCreate: {
      const auto* b = body_of<req::ThreadCreate>(request);
      if (!b) break;
      // Returns past the shared ending: create_request has replied itself or left the reply to the
      // job, and it queues nothing to flush.
      return create_request(hub, st, conn, id, *b);
    }
    case Name::ThreadUngroup: {
      const auto* b = body_of<req::OnThread>(request);
      if (!b) break;
      ids = {Id::project(b->project), Id::thread(clamp_id(b->thread))};
      out = run(b->project, [&] { return ungroup(hub, st, id, *b); });
      break;
    }
    case Name::ThreadCommonReplies:
      out = common_replies(hub, id);
      // No ids are set, so a failure here is logged under the request's name alone.
      break;
    case Name::ThreadAssign: {
      const auto* b = body_of<req::ThreadAssign>(request);
      if (!b) break;
      ids = {Id::project(b->project), Id::thread(clamp_id(b->thread))};
      out = run(b->project, [&] { return assign(hub, st, id, *b); });
      break;
    }
    // One body type serves all three, and the name goes along so that thread_action can tell them
    // apart.
    case Name::ThreadResolve:
    case Name::ThreadReopen:
    case Name::ThreadDelete: {
      const auto* b = body_of<req::OnThread>(request);
      if (!b) break;
      ids = {Id::project(b->project), Id::thread(clamp_id(b->thread))};
      out = run(b->project, [&] { return thread_action(hub, st, id, name, *b); });
      break;
    }
    case Name::ThreadSend: {
      const auto* b = body_of<req::ThreadSend>(request);
      if (!b) break;
      ids = {Id::project(b->project)};
      if (b->thread) ids.push_back(Id::thread(clamp_id(*b->thread)));
      out = run(b->project, [&] { return thread_send(hub, st, id, *b); });
      break;
    }
    case Name::CommentCreate: {
      const auto* b = body_of<req::CommentCreate>(request);
      if (!b) break;
      ids = {Id::project(b->project), Id::thread(clamp_id(b->thread))};
      out = run(b->project, [&] { return comment_create(hub, st, id, *b); });
      break;
    }
    case Name::CommentEdit: {
      const auto* b = body_of<req::CommentEdit>(request);
      if (!b) break;
      ids = {Id::project(b->project), Id::comment(clamp_id(b->comment))};
      out = run(b->project, [&] { return comment_edit(hub, st, id, *b); });
      break;
    }
    case Name::CommentDelete: {
      const auto* b = body_of<req::CommentDelete>(request);
      if (!b) break;
      ids = {Id::project(b->project), Id::comment(clamp_id(b->comment))};
      out = run(b->project, [&] { return comment_delete(hub, st, id, *b); });
      break;
    }
    default:
      what = "thread request";
      break;
  }
  // A failed request ends here and does not reach the flush below.
  if (!out) {
    log_failure(what, ids, out.error().code);
    return hub.send_to(conn, reply_err(id, out.error()));
  }
  // A queued GitHub write answers the request when it is done.
  if (!st.answer_later) hub.send_to(conn, *out);
  st.answer_later = false;
  // Runs after the reply, so for steps that only queue their changes the client has its answer
  // before the events arrive.
  flush_publish(hub, st);
}

// Empties the four lists in order: GitHub writes, change events, file rechecks, handovers. Each
// list is moved out and cleared before its loop, because the calls in a loop may add to the same
// list, which would break the iteration. Must be called with no transaction open, since the events
// open their own.
void flush_publish(Hub& hub, State& st) {
  auto jobs = std::move(st.to_queue);
  st.to_queue.clear();
  for (auto& j : jobs) {
    const bool on_thread = j.kind != WriteJob::Kind::comment;
    // Both values are copied first, because the job is moved into the queue before the
    // announcement needs them.
    const ProjectId project = j.project;
    const std::int64_t thread = j.thread;
    write_queue(hub, st, std::move(j));
    // The windows see the thread writing until GitHub's answer comes back.
    if (on_thread) announce_threads(hub, st, project, {thread});
  }
  auto queue = std::move(st.publish);
  st.publish.clear();
  for (auto& p : queue) send_threads_changed(hub, st, p.project, p.since, p.touched, p.deleted);
  auto files = std::move(st.recheck);
  st.recheck.clear();
  for (auto& [key, again] : files) pair_changed(hub, st, key, again);
  auto handovers = std::move(st.handovers);
  st.handovers.clear();
  for (auto& h : handovers) {
    // The old "ended" marks are erased before the new agent is told and the threads are announced,
    // so the event no longer carries them.
    if (hub.domains().agents) {
      auto& delivery = agents::state(hub).delivery;
      for (auto t : h.threads) delivery.erase(t);
    }
    // The fresh count is 0: a handover passes on threads without counting any as new.
    dispatch_send_message(hub, st, h.project, h.agent, h.threads, 0);
    announce_threads(hub, st, h.project, h.threads);
  }
}

}  // namespace brelk::daemon::threads
