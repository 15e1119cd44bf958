/*
 * Keeps the hub's table of terminals and answers the requests and messages that act on it. The
 * callbacks of a shell's threads come in through HubOwner as messages, so handlers that hold the
 * Hub change the entries, not those threads. The restore fills the table from the store's records,
 * and the repair then drops the terminals whose project or folder is gone. A close first asks what
 * still runs, then deletes the record, then hands the shell and its segments to a thread that
 * Closing counts. At the stop, the ids of the shells that ran are noted before they end, and
 * before_records turns them into end causes.
 */
#include "daemon/terminals/hub/plug.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/boot.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "protocol/record_impl.hpp"
#include "store/record.hpp"
#include "store/table_tx.hpp"
#include "store/tables_projects.hpp"

namespace brelk::daemon::terminals {

namespace tm = brelk::terminal;
using control::Reply;

namespace {

// The engine's callbacks as hub messages.
class HubOwner : public Owner {
 public:
  explicit HubOwner(HubSender tx) : tx_(std::move(tx)) {}
  // The pid goes along because the message can arrive late: the handler compares it with the pid
  // of the entry's shell and drops the exit of an earlier one.
  void shell_exited(const TerminalId& id, ShellExit e) override {
    send(msg::ShellExited{std::move(e.signal), e.pid, e.code, id});
  }
  void log(std::string_view line) override { log::line(std::string(line)); }
  void changed(const TerminalId& id) override { send(msg::TerminalChanged{id}); }
  // The answer travels as std::any, and the handler of msg::Probed takes it out with a cast to
  // tm::Probed. Another type put in here would compile, but the cast would give null there and the
  // question would get no answer.
  void probed(const TerminalId& id, std::uint64_t token, tm::Probed answer) override {
    send(msg::Probed{std::any(answer), id, token});
  }
  void drain_ended(const TerminalId& id, std::uint64_t generation) override {
    send(msg::DrainEnded{id, generation});
  }

 private:
  // One owner serves the whole table, and drains call it from their own threads, so the lock lets
  // one send at a time use tx_. A failed send is dropped, since the callbacks return nothing that
  // could report it.
  void send(ToHub m) {
    std::lock_guard lock(mutex_);
    (void)tx_.send(std::move(m));
  }
  std::mutex mutex_;
  HubSender tx_;
};

// A window connection's outbox as a terminal sink.
class OutboxSink : public Sink {
 public:
  explicit OutboxSink(std::shared_ptr<Outbox> box) : box_(std::move(box)) {}
  // The replay's chunks wait in the outbox ahead of the live output, and a replay of up to two
  // full segments must not make the window lag at once. What is left of the replay is at most
  // what waits in the box, and only goes down; the live output that waits is the rest.
  // Called under the terminal's lock, as push is.
  std::size_t queued() const override {
    // With 200 of replay and 50 of live output in the box, waiting is 250 and the result is 50.
    // Once the box is down to 120, replay_left_ falls to 120 and the result is 0; 30 more of live
    // output then make 150 - 120 = 30. The minimum also keeps the unsigned subtraction from going
    // below zero.
    std::size_t waiting = box_->queued();
    replay_left_ = std::min(replay_left_, waiting);
    return waiting - replay_left_;
  }
  // False means that the item did not go in whole: the box refused it, the event gave no frame,
  // the replay could not be read, or the item is of a kind not handled here.
  bool push(Item item) override {
    if (auto* o = std::get_if<item::Output>(&item)) {
      return box_->push(out::Output{o->terminal, o->position, std::move(o->data)});
    }
    if (auto* s = std::get_if<item::StreamStart>(&item)) {
      return push_event({control::ev::StreamStart{s->terminal, s->from, s->whole, s->to}});
    }
    if (auto* r = std::get_if<item::Replay>(&item)) {
      // The outbox has no replay item yet: the replay is read here, in 64 KiB output chunks.
      bool ok = true;
      // The callback returns success even when the box refuses a chunk, so a refusal shows in ok
      // and a failed read shows in the result. Only the failed read is logged.
      auto read = r->replay.read_chunks(65'536, [&](std::uint64_t pos, std::string_view bytes) {
        if (!ok) return Result<void>{};  // the box is closed: the rest is not read
        ok = box_->push(out::Output{r->terminal, pos, std::make_shared<const std::string>(bytes)});
        // Only chunks that the box took are counted. Counting a refused one would make queued()
        // take live output for replay and report too little.
        if (ok) replay_left_ += bytes.size();
        return Result<void>{};
      });
      if (!read) {
        log::linef("terminal {}: the replay of the scrollback failed: {}", r->terminal.text(),
                   read.error().message);
        return false;
      }
      // The sink is called under the terminal's lock, and what follows the replay takes that
      // lock again: it runs once attach has returned (after_attach).
      if (ok && r->then) then_ = std::move(r->then);
      return ok;
    }
    if (auto* reset = std::get_if<item::Reset>(&item)) {
      return push_event({control::ev::Skip{reset->terminal, reset->position}});
    }
    return false;
  }

