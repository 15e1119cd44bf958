/*
 * Connects the git status service to the hub: it records which connection follows which project,
 * feeds the service from the folder table and sends statuses out to windows. The due step builds a
 * HubStatus and pumps the service, which asks it for keys, interest and jobs; a spawned thread's
 * results return as hub messages and are settled through a fresh HubStatus. The GitStatus in the
 * hub's domains is the shared state. It is made before the loop starts, and functions that find
 * none do nothing. Since that state has no lock, these functions belong on the hub thread.
 */
#include "daemon/gitstatus/git_status.hpp"

#include <fmt/format.h>

#include <any>
#include <charconv>
#include <set>

#include "platform/log.hpp"
#include "protocol/control_events.hpp"
#include "protocol/control_files.hpp"

namespace brelk::daemon::gitstatus {

namespace {

// None when the service has no state or no table function was given. The function is tested first
// because calling an empty std::function throws.
const folders::Folders* table_of(Hub& hub) {
  auto* s = state(hub);
  return s && s->table ? s->table(hub) : nullptr;
}

// The slot identity of a key: the number of the reader that follows its path, the same number
// the readers' reports carry, so that every caller of Statuses::changed agrees on it.
std::optional<std::uint64_t> identity_in(const folders::Folders& table, const std::string& key) {
  // None means the table doesn't know the key; 0 means it knows the key but no reader follows it.
  // Callers rely on the difference.
  const auto* e = table.entry(key);
  if (!e) return std::nullopt;
  return e->reader ? e->reader->number : 0;
}

// The keys a project shows, in folder order: each folder, then the repositories found in it.
struct ShownKey {
  std::string key;
  FolderId folder;
  std::optional<std::string> repo;
};
// A folder with path /w and a shown repository lib gives two keys: /w itself without a repo, then
// key_of("/w", "lib") with repo lib. A folder with no entry or no search result gives only itself.
std::vector<ShownKey> keys_of_project(const folders::Folders& table, ProjectId project) {
  std::vector<ShownKey> out;
  for (const auto& f : table.folders_of_project(project)) {
    out.push_back({f.path, f.id, std::nullopt});
    const auto* e = table.entry(f.path);
    if (!e || !e->found) continue;
    for (const auto& rel : e->found->shown)
      out.push_back({folders::Folders::key_of(f.path, rel), f.id, rel});
  }
  return out;
}

// A short-lived view of the hub for one call into the service. It holds references and a plain
// table pointer, so it is built anew for each step and must not be kept.
class HubStatus final : public st::StatusHub {
 public:
  HubStatus(Hub& hub, GitStatus& gs, const folders::Folders* table)
      : hub_(hub), gs_(gs), table_(table) {}

  const std::set<std::string>& folder_paths() override {
    // Brought in step with the table's keys by one sorted walk: nothing is made or freed while
    // the keys stay the same.
    auto& keys = gs_.keys;
    // Stands in when there is no table, so that the walk runs over nothing and the closing erase
    // empties the set.
    static const std::map<std::string, folders::PathEntry> none;
    const auto& paths = table_ ? table_->paths() : none;
    auto k = keys.begin();
    // Both sides are sorted. With keys {a, c} and paths {b, c}, a is erased, b is inserted before
    // c, and c matches and is stepped over. An insert leaves k where it is, on the first key not
    // yet compared.
    for (auto p = paths.begin(); p != paths.end(); ++p) {
      while (k != keys.end() && *k < p->first) k = keys.erase(k);
      if (k != keys.end() && *k == p->first) ++k;
      else keys.insert(k, p->first);
    }
    // Whatever is left sorts after the last path, so the table no longer has it.
    keys.erase(k, keys.end());
    return keys;
  }
  bool status_wanted(const std::string& key) override {
    // A window follows a project that shows the key, or the project changes want it.
    if (gs_.changes.wanted && gs_.changes.wanted(hub_, key)) return true;
    if (gs_.authors_wanted && gs_.authors_wanted(hub_, key)) return true;
    if (!table_ || gs_.watchers.empty()) return false;
    // With no hook asking, a key is wanted when at least one followed project shows it.
    return table_->shown_in(key, [&](ProjectId shown) {
      for (const auto& [conn, project] : gs_.watchers)
        if (project == shown) return true;
      return false;
    });
  }
  std::optional<std::uint64_t> identity_of(const std::string& key) override {
    return table_ ? identity_in(*table_, key) : std::nullopt;
  }
  st::StatusJob job_for(const std::string& key, std::uint64_t lease) override {
    st::StatusJob job;
    job.key = key;
    job.lease = lease;
    // Without a table the job has just its key and lease; the hooks are not asked.
    if (!table_) return job;
    for (const auto& s : table_->shown(key)) job.folder_ids.push_back(s.folder.text());
    // A key that is a repository found inside a folder is opened below that folder.
    if (const auto* e = table_->entry(key); e && !e->finders.empty())
      job.found = st::FoundRepo{*e->finders.begin(), key};
    // The hook gets the lease too, so the work it returns can be tied to this one read.
    if (gs_.changes.job) {
      auto work = gs_.changes.job(hub_, key, lease);
      job.changes = std::move(work.work);
      job.stamps = std::move(work.stamps);
    }
    job.wants_paths = gs_.authors_wanted && gs_.authors_wanted(hub_, key);
    // Wall-clock seconds, not the hub's own clock, which tests can replace.
    job.began = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
    return job;
  }
  SysResult<st::StatusThread> spawn_thread(const std::string& key) override {
    // The thread's callback captures only its own copy of the sender. Capturing this would leave
    // it with a dangling pointer, as the HubStatus ends with the step.
    HubSender tx = hub_.tx();
    auto send = [tx](st::StatusMessage m) mutable {
      // Changed paths travel as a separate message, wrapped in std::any. A message that is neither
      // this nor a StatusDone is dropped and reported as sent.
      if (auto* paths = std::get_if<st::PathsRead>(&m))
        return tx.send(msg::AuthorsRead{std::move(paths->key), std::any(std::move(paths->paths)), paths->lease,
                                        paths->began});
      auto* done = std::get_if<st::StatusDone>(&m);
      if (!done) return true;
      return tx.send(msg::StatusDone{std::move(done->key), done->lease, std::move(done->bytes),
                                     static_cast<std::uint8_t>(done->operation), done->conflicts});
    };
    return st::StatusThread::spawn(key, std::move(send), gs_.locations);
  }
  void lapsed(const std::string& key) override {
    // The hooks may be empty, and calling an empty std::function throws, so they are tested before
    // use.
    if (gs_.changes.lapsed) gs_.changes.lapsed(hub_, key);
  }
  void changes_read_lost(const std::string& key) override {
    if (gs_.changes.lost) gs_.changes.lost(hub_, key);
  }
  void send_status(const std::string& key, const st::Bytes& bytes) override {
    // The qualified name is needed: inside the class, plain send_status finds this member and not
    // the free function.
    gitstatus::send_status(hub_, key, bytes);
  }
  void facts_changed() override {}  // no derived views yet
  void log(const std::string& line) override { log::line(line); }

