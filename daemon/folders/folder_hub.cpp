// The hub's folder operations: effects, readers, shown states and the path-request queue.
#include "daemon/folders/folder_hub.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "daemon/gitstatus/git_status.hpp"
#include "files/resolve.hpp"
#include "platform/log.hpp"
#include "protocol/control_events.hpp"
#include "protocol/text.hpp"

namespace brelk::daemon::folders_hub {

namespace {

// Made on first need, which may be an attach request in enqueue before any reader exists; later
// calls share the same object.
std::shared_ptr<f::Live>& live_of(Hub& hub, FolderHub& fh) {
  if (!fh.live) fh.live = f::Live::start(hub.hooks());
  return fh.live;
}

// The switch has no default label, so compilers that check enum switches can point out a kind
// added later.
std::string_view kind_word(f::pending::AskKind k) {
  switch (k) {
    case f::pending::AskKind::Open:
      return "open";
    case f::pending::AskKind::Attach:
      return "attach";
    case f::pending::AskKind::Relink:
      return "relink";
  }
  return "open";
}

std::string describe(const f::pending::Pending& p) {
  return fmt::format("{} for request {} of connection {}", kind_word(p.ask.kind), p.request,
                     p.connection);
}

void reply_refusal(Hub& hub, std::uint64_t conn, std::uint64_t request, const f::Refusal& r) {
  hub.send_to(conn, control::Reply::err(request, r.message, r.code));
}

// The reader's reports as hub messages. Reports of file changes go out too: the file service
// takes them when it is built, and the hub drops them until then.
f::Sink sink_for(HubSender tx) {
  // The closure owns its sender and touches no hub state, so a reader thread can call it. The
  // result of the send goes back to the reader.
  return [tx = std::move(tx)](f::ReaderReport report) -> bool {
    return std::visit(
        [&](auto& r) -> bool {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, f::report::State>) {
            msg::FolderRead m;
            m.folder_key = r.path;
            m.reader = r.id;
            m.flags = r.problem ? 1 : 0;
            // The state is copied out before the whole report is moved below; in the other order
            // it would be read from a moved-from object.
            m.state = r.state;
            m.report = std::move(r);
            return tx.send(std::move(m));
          } else if constexpr (std::is_same_v<R, f::report::Found>) {
            msg::ReaderReport m;
            m.folder_key = r.path;
            m.reader = r.id;
            m.searched = r.trigger;
            m.levels = r.levels;
            m.millis = r.ms;
            m.found = std::move(r.view);
            return tx.send(std::move(m));
          } else if constexpr (std::is_same_v<R, f::report::Changes>) {
            return tx.send(msg::FilesChanged{r.path, std::move(r.paths), r.id, r.everything});
          } else {
            // This branch takes whatever report type the ones above do not, so a new type lands
            // here if it has a path and an id.
            return tx.send(msg::ReaderPaths{r.path, r.id});
          }
        },
        report);
  };
}

}  // namespace

void run_effects(Hub& hub, FolderHub& fh, f::Effects effects) {
  // Old readers leave the routes before new ones join, so a path stopped and started in one pass
  // never has two readers answering for it.
  for (auto& handle : effects.stop) {
    // Without a live object no reader was ever started, so there are no routes to clean.
    if (fh.live) {
      std::lock_guard g(fh.live->routes->lock);
      fh.live->routes->table.remove_reader(handle.number);
    }
    handle.inbox.reset();  // closes the inbox: the reader ends
  }
  effects.stop.clear();
  for (const auto& path : effects.start) start_reader(hub, fh, path);
  for (const auto& path : effects.unindex) {
    if (auto* e = fh.table.entry(path)) e->index.reset();
    // Told even when the path has no table entry any more, so a listener must not count on finding
    // one.
    if (fh.unindexed) fh.unindexed(hub, path);
  }
}