 private:
  bool push_event(const control::Event& event) {
    auto frame = event.to_frame();
    return frame && box_->push_frame(std::move(*frame));
  }
  std::shared_ptr<Outbox> box_;
  // Set by push() when every chunk of a replay went in, and held until after_attach() runs it.
  std::move_only_function<void()> then_;
  // Mutable because queued() is const and still lowers it. It grows only as replay chunks go in.
  mutable std::size_t replay_left_ = 0;

 public:
  // Runs what the replay asked to follow it; the caller holds no terminal lock.
  void after_attach() {
    // The member is emptied before the call, so what follows the replay runs once, even if this is
    // called again.
    if (auto then = std::exchange(then_, nullptr)) then();
  }
};

std::string unknown(const TerminalId& id) { return "the daemon has no terminal " + id.text(); }

// The order is that of seq, then of the opening time; entries equal in both keep the table's
// order. The pointers stay good because nothing is added to the table or erased from it before the
// infos are made.
std::vector<control::TerminalInfo> list(Hub& hub) {
  std::vector<const Entry*> all;
  for (auto& [id, e] : state(hub).entries) all.push_back(&e);
  std::stable_sort(all.begin(), all.end(), [](const Entry* a, const Entry* b) {
    return std::tie(a->seq, a->opened_at) < std::tie(b->seq, b->opened_at);
  });
  std::vector<control::TerminalInfo> infos;
  for (auto* e : all) infos.push_back(e->info());
  return infos;
}

}  // namespace

// The count goes up in the constructor, on the thread that calls begin(), and not when the close's
// own thread gets to run.
Closing::Token::Token(std::shared_ptr<Closing> of) : of_(std::move(of)) {
  std::lock_guard lock(of_->mutex_);
  ++of_->running_;
}

Closing::Token::~Token() {
  // A token whose share was moved into another one holds nothing. It must not count down, or one
  // close would be counted off twice.
  if (!of_) return;
  {
    std::lock_guard lock(of_->mutex_);
    --of_->running_;
  }
  // The lock is released first, so a woken waiter can take it at once. The token's own share keeps
  // the Closing alive through the call.
  of_->ended_.notify_all();
}

Closing::Token Closing::begin(const std::shared_ptr<Closing>& closing) { return Token(closing); }

// Returns how many closes still run: 0 when all ended in time, more when the time ran out. The
// condition is tested before the first wait, so closes that ended earlier cost no waiting, and a
// spurious wake does not end the wait.
std::size_t Closing::wait_until(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  ended_.wait_until(lock, until, [&] { return running_ == 0; });
  return running_;
}

std::size_t Closing::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

