// The file-name search of the hub and the file indexes' lifecycle.
#include "daemon/search/names.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/plans/unicode.hpp"
#include "daemon/search/disk_lister.hpp"
#include "files/path_checks.hpp"
#include "files/routes.hpp"
#include "platform/log.hpp"

namespace brelk::daemon::search_hub {

namespace idx = ::brelk::search::index;
using control::ErrorCode;
using control::Reply;

namespace {

// Answers a file-name search by sending one query to an index per folder or repository path and
// merging what comes back. files_search checks the request and offers each index a message;
// answers return through the hub's queue to found, and finish replies once nothing is pending or
// expire_names finds the deadline passed. Names holds the state they share: open searches by
// serial, slow marks, eviction stamps and the waits that still owe a files-indexed event. The
// index handles live in the folder table's entries, so dropping one also has to clear what Names
// keeps for its path.
constexpr std::string_view kEnded = "file index of a folder ended, so the hub starts a new one";

bool usable(const brelk::FolderState& state) {
  return !std::holds_alternative<folder_state::Missing>(state.value) &&
         !std::holds_alternative<folder_state::NotReadable>(state.value);
}

// The table stores the handle without its type; the cast holds because send_to_index puts an
// IndexHandle there. Null stands for no entry as well as for an entry whose index is not started.
idx::IndexHandle* handle_of(folders::PathEntry* entry) {
  return entry && entry->index ? static_cast<idx::IndexHandle*>(entry->index.get()) : nullptr;
}

void drop_handle(Hub& hub, Names& n, folders::PathEntry& entry, const std::string& path);

// An index whose thread ended is dropped; only one that ended for another reason than a long
// spell without searches is worth a line in the log.
void drop_ended(Hub& hub, Names& n, folders::PathEntry& entry, const std::string& path, const idx::IndexHandle& h) {
  // The handle is read before the drop, since drop_handle releases the entry's hold on it and h
  // must not be used afterwards.
  if (!h.idled()) log::line(std::string(kEnded));
  drop_handle(hub, n, entry, path);
}

void drop_handle(Hub& hub, Names& n, folders::PathEntry& entry, const std::string& path) {
  entry.index.reset();
  n.slow.erase(path);
  n.stamps.erase(path);
  // A dropped index will not report the end of its walk, so the path counts as finished here;
  // otherwise a wait on it would stay open.
  indexed(hub, n, path);
}

std::shared_ptr<git::Protected> locations(Hub& hub, Names& n) {
  if (!n.locations) {
    n.locations = git::Protected::of(folders::home_folder());
    n.locations->add(hub.data_dir());
  }
  return n.locations;
}

SysResult<idx::IndexHandle> spawn(Hub& hub, Names& n, const std::string& path) {
  // The lister holds its own share of the locations, so they live as long as it does.
  auto lister = std::make_unique<idx::DiskLister>([loc = locations(hub, n), path](const std::string& absolute) {
    return loc->skips(absolute, path);
  });
  // All indexes send into the one hub queue, so each message carries the path it came from. An
  // answer that is neither Found nor Files is passed on as the end of a walk.
  auto outlet = [tx = hub.tx(), path](idx::Answer a) {
    if (auto* f = std::get_if<idx::answer::Found>(&a)) {
      return tx.send(msg::NamesFound{path, std::any(std::move(f->found)), f->id});
    }
    if (auto* l = std::get_if<idx::answer::Files>(&a)) {
      return tx.send(msg::IndexListed{path, std::move(l->files), l->tag, l->partial, l->capped});
    }
    return tx.send(msg::IndexReady{path});
  };
  idx::Counters counters;
  // Every index gets the same counter, which is how make_room can read the sum over all of them in
  // one load.
  counters.total = n.totals.total;
  return idx::IndexHandle::spawn(path, std::move(lister), std::move(outlet), counters, n.permits, n.limits,
                                 n.index_idle);
}

void reply_error(Hub& hub, std::uint64_t conn, std::uint64_t id, std::string message,
                 std::optional<ErrorCode> code = std::nullopt) {
  hub.send_to(conn, Reply::err(id, std::move(message), code));
}

// The search is already out of n.open when it gets here, so the reply is built from what it
// collected, complete or not.
void finish(Hub& hub, Names& n, OpenNames o) {
  struct Hit {
    double score;
    std::string path;
    FolderId folder;
  };
  std::vector<Hit> hits;
  files::SearchReply reply;
  std::uint64_t total = 0;
  std::set<std::string> walking;
  std::set<std::string> answered;
  for (const auto& [path, f] : o.results) {
    answered.insert(path);
    for (const auto& [folder, prefix] : o.targets[path]) {
      for (std::size_t k = 0; k < f.paths.size(); ++k) {
        // An index knows paths relative to its own root. With the prefix "lib/x", its "src/a.c"
        // becomes "lib/x/src/a.c" in the folder, and a path with several owners yields one hit for
        // each.
        hits.push_back({f.scores[k], prefix ? *prefix + "/" + f.paths[k] : f.paths[k], folder});
      }
    }
    total += f.total;
    reply.more = reply.more || f.more;
    reply.capped = reply.capped || f.capped;
    if (f.partial) {
      reply.partial = true;
      walking.insert(path);
    }
  }
  // A target without an answer was marked slow, could not take the message or ran out of time. The
  // set names a folder once even when several of its repositories stayed silent.
  std::set<FolderId> slow;
  for (const auto& [path, owners] : o.targets) {
    if (answered.contains(path)) continue;
    for (const auto& owner : owners) slow.insert(owner.first);
  }
  reply.slow.assign(slow.begin(), slow.end());
  // Higher scores come first, then shorter paths, then byte order and the folder id, so equal
  // scores still give the same order each time: "b/a.c" stands before "src/a.c".
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
    if (a.path != b.path) return a.path < b.path;
    return a.folder < b.folder;
  });
  if (hits.size() > kBestFiles) hits.resize(kBestFiles);
  for (auto& h : hits) reply.files.push_back(files::SearchFile{h.folder, std::move(h.path)});
  reply.more = reply.more || total > idx::kMostCounted;
  reply.total = std::min<std::uint64_t>(total, idx::kMostCounted);
  // A checked file is reported gone only when the index that owns its path answered and listed it;
  // silence from that index says nothing about the file.
  for (const auto& [file, path, rel] : o.checks) {
    for (const auto& [p, f] : o.results) {
      if (p == path && std::find(f.gone.begin(), f.gone.end(), rel) != f.gone.end()) reply.gone.push_back(file);
    }
  }
  // These walks ended while the search was open, after their partial answers may have been made.
  // Waiting for them would be waiting for an end that has already passed.
  for (const auto& p : o.indexed) walking.erase(p);
  const auto key = std::make_pair(o.conn, o.project);
  if (!walking.empty()) {
    n.waits[key] = walking;
  } else {
    n.waits.erase(key);
  }
  // The reply goes out before the event below, so the client knows the result was partial before
  // it hears that the walks are done.
  hub.send_to(o.conn, Reply::ok_record(o.re, reply));
  // Every partial walk ended in the meantime, so no wait was stored and indexed will not send the
  // event for this search; it is sent here.
  if (walking.empty() && reply.partial) {
    hub.send_event(o.conn, control::Event{control::ev::FilesIndexed{o.project}});
  }
}

}  // namespace

