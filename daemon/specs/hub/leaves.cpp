// Spec pointers: the homes of all specs (the world), the leaves that task pointers lead to, their
// reads on the plan pool, and the specs announced when a leaf they point to moves on.
//
// A leaf is (home root, format, change name). One read per leaf runs at a time; a change while
// it runs asks for exactly one more read after it. A pointer with a home names every home of
// that base name; one without names the home of the plan that points. The rows of an initiative
// carry each pointer with its leaf's state and the held specs that are its target.
#include <algorithm>

#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/specs/read.hpp"
#include "daemon/specs/split.hpp"
#include "platform/utf8.hpp"

namespace brelk::daemon::specs_hub {

namespace fs = std::filesystem;

namespace {

bool below_or_at(const fs::path& path, const fs::path& folder) {
  const auto a = specs::split_path(folder.native());
  const auto b = specs::split_path(path.native());
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

const char* top_of(SpecFormat f) { return f == SpecFormat::initiative ? "openspec-initiative" : "openspec"; }

// The root of the home a link's spec lies in.
std::optional<fs::path> home_root(const store::SpecLink& link, const std::vector<Checkout>& checkouts) {
  auto target = spec_target(link, checkouts);
  if (!target) return std::nullopt;
  return specs::read::root_of(target->format, target->path);
}

// The home roots a pointer names: every home of its base name, or without one the home of the
// spec that points.
std::vector<std::string> pointer_homes(const plans::Pointer& p, const SpecWorld& world, std::int64_t link) {
  std::vector<std::string> homes;
  if (p.home) {
    for (const auto& [root, home] : world.homes)
      if (home.name == *p.home) homes.push_back(root);
  } else if (auto own = world.home_of.find(link); own != world.home_of.end()) {
    homes.push_back(own->second);
  }
  return homes;
}

SpecFormat format_of_pointer(const plans::Pointer& p) {
  return p.kind == PointerKind::initiative ? SpecFormat::initiative : SpecFormat::openspec;
}

}  // namespace

fs::path LeafKey::change_folder() const { return fs::path(home) / top_of(format) / "changes" / name; }

SpecWorld spec_world(Hub& hub) {
  SpecWorld world;
  auto open = spec_tx<std::vector<store::SpecLink>>(hub, false, [](store::TableTx& tx) {
    return store::spec_links_open(tx);
  });
  if (!open) return world;
  auto stores = spec_tx<std::vector<store::SpecStoreRow>>(hub, false, [](store::TableTx& tx) {
    return store::spec_store_rows(tx);
  });
  std::map<std::int64_t, std::vector<Checkout>> checkouts;
  auto add = [&](const fs::path& root, std::optional<std::int64_t> project) {
    const std::string key = utf8::lossy(root.native());
    auto [it, fresh] = world.homes.try_emplace(key);
    if (fresh) it->second.name = specs::pointers::base_name(root);
    if (project) it->second.projects.insert(*project);
  };
  for (const auto& link : *open) {
    auto it = checkouts.find(link.project);
    if (it == checkouts.end()) it = checkouts.emplace(link.project, spec_checkouts(hub, link.project)).first;
    if (auto root = home_root(link, it->second)) {
      add(*root, link.project);
      world.home_of.emplace(link.id, utf8::lossy(root->native()));
    }
  }
  if (stores)
    for (const auto& row : *stores) add(fs::path(row.canonical.value_or(row.root)), std::nullopt);
  return world;
}

std::optional<std::string> spec_detached_home(Hub& hub, const store::SpecLink& link, const SpecWorld& world) {
  if (link.folder) {
    auto root = home_root(link, spec_checkouts(hub, link.project));
    if (!root) return std::nullopt;
    return utf8::lossy(root->native());
  }
  // Without a folder the path is absolute: the deepest known outside home that holds it.
  std::optional<std::string> best;
  for (const auto& [root, _] : world.homes)
    if (below_or_at(fs::path(link.path), fs::path(root)) && (!best || root.size() > best->size())) best = root;
  return best;
}

void spec_leaf_users_drop(Hub& hub, std::int64_t project, std::int64_t link, const std::set<LeafKey>& keep) {
  auto& st = state_of(hub);
  const std::pair<std::int64_t, std::int64_t> user{project, link};
  for (auto it = st.leaf_users.begin(); it != st.leaf_users.end();) {
    if (keep.contains(it->first) || !it->second.erase(user) || !it->second.empty()) {
      ++it;
      continue;
    }
    // No spec points to the leaf any more: forget it, so a later pointer reads it afresh.
    st.leaf_results.erase(it->first);
    st.leaves_again.erase(it->first);
    it = st.leaf_users.erase(it);
  }
}

void spec_pointer_of(Hub& hub, const store::SpecLink& link, const SpecWorld& world) {
  auto& st = state_of(hub);
  auto pointers = st.pointers.find(link.id);
  if (pointers == st.pointers.end()) return spec_leaf_users_drop(hub, link.project, link.id, {});
  std::set<LeafKey> keys;
  for (const auto& p : pointers->second)
    for (const auto& home : pointer_homes(p, world, link.id)) keys.insert(LeafKey{home, format_of_pointer(p), p.name});
  spec_leaf_users_drop(hub, link.project, link.id, keys);
  for (const auto& key : keys) {
    st.leaf_users[key].insert({link.project, link.id});
    if (!st.leaf_results.contains(key) && !st.leaves_reading.contains(key)) (void)spec_leaf_read(hub, key);
  }
}

bool spec_leaf_read(Hub& hub, const LeafKey& key) {
  auto& st = state_of(hub);
  if (!st.leaves_reading.insert(key).second) {
    st.leaves_again.insert(key);
    return false;
  }
  specs::PoolJob job = [key]() -> std::optional<specs::Deferred> {
    auto leaf = std::make_shared<std::optional<specs::pointers::Leaf>>(
        specs::pointers::read_leaf({fs::path(key.home)}, false, key.format, key.name));
    return specs::Deferred([key, leaf](Hub& h) { spec_leaf_done(h, key, std::move(*leaf)); });
  };
  if (pool_submit(hub, Lane::keyed(key.home), std::move(job))) return true;
  st.leaves_reading.erase(key);
  return false;
}

void spec_leaf_done(Hub& hub, const LeafKey& key, std::optional<specs::pointers::Leaf> leaf) {
  auto& st = state_of(hub);
  st.leaves_reading.erase(key);
  if (st.leaves_again.erase(key)) (void)spec_leaf_read(hub, key);
  auto before = st.leaf_results.find(key);
  const bool changed = before == st.leaf_results.end() || before->second != leaf;
  st.leaf_results.insert_or_assign(key, leaf);
  if (!changed) return;
  st.links_changed = true;
  auto users = st.leaf_users.find(key);
  if (users == st.leaf_users.end()) return;
  std::map<std::int64_t, std::vector<std::int64_t>> by_project;
  for (const auto& [project, spec] : users->second) by_project[project].push_back(spec);
  for (const auto& [project, specs] : by_project) specs_announce_only(hub, project, specs);
}

void spec_leaves_changed(Hub& hub, const fs::path& root, const std::vector<std::string>& paths) {
  auto& st = state_of(hub);
  std::vector<LeafKey> selected;
  for (const auto& [key, _] : st.leaf_users) {
    if (key.format == SpecFormat::plain) continue;
    const auto folder = key.change_folder();
    if (paths.empty() ? below_or_at(folder, root)
                      : std::any_of(paths.begin(), paths.end(),
                                    [&](const std::string& p) { return below_or_at(p.empty() ? root : root / p, folder); }))
      selected.push_back(key);
  }
  for (const auto& key : selected) (void)spec_leaf_read(hub, key);
}

std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> spec_pointing(Hub& hub,
                                                                              const std::vector<store::SpecLink>& links) {
  auto& st = state_of(hub);
  std::map<std::int64_t, std::set<std::int64_t>> out;
  if (st.leaf_users.empty()) return {};
  const auto world = spec_world(hub);
  for (const auto& link : links) {
    std::optional<std::string> home;
    if (auto it = world.home_of.find(link.id); it != world.home_of.end()) home = it->second;
    else home = spec_detached_home(hub, link, world);
    if (!home) continue;
    const std::string name = fs::path(link.path).filename().native();
    for (const auto& [key, users] : st.leaf_users)
      if (key.home == *home && key.name == name && key.format == format_of(link.format))
        for (const auto& [project, spec] : users) out[project].insert(spec);
  }
  std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> list;
  for (auto& [project, specs] : out) list.emplace_back(project, std::vector<std::int64_t>(specs.begin(), specs.end()));
  return list;
}

void spec_row_pointers(Hub& hub, const store::SpecLink& link, std::vector<SpecRow>& rows) {
  if (format_of(link.format) != SpecFormat::initiative) return;
  auto& st = state_of(hub);
  auto entry = st.cache.find(link.id);
  if (entry == st.cache.end()) return;
  // A copy: resolving below may start reads, and nothing here should hold into the cache.
  const std::vector<plans::Task> tasks = entry->second.cached.tasks;
  if (std::none_of(tasks.begin(), tasks.end(), [](const plans::Task& t) { return t.pointer.has_value(); })) return;
  const SpecWorld world = spec_world(hub);
  auto open = spec_tx<std::vector<store::SpecLink>>(hub, false, [](store::TableTx& tx) {
    return store::spec_links_open(tx);
  });
  std::map<std::int64_t, std::optional<std::string>> names;  // project names, looked up once
  auto name_of = [&](std::int64_t project) -> const std::optional<std::string>& {
    auto it = names.find(project);
    if (it == names.end()) {
      auto row = spec_project(hub, project);
      it = names.emplace(project, row ? std::optional<std::string>(row->name) : std::nullopt).first;
    }
    return it->second;
  };
  bool unread = false;
  for (std::size_t i = 0; i < tasks.size() && i < rows.size(); ++i) {
    if (!tasks[i].pointer) continue;
    const auto& p = *tasks[i].pointer;
    const SpecFormat format = format_of_pointer(p);
    const auto homes = pointer_homes(p, world, link.id);
    RowPointer out;
    out.kind = p.kind;
    out.home = p.home;
    out.id = p.name;
    // The leaf's state: the best of its homes (live before archived before missing).
    const specs::pointers::Leaf* best = nullptr;
    bool pending = false;
    for (const auto& home : homes) {
      auto r = st.leaf_results.find(LeafKey{home, format, p.name});
      if (r == st.leaf_results.end()) {
        pending = true;
        continue;
      }
      if (r->second && (!best || r->second->state < best->state)) best = &*r->second;
    }
    if (homes.empty()) {
      out.end = PointerEnd::text;
    } else if (best && best->state != specs::pointers::Leaf::kMissing) {
      out.end = best->state == specs::pointers::Leaf::kArchived ? PointerEnd::archived : PointerEnd::open;
    } else {
      out.end = pending ? PointerEnd::pending : PointerEnd::missing;
    }
    if (best) {
      out.counts = best->counts;
      if (best->on_default != specs::pointers::Leaf::kUnknown) out.in_start = best->on_default == specs::pointers::Leaf::kYes;
    }
    unread = unread || pending;
    // The held specs of open projects that are the target.
    if (open) {
      for (const auto& other : *open) {
        if (other.id == link.id || other.state != store::SpecLinkState::Held || format_of(other.format) != format) continue;
        if (fs::path(other.path).filename() != p.name) continue;
        auto home = world.home_of.find(other.id);
        if (home == world.home_of.end() || std::find(homes.begin(), homes.end(), home->second) == homes.end()) continue;
        const auto& name = name_of(other.project);
        if (!name) continue;
        PointerOwner owner;
        owner.project = ProjectId{other.project};
        owner.name = *name;
        owner.spec = std::to_string(other.id);
        owner.branch = other.branch;
        if (auto c = st.cache.find(other.id); c != st.cache.end()) {
          owner.counts = specs::pointers::counts_of(c->second.cached.tasks);
        } else if (other.end_done && other.end_total && *other.end_done >= 0 && *other.end_total >= *other.end_done) {
          owner.counts = Counts{SpecRows::capped(static_cast<std::uint64_t>(*other.end_done)),
                                SpecRows::capped(static_cast<std::uint64_t>(*other.end_total))};
        } else if (best) {
          owner.counts = best->counts;  // not read yet as a held spec, but read as the leaf
        }
        if (other.end_state)
          if (auto end = SpecEnd::parse(*other.end_state)) owner.end = *end;
        out.owners.push_back(std::move(owner));
      }
    }
    for (std::size_t k = 1; k < out.owners.size(); ++k)
      out.differ = out.differ || out.owners[k].counts != out.owners[0].counts || out.owners[k].end != out.owners[0].end;
    rows[i].pointer = std::move(out);
  }
  // A leaf not read yet (its home came after the read of the list): read it now; its result
  // announces the list again.
  if (unread) spec_pointer_of(hub, link, world);
}

}  // namespace brelk::daemon::specs_hub
