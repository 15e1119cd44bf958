// The hub's side of worktree offers: listings of a repository's worktrees on "worktrees"
// threads and their cache, the offers of a project, the dismissed keys, and the requests
// project.dismiss-offer and project.open-worktree with its open job.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <thread>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/projects_hub.hpp"
#include "files/resolve.hpp"
#include "platform/log.hpp"

namespace brelk::daemon::projects {

namespace {

using control::ErrorCode;
using control::Reply;
namespace fst = folder_state;

// The one place that names this record, so reads, dismissals and opens all address the same one.
store::Record dismissed_record(ProjectId p) {
  return store::Record::of_project(store::Record::Kind::DismissedOffers, p.value);
}

// Null while the folders are not set up or not live; the listing is started with that value all
// the same.
std::shared_ptr<const git::Protected> protected_of(Hub& hub) {
  auto* fh = hub.domains().folders.get();
  if (fh && fh->live) return fh->live->protected_;
  return nullptr;
}

// Runs on the hub thread when a listing comes back: it caches the trees, marks the project list as
// changed if need be, and starts the follow-up listing that was asked for meanwhile.
void list_arrived(Hub& hub, State& st, const std::string& repository, std::vector<offers::Tree> trees) {
  auto old = st.worktree_lists.find(repository);
  // A first listing counts as a change even when it is empty. The comparison must come before the
  // next line, which overwrites the old list.
  const bool changed = old == st.worktree_lists.end() || old->second != trees;
  st.worktree_lists[repository] = std::move(trees);
  if (changed) {
    if (auto* fh = hub.domains().folders.get()) {
      for (const auto& [id, body] : fh->table.folder_bodies()) {
        bool uses = false;
        // The project list is marked only when a folder in the table still names this repository;
        // a listing that arrives after its last folder left changes nothing a window shows.
        for (const auto& named : repositories_named(fh->table.state_of(body.path))) uses |= named.first == repository;
        if (uses) {
          st.list_changed = true;
          break;
        }
      }
    }
  }
  auto listing = st.listings.find(repository);
  if (listing == st.listings.end()) return;
  const auto again = listing->second;
  // Erased before the new call: refresh_worktrees would otherwise take this finished listing for a
  // running one, set its flag and start nothing. The values are copied first because the erase
  // destroys them.
  st.listings.erase(listing);
  if (again.again) refresh_worktrees(hub, st, repository, again.workdir);
}

}  // namespace

// The repositories a folder state refers to, each with its working folder if it has one. A folder
// on a branch or with a detached head gives one; a folder that is not a repository gives those
// found in it; other states give none.
std::vector<std::pair<std::string, std::optional<std::string>>> repositories_named(const FolderState& state) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  auto of = [&](const FolderState& s) {
    if (const auto* b = std::get_if<fst::Branch>(&s.value)) out.emplace_back(b->repository, b->workdir);
    if (const auto* d = std::get_if<fst::Detached>(&s.value)) out.emplace_back(d->repository, d->workdir);
  };
  if (const auto* n = std::get_if<fst::NoGit>(&state.value)) {
    if (n->found) {
      for (const auto& r : n->found->repositories) of(r.state);
    }
  } else {
    of(state);
  }
  return out;
}

void refresh_worktrees(Hub& hub, State& st, const std::string& repository, std::optional<std::string> workdir) {
  // Asks made during a run fold into one: three of them lead to a single further listing, with the
  // working folder of the last. The follow-up is needed because the running thread may have read
  // the worktrees before the change that caused the ask.
  if (auto running = st.listings.find(repository); running != st.listings.end()) {
    running->second.again = true;
    running->second.workdir = std::move(workdir);
    return;
  }
  st.listings[repository] = Listing{false, workdir};
  // This body runs off the hub thread, so it captures copies and does not touch the state. Its
  // result travels back as a message that looks the state up again on the hub.
  auto body = [tx = hub.tx(), list = st.seams.read_list, repository, workdir, locations = protected_of(hub)] {
    auto listed = list(repository, workdir, locations);
    if (listed.left_out > 0) {
      log::linef("the worktree list leaves out {} entries with a name that does not read", listed.left_out);
    }
    tx.send(msg::RunOnHub::of([repository, trees = std::move(listed.trees)](Hub& hub) mutable {
      if (auto* st = state_of(hub)) list_arrived(hub, *st, repository, std::move(trees));
    }));
  };
  auto started = st.seams.spawn("worktrees", std::move(body));
  if (!started) {
    log::linef("the thread of a worktree list does not start: {}", started.error().message());
    // Left in place, this entry would make later asks only set its flag, and the repository would
    // not be listed again.
    st.listings.erase(repository);  // only this listing: the others still run
    return;
  }
  started->detach();
}