std::expected<void, std::string> check_name_query(std::string_view query) {
  if (query.size() > kLongestNameQuery) return std::unexpected(fmt::format("the query is longer than {} bytes", kLongestNameQuery));
  // Steps by decoded character and not by byte, so a control character coded in several bytes is
  // seen whole.
  for (std::size_t at = 0; at < query.size();) {
    const auto c = unicode::next(query, at);
    if (unicode::control(c.c)) return std::unexpected(std::string("the query holds a control character"));
    at = c.end;
  }
  return {};
}

bool send_to_index(Hub& hub, Names& n, const std::string& path, const Target& target, idx::Msg message) {
  auto* table = n.table ? n.table(hub) : nullptr;
  // A handle may turn out to be closed because its thread ended. The first round then drops it and
  // the second starts a fresh index; a second closed offer gives up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto* entry = table ? table->entry(path) : nullptr;
    if (!entry) return false;
    if (!entry->index) {
      auto h = spawn(hub, n, path);
      if (!h) return false;
      entry->index = std::make_shared<idx::IndexHandle>(std::move(*h));
    }
    auto* handle = handle_of(entry);
    // The offer moves the message away, so each round works on a copy and the original is still
    // whole for the retry.
    idx::Msg copy = message;
    if (auto* s = std::get_if<idx::msg::Search>(&copy)) s->skip = target.skip;
    if (auto* f = std::get_if<idx::msg::Files>(&copy)) f->skip = target.skip;
    const auto offered = std::visit(
        [&](auto& m) {
          using M = std::decay_t<decltype(m)>;
          // Only Search and Files messages can be offered. Any other kind counts as closed, which
          // drops the index, so callers must pass one of these two.
          if constexpr (std::is_same_v<M, idx::msg::Search>) return handle->search(std::move(m));
          else if constexpr (std::is_same_v<M, idx::msg::Files>) return handle->files(std::move(m));
          else return ::brelk::search::Offer::closed;
        },
        copy);
    if (offered == ::brelk::search::Offer::taken) return true;
    if (offered == ::brelk::search::Offer::full) return false;  // this search goes without it
    drop_ended(hub, n, *entry, path, *handle);
  }
  return false;
}