void closed_with(Hub& hub, const TerminalId& id, bool keep) {
  auto& t = state(hub);
  auto it = t.entries.find(id);
  if (it == t.entries.end()) return;
  // This copy outlives the entry and is what the closing thread works on. With the entry erased
  // first, later requests for the id are answered as unknown, and a late exit message of the shell
  // finds nothing to change.
  Terminal terminal = it->second.terminal;
  t.entries.erase(it);
  hub.broadcast_quiet({control::ev::TerminalClosed{id}});
  // The token is taken while the capture is built, so the close is already counted when this
  // returns. A stop of the daemon that follows at once sees it in running() and waits for it.
  auto started = thread::spawn("close-" + id.text(), [terminal, keep, token = Closing::begin(t.closing)]() mutable {
    // The close counts as running until its segments went, whatever way this body ends.
    auto running = std::move(token);
    // The shell is stopped before its segments are deleted. The join keeps this thread, and with
    // it the token, until the deletion is through.
    terminal.stop(tm::pty::StopTiming{});
    if (!keep) {
      if (auto h = terminal.delete_scrollback()) h->join();
    }
  });
  if (started) {
    started->detach();
  } else {
    log::linef("cannot start the close of terminal {}: {}; the hub closes the shell", id.text(),
               started.error().text);
    // A closed terminal keeps no shell, whether or not its segments stay.
    if (auto h = keep ? terminal.close_shell() : terminal.delete_scrollback()) h->detach();
  }
  log::linef("terminal {} closed", id.text());
}

// A probe goes to the terminal's drain, whose answer returns through HubOwner::probed and
// msg::Probed to questions.answer. A terminal that is gone or takes no probe is marked as ended at
// once, so the question does not wait for an answer that cannot come. The due step picks up the
// question when it is ready.
void ask_question(Hub& hub, Asking asking, const std::vector<Cover>& covers) {
  auto& t = state(hub);
  auto [question, asked] = t.questions.ask(std::move(asking), covers, hub.now());
  for (auto& id : asked) {
    auto e = t.entries.find(id);
    if (e == t.entries.end() || !e->second.terminal.probe(question)) t.questions.ended(id);
  }
}

std::vector<Cover> covers_of(Hub& hub, const std::function<bool(const Entry&)>& of) {
  std::vector<Cover> covers;
  for (auto& [id, e] : state(hub).entries) {
    if (!of(e)) continue;
    // The first field is the generation whose drain ended last, as the DrainEnded handler stored
    // it. When it equals the terminal's current generation, the drain that would answer a probe is
    // gone.
    covers.push_back(Cover{e.drained, id, e.terminal.generation(), e.terminal.running()});
  }
  return covers;
}

std::vector<control::Asked> asked_of(const std::vector<StillRuns>& running) {
  std::vector<control::Asked> asks;
  for (const auto& run : running) {
    control::Asked one{run.terminal, std::nullopt};
    if (run.command) one.command = Private(*run.command);
    asks.push_back(std::move(one));
  }
  return asks;
}

