// The text search of files on the hub.
#include "daemon/search/text_search.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/log.hpp"

namespace brelk::daemon::search_hub {

namespace fsc = ::brelk::search::file_scan;
using control::ErrorCode;
using control::Reply;
using search::Kind;

namespace {

// Only a missing or unreadable folder is ruled out; every other state is searched.
bool usable(const brelk::FolderState& state) {
  return !std::holds_alternative<folder_state::Missing>(state.value) &&
         !std::holds_alternative<folder_state::NotReadable>(state.value);
}

void reply_error(Hub& hub, std::uint64_t conn, std::uint64_t id, std::string message,
                 std::optional<ErrorCode> code = std::nullopt) {
  hub.send_to(conn, Reply::err(id, std::move(message), code));
}

// Null when the search is no longer open under this serial, or while its payload is still the
// empty one given at opening. The pointer leads into the open entry, so it must not be kept past
// the entry's end.
FilesPayload* payload_of(SearchHub& sh, std::uint64_t conn, std::uint64_t serial) {
  auto* entry = sh.opens.entry(conn, Kind::files, serial);
  return entry ? std::any_cast<FilesPayload>(&entry->payload) : nullptr;
}

// A key shared by several owners takes the place of its earliest one.
fsc::Order smallest(const KeyState& k) {
  fsc::Order best{~0u, ~0u, ~0u};
  for (const auto& o : k.owners) best = std::min(best, o.order);
  return best;
}

// The request's `only` entries as named files, in request order.
std::vector<fsc::Direct> text_only(const folders::Folders& table, const search::TextSearch& r, const fsc::Buffers& buffers) {
  std::vector<fsc::Direct> out;
  for (std::size_t n = 0; n < r.only.size(); ++n) {
    const auto& o = r.only[n];
    auto body = table.folder_in(o.project, o.folder);
    // A skipped entry leaves a gap in the order, since n is the position in the request: with the
    // second of three unusable, the other two keep 0 and 2.
    if (!body || !usable(table.state_of(body->path))) continue;
    fsc::Direct d{o.path, body->path, o.project, o.folder, {0, 0, static_cast<std::uint32_t>(n)}, std::nullopt};
    if (const auto b = buffers.find({o.folder, o.path}); b != buffers.end()) d.buffer = b->second;
    out.push_back(std::move(d));
  }
  return out;
}

// Starts every key that can start, in scan order; after the last key, the lone buffers, then
// the scan is closed.
void text_advance(Hub&, SearchHub& sh, std::uint64_t conn, std::uint64_t serial) {
  // Runs once after the request and again for each list that arrives; next keeps the place between
  // calls.
  auto* p = payload_of(sh, conn, serial);
  if (!p || !p->handle) return;
  for (; p->next < p->keys.size(); ++p->next) {
    auto& k = p->keys[p->next];
    // A waiting key holds back everything behind it, which keeps the scan order. With keys listed,
    // waiting, listed, the first starts now and the other two start together when the second one's
    // list comes.
    if (k.state == KeyState::State::waiting) return;
    if (k.state != KeyState::State::listed) continue;
    auto scan = std::make_shared<fsc::KeyScan>();
    scan->key = k.key;
    scan->owners = k.owners;
    scan->files = k.files;
    scan->shared = p->shared;
    p->handle->push(fsc::key_cursor(std::move(scan)));
    k.state = KeyState::State::started;
  }
  // Guards the tail of the function, so the lone buffers are pushed and the scan closed once,
  // however often this is called.
  if (p->lone_started) return;
  p->lone_started = true;
  std::vector<fsc::KeyFiles> lists;
  // All keys go in, also the skipped ones, whose file list is null.
  for (const auto& k : p->keys) lists.push_back({k.owners, k.files});
  std::vector<fsc::Direct> lone;
  for (const auto& [folder, path] : fsc::lone_buffers(lists, p->shared->buffers)) {
    const auto at = p->folders.find(folder);
    // Only folders found usable when the request came are in the map; buffers of others are
    // dropped.
    if (at == p->folders.end()) continue;
    lone.push_back(fsc::Direct{path, at->second.root, at->second.project, folder,
                               {at->second.project_at, at->second.folder_at, 0},
                               p->shared->buffers.at({folder, path})});
  }
  if (!lone.empty()) p->handle->push(fsc::direct_cursor(std::move(lone), p->shared, false));
  p->handle->close();
}

// The reply goes to the old request's id, so that one also gets its answer before the new search
// starts.
void text_cancelled(Hub& hub, SearchHub& sh, std::uint64_t conn, std::uint64_t re) {
  search::TextReply cancelled;
  cancelled.cancelled = true;
  hub.send_to(conn, Reply::ok_record(re, cancelled));
  reap(sh);
}

}  // namespace

// The order of the checks decides what happens to a search already running: a malformed request or
// an unknown project leaves it alone, while an empty query or a bad pattern or mask still cancels
// it.
void files_text_search(Hub& hub, SearchHub& sh, std::uint64_t conn, std::uint64_t id, const search::TextSearch& r) {
  reap(sh);
  if (auto ok = r.check(); !ok) return reply_error(hub, conn, id, ok.error());
  auto* table = sh.names.table ? sh.names.table(hub) : nullptr;
  std::vector<ProjectId> named = r.projects;
  for (const auto& o : r.only) named.push_back(o.project);
  for (const auto& b : r.buffers) named.push_back(b.project);
  for (const auto& p : named) {
    // A missing table counts as an unknown project. Every later use of table depends on this,
    // since it is reached only when some project was named.
    if (!table || !table->projects().contains(p)) {
      return reply_error(hub, conn, id, fmt::format("the daemon has no project {}", p.text()), ErrorCode::not_found);
    }
  }
  if (auto old = sh.opens.cancel(conn, Kind::files)) text_cancelled(hub, sh, conn, old->re);
  if (r.query.empty()) return hub.send_to(conn, Reply::ok_record(id, search::TextReply{}));
  auto pattern = search::Pattern::compile(r.query, r.case_sensitive, r.whole_word, r.regex);
  if (!pattern) {
    // A pattern that does not compile is an ordinary reply with invalid set, not an error reply.
    search::TextReply invalid;
    invalid.invalid = pattern.error();
    return hub.send_to(conn, Reply::ok_record(id, invalid));
  }
  std::optional<search::Mask> mask;
  if (r.mask) {
    auto m = search::Mask::compile(*r.mask);
    if (!m) {
      search::TextReply invalid;
      invalid.invalid = m.error();
      return hub.send_to(conn, Reply::ok_record(id, invalid));
    }
    mask = std::move(*m);
  }
  const auto now = hub.now();
  // Opened with an empty payload because the token and serial are needed to build the real one,
  // which is stored further down.
  auto started = sh.opens.open(conn, Kind::files, id, now, {});
  const std::size_t cap = r.cap.value_or(fsc::kDefaultCap);

  FilesPayload p;
  p.start = now;
  for (const auto& project : r.projects) {
    // Repeats are dropped with the first position kept, because that position becomes the first
    // part of the scan order.
    if (std::find(p.projects.begin(), p.projects.end(), project) == p.projects.end()) p.projects.push_back(project);
  }
  std::map<std::string, std::size_t> index_of;
  // Folders with the same key are scanned once for all their owners. If projects 0 and 1 both hold
  // /w as their first folder, there is one key with owners {0,0,0} and {1,0,0}; the target is the
  // one given first.
  auto add = [&](const std::string& key, Target target, fsc::Owner owner) {
    auto [it, fresh] = index_of.try_emplace(key, p.keys.size());
    if (fresh) p.keys.push_back(KeyState{key, std::move(target), {}, nullptr, KeyState::State::skipped});
    p.keys[it->second].owners.push_back(std::move(owner));
  };
  for (std::uint32_t pp = 0; pp < p.projects.size(); ++pp) {
    const auto project = p.projects[pp];
    std::uint32_t fp = 0;
    for (const auto& folder : table->folders_of_project(project)) {
      // An unusable folder does not advance fp, so folder positions count usable folders only.
      if (!usable(table->state_of(folder.path))) continue;
      p.folders[folder.id] = {folder.path, project, pp, fp};
      std::vector<std::string> repos;
      if (const auto* entry = table->entry(folder.path); entry && entry->found) {
        for (const auto& rel : entry->found->shown) {
          if (usable(table->state_of(folders::Folders::key_of(folder.path, rel)))) repos.push_back(rel);
        }
      }
      // The folder itself skips its repositories, which get keys of their own, so no file is
      // listed twice. Its order ends in 0 and the repositories count from 1, so it comes before
      // them.
      add(folder.path, Target{repos}, fsc::Owner{std::nullopt, project, folder.id, {pp, fp, 0}});
      std::uint32_t n = 0;
      for (const auto& rel : repos) {
        Target inside;
        // A repository skips those nested in it, by paths relative to itself: with a and a/b, the
        // key for a skips b. The added slash keeps ab from counting as nested in a.
        for (const auto& other : repos) {
          if (other.starts_with(rel + "/")) inside.skip.push_back(other.substr(rel.size() + 1));
        }
        add(folders::Folders::key_of(folder.path, rel), std::move(inside), fsc::Owner{rel, project, folder.id, {pp, fp, ++n}});
      }
      ++fp;
    }
  }
  // The positions in index_of may no longer hold after the sort, so add must not be called from
  // here on.
  std::stable_sort(p.keys.begin(), p.keys.end(), [](const KeyState& a, const KeyState& b) { return smallest(a) < smallest(b); });

  // The unsaved buffers that stand in for files of this search.
  fsc::Buffers buffers;
  // With named files a buffer must match one of them exactly; otherwise its project must be among
  // those searched. For a repeated folder and path the last text wins.
  for (const auto& b : r.buffers) {
    if (!r.only.empty()) {
      const bool listed = std::any_of(r.only.begin(), r.only.end(), [&](const search::Only& o) {
        return o.project == b.project && o.folder == b.folder && o.path == b.path;
      });
      if (!listed) continue;
    } else if (!r.projects.empty() &&
               std::find(r.projects.begin(), r.projects.end(), b.project) == r.projects.end()) {
      continue;
    }
    if (!table->folder_in(b.project, b.folder)) continue;
    buffers[{b.folder, b.path}] = b.text;
  }
  p.shared = std::make_shared<fsc::Shared>(started.token, 0, std::move(*pattern), std::move(mask), std::move(buffers), cap);
  // The callback captures only the sender and the serial and posts a message, so it touches no hub
  // state and does not depend on the search still being open.
  auto handle = scan_pool(hub, sh).start_with(started.token, 0, [tx = hub.tx(), serial = started.serial] {
    tx.send(msg::TextDone{serial});
  });
  if (!handle) {
    // The entry is already open, so it is taken out before the error goes; left in, it would run
    // to its deadline.
    sh.opens.cancel(conn, Kind::files);
    return reply_error(hub, conn, id, "a folder does not answer");
  }
  p.handle = *handle;
  if (!r.only.empty()) {
    // Exactly the named files: no index is asked.
    p.handle->push(fsc::direct_cursor(text_only(*table, r, p.shared->buffers), p.shared, true));
    // With no keys left and lone_started set, the text_advance call below does nothing and the
    // reply names no slow folders.
    p.keys.clear();
    p.lone_started = true;
    p.handle->close();
  } else {
    const std::uint64_t ticket = ++sh.names.next_id;
    std::set<std::string> paths;
    for (const auto& k : p.keys) paths.insert(k.key);
    const bool room = make_room(hub, sh.names, paths, ticket);
    for (auto& k : p.keys) {
      // A key that is known to be slow, or whose index does not take the question, stays skipped:
      // the scan passes over it and the reply lists its folders as slow.
      if (sh.names.is_slow(k.key)) continue;
      if (send_to_index(hub, sh.names, k.key, k.target, search::index::msg::Files{k.target.skip, room, started.serial})) {
        k.state = KeyState::State::waiting;
      }
    }
  }
  // The payload has to be in the entry before text_advance, which looks it up there.
  if (auto* entry = sh.opens.entry(conn, Kind::files, started.serial)) entry->payload = std::move(p);
  sh.text_open[started.serial] = conn;
  // Needed even when no index was asked: with no key waiting, this is the call that closes the
  // scan.
  text_advance(hub, sh, conn, started.serial);
}

// An answer for a search that has ended finds no open entry and is dropped.
void text_listed(Hub& hub, SearchHub& sh, msg::IndexListed& m) {
  const auto where = sh.opens.locate(m.open);
  if (!where || where->second != Kind::files) return;
  auto* p = payload_of(sh, where->first, m.open);
  if (!p) return;
  // Only a waiting key takes a list, so a second answer for the same key changes nothing.
  const auto k = std::find_if(p->keys.begin(), p->keys.end(), [&](const KeyState& s) {
    return s.key == m.folder_key && s.state == KeyState::State::waiting;
  });
  if (k == p->keys.end()) return;
  if (m.partial) {
    p->partial = true;
    p->partial_keys.insert(k->key);
  }
  if (m.flag) p->capped = true;
  k->files = std::move(m.files);
  k->state = KeyState::State::listed;
  text_advance(hub, sh, where->first, m.open);
}

// Takes the entry by value, so the payload stays valid here for as long as the reply is being
// built.
void files_reply(Hub& hub, SearchHub& sh, std::uint64_t conn, search::OpenEntry entry, bool deadline) {
  sh.text_open.erase(entry.serial);
  auto* p = std::any_cast<FilesPayload>(&entry.payload);
  if (!p) return;
  auto* table = sh.names.table ? sh.names.table(hub) : nullptr;
  if (deadline) {
    reap(sh);
    for (const auto& k : p->keys) {
      // Only an index that still exists is marked: an ended one would never be asked again.
      const auto* e = table ? table->entry(k.key) : nullptr;
      // A key marked here is passed over by the next search instead of holding it until the
      // deadline again.
      if (k.state == KeyState::State::waiting && e && e->index) sh.names.slow.insert(k.key);
    }
  }
  auto found = p->shared->take();
  search::TextReply reply;
  // Slow folders are named only when the hits stayed below the cap. The set merges a folder that
  // has several slow keys, such as itself and a repository in it.
  if (found.total < p->shared->cap) {
    std::set<FolderId> slow;
    for (const auto& k : p->keys) {
      if (sh.names.is_slow(k.key) || k.state == KeyState::State::waiting || k.state == KeyState::State::skipped) {
        for (const auto& o : k.owners) slow.insert(o.folder);
      }
    }
    reply.slow.assign(slow.begin(), slow.end());
  }
  // The shared total can pass the cap, so the results are cut to it here, and more tells whether
  // something was left out.
  auto [files, more] = fsc::cut(std::move(found.results), p->shared->cap);
  std::size_t hits = 0;
  for (const auto& f : files) hits += f.hits.size();
  reply.files = std::move(files);
  reply.more = more;
  reply.partial = p->partial;
  reply.capped = p->capped;
  reply.stopped = deadline;
  reply.large = found.large;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(hub.now() - p->start).count();
  log::linef("text search of files ends: {}, {} hits, {} large, {} unreadable, {} in the cloud, {} ms",
             deadline ? "deadline" : (found.total < p->shared->cap ? "end" : "cap"), hits, found.large,
             found.unreadable, found.cloud, ms);
  hub.send_to(conn, Reply::ok_record(entry.re, reply));
  // The rest settles when the client hears that partial lists are complete, and comes after the
  // reply so that no event overtakes it.
  if (!p->partial) return;
  std::set<ProjectId> waiting;
  for (const auto& k : p->keys) {
    // A key whose index finished while the search ran needs no wait.
    if (!p->partial_keys.contains(k.key) || p->indexed_keys.contains(k.key)) continue;
    for (const auto& o : k.owners) {
      sh.names.waits[{conn, o.project}].insert(k.key);
      waiting.insert(o.project);
    }
  }
  for (const auto& project : p->projects) {
    // A project with nothing left to wait for gets its event at once. If A's partial key is
    // unfinished and B's was indexed meanwhile, A is put in waits and B is told now.
    if (!waiting.contains(project)) hub.send_event(conn, control::Event{control::ev::FilesIndexed{project}});
  }
}

void plug_text_search(Plugs& plugs, const std::shared_ptr<SearchHub>& sh) {
  plugs.routes[static_cast<std::size_t>(control::Name::FilesTextSearch)] = [sh](Hub& hub, std::uint64_t conn,
                                                                                control::Request& request) {
    if (const auto* body = request.req.get<search::TextSearch>()) files_text_search(hub, *sh, conn, request.id, *body);
  };
  // The callback is stored inside the SearchHub it needs, so it holds a weak pointer; a shared one
  // would keep the object alive through itself.
  sh->names.on_indexed = [w = std::weak_ptr<SearchHub>(sh)](const std::string& path) {
    auto s = w.lock();
    if (!s) return;
    for (auto it = s->text_open.begin(); it != s->text_open.end();) {
      auto* p = payload_of(*s, it->second, it->first);
      if (!p) {
        it = s->text_open.erase(it);
        continue;
      }
      // Every open search notes the path, whether or not it is one of its keys; files_reply looks
      // up only its own.
      p->indexed_keys.insert(path);
      ++it;
    }
  };
  sh->on_deadline[static_cast<std::size_t>(Kind::files)] = [](Hub& hub, SearchHub& s, search::Expired x) {
    files_reply(hub, s, x.conn, std::move(x.entry), true);
  };
}

}  // namespace brelk::daemon::search_hub
