/*
 * Keeps a tool call waiting until the file reads it depends on are answered, then runs the tool's
 * handler. A call enters through park, which turns each given path into candidate slots and sends
 * a read job for each slot it can. Answers come back through the file service's custom_done hook
 * into Calls::set, and advance_calls hands every call with nothing left to wait for to finish. The
 * pending calls, the job table and the sender sit in the hub's Calls state, tied together by call
 * id and by slot indexes. Scope and store are looked at only in finish, as the wait may have
 * outlived what held on entry.
 */
#include "daemon/agents/hub/parked.hpp"

#include <algorithm>

#include "daemon/agents/hub/calls.hpp"
#include "daemon/agents/hub/scope.hpp"
#include "daemon/agents/hub/state.hpp"
#include "daemon/filesvc/file_hub.hpp"
#include "daemon/tools/thread_ids.hpp"
#include "platform/log.hpp"
#include "protocol/json.hpp"
#include "store/table_tx.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::agents {
namespace {

ToolAnswer refused(const tools::ToolError& e) { return ToolAnswer::result(e.render(), true); }

ToolAnswer e5(std::string reason) { return refused(tools::ToolError("E5").text("reason", std::move(reason))); }

// A failed read of the thread tables may be the disk filling up: the windows' notices follow.
void read_failed(Hub& hub) {
  if (hub.full_notice_changes()) hub.broadcast_quiet(hub.notices_event());
}

// The problem code of a failed read or write, as the thread requests' failures name it.
std::string_view code_word(const store::TableWrite& failure) {
  return failure.kind == store::TableWrite::Kind::Full ? "disk-full" : "error";
}

// The first row whose path holds `path`, with the path relative to it.
std::optional<Mapped> held_by(const std::vector<FolderRow>& rows, const std::string& path) {
  // The first match wins, so where folders are nested the order of the rows decides which one
  // holds the path.
  for (const auto& r : rows) {
    if (!scope::lies_above(r.path, path)) continue;
    std::string_view rest(path);
    std::string_view root(r.path);
    // Trailing slashes go, except for a root that is one character long: "/" must keep its slash
    // to be cut off below. With root "/a/b/" and path "/a/b/c.txt", the root becomes "/a/b", the
    // rest "/c.txt" and the relative path "c.txt".
    if (root.size() >= 2) {
      while (!root.empty() && root.back() == '/') root.remove_suffix(1);
    }
    // The min keeps the cut within the view, since removing more than a string_view holds is
    // undefined.
    rest.remove_prefix(std::min(root.size(), rest.size()));
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return Mapped{std::string(rest), path, r.id};
  }
  return std::nullopt;
}

// Only create_threads has paths to read. Any other tool gets an empty list, which leaves its call
// with nothing to wait for.
std::vector<Item> items_of(const ToolUse& use) {
  std::vector<Item> items;
  const auto* create = std::get_if<tools::CreateThreads>(&use.checked);
  if (!create) return items;
  std::vector<std::string> folders;
  for (const auto& r : use.scope.rows) folders.push_back(r.path);
  std::optional<std::string> start;
  if (!use.scope.start.real.empty()) start = use.scope.start.real;
  for (const auto& t : create->threads) {
    Item item;
    item.given = t.path;
    if (t.path.starts_with('/')) {
      item.absolute = true;
      auto mapped = scope::map_absolute(t.path, use.scope.start, use.scope.rows, use.scope.project_name);
      if (!mapped) {
        // A path that cannot be mapped is decided here with its error and gets no slots, so no
        // read is sent for it.
        item.decided = DecidedItem{std::nullopt, {}, mapped.error()};
      } else {
        item.tried.push_back(mapped->path);
        item.slots.push_back(Slot{SlotKind::waiting, *mapped, {}});
      }
    } else {
      item.tried = scope::relative_candidates(t.path, start, folders);
      // Slots and tried stay the same length and order: decide uses a slot's index to name the
      // path in tried.
      for (const auto& c : item.tried) item.slots.push_back(Slot{SlotKind::waiting, held_by(use.scope.rows, c), {}});
    }
    items.push_back(std::move(item));
  }
  return items;
}

void start_reads(Hub& hub, std::uint64_t id, Pending& p) {
  auto& c = calls(hub);
  const auto& reader = hub.plugs().tools.read_item;
  const auto* create = std::get_if<tools::CreateThreads>(&p.use.checked);
  for (std::size_t i = 0; i < p.items.size(); ++i) {
    for (std::size_t k = 0; k < p.items[i].slots.size(); ++k) {
      Slot& slot = p.items[i].slots[k];
      // A candidate that no folder holds, or whose read cannot be sent, is not waited for.
      slot.kind = SlotKind::absent;
      if (!slot.at || !reader || !c.send || !create) continue;
      auto row = std::find_if(p.use.scope.rows.begin(), p.use.scope.rows.end(),
                              [&](const FolderRow& r) { return r.id == slot.at->folder; });
      if (row == p.use.scope.rows.end()) continue;
      // The job owns copies of the reader, the item, the root and the relative path, because park
      // moves the Pending after this function and the call may be finished before the job runs.
      // Index i fits both lists, as items_of makes one item per thread.
      auto run = [reader, item = create->threads[i], root = row->path, rel = slot.at->rel](
                     const std::filesystem::path&) -> std::any { return reader(item, root, rel); };
      auto job = c.send(hub, id, row->id, row->path, slot.at->rel, std::move(run));
      if (!job) continue;
      slot.kind = SlotKind::waiting;
      // Call id and indexes are kept instead of a pointer, so that set can check that the call and
      // the slot still exist when the answer arrives.
      c.reads[*job] = {id, i, k};
    }
  }
}

// Once these entries are gone, a late job of the call is no longer taken by the hook in
// plug_tool_reads and goes to the handler plugged before it.
void forget_reads(Calls& c, std::uint64_t id) {
  std::erase_if(c.reads, [&](const auto& entry) { return std::get<0>(entry.second) == id; });
}

void finish(Hub& hub, std::uint64_t id, Pending p, std::vector<DecidedItem> decided) {
  ToolUse& use = p.use;
  // The position of the checked alternative is also the tool's number: it picks the handler and
  // the name for the log.
  const std::size_t index = use.checked.index();
  // Reads time out at 4 seconds, so a call normally has up to one second left to be picked up
  // before this limit refuses it.
  if (hub.now() - use.read_at > kCallLimit) {
    log::line("a tool call passed its limit of 5 seconds, so the hub applies nothing");
    return use.reply.send(refused(tools::ToolError("E2")));
  }
  // Folders and project may have changed during the wait, so the handler gets a scope built from
  // the current rows.
  auto scope = scope_with(hub, use.scope.project, use.scope.start, folder_rows(hub), use.scope.agent);
  if (!scope || !project_open(hub, use.scope.project)) {
    return use.reply.send(refused(tools::ToolError("E3").text("folder", use.scope.start.real)));
  }
  use.scope = std::move(*scope);
  if (!hub.store()) return use.reply.send(e5("Brelk cannot use its data now"));
  use.items = std::move(decided);
  const auto& handler = hub.plugs().tools[index];
  if (!handler) {
    log::linef("the tool {} has no domain on this hub: the call is refused", tools::kToolNames[index]);
    return use.reply.send(ToolAnswer::result(std::string(kToolNotYet), true));
  }
  const bool reads = index == tool_index("list_threads") || index == tool_index("get_threads");
  if (!reads || !use.scope.agent) return handler(hub, use);
  // The answer passes through here so that the threads it shows are marked read.
  auto [inner, waiter] = oneshot<ToolAnswer>();
  // The handler answers into the inner sender while the real one is held back here.
  ReplySender<ToolAnswer> outer = std::move(use.reply);
  use.reply = std::move(inner);
  handler(hub, use);
  // A zero wait takes only an answer that is already there, so these two handlers must reply
  // before they return.
  auto answer = waiter.wait_for(std::chrono::seconds(0));
  if (!answer) {
    log::linef("the tool {} gave no answer in its turn (call {})", tools::kToolNames[index], id);
    return;
  }
  // An error shows no threads and marks none. The text is read before the answer is moved out
  // below.
  if (const auto* r = std::get_if<ToolResult>(&answer->form); r && !r->is_error) {
    mark_read(hub, *use.scope.agent, use.scope.project, r->text);
  }
  outer.send(std::move(*answer));
}

// Only objects in a "threads" array or under a "thread" key count; an "id" elsewhere is ignored.
// Every member is then searched as well, so {"threads":[{"id":A,"thread":{"id":B}}]} gives A, then
// B. Repeated ids are kept.
void ids_in(const json::Value& v, std::vector<std::int64_t>& out) {
  auto take = [&](const json::Value& thread) {
    if (!thread.is_object()) return;
    auto id = thread.find("id");
    if (id == thread.end() || !id->is_string()) return;
    if (auto n = tools::id::decode(tools::id::Kind::thread, id->get_ref<const std::string&>())) out.push_back(*n);
  };
  if (v.is_array()) {
    for (const auto& e : v) ids_in(e, out);
    return;
  }
  if (!v.is_object()) return;
  if (auto t = v.find("threads"); t != v.end() && t->is_array()) {
    for (const auto& e : *t) take(e);
  }
  if (auto t = v.find("thread"); t != v.end() && t->is_object()) take(*t);
  for (const auto& [k, e] : v.items()) ids_in(e, out);
}

}  // namespace