namespace {

// The record goes first: if the store cannot delete it, the entry and the shell are left as they
// were and the caller gets the error. Without a usable store the terminal still closes, but keep
// leaves the segments beside the record that could not be removed.
Result<void> close(Hub& hub, const TerminalId& id) {
  auto& t = state(hub);
  if (!t.entries.contains(id)) return fail("not-found", unknown(id));
  bool keep = false;
  auto* store = hub.store();
  if (!store || hub.store_broken()) {
    log::linef("terminal {} closes, and its record and its segments stay: the store is closed",
               id.text());
    keep = true;
  } else {
    auto removed = store->remove(store::Record::of_terminal(id.text()));
    hub.after_commit(removed);
    if (!removed) {
      log::linef("cannot delete the record of terminal {}: {}", id.text(), removed.error().text());
      return fail("io", removed.error().text());
    }
  }
  closed_with(hub, id, keep);
  return {};
}

template <class Body>
const Body* body(control::Request& r) {
  return r.req.get<Body>();
}

void answer(Plugs& plugs, control::Name name, Plugs::Answer f) { plugs.answer(name, std::move(f)); }

void restore(Hub& hub) {
  auto& t = state(hub);
  auto* store = hub.store();
  if (!store) return;
  auto listed = store->list_terminals_with([](std::string_view name) {
    log::linef("the record {} has no terminal id, so the store ignores it", name);
  });
  // Returning here also skips delete_orphans below, which would otherwise get an empty set of live
  // terminals after a mere failure to read.
  if (!listed) {
    log::linef("cannot list the terminal records: {}", listed.error().text());
    return;
  }
  std::vector<std::string> unreadable;
  struct Restored {
    TerminalRecord record;
    Entry entry;
  };
  std::vector<Restored> found;
  auto folder = hub.data_dir() / "scrollback";
  for (auto& [name, text] : *listed) {
    auto id = TerminalId::from_str(name);
    if (!id) continue;
    auto rec = TerminalRecord::from_text(text);
    if (!rec) {
      log::linef("the record of terminal {} does not read, so the daemon deletes it: {}", name,
                 rec.error().message);
      unreadable.push_back(name);
      continue;
    }
    auto back = tm::Scrollback::restore(folder, id->text(), t.fault, hub.hooks().segment_size_or_default());
    for (auto& note : back.notes) log::linef("terminal {}: {}", id->text(), note);
    // The later of the two positions wins. A record that says 5000 with segments that end at 5400
    // gives 5400; with segments that end at 3000 it gives 5000. New output thus starts past both.
    std::uint64_t next = std::max(rec->next_offset, back.scrollback.end());
    Entry e{rec->project, rec->booted_at, std::nullopt, rec->folder, rec->at, rec->path,
            Terminal::make(*id, std::move(back.scrollback), next, t.owner), 0, rec->opened_at,
            rec->folder_id, rec->mac_restarted, rec->cause, rec->reason};
    // A record still marked as running was last saved while its shell ran, and that shell did not
    // come back with the daemon. The cause becomes the daemon's stop, and the reason and path of
    // any earlier end are cleared so that they do not describe this one.
    if (rec->running) {
      e.cause = control::EndCause::daemon_stopped;
      e.reason.reset();
      e.path.reset();
      e.mac_restarted = mac_restarted(t.boot, rec->booted_at);
    }
    found.push_back(Restored{std::move(*rec), std::move(e)});
  }
  for (auto& name : unreadable) hub.after_commit(store->remove(store::Record::of_terminal(name)));
  // The opening time and then the id settle equal seq values, so the order is the same at each
  // start. The loop below numbers the entries anew: in an empty table, records with 2, 7 and 7
  // become 0, 1 and 2.
  std::sort(found.begin(), found.end(), [](const Restored& a, const Restored& b) {
    return std::tie(a.record.seq, a.record.opened_at, a.entry.terminal.id()) <
           std::tie(b.record.seq, b.record.opened_at, b.entry.terminal.id());
  });
  std::set<std::string> live;
  for (auto& r : found) {
    r.entry.seq = t.seq++;
    live.insert(r.entry.terminal.id().text());
    // Copied out first, because the entry that holds it is moved from in the next statement.
    TerminalId id = r.entry.terminal.id();
    t.entries.insert_or_assign(id, std::move(r.entry));
  }
  // Needs the full set of live ids, so it follows the loop. Terminals whose records did not read
  // are not in the set.
  for (auto& note : tm::delete_orphans(folder, live)) log::linef("scrollback: {}", note);
  // Writes back the new seq values and the end causes set above, so the records match the table.
  for (auto& [id, e] : t.entries) save_terminal(hub, id);
  log::linef("restored {} terminals", t.entries.size());
}

// After the projects and folders are read: the terminals whose project or folder went while the
// daemon was away are deleted with their records and their scrollback. The projects are read
// from the store in a transaction that is dropped unwritten; when they do not read, nothing is
// repaired (a terminal is deleted only when the store shows that its project or folder is gone).
void repair(Hub& hub) {
  auto& t = state(hub);
  auto* store = hub.store();
  // Empty means that the store was not read, which differs from a set without members, where the
  // store shows no projects at all. It is filled only after both the projects and the folders were
  // read, so half a picture never counts as proof that something is gone.
  std::optional<std::set<std::int64_t>> projects;
  std::set<FolderId> folders;
  if (store) {
    store::TableTx tx(*store);
    if (auto rows = store::projects(tx)) {
      if (auto all = store::all_folders(tx)) {
        projects.emplace();
        for (const auto& p : *rows) projects->insert(p.id);
        for (const auto& f : *all) folders.insert(f.id);
      }
    }
  }
  std::vector<Held> held;
  for (const auto& [id, e] : t.entries) held.push_back(Held{id, e.project, e.folder_id});
  auto found = repair_terminals(held, projects, folders);
  if (found.deleted.empty()) return;
  Repair writes;
  writes.notes = std::move(found.notes);
  for (const auto& id : found.deleted) {
    writes.writes.push_back(store::Apply::remove(store::Record::of_terminal(id.text())));
  }
  const bool written = hub.write_repair(std::move(writes), "the terminal records");
  // The entries leave the table even when the write failed; only the deletion of the files depends
  // on it.
  for (const auto& id : found.deleted) {
    auto it = t.entries.find(id);
    if (it == t.entries.end()) continue;
    Terminal terminal = it->second.terminal;
    t.entries.erase(it);
    // The files stay with their record when the record could not be deleted.
    if (!written) continue;
    for (auto& p : terminal.clear()) {
      log::linef("terminal {}: cannot delete the segment {}", id.text(), p.string());
    }
  }
}

}  // namespace