// Does nothing for a path that has no entry or wants no reader. It does not stop a reader already
// there; run_effects does its stops before it calls this.
void start_reader(Hub& hub, FolderHub& fh, const std::string& path) {
  auto* entry = fh.table.entry(path);
  if (!entry) return;
  auto wanted = entry->wanted();
  if (!wanted) return;
  auto& live = live_of(hub, fh);
  auto [tx, rx] = f::make_inbox<f::ToReader>();
  // The first reader gets 1 and each later start a new number, even for the same path. The message
  // handlers rely on this to tell a replaced reader's late reports from current ones.
  const std::uint64_t number = ++fh.next_reader;
  {
    // The route is in place before the thread starts, so the new reader is reachable from its
    // first moment; a failed start takes it out again below.
    std::lock_guard g(live->routes->lock);
    live->routes->table.add_reader(number, path, tx);
  }
  std::optional<std::string> finder;
  // Two levels: no wanted value means no reader at all, while an empty one means a reader that is
  // given no finder.
  if (!wanted->empty()) finder = *wanted;
  auto thread = f::spawn_reader(number, path, finder, live, std::move(rx), sink_for(hub.tx()));
  if (!thread) {
    {
      std::lock_guard g(live->routes->lock);
      live->routes->table.remove_reader(number);
    }
    log::linef("no thread for the reader of {}, so it stays reading: {}", path,
               thread.error().message());
    return;
  }
  // Nobody joins the thread; closing its inbox is what ends it, so the handle stored below keeps
  // it running.
  thread->detach();
  // A report sent at once by the new thread waits as a message for the hub thread, so its handler
  // already sees this number.
  entry->reader = f::ReaderHandle{std::move(tx), finder, number};
  // An index made under an earlier reader does not carry over to this one.
  entry->index.reset();
}

void refresh_state(Hub& hub, FolderHub& fh, const std::string& path) {
  // A found repository's state is part of the shown state of every folder that found it.
  std::vector<std::string> list{path};
  for (auto& finder : fh.table.finders_of(path)) list.push_back(std::move(finder));
  for (const auto& p : list) {
    // No change in the shown state means no event. A changed path that two projects link sends two
    // events, one for each project and folder pair.
    if (!fh.table.refresh(p)) continue;
    fh.changed = true;
    const auto state = fh.table.state_of(p);
    for (const auto& [project, folder] : fh.table.folders_of(p)) {
      control::Event event{control::ev::FolderState{project, folder, state}};
      hub.broadcast_quiet(event);
    }
  }
}

// Sends whether or not the state changed, unlike refresh_state, and for this one folder only, even
// if others share its path. An id the table does not hold sends nothing.
void send_folder_state(Hub& hub, FolderHub& fh, const FolderId& folder) {
  auto found = fh.table.folder_bodies().find(folder);
  if (found == fh.table.folder_bodies().end()) return;
  const auto state = fh.table.state_of(found->second.path);
  control::Event event{control::ev::FolderState{found->second.project, folder, state}};
  hub.broadcast_quiet(event);
  fh.changed = true;
  if (fh.on_state) fh.on_state(hub, state);
}

// Returns the key that the resolver's answer must carry. None means the request was already
// answered with a refusal, so the caller must not answer it again.
std::optional<std::uint64_t> push_request(Hub& hub, FolderHub& fh, std::uint64_t conn,
                                          std::uint64_t request, f::pending::Ask ask) {
  if (hub.stopping()) {
    hub.send_to(conn, control::Reply::err(request, "the daemon is stopping"));
    return std::nullopt;
  }
  ++fh.request_count;
  // Request numbers come from the connections and may repeat: request 7 from connection 1 and
  // request 7 from connection 2 need different keys for on_resolved to tell them apart.
  const std::uint64_t key = ++fh.next_key;
  // The same wait is added for each request and new ones go to the back, so the front has the
  // earliest deadline as long as the hub's clock does not go back. wait_requests looks only at the
  // front because of this.
  fh.requests.push_back(
      f::pending::Pending{key, conn, request, std::move(ask), hub.now() + f::pending::Queue::kWait});
  return key;
}

void enqueue(Hub& hub, FolderHub& fh, std::uint64_t conn, std::uint64_t request,
             f::pending::Ask ask, std::string path, f::resolve::AttachCheck::Limit limit) {
  std::optional<f::resolve::AttachCheck> check;
  if (ask.kind == f::pending::AskKind::Attach && ask.project) {
    f::resolve::AttachCheck c;
    // The paths are copied here, on the hub thread, so the resolver's thread has no need to read
    // the table.
    for (const auto& folder : fh.table.folders_of_project(*ask.project)) c.paths.push_back(folder.path);
    c.locations = live_of(hub, fh)->protected_;
    c.limit = std::move(limit);
    check = std::move(c);
  }
  // Queued before the resolver starts, so its answer finds the request waiting. This moves the ask
  // away, so the check above has to be built first.
  auto key = push_request(hub, fh, conn, request, std::move(ask));
  if (!key) return;
  // The callback holds only a sender and posts a message; the request itself is changed later, on
  // the hub thread, by on_resolved.
  f::resolve::spawn(*key, std::move(path), std::move(check), std::nullopt,
                    [tx = hub.tx()](f::resolve::ResolveDone done) {
                      tx.send(msg::Resolved{std::move(done.result), done.key});
                    });
}

