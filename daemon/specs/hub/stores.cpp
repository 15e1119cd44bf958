// Spec stores on the hub: one run of the openspec command at a time on a "project" thread
// (later fresh requests wait for it), the listed stores written and their roots read on the
// plan pool, the snapshot record, and the replies served from it.
#include <fmt/format.h>

#include <cstdlib>

#include "daemon/agents/login.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "terminal/login_shell.hpp"

namespace brelk::daemon::specs_hub {

namespace fs = std::filesystem;
namespace ss = specs::stores;

namespace {

// Wall time in milliseconds rounded down to a whole second, so 1700000001999 becomes
// 1700000001000; zero or a negative clock gives 0. stores_done divides the result by 1000 again to
// get seconds. A clock set in the seams takes the place of the real one.
std::int64_t whole_seconds_ms(Hub& hub) {
  const auto ms = state_of(hub).seams.wall_ms ? state_of(hub).seams.wall_ms() : ss::wall_ms();
  return ms <= 0 ? 0 : ms / 1000 * 1000;
}

// Components compared one by one, so that "/a/b" and "/a/b/" are one path.
bool same_path(const fs::path& a, const fs::path& b) {
  // The comparison is on the text of the paths only, so two names that reach one directory through
  // a symlink count as different. relative_path drops the root, which is why is_absolute is
  // compared as well: without it "/a/b" and "a/b" would be equal.
  return a.lexically_normal().relative_path().compare(b.lexically_normal().relative_path()) == 0 &&
         a.is_absolute() == b.is_absolute();
}

// A branch gives its name and a detached head gives its commit after an "@", so commit 1a2b3c
// reads "@1a2b3c". In every other state there is no value.
std::optional<std::string> branch_of(const FolderState& state) {
  if (const auto* b = std::get_if<folder_state::Branch>(&state.value)) return b->name;
  if (const auto* d = std::get_if<folder_state::Detached>(&state.value)) return "@" + d->commit;
  return std::nullopt;
}

// A candidate repository home: a folder of a project that is not archived.
struct Spot {
  FolderId folder;
  // The project under which the path was first met; stores_reply compares it with the asking
  // project to mark a home as another project's.
  std::int64_t project = 0;
  std::string path;
  std::optional<std::string> branch;
};
// What the pool hands back to the hub for one candidate that does have an openspec directory.
struct SpotRead {
  Spot spot;
  std::vector<specs::read::Found> entries;
};

// Projects and folders are read in one read transaction and turned into spots after it. A failed
// read gives an empty list, so the reply then simply has no repository homes.
std::vector<Spot> spot_candidates(Hub& hub) {
  auto rows = spec_tx<std::vector<std::pair<store::ProjectRow, std::vector<store::FolderRow>>>>(
      hub, false, [](store::TableTx& tx) -> std::expected<std::vector<std::pair<store::ProjectRow, std::vector<store::FolderRow>>>, store::TableWrite> {
        auto projects = store::projects(tx);
        if (!projects) return std::unexpected(projects.error());
        std::vector<std::pair<store::ProjectRow, std::vector<store::FolderRow>>> out;
        for (auto& p : *projects) {
          if (p.state == store::ProjectState::Archived) continue;
          auto folders = store::folders_of(tx, p.id);
          if (!folders) return std::unexpected(folders.error());
          out.emplace_back(std::move(p), std::move(*folders));
        }
        return out;
      });
  std::vector<Spot> spots;
  if (!rows) return spots;
  auto* table = folders_hub::table(hub);
  for (const auto& [project, folders] : *rows) {
    for (const auto& f : folders) {
      // Two projects may hold the same path; the first one met keeps it, along with its folder id
      // and project, so a repository is offered once.
      if (std::any_of(spots.begin(), spots.end(), [&](const Spot& s) { return same_path(s.path, f.path); })) continue;
      Spot spot{f.id, project.id, f.path, std::nullopt};
      if (table) spot.branch = branch_of(table->state_of(f.path));
      spots.push_back(std::move(spot));
    }
  }
  return spots;
}

void answer_waiters(Hub& hub) {
  auto& st = state_of(hub).stores;
  // The list is emptied before the first reply goes out. stores_fresh takes an engaged list as the
  // sign of a run in progress, so from here on a fresh request starts a new run instead of joining
  // this one.
  auto waiters = std::exchange(st.waiters, std::nullopt);
  if (!waiters) return;
  for (const auto& w : *waiters) stores_reply(hub, w.conn, w.id, w.project);
}

}  // namespace

// Where an entry lies on disk: under /r, an openspec entry "x" is /r/openspec/changes/x, while a
// plain one is /r/x. home_of compares this path with the targets of links, so the layout must
// agree with what spec_target returns.
fs::path entry_path(const fs::path& root, const specs::read::Found& entry) {
  switch (entry.format) {
    case SpecFormat::openspec: return root / "openspec/changes" / entry.name;
    case SpecFormat::initiative: return root / "openspec-initiative/changes" / entry.name;
    case SpecFormat::plain: break;
  }
  return root / entry.name;
}

// Builds one home of the reply as seen from the given project: an entry is marked held when a held
// link of that project resolves to the entry's path. If the links cannot be read, the home is
// still returned with nothing marked.
SpecHome home_of(Hub& hub, std::int64_t project, std::string id, HomeKind kind, std::string name,
                 const fs::path& root, const std::vector<specs::read::Found>& entries) {
  SpecHome home;
  home.id = std::move(id);
  home.kind = kind;
  home.name = std::move(name);
  auto links = spec_tx<std::vector<store::SpecLink>>(hub, false, [&](store::TableTx& tx) {
    return store::spec_links(tx, project);
  });
  const auto checkouts = spec_checkouts(hub, project);
  std::vector<fs::path> held;
  if (links) {
    for (const auto& link : *links) {
      // Links in other states, and held ones whose target cannot be resolved, leave the entry
      // unmarked.
      if (link.state != store::SpecLinkState::Held) continue;
      if (auto target = spec_target(link, checkouts)) held.push_back(target->path);
    }
  }
  for (const auto& e : entries) {
    brelk::HomeEntry entry;
    entry.name = e.name;
    entry.format = e.format;
    entry.counts = e.counts;
    const auto path = entry_path(root, e);
    entry.held = std::any_of(held.begin(), held.end(), [&](const fs::path& p) { return same_path(p, path); });
    home.entries.push_back(std::move(entry));
  }
  return home;
}

// The rows are cached after the first successful read and returned as a copy. A failed read is not
// cached, so the next call tries again. Code that writes these rows must reset the cache, as
// stores_done does after each of its writes.
std::vector<store::SpecStoreRow> store_rows(Hub& hub) {
  auto& st = state_of(hub).stores;
  if (st.rows) return *st.rows;
  auto rows = spec_tx<std::vector<store::SpecStoreRow>>(hub, false, [](store::TableTx& tx) {
    return store::spec_store_rows(tx);
  });
  if (!rows) return {};
  st.rows = std::move(*rows);
  return *st.rows;
}

// Gathers by value what a run needs, so the background thread never reaches into the hub's state.
// The tools, version and lists found by earlier runs go along with it.
ss::StoresJob stores_job(Hub& hub) {
  auto& st = state_of(hub).stores;
  ss::StoresJob job;
  job.shell = terminal::choose_shell(terminal::shell_variable(), hub.hooks().login_shell);
  const char* home = std::getenv("HOME");
  // getenv returns null when HOME is unset, and a string must not be built from null; the
  // environment then uses "/" as its directory.
  job.home = home ? home : "";
  job.env = brelk::agents::login::command_env(job.home.empty() ? fs::path("/") : fs::path(job.home));
  job.data_dir = hub.data_dir();
  job.tools = st.tools;
  job.version = st.version;
  job.lists = st.lists;
  return job;
}

ss::Snapshot stores_snapshot(Hub& hub) {
  auto* store = hub.store();
  if (!store) return {};
  auto body = store->read(store::Record::of(store::Record::Kind::SpecsStores));
  // Two separate cases: the read itself failed, or it worked and there is no record yet. Both give
  // an empty snapshot, as does a body that does not parse, so callers have no error to handle.
  if (!body || !*body) return {};
  return ss::read_snapshot(**body).value_or(ss::Snapshot{});
}

// The first fresh request starts the run and later ones only join the waiters, so ten requests at
// once cost one run of the command. All are answered together by stores_finish.
void stores_fresh(Hub& hub, std::uint64_t conn, std::uint64_t id, std::int64_t project) {
  auto& s = state_of(hub);
  auto& st = s.stores;
  if (st.waiters) {
    st.waiters->push_back(StoreWaiter{conn, id, project});
    return;
  }
  st.waiters.emplace(std::vector<StoreWaiter>{StoreWaiter{conn, id, project}});
  // The number tells this run from later ones. st.running holds it while the run is awaited and 0
  // otherwise, which is how the deadline and a late result each see that the other came first.
  const auto run = ++st.runs;
  st.running = run;
  // The thread holds only copies and the sender; its result goes back as a message, so stores_done
  // runs on the hub.
  auto body = [tx = hub.tx(), run, job = stores_job(hub), perform = s.seams.perform]() mutable {
    auto done = perform(job);
    tx.send(msg::RunOnHub::of([run, done = std::move(done)](Hub& h) mutable { stores_done(h, run, std::move(done)); }));
  };
  auto started = s.seams.spawn("project", std::move(body));
  if (!started) {
    // Both marks must be cleared here. A waiters list left behind would make later fresh requests
    // join a run that does not exist.
    st.running = 0;
    st.waiters.reset();
    hub.send_to(conn, control::Reply::err(id, "the background process does not start"));
    return;
  }
  started->detach();
  // The run bounds its commands to finish before this; past it, the waiters get what is held.
  spec_wait_push(hub, hub.now() + kStoresRequest, [run](Hub& h) {
    auto& stores = state_of(h).stores;
    // The timer is not cancelled when a run ends, so it may fire during a later one; the run
    // number makes it do nothing then.
    if (stores.running != run) return;
    // With running at 0, a result of this run that arrives later is kept for its tools and version
    // but not listed.
    stores.running = 0;
    log::line("a request of the projects passed its deadline");
    ss::StoresDone late;
    late.class_ = StoreClass::timeout;
    late.version = stores.version;
    stores_finish(h, std::move(late));
  });
}

void stores_done(Hub& hub, std::uint64_t run, ss::StoresDone done) {
  auto& s = state_of(hub);
  auto& st = s.stores;
  // What the run found of the command is kept even when its request was answered already.
  st.tools = done.tools;
  // Version and lists change together, and only when a version was found, so a failed run does not
  // wipe out what an earlier one learned.
  if (done.version) {
    st.version = done.version;
    st.lists = done.lists;
  }
  if (st.running != run) {
    log::line("a thread of the projects ended after the deadline of its request");
    return;
  }
  st.running = 0;
  std::vector<std::int64_t> pointing;
  // The ids are copied out first, so the map is not being iterated while the announcements run.
  for (const auto& [link, _] : s.pointers) pointing.push_back(link);
  for (auto id : pointing) {
    auto link = spec_tx<std::optional<store::SpecLink>>(hub, false, [&](store::TableTx& tx) {
      return store::spec_link(tx, id);
    });
    if (link && *link) specs_announce_only(hub, (*link)->project, {id});
  }
  log::line(fmt::format("the spec stores were listed: {}", log_name(done.class_)));
  // Only a successful listing may replace the stored rows; after a failure or a timeout the table
  // stays as it was.
  if (done.class_ != StoreClass::ok) {
    stores_finish(hub, std::move(done));
    return;
  }
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& h : done.homes) listed.emplace_back(h.root, h.id);
  (void)spec_tx<std::monostate>(hub, true, [&](store::TableTx& tx) -> std::expected<std::monostate, store::TableWrite> {
    auto r = store::spec_store_replace(tx, listed, whole_seconds_ms(hub) / 1000);
    if (!r) return std::unexpected(r.error());
    return std::monostate{};
  });
  st.rows.reset();
  // Marks this batch of root reads, so a result or a timer of an earlier batch cannot touch the
  // current one.
  const auto generation = ++st.generation;
  // The count and the roots are taken before done is moved into the pending batch.
  const auto count = done.homes.size();
  std::vector<std::string> roots;
  for (const auto& h : done.homes) roots.push_back(h.root);
  st.pending = StoresPending{generation, std::move(done), count};
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const auto root = roots[i];
    // The outer function reads the root on the pool; the Deferred it returns runs on the hub,
    // where state and tables may be touched.
    specs::PoolJob job = [generation, i, root]() -> std::optional<specs::Deferred> {
      auto read = ss::read_root(root);
      return specs::Deferred([generation, i, root, read = std::move(read)](Hub& h) mutable {
        auto& stores = state_of(h).stores;
        // The canonical path is stored even when the batch is already over, since it belongs to
        // the root and not to the request.
        if (read.canonical) {
          (void)spec_tx<std::monostate>(h, true, [&](store::TableTx& tx) -> std::expected<std::monostate, store::TableWrite> {
            auto r = store::spec_store_set_canonical(tx, root, *read.canonical);
            if (!r) return std::unexpected(r.error());
            return std::monostate{};
          });
        }
        stores.rows.reset();
        // The root's lane stays only while outside links of that root read in it.
        auto& s = state_of(h);
        if (s.pool && !s.outside.contains(root)) s.pool->release(root);
        if (!stores.pending || stores.pending->generation != generation) return;
        auto& home = stores.pending->done.homes[i];
        home.read = true;
        home.canonical = read.canonical;
        home.entries = std::move(read.entries);
        // The last read finishes the batch. The result is moved out before the reset, which would
        // otherwise destroy it.
        if (--stores.pending->out == 0) {
          auto finished = std::move(stores.pending->done);
          stores.pending.reset();
          stores_finish(h, std::move(finished));
        }
      });
    };
    // A refused job will never report, so it is counted off here. With three roots and one
    // refused, out goes from 3 to 2 and the two reads finish the batch.
    if (!pool_submit(hub, Lane::keyed(root), std::move(job))) --st.pending->out;
  }
  // Reached when no store was listed or when every job was refused; no read would come to finish
  // the batch.
  if (st.pending->out == 0) {
    auto finished = std::move(st.pending->done);
    st.pending.reset();
    stores_finish(hub, std::move(finished));
    return;
  }
  // Limits the wait for slow roots: the batch finishes with what has been read, and the remaining
  // stores are recorded as "not read".
  spec_wait_push(hub, hub.now() + kStoreReads, [generation](Hub& h) {
    auto& stores = state_of(h).stores;
    if (!stores.pending || stores.pending->generation != generation) return;
    auto finished = std::move(stores.pending->done);
    stores.pending.reset();
    stores_finish(h, std::move(finished));
  });
}

