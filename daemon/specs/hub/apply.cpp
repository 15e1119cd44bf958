// Applying a finished read of one spec link to the hub and the store.
//
// The steps run in this order, and the branches they leave open are decided so:
//  1. A read whose generation was superseded (Specs::admit) only settles the joins.
//  2. The link row and its project row are read in one transaction. Without an open store the
//     reads and writes are skipped and the read still reaches the cache; a link row that is gone
//     (removed meanwhile) settles the joins and changes nothing else.
//  3. The read file's key is recorded; the previous cached read is taken out.
//  4. The read is written to the link (branch when the read has a key, the plan flag).
//  5. Task ids are matched against the previous read; the new read is cached.
//  6. A read "brings nothing new" when its place (path), documents, task lines and end equal
//     those of the previous read: then only the read time is refreshed. Otherwise the counts are
//     taken again; the flights are told (spec_touch) when the task lines changed; the link is
//     unpinned (in a write of its own, skipped while writes are refused) when its end leaves
//     "open". The first read of a link (after an attach, or the reads at start) has no previous
//     lines to change: it touches nothing, or every held spec would look worked on after a
//     restart.
//  7. Pending closes are settled and the read goes to the holds side by kind: archived, counted
//     (a live folder in git on a branch), or outside / no git.
//  8. A read that brought something new is announced, and the link's flight armed.
//  9. The pointer list is rebuilt from the tasks; when the task lines changed from a previous
//     read, "spec.file.changed" names the link and at most 100 of its documents to every window.
// 10. The joins waiting for this generation are settled.
#include "daemon/plans/keys.hpp"
#include "daemon/specs/hub/spec_hub.hpp"

namespace brelk::daemon::specs_hub {

namespace {

bool all_done(const std::optional<Counts>& c) { return c && c->total > 0 && c->done == c->total; }

bool on_branch(const specs::ReadOutcome& o) {
  return o.root && o.key && !o.key->empty() && !o.key->starts_with('@');
}

}  // namespace

void spec_apply(Hub& hub, std::int64_t id, specs::ReadOutcome outcome) {
  auto& st = state_of(hub);
  const std::uint64_t generation = outcome.number;
  // 1.
  if (!st.specs.admit(id, generation)) {
    specs_joined(hub, id, generation);
    return;
  }
  // 2.
  std::optional<store::SpecLink> link;
  std::optional<store::ProjectRow> project;
  if (hub.store()) {
    auto rows = spec_tx<std::pair<std::optional<store::SpecLink>, std::optional<store::ProjectRow>>>(
        hub, false,
        [&](store::TableTx& tx)
            -> std::expected<std::pair<std::optional<store::SpecLink>, std::optional<store::ProjectRow>>, store::TableWrite> {
          auto l = store::spec_link(tx, id);
          if (!l) return std::unexpected(l.error());
          if (!*l) return std::pair{std::optional<store::SpecLink>(), std::optional<store::ProjectRow>()};
          auto p = store::project(tx, (*l)->project);
          if (!p) return std::unexpected(p.error());
          return std::pair{*l, *p};
        });
    if (rows) {
      link = rows->first;
      project = rows->second;
    }
    if (rows && !link) {
      specs_joined(hub, id, generation);
      return;
    }
  }
  // 3.
  st.file_keys.insert_or_assign(id, FileKey{outcome.canonical, outcome.root});
  std::optional<Entry> previous;
  if (auto it = st.cache.find(id); it != st.cache.end()) {
    previous = std::move(it->second);
    st.cache.erase(it);
  }
  // 4.
  const std::int64_t now_ms = st.seams.wall_ms ? st.seams.wall_ms() : 0;
  const bool has_plan = outcome.read.parsed.has_value();
  std::optional<std::string> branch;
  if (outcome.key && !outcome.key->empty()) branch = outcome.key;
  if (link) {
    (void)spec_tx<std::optional<store::SpecLink>>(hub, true, [&](store::TableTx& tx) {
      return store::spec_set_read(tx, id, branch, has_plan);
    });
  }
  // 5.
  Entry entry;
  entry.cached.read = outcome.read;  // the holds side is handed the whole outcome below
  if (entry.cached.read.parsed) {
    entry.cached.tasks = entry.cached.read.parsed->tasks;
    static const std::vector<plans::Task> none;
    st.next_row = plans::match_ids_from(previous ? previous->cached.tasks : none, entry.cached.tasks, st.next_row);
    entry.cached.read.parsed->tasks = entry.cached.tasks;
  }
  entry.read_at = now_ms;
  // 6.
  const bool lines_changed = previous && !specs::same_lines(previous->cached.tasks, entry.cached.tasks);
  entry.counts = entry.cached.read.parsed ? plans::count(*entry.cached.read.parsed) : std::nullopt;
  const SpecEnd end = entry.cached.end(all_done(entry.counts));
  const std::optional<SpecEnd> old_end =
      previous ? std::optional<SpecEnd>(previous->cached.end(all_done(previous->counts))) : std::nullopt;
  const bool same = previous && previous->cached.read.place == entry.cached.read.place &&
                    previous->cached.read.documents == entry.cached.read.documents && !lines_changed &&
                    old_end == end;
  const std::int64_t project_id = link ? link->project : 0;
  if (!same && link) {
    if (lines_changed && st.seams.touch) (void)st.seams.touch(hub, id, project_id);
    const bool was_open = !old_end || old_end->kind == SpecEnd::Kind::open;
    if (was_open && end.kind != SpecEnd::Kind::open && hub.store() && !hub.store_broken()) {
      (void)spec_tx<bool>(hub, true, [&](store::TableTx& tx) { return store::spec_unpin(tx, id); });
    }
  }
  const std::vector<plans::Task> tasks = entry.cached.tasks;
  std::vector<SpecDocument> documents = entry.cached.read.documents;
  const bool archived = std::holds_alternative<specs::place::Archived>(entry.cached.read.place);
  st.cache.insert_or_assign(id, std::move(entry));
  // 7.
  if (link) {
    if (st.seams.settle_closes) st.seams.settle_closes(hub, *link);
    if (archived) {
      if (st.seams.on_archived_read) st.seams.on_archived_read(hub, *link, outcome);
    } else if (on_branch(outcome)) {
      if (st.seams.on_counted_read) st.seams.on_counted_read(hub, *link, outcome);
    } else if (st.seams.on_outside_or_no_git_read) {
      st.seams.on_outside_or_no_git_read(hub, *link, outcome);
    }
  }
  // 8.
  if (link && !same) {
    specs_announce(hub, project_id, {id});
    if (st.seams.flight_arm) st.seams.flight_arm(hub, project_id);
    st.links_changed = true;
    waits_refresh(hub);
  }
  // 9.
  std::vector<plans::Pointer> pointers;
  for (const auto& t : tasks)
    if (t.pointer) pointers.push_back(*t.pointer);
  if (pointers.empty()) {
    if (st.pointers.erase(id) && link) spec_leaf_users_drop(hub, link->project, id, {});
  } else {
    st.pointers.insert_or_assign(id, std::move(pointers));
    if (link) spec_pointer_of(hub, *link, spec_world(hub));
  }
  if (link && lines_changed) {
    control::ev::SpecFileChanged event;
    event.project = ProjectId{project_id};
    event.spec = std::to_string(id);
    if (documents.size() > kEventNames) documents.resize(kEventNames);
    for (auto& d : documents) event.paths.push_back(std::move(d.path));
    hub.broadcast_quiet(control::Event{std::move(event)});
  }
  // 10.
  specs_joined(hub, id, generation);
}

}  // namespace brelk::daemon::specs_hub