std::expected<std::vector<std::string>, std::string> dismissed_keys(Hub& hub, State& st, ProjectId project) {
  // The caller gets a copy, so it can edit the keys without changing the cache before its write
  // has gone through.
  if (auto it = st.dismissed.find(project); it != st.dismissed.end()) return it->second;
  std::vector<std::string> keys;
  if (auto* store = hub.store()) {
    auto read = store->read(dismissed_record(project));
    if (!read) {
      // Not cached: a dismissal now would overwrite every key the record holds.
      const auto text = read.error().text();
      log::linef("the record of the dismissed offers of {} does not read: {}", project.text(), text);
      return std::unexpected(text);
    }
    if (*read) {
      auto parsed = offers::parse_body(**read);
      if (parsed) {
        // A record that reads but does not parse is logged and counts as empty. Unlike a failed
        // read, that result is cached.
        keys = std::move(*parsed);
      } else {
        log::linef("the record of the dismissed offers of {} does not parse: {}", project.text(), parsed.error());
      }
    }
  }
  st.dismissed[project] = keys;
  return keys;
}

// Derived afresh on each call from the cached lists, the folder table and the dismissed keys; no
// git work happens here. A repository that has not been listed yet adds no offers.
std::vector<offers::OfferOf> offers_of(Hub& hub, State& st, ProjectId project) {
  auto* fh = hub.domains().folders.get();
  if (!fh) return {};
  std::vector<std::string> all;
  // The folders of every project, since a worktree that another project holds is not offered here
  // either.
  for (const auto& [id, body] : fh->table.folder_bodies()) all.push_back(body.path);
  std::vector<std::string> own;
  std::set<std::string> repositories;
  for (const auto& f : fh->table.folders_of_project(project)) {
    own.push_back(f.path);
    for (auto& [repo, workdir] : repositories_named(f.state)) repositories.insert(repo);
  }
  auto dismissed = dismissed_keys(hub, st, project);
  std::vector<offers::Tree> taken;
  std::set<std::string> seen;
  for (const auto& repo : repositories) {
    auto list = st.worktree_lists.find(repo);
    if (list == st.worktree_lists.end()) continue;
    for (const auto& t : list->second) {
      // Two repository paths may list the same worktree; the first one met is kept, so an offer
      // does not appear twice.
      if (t.locked || !seen.insert(t.path).second) continue;
      // A worktree lying inside one of the project's own folders already belongs to it. A worktree
      // at /p/main/wt is dropped for a project with the folder /p/main, while /p/wt stays.
      const bool in_own = std::any_of(own.begin(), own.end(), [&](const std::string& folder) {
        return offers::inside(t.path, folder) || offers::inside(t.real, folder);
      });
      if (!in_own) taken.push_back(t);
    }
  }
  // When the dismissed record does not read, the offers are shown as if none had been dismissed;
  // only the paths that write the record treat that as an error.
  return offers::derive_offers(taken, all, dismissed ? *dismissed : std::vector<std::string>{});
}