// Every started run ends here, whether it succeeded, failed or ran out of time: the snapshot is
// built, written as the record, and then the waiters are answered from that record. Writing must
// come before answering.
void stores_finish(Hub& hub, ss::StoresDone done) {
  auto& st = state_of(hub).stores;
  if (st.pending) st.pending.reset();
  const auto previous = stores_snapshot(hub);
  ss::Snapshot snap;
  snap.at = whole_seconds_ms(hub);
  snap.class_ = done.class_;
  switch (done.class_) {
    case StoreClass::ok:
      snap.version = done.version;
      for (const auto& h : done.homes) {
        ss::SnapStore store{h.id, h.root, h.canonical, std::nullopt, {}};
        if (!h.canonical || !h.read) store.error = "not read";
        for (std::size_t i = 0; i < h.entries.size() && i < ss::kSnapEntries; ++i)
          store.entries.push_back(ss::SnapEntry{h.entries[i].name, h.entries[i].format, h.entries[i].counts});
        snap.stores.push_back(std::move(store));
      }
      break;
    // An absent command leaves the version and the stores empty, unlike a failure, which keeps the
    // previous ones.
    case StoreClass::absent: break;
    case StoreClass::failed:
    case StoreClass::timeout:
      // The old stores stay listed under the new class and time, so a passing failure does not
      // empty the list.
      snap.version = done.version ? done.version : previous.version;
      snap.stores = previous.stores;
      break;
  }
  auto text = ss::fit(std::move(snap));
  auto written = hub.write_record(store::Record::of(store::Record::Kind::SpecsStores), std::move(text), std::nullopt);
  // A failed write is only logged; the waiters are still answered, from the record that was there
  // before.
  if (!written) log::line(fmt::format("cannot write the snapshot of the stores: {}", written.error().text()));
  answer_waiters(hub);
}