std::optional<Clock::duration> wait_requests(const FolderHub& fh, Clock::time_point now) {
  if (fh.requests.empty()) return std::nullopt;
  const auto deadline = fh.requests.front().deadline;
  // A passed deadline gives zero, not a negative wait: with the deadline at 4 s and now at 5 s the
  // due step may run at once.
  return deadline > now ? deadline - now : Clock::duration::zero();
}

void due_requests(Hub& hub, FolderHub& fh) {
  // Strictly in queue order: an answered request waits behind an older one that still waits.
  while (!fh.requests.empty()) {
    // Read again for each request, since carrying out the one before may have taken time.
    const auto now = hub.now();
    auto& front = fh.requests.front();
    if (!front.ask.result) {
      // The whole queue waits here. With A unresolved and B resolved behind it, B gets its answer
      // only after A is resolved or times out. A time equal to the deadline already counts as
      // passed.
      if (now < front.deadline) return;
      auto p = std::move(front);
      fh.requests.pop_front();
      log::linef("a path request passed its deadline: {}", describe(p));
      hub.send_to(p.connection, control::Reply::err(p.request, "the folder does not answer"));
      continue;
    }
    // Moved out and removed before it is carried out, so the queue no longer holds it during that
    // work. The front reference is dead after the pop.
    auto p = std::move(front);
    fh.requests.pop_front();
    // A refusal changes nothing in the table, so it goes out with its own message even while the
    // daemon stops; only a resolved request is turned away for that.
    if (const auto* refused = std::get_if<f::Refusal>(&*p.ask.result)) {
      reply_refusal(hub, p.connection, p.request, *refused);
      continue;
    }
    if (hub.stopping()) {
      hub.send_to(p.connection, control::Reply::err(p.request, "the daemon is stopping"));
      continue;
    }
    const auto& resolved = std::get<f::Resolved>(*p.ask.result);
    const auto seconds = f::now_seconds();
    // The answer that stays when an attach has no project, or a relink lacks its project or its
    // folder. An open always replaces it.
    PlanOutcome outcome = f::Refusal{std::nullopt, "the request names no project"};
    switch (p.ask.kind) {
      case f::pending::AskKind::Open:
        // Each table call returns its own variant; the visit moves whichever alternative it holds
        // into the wider PlanOutcome.
        std::visit([&](auto&& o) { outcome = std::move(o); },
                   fh.table.open(resolved, p.ask.force, seconds, f::random_id));
        break;
      case f::pending::AskKind::Attach:
        if (p.ask.project) {
          std::visit([&](auto&& o) { outcome = std::move(o); },
                     fh.table.link(*p.ask.project, resolved, seconds, f::random_id));
        }
        break;
      case f::pending::AskKind::Relink:
        if (p.ask.project && p.ask.folder) {
          std::visit([&](auto&& o) { outcome = std::move(o); },
                     fh.table.relink(*p.ask.project, *p.ask.folder, resolved, seconds));
        }
        break;
    }
    carry_out_with(hub, fh, p.connection, p.request, std::move(outcome));
  }
}

// Only stores the result on the waiting request; due_requests plans and answers it when its turn
// comes.
void on_resolved(Hub& hub, FolderHub& fh, msg::Resolved& m) {
  const auto now = hub.now();
  auto* result = std::any_cast<std::variant<f::Resolved, f::Refusal>>(&m.result);
  if (!result) return;
  auto it = std::find_if(fh.requests.begin(), fh.requests.end(),
                         [&](const f::pending::Pending& p) { return p.key == m.request; });
  // Uses the same boundary as due_requests, so a result that comes at or after the deadline is not
  // stored even if the request is still queued, and that request then times out.
  if (it != fh.requests.end() && now < it->deadline) {
    it->ask.result = std::move(*result);
    return;
  }
  // A folder resolve prepares nothing that would need undoing; only the line is left to write.
  if (std::holds_alternative<f::Resolved>(*result)) {
    log::line("a resolver ended after the deadline of its request");
  }
}