// With a limit of 1000 and 1200 paths held, dropping the oldest index of 150 leaves 1050, so the
// next one, of 300, goes too and leaves 750. Indexes of the given paths are spared even if that
// means there is no room.
bool make_room(Hub& hub, Names& n, const std::set<std::string>& paths, std::uint64_t id) {
  for (const auto& p : paths) n.stamps[p] = id;
  std::size_t running = n.totals.total->load();
  if (running < n.limits.max_total) return true;
  auto* table = n.table ? n.table(hub) : nullptr;
  if (!table) return false;
  std::vector<std::tuple<std::uint64_t, std::string, std::size_t>> listed;
  for (const auto& [path, entry] : table->paths()) {
    if (!entry.index || paths.contains(path)) continue;
    // Serials start at 1, so an index without a stamp sorts as 0 and is stopped before any stamped
    // one.
    const auto stamp = n.stamps.contains(path) ? n.stamps.at(path) : 0;
    listed.emplace_back(stamp, path, static_cast<const idx::IndexHandle*>(entry.index.get())->count());
  }
  std::sort(listed.begin(), listed.end());
  for (const auto& [stamp, path, count] : listed) {
    if (running < n.limits.max_total) break;
    if (auto* entry = table->entry(path)) drop_handle(hub, n, *entry, path);
    // The total was read once and the count separately, while index threads may be changing both;
    // a count above the rest gives 0 instead of wrapping around.
    running = count > running ? 0 : running - count;
  }
  return running < n.limits.max_total;
}