// Answers from the saved snapshot without running the command. The project is checked here too,
// since it may be gone by the time a waiter's run ends.
void stores_reply(Hub& hub, std::uint64_t conn, std::uint64_t id, std::int64_t project) {
  if (!spec_project(hub, project)) {
    hub.send_to(conn, control::Reply::err(id, "no such session", control::ErrorCode::not_found));
    return;
  }
  auto snapshot = stores_snapshot(hub);
  auto candidates = spot_candidates(hub);
  // Whether a folder holds specs is asked on the pool: a dead mount must not stall the hub.
  Work<std::vector<SpotRead>> work = [candidates = std::move(candidates)]() {
    std::vector<SpotRead> out;
    for (const auto& spot : candidates) {
      std::error_code ec;
      // The error_code form does not throw; a folder that is missing or cannot be examined is left
      // out.
      if (!fs::is_directory(fs::path(spot.path) / "openspec", ec)) continue;
      out.push_back(SpotRead{spot, specs::read::home_entries(spot.path)});
    }
    return out;
  };
  Then<std::vector<SpotRead>> then = [conn, id, project, snapshot = std::move(snapshot)](
                                         Hub& h, std::optional<std::vector<SpotRead>> spots) mutable {
    // No value means the work gave no result within its deadline, so the request gets an error
    // rather than a partial list.
    if (!spots) {
      h.send_to(conn, control::Reply::err(id, "the folder of the spec does not answer",
                                          control::ErrorCode::does_not_answer));
      return;
    }
    auto& st = state_of(h);
    StoresReply reply;
    // The ticket names the sheet remembered below, which maps the home ids of this reply back to
    // roots and entries.
    reply.ticket = fmt::format("t{}", ++st.stores.tickets);
    reply.version = snapshot.version;
    reply.at = snapshot.at;
    reply.class_ = snapshot.class_;
    specs::Sheet sheet;
    sheet.owner = conn;
    sheet.made = h.now();
    sheet.project = project;
    for (auto& spot : *spots) {
      const fs::path root(spot.spot.path);
      const auto home_id = "h" + spot.spot.folder.text();
      auto home = home_of(h, project, home_id, HomeKind::repo, utf8::lossy(root.filename().native()), root,
                          spot.entries);
      home.branch = spot.spot.branch;
      home.other = spot.spot.project != project;
      reply.homes.push_back(std::move(home));
      // The entries are moved only now, after home_of has read them.
      sheet.homes.push_back(specs::SheetHome{home_id, root, std::move(spot.entries)});
    }
    for (std::size_t i = 0; i < snapshot.stores.size(); ++i) {
      const auto& store = snapshot.stores[i];
      // The id is the position in the snapshot, and a store with an error still uses up its
      // number. If the second of three has one, the reply lists s0, s1 and s2 while the sheet
      // holds only s0 and s2.
      const auto home_id = fmt::format("s{}", i);
      if (store.error) {
        SpecHome home;
        home.id = home_id;
        home.kind = HomeKind::store;
        home.name = store.id;
        home.error = store.error;
        reply.homes.push_back(std::move(home));
        continue;
      }
      std::vector<specs::read::Found> entries;
      for (const auto& e : store.entries) entries.push_back(specs::read::Found{e.name, e.counts, e.format});
      const fs::path root(store.canonical ? *store.canonical : store.root);
      reply.homes.push_back(home_of(h, project, home_id, HomeKind::store, store.id, root, entries));
      sheet.homes.push_back(specs::SheetHome{home_id, root, std::move(entries)});
    }
    // The sheet is remembered before the reply leaves, so a request that uses the ticket finds it.
    st.specs.remember(reply.ticket, std::move(sheet), h.now());
    h.send_to(conn, control::Reply::ok_record(id, reply));
  };
  spec_offload_within(hub, spec_deadline(hub), Lane::request(), std::move(work), std::move(then));
}