std::optional<DecidedItem> decide(const Item& item) {
  if (item.decided) return item.decided;
  for (std::size_t k = 0; k < item.slots.size(); ++k) {
    const Slot& s = item.slots[k];
    switch (s.kind) {
      // A waiting candidate stops the walk even if a later one has been read, so that the order of
      // preference holds. Slots absent, waiting, read give no result yet; if the second turns
      // absent, the third is the hit.
      case SlotKind::waiting: return std::nullopt;
      case SlotKind::absent: continue;
      case SlotKind::timed_out:
        return DecidedItem{s.at, {}, tools::ToolError("I17").text("path", item.tried[k])};
      case SlotKind::read: return DecidedItem{s.at, s.value, std::nullopt};
    }
  }
  // An absolute path has its one candidate: an absent file there is named alone.
  return DecidedItem{std::nullopt, {}, tools::ToolError("I2").list("tried", item.tried)};
}

void Calls::set(std::uint64_t job, ItemRead read) {
  auto at = reads.find(job);
  if (at == reads.end()) return;
  auto [id, i, k] = at->second;
  // The entry is removed before the checks, so a second answer for the same job finds nothing.
  reads.erase(at);
  auto call = pending.find(id);
  if (call == pending.end() || i >= call->second.items.size() || k >= call->second.items[i].slots.size()) return;
  Slot& slot = call->second.items[i].slots[k];
  if (slot.kind != SlotKind::waiting) return;
  if (read.absent) {
    slot.kind = SlotKind::absent;
  } else {
    slot.kind = SlotKind::read;
    slot.value = std::move(read.value);
  }
}