// An id that is no longer in the table is passed over, and a failed write is only logged, so
// callers go on with the table as it is.
void save_terminal(Hub& hub, const TerminalId& id) {
  auto& t = state(hub);
  auto it = t.entries.find(id);
  if (it == t.entries.end()) return;
  auto written = hub.write_record(store::Record::of_terminal(id.text()), it->second.record().to_text(),
                                  std::nullopt);
  if (!written) log::linef("cannot write the record of terminal {}: {}", id.text(), written.error().text());
}

void send_changed(Hub& hub, const TerminalId& id) {
  auto& t = state(hub);
  auto it = t.entries.find(id);
  if (it != t.entries.end()) hub.broadcast_quiet({control::ev::TerminalChanged{it->second.info()}});
}

// Makes the table at the first call, with the owner that its terminals report to. A boot time from
// the hooks comes before the system's; if neither is there, boot keeps its initial value and the
// daemon runs on.
Table& state(Hub& hub) {
  auto& slot = hub.domains().terminals;
  if (!slot) {
    slot = std::make_shared<Table>();
    slot->owner = std::make_shared<HubOwner>(hub.tx());
    slot->leader = std::make_shared<tm::ProcLeader>();
    if (hub.hooks().boot_time) {
      slot->boot = *hub.hooks().boot_time;
    } else if (auto b = boot::boot_time()) {
      slot->boot = *b;
    } else {
      log::linef("cannot read the boot time, so no terminal says that the Mac restarted: {}",
                 b.error().text);
    }
  }
  return *slot;
}