void stores_request(Hub& hub, std::uint64_t conn, std::uint64_t id, const SpecsStoresReq& req) {
  if (!spec_project(hub, req.project.value)) {
    hub.send_to(conn, control::Reply::err(id, "no such session", control::ErrorCode::not_found));
    return;
  }
  if (req.fresh) stores_fresh(hub, conn, id, req.project.value);
  else stores_reply(hub, conn, id, req.project.value);
}

// Looks up the command itself on a thread of its own, apart from the waiters and run numbers of
// the store listing. The shared flag ensures one answer; it is read and set only in callbacks on
// the hub, so it needs no lock.
void cli_request(Hub& hub, std::uint64_t conn, std::uint64_t id) {
  auto& s = state_of(hub);
  auto answered = std::make_shared<bool>(false);
  auto body = [tx = hub.tx(), conn, id, answered, job = stores_job(hub), perform = s.seams.perform_cli]() mutable {
    auto done = perform(job);
    tx.send(msg::RunOnHub::of([conn, id, answered, done = std::move(done)](Hub& h) mutable {
      // The findings are kept before the flag is checked, so a late result still helps the next
      // job.
      auto& stores = state_of(h).stores;
      stores.tools = done.tools;
      stores.version = done.version;
      stores.lists = done.lists;
      if (*answered) {
        log::line("a thread of the projects ended after the deadline of its request");
        return;
      }
      *answered = true;
      CliReply reply{done.path, done.version, done.lists, done.at};
      h.send_to(conn, control::Reply::ok_record(id, reply));
    }));
  };
  auto started = s.seams.spawn("project", std::move(body));
  if (!started) {
    hub.send_to(conn, control::Reply::err(id, fmt::format("the thread of the request does not start: {}",
                                                          started.error().message())));
    // Returning here also skips the timer, which would otherwise send a second answer.
    return;
  }
  started->detach();
  spec_wait_push(hub, hub.now() + kStoresRequest, [conn, id, answered](Hub& h) {
    if (*answered) return;
    *answered = true;
    log::line("a request of the projects passed its deadline");
    h.send_to(conn, control::Reply::err(id, "the background process does not answer"));
  });
}

// Drops the sheet of a ticket and always answers ok. A run of the command in progress is not
// affected.
control::Reply stores_stop(Hub& hub, std::uint64_t id, const std::string& ticket) {
  state_of(hub).specs.forget(ticket);
  return control::Reply::ok(id, nullptr);
}

}  // namespace brelk::daemon::specs_hub