std::optional<Clock::duration> Calls::wait(Clock::time_point now) const {
  std::optional<Clock::duration> nearest;
  for (const auto& [id, p] : pending) {
    bool waits = std::any_of(p.items.begin(), p.items.end(), [](const Item& i) { return !decide(i); });
    if (!waits) continue;
    // A mark already passed gives zero, not a negative time. A call read 1.5 seconds ago gives 2.5
    // seconds.
    auto left = std::max(Clock::duration::zero(), p.use.read_at + kReadWait - now);
    if (!nearest || left < *nearest) nearest = left;
  }
  return nearest;
}

Calls& calls(Hub& hub) { return state(hub).calls; }

void park(Hub& hub, ToolUse use) {
  auto& c = calls(hub);
  std::uint64_t id = ++c.next;
  Pending p{std::move(use), {}};
  p.items = items_of(p.use);
  start_reads(hub, id, p);
  c.pending.emplace(id, std::move(p));
  // A call without items is ready at once, so its handler can run before park returns; other calls
  // that are ready go along with it.
  advance_calls(hub);
}

void advance_calls(Hub& hub) {
  auto& c = calls(hub);
  const auto now = hub.now();
  // The ids are collected first because finish runs handlers, which must not disturb the walk over
  // pending.
  std::vector<std::uint64_t> ready;
  for (auto& [id, p] : c.pending) {
    // This includes the exact 4-second mark, where wait gives zero. With a plain > the loop could
    // be woken there and find nothing to do.
    if (now - p.use.read_at >= kReadWait) {
      for (auto& item : p.items) {
        for (auto& slot : item.slots) {
          if (slot.kind == SlotKind::waiting) slot.kind = SlotKind::timed_out;
        }
      }
    }
    bool waits = std::any_of(p.items.begin(), p.items.end(), [](const Item& i) { return !decide(i); });
    if (!waits) ready.push_back(id);
  }
  for (auto id : ready) {
    auto node = c.pending.extract(id);
    if (node.empty()) continue;
    forget_reads(c, id);
    std::vector<DecidedItem> decided;
    // decide has a value for each item here: ready holds only calls with every item decided, and a
    // slot in pending never goes back to waiting.
    for (const auto& item : node.mapped().items) decided.push_back(*decide(item));
    finish(hub, id, std::move(node.mapped()), std::move(decided));
  }
}