void plug_terminals(Plugs& plugs) {
  using control::Name;
  answer(plugs, Name::TerminalList, [](Hub& hub, std::uint64_t, control::Request& r) {
    return Reply::ok_record(r.id, list(hub));
  });
  answer(plugs, Name::TerminalAttach, [](Hub& hub, std::uint64_t conn, control::Request& r) {
    auto* b = body<control::req::TerminalAttach>(r);
    if (!b) return Reply::err(r.id, "the request has no body");
    auto& t = state(hub);
    auto it = t.entries.find(b->terminal);
    if (it == t.entries.end()) return Reply::err(r.id, unknown(b->terminal));
    auto box = hub.outboxes().find(conn);
    if (box == hub.outboxes().end()) return Reply::err(r.id, "the connection has no hello");
    auto sink = std::make_shared<OutboxSink>(box->second);
    auto at = it->second.terminal.attach(conn, sink, b->offset);
    if (!at) return Reply::err(r.id, "the scrollback does not open: " + at.error().message);
    sink->after_attach();
    return Reply::ok(r.id, nullptr);
  });
  answer(plugs, Name::TerminalDetach, [](Hub& hub, std::uint64_t conn, control::Request& r) {
    auto* b = body<control::req::TerminalDetach>(r);
    if (!b) return Reply::err(r.id, "the request has no body");
    auto it = state(hub).entries.find(b->terminal);
    if (it == state(hub).entries.end()) return Reply::err(r.id, unknown(b->terminal));
    it->second.terminal.detach(conn);
    return Reply::ok(r.id, nullptr);
  });
  answer(plugs, Name::TerminalResize, [](Hub& hub, std::uint64_t, control::Request& r) {
    auto* b = body<control::req::TerminalResize>(r);
    if (!b) return Reply::err(r.id, "the request has no body");
    auto it = state(hub).entries.find(b->terminal);
    if (it == state(hub).entries.end()) return Reply::err(r.id, unknown(b->terminal));
    if (b->cols == 0 || b->rows == 0) return Reply::err(r.id, "a size of 0 has no meaning");
    // The sizes are compared, rather than the result trusted, so a resize from 80x24 to 80x24
    // sends no event, while a size that did change is told even if the call reports an error.
    const auto before = it->second.terminal.size();
    auto done = it->second.terminal.resize(b->cols, b->rows);
    // The windows keep the size history of the record for their replays.
    if (it->second.terminal.size() != before) send_changed(hub, b->terminal);
    if (!done) return Reply::err(r.id, done.error().message);
    return Reply::ok(r.id, nullptr);
  });
  answer(plugs, Name::TerminalClear, [](Hub& hub, std::uint64_t, control::Request& r) {
    auto* b = body<control::req::TerminalClear>(r);
    if (!b) return Reply::err(r.id, "the request has no body");
    auto it = state(hub).entries.find(b->terminal);
    if (it == state(hub).entries.end()) return Reply::err(r.id, unknown(b->terminal));
    auto failed = it->second.terminal.clear();
    for (auto& p : failed) log::linef("terminal {}: cannot delete the segment {}", b->terminal.text(), p.string());
    // Saved before the failures are answered, so the record follows the terminal even when some
    // files could not be deleted.
    save_terminal(hub, b->terminal);
    if (!failed.empty()) {
      return Reply::err(r.id, fmt::format("the daemon could not delete {} scrollback files of terminal {}",
                                          failed.size(), b->terminal.text()));
    }
    return Reply::ok(r.id, nullptr);
  });
  answer(plugs, Name::TerminalSeen, [](Hub& hub, std::uint64_t, control::Request& r) {
    auto* b = body<control::req::TerminalSeen>(r);
    if (!b) return Reply::err(r.id, "the request has no body");
    auto it = state(hub).entries.find(b->terminal);
    if (it == state(hub).entries.end()) return Reply::err(r.id, unknown(b->terminal));
    if (it->second.terminal.seen()) send_changed(hub, b->terminal);
    return Reply::ok(r.id, nullptr);
  });
  plug_open(plugs);
  // Routed directly instead of through answer(), because there is no reply to return yet: the due
  // step below sends it once the question is ready.
  plugs.routes[static_cast<std::size_t>(Name::TerminalClose)] =
      [](Hub& hub, std::uint64_t conn, control::Request& r) {
        auto* b = body<control::req::TerminalClose>(r);
        if (!b) return hub.send_to(conn, Reply::err(r.id, "the request has no body"));
        if (hub.stopping()) return hub.send_to(conn, Reply::err(r.id, "the daemon is stopping"));
        auto& t = state(hub);
        auto it = t.entries.find(b->terminal);
        if (it == t.entries.end()) return hub.send_to(conn, Reply::err(r.id, unknown(b->terminal)));
        const Terminal& term = it->second.terminal;
        Cover cover{it->second.drained, b->terminal, term.generation(), term.running()};
        ask_question(hub, Asking{b->terminal, conn, r.id, b->confirm, nullptr}, {cover});
      };
  // The starts that wait for their resolve threads share the slot of the questions: the slot of
  // path requests is the folders' own.
  plugs.waits[static_cast<std::size_t>(WaitSource::GuardedRemovals)] =
      [](Hub& hub, Clock::time_point now) {
        // No value means nothing to wait for. With both present the sooner one counts: 300 ms for
        // a question and 2 s for a start give 300 ms.
        auto questions = state(hub).questions.wait(now);
        auto starts = starts_wait(hub, now);
        if (!questions) return starts;
        if (!starts) return questions;
        return std::optional(std::min(*questions, *starts));
      };
  plugs.due[static_cast<std::size_t>(DueStep::GuardedRemovals)] = [](Hub& hub,
                                                                     Clock::time_point now) {
    starts_due(hub, now);
    auto& t = state(hub);
    while (auto d = t.questions.ready(now)) {
      auto& a = d->asking;
      // An asker that brought its own decide gets the list of what runs and settles the matter
      // itself. The rest of the loop handles plain closes, which pass a null decide.
      if (a.decide) {
        auto decide = a.decide;
        decide(hub, a, std::move(d->running));
        continue;
      }
      // Without confirm, a close that would end running commands changes nothing and replies with
      // the list of them. A request with confirm set, or an empty list, goes on to the close.
      if (!a.confirm && !d->running.empty()) {
        control::Asks asks;
        asks.asks = asked_of(d->running);
        hub.send_to(a.conn, Reply::ok_record(a.request, asks));
        continue;
      }
      auto closed = close(hub, a.terminal);
      hub.send_to(a.conn, closed ? Reply::ok(a.request, nullptr)
                                 : Reply::err(a.request, closed.error().message));
    }
  };
  plugs.input = [](Hub& hub, const TerminalId& id, std::string bytes) {
    auto& t = state(hub);
    auto it = t.entries.find(id);
    if (it == t.entries.end()) return InputTaken::Unknown;
    switch (it->second.terminal.input(std::move(bytes))) {
      case InputOutcome::Queued: return InputTaken::Queued;
      case InputOutcome::Refused: return InputTaken::Full;
      case InputOutcome::NoShell: return InputTaken::NoShell;
    }
    return InputTaken::Unknown;
  };
  plugs.disconnected.push_back([](Hub& hub, std::uint64_t conn) {
    for (auto& [id, e] : state(hub).entries) e.terminal.detach(conn);
  });
  plugs.on<msg::ShellExited>([](Hub& hub, msg::ShellExited& m) {
    // During a stop the exits are expected, and before_records sets the cause for the shells that
    // the stop ended.
    if (hub.stopping()) return;
    auto& t = state(hub);
    auto it = t.entries.find(m.terminal);
    if (it == t.entries.end() || it->second.terminal.shell_pid() != m.pid) return;
    auto span = hub.hooks().first_prompt_span.value_or(std::chrono::seconds(2));
    // Asked before close_shell, while the terminal still has the shell that the question is about.
    // A shell that got past its first prompt closes its terminal when it exits; one that ended
    // earlier leaves the entry, with its output and end cause, in the table.
    bool passed = it->second.terminal.first_prompt_passed(span);
    if (auto h = it->second.terminal.close_shell()) h->detach();
    t.questions.ended(m.terminal);
    log::linef("terminal {}: the shell exited with {} {}", m.terminal.text(), m.code,
               m.description.value_or("None"));
    if (passed) {
      if (auto closed = close(hub, m.terminal); !closed) {
        log::linef("terminal {} stays ended, because its close failed: {}", m.terminal.text(),
                   closed.error().message);
      }
    }
    // Looked up again because a close that worked has erased the entry and made the old iterator
    // invalid. Past this point the terminal stays as an ended one.
    it = t.entries.find(m.terminal);
    if (it == t.entries.end()) return;
    it->second.ended(control::EndCause::shell_exited, nullptr);
    save_terminal(hub, m.terminal);
    hub.broadcast_quiet({control::ev::TerminalEnded{m.terminal, control::EndCause::shell_exited,
                                                    std::nullopt, std::nullopt}});
    send_changed(hub, m.terminal);
  });
  plugs.on<msg::TerminalChanged>(
      [](Hub& hub, msg::TerminalChanged& m) { send_changed(hub, m.terminal); });
  plugs.on<msg::Probed>([](Hub& hub, msg::Probed& m) {
    if (auto* answer = std::any_cast<tm::Probed>(&m.answer)) {
      state(hub).questions.answer(m.question, m.terminal, *answer);
    }
  });
  plugs.on<msg::DrainEnded>([](Hub& hub, msg::DrainEnded& m) {
    auto& t = state(hub);
    auto it = t.entries.find(m.terminal);
    if (it == t.entries.end()) return;
    // Stored for an older generation as well, but only the current one ends the questions: if the
    // drain of generation 4 ends while 5 is current, the drain of 5 can still answer.
    it->second.drained = m.generation;
    if (m.generation == it->second.terminal.generation()) t.questions.ended(m.terminal);
  });
  plugs.restore[static_cast<std::size_t>(RestoreStep::Terminals)] = restore;
  plugs.restore[static_cast<std::size_t>(RestoreStep::TerminalRepair)] = repair;
  plugs.shell_stops = [](Hub& hub) {
    auto& t = state(hub);
    std::vector<Plugs::ShellStop> stops;
    t.stop_waits_for.clear();
    t.stopped_running.clear();
    for (auto& [id, e] : t.entries) {
      t.stop_waits_for.push_back(id);
      // Noted now, because once the stops have run, running() no longer tells which shells the
      // stop ended.
      if (e.terminal.running()) t.stopped_running.insert(id);
      // Each stop holds its own copy of the terminal and so does not reach into the table when it
      // runs.
      stops.emplace_back(id.text(), [terminal = e.terminal]() mutable {
        terminal.stop(tm::pty::StopTiming{});
      });
    }
    // Terminals closed just before the stop still end their shells and delete their segments;
    // the stop waits for them as for the shells, at most until its own limit.
    if (t.closing->running() > 0) {
      // Fixed while the list is built, so the time until this entry gets to run counts against the
      // limit too.
      const auto until = std::chrono::steady_clock::now() + hub.stop_limit_span();
      stops.emplace_back("closes", [closing = t.closing, until] {
        if (auto left = closing->wait_until(until)) {
          log::linef("the stop goes on while {} terminal closes still run", left);
        }
      });
    }
    return stops;
  };
  plugs.close_shells = [](Hub& hub) {
    auto& t = state(hub);
    t.stop_waits_for.clear();
    t.stopped_running.clear();
    for (auto& [id, e] : t.entries) {
      t.stop_waits_for.push_back(id);
      // Must come before close_shell, for the same reason as in shell_stops.
      if (e.terminal.running()) t.stopped_running.insert(id);
      if (auto h = e.terminal.close_shell()) h->detach();
    }
  };
  plugs.before_records = [](Hub& hub) {
    auto& t = state(hub);
    for (auto& id : t.stop_waits_for) {
      auto it = t.entries.find(id);
      // Only a shell that the stop ended is marked so: one that had exited, or never started,
      // keeps the cause the window saw.
      if (it != t.entries.end() && t.stopped_running.contains(id)) {
        it->second.ended(control::EndCause::daemon_stopped, nullptr);
      }
      // Each listed terminal is saved, also those whose cause did not change; one that left the
      // table meanwhile is skipped inside save_terminal.
      save_terminal(hub, id);
    }
    t.stop_waits_for.clear();
    t.stopped_running.clear();
  };
}

}  // namespace brelk::daemon::terminals
