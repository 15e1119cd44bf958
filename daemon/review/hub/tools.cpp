// The agents' thread tools on the hub: the reads in a read transaction that is dropped
// afterwards; merge_threads, update_threads and create_comments in one transaction each,
// committed only when the call wrote, then told to every window.
#include "daemon/core/hub.hpp"
#include "daemon/filesvc/file_hub.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/review/hub/checks.hpp"
#include "daemon/review/hub/hub_threads.hpp"
#include "daemon/review/hub/merge.hpp"
#include "daemon/review/hub/plans.hpp"
#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/hub/parked.hpp"
#include "daemon/agents/hub/state.hpp"
#include "daemon/review/hub/reads.hpp"

namespace brelk::daemon::threads {

namespace {

// Wraps a reason into an E5 error result, for the failures that lie with the hub and not with the
// agent's call.
ToolAnswer e5(std::string reason) {
  return ToolAnswer::result(tools::ToolError("E5").text("reason", std::move(reason)).render(), true);
}

// A read of the thread tables that failed: the hub hears of the failure, the agent of the read.
ToolAnswer read_failed(Hub& hub, const store::TableWrite& read) {
  after_tables(hub, read);
  return e5("Brelk could not read its data");
}

// Answers either read tool. The transaction lives only in the inner block and is never committed;
// it has ended before a failure is passed to read_failed.
ToolAnswer read_tool(Hub& hub, ToolUse& use) {
  auto* store = hub.store();
  if (!store) return e5("Brelk cannot use its data now");
  reads::Answer answer;
  {
    store::TableTx tx(*store);
    if (auto* list = std::get_if<tools::ListThreads>(&use.checked)) answer = reads::list_threads(tx, use.scope, *list);
    else if (auto* get = std::get_if<tools::GetThreads>(&use.checked)) answer = reads::get_threads(tx, use.scope, *get);
    else answer = std::unexpected(views::Stop(tools::ToolError("E5").text("reason", "this is not a read tool")));
  }
  if (answer) return ToolAnswer::result(std::move(*answer), false);
  if (auto* e = std::get_if<tools::ToolError>(&answer.error())) return ToolAnswer::result(e->render(), true);
  return read_failed(hub, std::get<store::TableWrite>(answer.error()));
}

// The write counterpart of read_failed: the hub hears of the failure first, then the agent gets
// the answer that the agents' own code words for it.
ToolAnswer write_failed(Hub& hub, const store::TableWrite& write) {
  after_tables(hub, write);
  return agents::write_failed(write);
}

// The caller's held threads not marked fixed, counted again from the store.
void recount_held(Hub& hub, store::TableTx& tx, const OwnedScope& scope) {
  // Without a calling agent or an agents' domain there is no count to keep. An agent missing from
  // the live table, or a failed read, likewise leaves everything as it was.
  if (!scope.agent || !hub.domains().agents) return;
  auto* live = agents::state(hub).table.find(*scope.agent);
  if (!live) return;
  auto held = store::held_of_agent(tx, *scope.agent);
  if (!held) return;
  std::uint32_t open = 0;
  // Of three held threads with one marked fixed, 2 are counted.
  for (const auto& [row, meta] : *held) open += meta.held_fixed ? 0 : 1;
  // Marks the agent as changed only when the number differs, so that a call which leaves it alone
  // causes no update.
  if (live->held_threads != open) {
    live->held_threads = open;
    agents::state(hub).table.mark_changed(*scope.agent);
  }
}

// A write tool's refusal while the store cannot start a write (it failed, or it closed while the
// call waited for its reads); none while it can.
std::optional<ToolAnswer> not_writable(Hub& hub) {
  if (hub.store_broken() || !hub.store()) return e5("Brelk cannot save its data now");
  return std::nullopt;
}

// Commits a write tool's transaction and queues what it tells once it ended: the changed threads
// to every window and a check of each file they lie on. The failure, when the commit fails.
template <class Files>
std::optional<ToolAnswer> commit_written(Hub& hub, State& st, store::TableTx& tx, const OwnedScope& scope,
                                         std::int64_t since, std::set<std::int64_t> changed, const Files& files) {
  // Has to come before the commit: it reads through the call's own transaction and so counts what
  // the call has just written.
  recount_held(hub, tx, scope);
  if (auto c = tx.commit(); !c) return write_failed(hub, c.error());
  hub.note_write();
  after_tables(hub, std::nullopt);
  // Told once the transaction has ended (flush_publish).
  st.publish.push_back(Publish{scope.project, since, std::move(changed), Deleted{}});
  // The callers collect the files in a set or hand over the ones that were applied; here each
  // becomes one entry to check later.
  for (const auto& key : files) st.recheck.emplace_back(key, false);
  return std::nullopt;
}

// The answer's text is ready before the commit but is returned only after it, so the agent never
// reads of a merge that was not saved. Each early return drops the transaction and with it
// whatever it had written.
ToolAnswer merge_tool(Hub& hub, State& st, ToolUse& use) {
  const auto* call = std::get_if<tools::MergeThreads>(&use.checked);
  if (!call) return ToolAnswer::result(tools::ToolError("E5").text("reason", "this is not merge_threads").render(), true);
  if (auto refused = not_writable(hub)) return std::move(*refused);
  store::TableTx tx(*hub.store());
  // Read before the merge writes, so that it marks the point after which this call's changes
  // begin; the publish carries it.
  auto since = tx.cursor(use.scope.project.value);
  if (!since) return read_failed(hub, since.error());
  auto merged = merge::merge_threads(tx, use.scope, *call);
  if (!merged) return write_failed(hub, merged.error());
  // Nothing changed: the text still goes out, but there is no commit and no window is told.
  if (merged->changed.empty()) return ToolAnswer::result(std::move(merged->text), false);
  // The merge names its changed threads by id alone; their rows are read back to learn which files
  // need a check.
  auto rows = store::threads_by_ids(tx, std::vector<std::int64_t>(merged->changed.begin(), merged->changed.end()));
  if (!rows) return read_failed(hub, rows.error());
  std::set<AnchorKey> files;
  for (const auto& r : *rows) files.insert({r.folder, r.path});
  if (auto failed = commit_written(hub, st, tx, use.scope, *since, merged->changed, files)) return std::move(*failed);
  return ToolAnswer::result(std::move(merged->text), false);
}

// Serves update_threads and create_comments, which share one way: plan reads and decides, apply
// writes, answer words the outcome from both. A plan may refuse some items and carry out others,
// so is_error and a commit can go together.
ToolAnswer plan_tool(Hub& hub, State& st, ToolUse& use) {
  plans::Call call;
  if (const auto* u = std::get_if<tools::UpdateThreads>(&use.checked)) call = *u;
  else if (const auto* c = std::get_if<tools::CreateComments>(&use.checked)) call = *c;
  else return ToolAnswer::result(tools::ToolError("E5").text("reason", "plan takes a write tool").render(), true);
  if (auto refused = not_writable(hub)) return std::move(*refused);
  store::TableTx tx(*hub.store());
  auto since = tx.cursor(use.scope.project.value);
  if (!since) return read_failed(hub, since.error());
  auto planned = plans::plan(tx, use.scope, call);
  if (!planned) return read_failed(hub, planned.error());
  auto applied = plans::apply(*planned, tx, st.wall());
  if (!applied) return write_failed(hub, applied.error());
  auto out = plans::answer(*planned, *applied);
  // Every item was refused or needed no write, so the transaction is dropped.
  if (!planned->writes()) return ToolAnswer::result(std::move(out.text), out.is_error);
  std::set<AnchorKey> files;
  // Only steps that touch a thread have a file. Through the set, two steps on threads of the same
  // file ask for one check.
  for (const auto& item : planned->items)
    if (const auto* s = std::get_if<plans::ThreadStep>(&item)) files.insert({s->thread.folder, s->thread.path});
  if (auto failed = commit_written(hub, st, tx, use.scope, *since, applied->threads, files)) return std::move(*failed);
  return ToolAnswer::result(std::move(out.text), out.is_error);
}

// Plans, writes and answers a create_threads call once its reads are in.
ToolAnswer finish_create(Hub& hub, State& st, const OwnedScope& scope, const tools::CreateThreads& call,
                         const std::vector<std::optional<plans::FileAnswer>>& answers) {
  if (auto refused = not_writable(hub)) return std::move(*refused);
  // Takes the file answers and no transaction, so the store's transaction opens only after the
  // planning. An answer slot without a value stands for an item whose file was not read.
  auto planned = plans::plan_create(scope, call, answers);
  store::TableTx tx(*hub.store());
  auto since = tx.cursor(scope.project.value);
  if (!since) return read_failed(hub, since.error());
  auto applied = plans::apply(planned, tx, st.wall());
  if (!applied) return write_failed(hub, applied.error());
  auto out = plans::answer(planned, *applied);
  if (!planned.writes()) return ToolAnswer::result(std::move(out.text), out.is_error);
  if (auto failed = commit_written(hub, st, tx, scope, *since, applied->threads, applied->files)) return std::move(*failed);
  return ToolAnswer::result(std::move(out.text), out.is_error);
}

// Checks every item that needs no file, then reads the rest in one job on a file worker.
void create_tool(Hub& hub, State& st, ToolUse& use) {
  // The call moves into `parked` first, since it may have to outlive this function. From here on
  // it must be reached through parked.use, not through `use`.
  AgentCreate parked{std::move(use), {}, {}, hub.now()};
  const auto& call = std::get<tools::CreateThreads>(parked.use.checked);
  // One slot per item in the order of the call, whether the item is read or not. parked.read leads
  // from a read back to its item: if item 1 of 0, 1 and 2 is refused early, read is {0, 2}, and
  // the second result belongs to slot 2.
  parked.answers.resize(call.threads.size());
  std::vector<plans::ReadRequest> requests;
  for (std::size_t k = 0; k < call.threads.size(); ++k) {
    const auto& item = call.threads[k];
    if (plans::before_read(item)) continue;  // the plan refuses it without a read
    auto named = plans::candidates(item.path, parked.use.scope);
    if (!named) {
      // A path that names no candidate gets its error as its answer and costs no read.
      parked.answers[k] = plans::FileAnswer(std::move(named.error()));
      continue;
    }
    requests.push_back({std::move(*named), item.start_line, item.end_line, item.start_text, item.path});
    // Must grow together with `requests`; agent_reads_done matches the results by position.
    parked.read.push_back(k);
  }
  // The way out when no job can run: the call is finished on the spot with the answers there are.
  auto answer_now = [&] {
    auto& tc = std::get<tools::CreateThreads>(parked.use.checked);
    parked.use.reply.send(finish_create(hub, st, parked.use.scope, tc, parked.answers));
    flush_publish(hub, st);
  };
  auto* table = folders_hub::table(hub);
  const FolderRow* row = nullptr;
  if (!requests.empty())
    for (const auto& r : parked.use.scope.rows)
      if (r.id == requests.front().candidates.front().folder) row = &r;
  // Either nothing is left to read, or there is no way to read it: no file service, no folder
  // table, or the first candidate's folder is not in the scope.
  if (requests.empty() || !st.files || !table || !row) return answer_now();
  filesvc::worker::Custom job;
  job.kind = filesvc::Kind::CreateThreads;
  // Taken now, because the next statement moves the requests into the job.
  job.path = requests.front().candidates.front().rel;
  // The job owns its requests, as it runs after this function has returned. It gives one answer
  // per request, in the same order, as a std::vector<plans::FileAnswer>; agent_reads_done casts to
  // exactly that type, so the two must change together.
  job.run = [requests = std::move(requests)](const std::filesystem::path& root) {
    std::vector<plans::FileAnswer> out;
    for (const auto& r : requests) out.push_back(plans::read_answer(root, r));
    return std::any(std::move(out));
  };
  // Shifts the start so that `from` plus kDeadline falls check_deadline after now. Were kDeadline
  // 10 s and check_deadline 4 s, the job would count as started 6 s ago.
  const auto from = hub.now() + (st.check_deadline - filesvc::Deadlines::kDeadline);
  auto sent = filesvc_hub::send_job_from(hub, *st.files, 0, 0, row->id, row->path, std::move(job), from);
  if (!sent) return answer_now();  // the unread items answer that Brelk could not read them
  // Kept under the job's id until agent_reads_done picks it up. `call` and `answer_now` refer into
  // `parked` and must not be used after this move.
  st.agent_creates.emplace(*sent, std::move(parked));
}

// The caller's held threads go out now; the count is the store's after the publish.
ToolAnswer publish_tool(Hub& hub, ToolUse& use) {
  // A call without an agent holds no threads, so it is answered with a count of 0 and not refused.
  if (!use.scope.agent || !hub.domains().agents) return ToolAnswer::result(plans::publish_answer(use.scope.project_name, 0), false);
  auto done = agents::publish_round(hub, *use.scope.agent);
  if (!done) return ToolAnswer::result(tools::ToolError("E5").text("reason", done.error().message).render(), true);
  if (auto* store = hub.store()) {
    store::TableTx tx(*store);
    // Only reads, so this transaction is dropped without a commit.
    recount_held(hub, tx, use.scope);
  }
  return ToolAnswer::result(plans::publish_answer(use.scope.project_name, done->size()), false);
}

}  // namespace

// The second half of create_tool, run when the file job ends. A null result means that the reads
// gave nothing: the slots stay empty and the call is finished all the same, so the agent gets its
// answer. A job id that is not parked here is ignored.
void agent_reads_done(Hub& hub, State& st, std::uint64_t job, const std::any* result) {
  auto it = st.agent_creates.find(job);
  if (it == st.agent_creates.end()) return;
  AgentCreate parked = std::move(it->second);
  // Removed before the call is finished, so one job can answer its call only once.
  st.agent_creates.erase(it);
  // The pointer form of any_cast gives null for another type instead of throwing. The loop stops
  // at the shorter of the two lists.
  if (const auto* read = result ? std::any_cast<std::vector<plans::FileAnswer>>(result) : nullptr)
    for (std::size_t i = 0; i < read->size() && i < parked.read.size(); ++i) parked.answers[parked.read[i]] = (*read)[i];
  const auto& call = std::get<tools::CreateThreads>(parked.use.checked);
  parked.use.reply.send(finish_create(hub, st, parked.use.scope, call, parked.answers));
  flush_publish(hub, st);
}

// The handlers that write share ownership of the state, so it lasts as long as they do. Each sends
// its reply first and flushes the publish afterwards, when the tool's function has returned and
// its transaction has ended.
void plug_tools(Plugs& plugs, std::shared_ptr<State> st) {
  for (const char* name : {"list_threads", "get_threads"})
    plugs.tools[tool_index(name)] = [](Hub& hub, ToolUse& use) { use.reply.send(read_tool(hub, use)); };
  for (const char* name : {"update_threads", "create_comments"})
    plugs.tools[tool_index(name)] = [st](Hub& hub, ToolUse& use) {
      use.reply.send(plan_tool(hub, *st, use));
      flush_publish(hub, *st);
    };
  plugs.tools[tool_index("create_threads")] = [st](Hub& hub, ToolUse& use) {
    // create_tool takes the call out with std::get, which throws on any other type, so a wrong one
    // is refused here.
    if (!std::holds_alternative<tools::CreateThreads>(use.checked))
      return use.reply.send(ToolAnswer::result(tools::ToolError("E5").text("reason", "plan takes a write tool").render(), true));
    create_tool(hub, *st, use);
  };
  plugs.tools[tool_index("publish_threads")] = [](Hub& hub, ToolUse& use) { use.reply.send(publish_tool(hub, use)); };
  plugs.tools[tool_index("merge_threads")] = [st](Hub& hub, ToolUse& use) {
    use.reply.send(merge_tool(hub, *st, use));
    flush_publish(hub, *st);
  };
}

}  // namespace brelk::daemon::threads