 private:
  Hub& hub_;
  GitStatus& gs_;
  const folders::Folders* table_;
};

// Answers one "git.watch"; with a project, the reply goes first, then one event per folder and
// found repository.
void git_watch(Hub& hub, GitStatus& gs, std::uint64_t conn, control::Request& request) {
  auto fail = [&](std::string text, std::optional<control::ErrorCode> code = std::nullopt) {
    hub.send_to(conn, control::Reply::err(request.id, std::move(text), code));
  };
  const auto* body = request.req.get<control::req::GitWatch>();
  if (!body) return fail("the request did not read");
  if (!body->project) {
    // A request without a project ends the watch. Erasing a connection that follows nothing is
    // harmless, so the answer is ok either way.
    gs.watchers.erase(conn);
    return hub.send_to(conn, control::Reply::ok(request.id));
  }
  const auto* table = table_of(hub);
  if (!table) return fail(std::string(kNotYet), control::ErrorCode::not_supported);
  ProjectId project = *body->project;
  // Checked before the watch is recorded, so a refused request leaves the connection's earlier
  // watch in place.
  if (!table->is_active(project))
    return fail(fmt::format("the daemon has no project {}", project.text()));
  // A connection follows one project at a time: a new watch replaces the old one.
  gs.watchers[conn] = project;
  hub.send_to(conn, control::Reply::ok(request.id));
  auto box = hub.outboxes().find(conn);
  for (const auto& k : keys_of_project(*table, project)) {
    // Called even when the connection has no outbox, which is why the next line skips only the
    // sending. A key the table doesn't know counts as reader 0, like a key without a reader.
    auto bytes = st::watch_status(gs.state, k.key, identity_in(*table, k.key).value_or(0), hub.now());
    if (box == hub.outboxes().end()) continue;
    box->second->push_status(k.folder, k.repo,
                             Frame{control::git_status_text(project, k.folder, k.repo, *bytes),
                                   Kind::Control});
  }
}

}  // namespace

GitStatus* state(Hub& hub) { return hub.domains().git_status.get(); }

void plug(Plugs& plugs, FolderTable table) {
  // Makes the state on the first call and returns the same one afterwards. The protected locations
  // are completed with the data folder before they are stored, since the state holds them as
  // const.
  auto ensure = [table](Hub& hub) -> GitStatus& {
    auto& slot = hub.domains().git_status;
    if (!slot) {
      slot = std::make_shared<GitStatus>();
      slot->table = table;
      auto locations = git::Protected::of(folders::home_folder());
      locations->add(hub.data_dir());
      slot->locations = std::move(locations);
    }
    return *slot;
  };
  plugs.routes[static_cast<std::size_t>(control::Name::GitWatch)] =
      [ensure](Hub& hub, std::uint64_t conn, control::Request& request) {
        git_watch(hub, ensure(hub), conn, request);
      };
  plugs.waits[static_cast<std::size_t>(WaitSource::GitStatus)] =
      [](Hub& hub, Clock::time_point now) -> std::optional<Clock::duration> {
    auto* gs = state(hub);
    if (!gs) return std::nullopt;
    HubStatus sh(hub, *gs, table_of(hub));
    // Interest is asked through the same status_wanted that the pump's HubStatus offers, so the
    // wait and the due step judge a key alike.
    return gs->state.statuses.wait(now, [&](const std::string& k) { return sh.status_wanted(k); });
  };
  plugs.due[static_cast<std::size_t>(DueStep::GitStatus)] = [](Hub& hub, Clock::time_point now) {
    auto* gs = state(hub);
    if (!gs) return;
    HubStatus sh(hub, *gs, table_of(hub));
    st::pump(gs->state, sh, now);
  };
  plugs.on<msg::StatusDone>([](Hub& hub, msg::StatusDone& m) {
    auto* gs = state(hub);
    if (!gs) return;
    st::StatusDone done;
    done.key = m.repo_key;
    done.lease = m.permit;
    done.bytes = m.frame;
    // The operation crossed the channel as a byte. 0 and 1 are cast back; any other value, such as
    // 2, is read as NoRepository, so the cast never makes an unlisted value.
    done.operation = m.state <= 1 ? static_cast<st::Operation>(m.state) : st::Operation::NoRepository;
    done.conflicts = m.flag;
    if (m.frame) done.total = files_total(*m.frame);
    HubStatus sh(hub, *gs, table_of(hub));
    // The service settles the result first; only then does the changes hook hear of it, with the
    // same key, lease and bytes.
    st::settle(gs->state, sh, done, hub.now());
    if (gs->changes.done) gs->changes.done(hub, done.key, done.lease, done.bytes);
  });
  plugs.disconnected.push_back([](Hub& hub, std::uint64_t conn) {
    // Without this the closed connection would go on counting as interest in its project's keys.
    if (auto* gs = state(hub)) gs->watchers.erase(conn);
  });
  // The slots and threads exist as soon as the hub runs, so that a reader's change before the
  // first "git.watch" is kept.
  plugs.before_loop.push_back([ensure](Hub& hub) { ensure(hub); });
}

void changed(Hub& hub, const std::string& key, std::uint64_t reader) {
  auto* gs = state(hub);
  if (!gs) return;
  gs->state.statuses.changed(key, reader, hub.now());
}

void status_after_write(Hub& hub, const FolderId& folder, const std::string& path) {
  auto* gs = state(hub);
  const auto* table = table_of(hub);
  if (!gs || !table) return;
  auto f = table->folder(folder);
  if (!f) return;
  std::string key = f->path;
  // The key is that of the found repository owning the path. If /w holds a repository lib that
  // owns lib/a.c, the key is key_of("/w", "lib"); a path with no such owner keeps the folder's own
  // key.
  if (const auto* e = table->entry(f->path); e && e->found)
    if (auto owner = e->found->owner(path)) key = folders::Folders::key_of(f->path, *owner);
  auto identity = identity_in(*table, key);
  // A key missing from the table has no identity to report the change under, so nothing is marked.
  if (!identity) return;
  gs->state.statuses.changed(key, *identity, hub.now());
}

void send_status(Hub& hub, const std::string& key, const st::Bytes& bytes) {
  auto* gs = state(hub);
  const auto* table = table_of(hub);
  if (!gs || !table || !bytes) return;
  for (const auto& s : table->shown(key)) {
    std::optional<std::string> repo;
    // An empty rel means the key is the folder itself, and repo stays none, as in keys_of_project.
    if (!s.rel.empty()) repo = s.rel;
    std::optional<std::string> frame;  // written once for all windows of the project
    for (const auto& [conn, project] : gs->watchers) {
      if (project != s.project) continue;
      auto box = hub.outboxes().find(conn);
      if (box == hub.outboxes().end()) continue;
      // Built when the first window with an outbox turns up, so a place that no window follows
      // costs no text. Later windows get copies.
      if (!frame) frame = control::git_status_text(s.project, s.folder, repo, *bytes);
      box->second->push_status(s.folder, repo, Frame{*frame, Kind::Control});
    }
  }
}

std::optional<std::uint64_t> files_total(const std::string& bytes) {
  auto v = json::parse(bytes);
  if (!v || !v->is_object()) return std::nullopt;
  auto kind = v->find("kind");
  if (kind == v->end() || !kind->is_string() || kind->get<std::string>() != "files")
    return std::nullopt;
  // A total of 7 beside a list of two files gives 7. A missing, negative or non-numeric total
  // falls through to the list's length, here 2.
  if (auto t = v->find("total"); t != v->end() && t->is_number_unsigned())
    return t->get<std::uint64_t>();
  if (auto f = v->find("files"); f != v->end() && f->is_array()) return f->size();
  return std::nullopt;
}

}  // namespace brelk::daemon::gitstatus