void dismiss_offer(Hub& hub, State& st, std::uint64_t conn, std::uint64_t id, const control::req::OnOffer& r) {
  auto* fh = hub.domains().folders.get();
  if (!fh || !fh->table.is_active(r.project)) {
    return hub.send_to(conn, Reply::err(id, fmt::format("the daemon has no project {}", r.project.text()),
                                        ErrorCode::not_found));
  }
  std::optional<std::string> key;
  // The window sends only the id, so the key is found by deriving the offers again. An offer that
  // was opened, dismissed or removed meanwhile no longer matches and is answered as not found.
  for (const auto& o : offers_of(hub, st, r.project)) {
    if (o.offer.id == r.offer) key = o.key;
  }
  if (!key) return hub.send_to(conn, Reply::err(id, std::string(control::kNoSuchOffer), ErrorCode::not_found));
  auto keys = dismissed_keys(hub, st, r.project);
  if (!keys) return hub.send_to(conn, Reply::err(id, keys.error()));
  offers::push_dismissed(*keys, *key);
  std::vector<store::Apply> change;
  change.push_back(store::Apply::write(dismissed_record(r.project), offers::body(*keys)));
  if (auto written = write_records(hub, std::move(change)); !written) {
    auto e = offers::commit_failure(written.error());
    return hub.send_to(conn, Reply::err(id, e.message, e.code));
  }
  // The cache takes the new keys only after the write succeeded; a failed write returned above
  // with memory still equal to the record.
  st.dismissed[r.project] = std::move(*keys);
  st.list_changed = true;
  hub.send_to(conn, Reply::ok(id, nullptr));
}

void open_worktree(Hub& hub, State& st, std::uint64_t conn, std::uint64_t id, const control::req::OnOffer& r) {
  auto* fh = hub.domains().folders.get();
  if (!fh || !fh->table.is_active(r.project)) {
    return hub.send_to(conn, Reply::err(id, fmt::format("the daemon has no project {}", r.project.text())));
  }
  std::optional<offers::OfferOf> offer;
  for (auto& o : offers_of(hub, st, r.project)) {
    if (o.offer.id == r.offer) offer = std::move(o);
  }
  if (!offer) return hub.send_to(conn, Reply::err(id, std::string(control::kNoSuchOffer), ErrorCode::not_found));
  // Taken out of the state, so the delay applies to one open only.
  auto delay = std::exchange(st.resolve_delay, std::nullopt);
  // The job carries the key and the name along, because the offer may have gone from the lists by
  // the time finish_open runs.
  Entry entry{conn, id, hub.now() + kJobWait, job::Open{r.project, offer->key, offer->offer.path, offer->name}};
  // Resolving the path can block on the disk, so it is done on the job's thread with a copy of the
  // path. A failure comes back as an empty folder, which finish_open answers with an error.
  wait_for(hub, st, std::move(entry), [path = offer->offer.path, delay]() -> JobResult {
    if (delay) std::this_thread::sleep_for(*delay);
    auto resolved = folders::resolve::resolve(path);
    if (!resolved) return done::Open{std::nullopt};
    return done::Open{std::move(*resolved)};
  });
}

// The hub's half of opening an offer, run once the folder is resolved: it makes a project whose
// home is the worktree and dismisses the offer in the project it came from.
Reply finish_open(Hub& hub, State& st, std::uint64_t id, const job::Open& job, done::Open& done) {
  if (!done.folder) return Reply::err(id, "the read gave no folder");
  const auto now = st.seams.wall();
  auto folder = st.seams.random();
  if (!folder) return Reply::err(id, fmt::format("no random id: {}", folder.error()));
  std::vector<store::Apply> records;
  std::optional<std::vector<std::string>> keys;
  if (auto read = dismissed_keys(hub, st, job.project)) {
    keys = std::move(*read);
    // With the key dismissed, the worktree does not return as an offer of the old project should
    // its folder later leave the table.
    offers::push_dismissed(*keys, job.key);
    records.push_back(store::Apply::write(dismissed_record(job.project), offers::body(*keys)));
  } else {
    // The open goes on without the dismissal. Writing a list made without the stored keys would
    // lose them.
    log::linef("project {}: the opened offer is not dismissed, its record does not read", job.project.text());
  }
  // A name can be empty, as when a branch or folder name leaves nothing to show, and the project
  // then gets a fixed one.
  store::NewProject p = home_project(job.name.empty() ? "worktree" : job.name, *folder, done.folder->path, now);
  p.folders.front().given = done.folder->given;
  auto made = make_project(hub, st, std::move(p), done.folder->identity, std::move(records));
  if (!made) return Reply::err(id, made.error().message, made.error().code);
  // The record write may have failed after the rows (only logged): the next use reads it again.
  st.dismissed.erase(job.project);
  return Reply::ok_record(id, *made);
}

}  // namespace brelk::daemon::projects