void files_search(Hub& hub, Names& n, std::uint64_t conn, std::uint64_t id, const control::req::FilesSearch& request) {
  auto* table = n.table ? n.table(hub) : nullptr;
  if (!table) return reply_error(hub, conn, id, std::string(kNotYet), ErrorCode::not_supported);
  if (!table->projects().contains(request.project)) {
    return reply_error(hub, conn, id, fmt::format("the daemon has no project {}", request.project.text()),
                       ErrorCode::not_found);
  }
  if (auto q = check_name_query(request.query); !q) return reply_error(hub, conn, id, q.error());
  if (request.check.size() > kMostChecks) {
    return reply_error(hub, conn, id, fmt::format("the check holds more than {} files", kMostChecks));
  }
  // One search per connection and project at a time; finish keys its waits by the same pair.
  for (const auto& [sid, o] : n.open) {
    if (o.conn == conn && o.project == request.project) {
      return reply_error(hub, conn, id, "a search of this project is in flight: send the query after its reply");
    }
  }
  OpenNames o;
  o.conn = conn;
  o.re = id;
  o.project = request.project;
  std::map<std::string, Target> targets;
  std::map<FolderId, std::pair<std::string, folders::View>> views;
  for (const auto& folder : table->folders_of_project(request.project)) {
    if (!usable(table->state_of(folder.path))) continue;
    const auto* entry = table->entry(folder.path);
    std::vector<std::string> repos;
    if (entry && entry->found) {
      for (const auto& rel : entry->found->shown) {
        if (usable(table->state_of(folders::Folders::key_of(folder.path, rel)))) repos.push_back(rel);
      }
      views[folder.id] = {folder.path, *entry->found};
    } else {
      views[folder.id] = {folder.path, folders::View{}};
    }
    // Two folders may share a path, or a repository may be a folder of the project itself. The
    // path is then searched once, with the first skip list, while each owner is added to
    // o.targets.
    targets.try_emplace(folder.path, Target{repos});
    o.targets[folder.path].emplace_back(folder.id, std::nullopt);
    for (const auto& rel : repos) {
      Target inside;
      for (const auto& other : repos) {
        // For "lib", the repository "lib/x" is skipped as "x". The slash in the test keeps
        // "library" from counting as inside "lib".
        if (other.starts_with(rel + "/")) inside.skip.push_back(other.substr(rel.size() + 1));
      }
      const auto key = folders::Folders::key_of(folder.path, rel);
      targets.try_emplace(key, std::move(inside));
      o.targets[key].emplace_back(folder.id, rel);
    }
  }
  std::map<std::string, std::vector<std::string>> checks_of;
  for (const auto& c : request.check) {
    auto root = filesvc::path::check_coded(*table, request.project, c.folder, c.path, false);
    if (!root) {
      // A checked file that is missing or not readable is passed over; any other fault refuses the
      // whole search.
      if (root.error().code == ErrorCode::missing || root.error().code == ErrorCode::not_readable) continue;
      return reply_error(hub, conn, id, root.error().message);
    }
    std::string key = *root;
    std::string rel = c.path;
    if (const auto v = views.find(c.folder); v != views.end()) {
      if (const auto owner = v->second.second.owner(c.path)) {
        key = folders::Folders::key_of(*root, *owner);
        // The index wants the path relative to the repository: "lib/x/a.c" owned by "lib/x" leaves
        // "/a.c", and the loop removes the slash.
        rel = c.path.substr(std::min(c.path.size(), owner->size()));
        while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
      }
    }
    if (!o.targets.contains(key)) continue;
    checks_of[key].push_back(rel);
    o.checks.emplace_back(c, key, rel);
  }
  // The last refusal lies above, so a refused request leaves no stamp and no open search behind.
  const std::uint64_t sid = ++n.next_id;
  std::set<std::string> paths;
  for (const auto& [p, t] : targets) paths.insert(p);
  const bool room = make_room(hub, n, paths, sid);
  o.deadline = hub.now() + kNameSearchTime;
  for (const auto& [path, target] : targets) {
    auto* entry = table->entry(path);
    // A dead index is dropped before the slow test, because the drop also clears its slow mark and
    // the path can be asked again at once.
    if (auto* h = handle_of(entry); h && !h->alive()) drop_ended(hub, n, *entry, path, *h);
    if (n.is_slow(path)) continue;
    if (send_to_index(hub, n, path, target, idx::msg::Search{request.query, checks_of[path], {}, sid, room})) {
      o.pending.insert(path);
    }
  }
  // No index took the query, so no answer would ever complete the search; it is answered now, with
  // the unanswered folders as slow.
  if (o.pending.empty()) return finish(hub, n, std::move(o));
  n.open.emplace(sid, std::move(o));
}