std::vector<std::int64_t> returned_thread_ids(std::string_view text) {
  std::vector<std::int64_t> out;
  // With exceptions turned off, text that is not JSON gives a discarded value and so an empty
  // list.
  auto v = json::Value::parse(text, nullptr, false);
  if (v.is_discarded()) return out;
  ids_in(v, out);
  return out;
}

void mark_read(Hub& hub, std::int64_t agent, ProjectId project, std::string_view text) {
  auto shown = returned_thread_ids(text);
  if (shown.empty() || !hub.store()) return;
  auto& delivery = state(hub).delivery;
  store::TableTx tx(*hub.store());
  // The walk goes over the agent's own threads, so a thread of another agent in the answer keeps
  // its state.
  auto rows = store::threads_of_agent(tx, agent);
  if (!rows) {
    log::linef("agent {}: cannot read its threads to mark them read: {}", agent, rows.error().text());
    read_failed(hub);
    return;
  }
  std::vector<std::int64_t> changed;
  for (const auto& row : *rows) {
    if (std::find(shown.begin(), shown.end(), row.id) == shown.end()) continue;
    auto d = delivery.find(row.id);
    if (d == delivery.end() || d->second != "sent") continue;
    d->second = "read";
    changed.push_back(row.id);
  }
  if (!changed.empty()) announce_deliveries(hub, project, changed);
}

ToolAnswer write_failed(const store::TableWrite& failure) {
  switch (failure.kind) {
    case store::TableWrite::Kind::Full: return e5("the disk is full");
    case store::TableWrite::Kind::Moved: return e5("Brelk reset its data, so it saved nothing");
    case store::TableWrite::Kind::Other: break;
  }
  return e5("Brelk could not save its data");
}

void after_agent_write(Hub& hub, const std::vector<std::int64_t>& written) {
  auto& st = state(hub);
  if (!hub.store()) {
    log::line("cannot read the threads after a write: the store is closed");
    return;
  }
  // The inner block closes the transaction before the hooks run. Writes to "a.txt" twice and
  // "b.txt" once in one folder leave two pairs.
  std::vector<std::pair<FolderId, std::string>> pairs;
  {
    store::TableTx tx(*hub.store());
    for (auto id : written) {
      auto row = store::thread(tx, id);
      if (!row) {
        log::linef("cannot read the threads after a write: {}", code_word(row.error()));
        read_failed(hub);
        // A failed read ends the search, but the pairs found so far are still passed on.
        break;
      }
      if (!*row) continue;
      std::pair<FolderId, std::string> pair{(*row)->folder, (*row)->path};
      if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(std::move(pair));
    }
  }
  if (!st.pair_changed) return;
  for (const auto& [folder, path] : pairs) st.pair_changed(hub, folder, path);
}

void plug_tool_reads(Plugs& plugs, const std::shared_ptr<filesvc_hub::FileHub>& files) {
  // Without a file service no sender is set, and start_reads then leaves every slot absent.
  if (!files) return;
  plugs.before_loop.push_back([files](Hub& hub) {
    calls(hub).send = [files](Hub& h, std::uint64_t call, const FolderId& folder, const std::string& root,
                              const std::string& rel,
                              std::function<std::any(const std::filesystem::path&)> run) -> std::optional<std::uint64_t> {
      filesvc::worker::Custom work;
      work.kind = filesvc::Kind::CreateThreads;
      work.path = rel;
      work.run = std::move(run);
      auto sent = filesvc_hub::send_job_from(h, *files, 0, call, folder, root, std::move(work), h.now());
      if (!sent) return std::nullopt;
      return *sent;
    };
    // The tool reads come back as Custom jobs of their own kind; the rest goes where it went.
    auto before = files->seams.custom_done;
    // The hook captures only the earlier handler: holding files here would make the FileHub own
    // itself through its shared_ptr.
    files->seams.custom_done = [before](Hub& h, std::uint64_t job, const filesvc::Open& open, std::any result,
                                        bool on_time) {
      // The review threads' own create_threads reads share the kind: only the parked calls'
      // jobs are taken here.
      if (open.kind != filesvc::Kind::CreateThreads || !calls(h).reads.contains(job)) {
        if (before) before(h, job, open, std::move(result), on_time);
        return;
      }
      // A late read still counts while its slot waits: the call's own 4 seconds decide.
      (void)on_time;
      auto* read = std::any_cast<ItemRead>(&result);
      // A result of another type than ItemRead counts as a present file, with the whole result as
      // its value.
      calls(h).set(job, read ? std::move(*read) : ItemRead{false, std::move(result)});
      advance_calls(h);
    };
  });
}

}  // namespace brelk::daemon::agents