void on_folder_read(Hub& hub, FolderHub& fh, msg::FolderRead& m) {
  auto* entry = fh.table.entry(m.folder_key);
  // After reader 3 was replaced by reader 5, a late report from 3 stops here and cannot overwrite
  // what 5 has read.
  if (!entry || !entry->reader || entry->reader->number != m.reader) return;
  auto* state = std::any_cast<FolderState>(&m.state);
  if (!state) return;
  // The git status of the path may have moved with its state (a new head, a new repository).
  gitstatus::changed(hub, m.folder_key, m.reader);
  entry->flag = m.flags != 0;
  fh.table.set_read(m.folder_key, *state);
  if (fh.on_state) fh.on_state(hub, *state);
  // A folder that is missing or cannot be read has no files to offer, so its index goes.
  const bool gone = std::holds_alternative<folder_state::Missing>(state->value) ||
                    std::holds_alternative<folder_state::NotReadable>(state->value);
  if (gone) entry->index.reset();
  bool everywhere = false;
  if (!std::holds_alternative<folder_state::NoGit>(state->value)) {
    // Only a folder outside any repository carries found repositories.
    f::Effects effects;
    everywhere = fh.table.clear_found(m.folder_key, effects);
    // The effects run before the state is refreshed, so the shown state is worked out after the
    // found repositories and their readers have changed.
    run_effects(hub, fh, std::move(effects));
  }
  refresh_state(hub, fh, m.folder_key);
  // Comes last, so the windows have the new folder state before they are told to read the files
  // again.
  if (everywhere) changed_everywhere(hub, fh, m.folder_key);
}

void on_reader_report(Hub& hub, FolderHub& fh, msg::ReaderReport& m) {
  auto* entry = fh.table.entry(m.folder_key);
  if (!entry || !entry->reader || entry->reader->number != m.reader) return;
  auto* view = std::any_cast<f::View>(&m.found);
  if (!view) return;
  std::string ids;
  // One path may be linked as several folders, so the log line names all of them, parted by
  // commas.
  for (const auto& [project, folder] : fh.table.folders_of(m.folder_key)) {
    if (!ids.empty()) ids += ",";
    ids += folder.text();
  }
  // The count covers repositories left out of the view too: 20 shown and 5 hidden are logged as
  // 25.
  log::linef("folder {}: reader {} searched for {}: {} levels, {} repositories, {} ms", ids,
             m.reader, m.searched, m.levels, view->shown.size() + view->hidden, m.millis);
  f::Effects effects;
  // Stores the new view and collects the reader starts and stops it calls for. A view that moved
  // nothing still refreshes the shown state but does not make the windows read the folder again.
  const bool moved = fh.table.set_found(m.folder_key, *view, effects);
  run_effects(hub, fh, std::move(effects));
  refresh_state(hub, fh, m.folder_key);
  if (moved) changed_everywhere(hub, fh, m.folder_key);
}

void on_reader_paths(Hub&, FolderHub& fh, msg::ReaderPaths& m) {
  // A found repository that its reader cannot open: each folder that found it probes the path
  // again and drops it when it is no repository any more.
  auto* entry = fh.table.entry(m.folder_key);
  if (!entry || !entry->reader || entry->reader->number != m.reader) return;
  const std::filesystem::path self(m.folder_key);
  for (const auto& finder : entry->finders) {
    const auto* outer = fh.table.entry(finder);
    // A finder without a running reader has no inbox to ask, so it is passed over.
    if (!outer || !outer->reader) continue;
    auto rest = f::rest_below(self, std::filesystem::path(finder));
    // Only a non-empty remainder in valid UTF-8 is sent as a candidate; other finders of the same
    // path are still asked.
    if (!rest || rest->empty() || !text::valid_utf8(rest->native())) continue;
    outer->reader->inbox.send(f::to_reader::Candidates{{*rest}});
  }
}

void changed_everywhere(Hub& hub, FolderHub& fh, const std::string& path) {
  // Every file of the path may have changed: the same news as a reader batch that lost its
  // events, so the file service tells each window that shows the folder to read it whole.
  const auto* entry = fh.table.entry(path);
  if (!entry || !entry->reader) return;
  // Shaped like the message sink_for makes for file changes, with the number of the current
  // reader. The everything flag carries the meaning here, as the one path in the list is empty.
  hub.handle(ToHub{msg::FilesChanged{path, {std::string()}, entry->reader->number, true}});
}

}  // namespace brelk::daemon::folders_hub