void found(Hub& hub, Names& n, const std::string& path, std::uint64_t id, idx::Found f) {
  // Any answer proves the index responsive again, even one too late for its search.
  n.slow.erase(path);
  const auto it = n.open.find(id);
  // An answer to a search that expired or whose connection left finds nothing, and a path counts
  // only while it is pending.
  if (it == n.open.end() || !it->second.pending.erase(path)) return;
  it->second.results.emplace_back(path, std::move(f));
  if (!it->second.pending.empty()) return;
  OpenNames o = std::move(it->second);
  n.open.erase(it);
  finish(hub, n, std::move(o));
}

void indexed(Hub& hub, Names& n, const std::string& path) {
  if (n.on_indexed) n.on_indexed(path);
  // Noted on every open search, whether or not it asked this path; finish only uses the paths that
  // were partial.
  for (auto& [sid, o] : n.open) o.indexed.insert(path);
  for (auto it = n.waits.begin(); it != n.waits.end();) {
    it->second.erase(path);
    if (!it->second.empty()) {
      ++it;
      continue;
    }
    // The key is copied out first, because the erase below destroys it.
    const auto [conn, project] = it->first;
    it = n.waits.erase(it);
    if (hub.outboxes().contains(conn)) hub.send_event(conn, control::Event{control::ev::FilesIndexed{project}});
  }
}

std::optional<Clock::duration> names_wait(const Names& n, Clock::time_point now) {
  std::optional<Clock::duration> best;
  for (const auto& [sid, o] : n.open) {
    const auto left = o.deadline <= now ? Clock::duration::zero() : o.deadline - now;
    if (!best || left < *best) best = left;
  }
  return best;
}

void expire_names(Hub& hub, Names& n, Clock::time_point now) {
  std::vector<OpenNames> due;
  for (auto it = n.open.begin(); it != n.open.end();) {
    // A deadline equal to now is due, which matches the zero that names_wait gives for it.
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    due.push_back(std::move(it->second));
    it = n.open.erase(it);
  }
  auto* table = n.table ? n.table(hub) : nullptr;
  for (auto& o : due) {
    // Only an index that still exists is marked: an evicted one would never be asked again.
    for (const auto& p : o.pending) {
      // A slow path is left out of new searches until found or a drop clears the mark.
      if (table && handle_of(table->entry(p))) n.slow.insert(p);
    }
    finish(hub, n, std::move(o));
  }
}

// A path may belong to several indexes: with the root "/w", a change of "lib/a.c" reaches the
// index of "/w" as it is and that of "/w/lib" as "a.c".
void index_changes(const folders::Folders& table, const std::string& root, const std::vector<std::string>& paths,
                   bool lost) {
  for (const auto& [path, entry] : table.paths()) {
    if (!entry.index) continue;
    std::string prefix;
    if (path != root) {
      // The slash keeps a sibling such as "/w2" from passing as a folder below "/w".
      if (!path.starts_with(root + "/")) continue;
      prefix = path.substr(root.size() + 1);
    }
    const auto* handle = static_cast<const idx::IndexHandle*>(entry.index.get());
    if (lost) {
      handle->changed({}, true);
      continue;
    }
    std::vector<std::string> inside;
    for (const auto& p : paths) {
      if (prefix.empty()) {
        inside.push_back(p);
      } else if (p == prefix) {
        inside.emplace_back();  // the repository's folder itself
      } else if (p.starts_with(prefix + "/")) {
        inside.push_back(p.substr(prefix.size() + 1));
      }
    }
    if (!inside.empty()) handle->changed(inside, false);
  }
}

// Does what drop_handle does, except for releasing the handle, which left together with its entry.
void unindexed(Hub& hub, Names& n, const std::string& path) {
  n.slow.erase(path);
  n.stamps.erase(path);
  indexed(hub, n, path);
}

// Nothing is sent, and answers still on their way find no open search in found.
void left(Names& n, std::uint64_t conn) {
  std::erase_if(n.open, [&](const auto& kv) { return kv.second.conn == conn; });
  std::erase_if(n.waits, [&](const auto& kv) { return kv.first.first == conn; });
}

}  // namespace brelk::daemon::search_hub
