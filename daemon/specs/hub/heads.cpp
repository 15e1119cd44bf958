// What the window shows of a plan link: its head, its rows, the heads of a project.
#include <algorithm>
#include <limits>

#include "daemon/plans/flight.hpp"
#include "daemon/plans/keys.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/specs/requests.hpp"
#include "store/tables_agents.hpp"

namespace brelk::daemon::specs_hub {

namespace {

std::uint32_t cap32(std::int64_t v) {
  // Values outside the range become 0 rather than the nearest bound: 4294967295 passes, while
  // 4294967296 and -1 give 0.
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(v);
}

std::string last_part(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string shown_name(const store::SpecLink& link, std::string_view path) {
  if (format_of(link.format) == SpecFormat::plain) return plans::plain_name(path);
  return last_part(path);
}

}  // namespace

// Works from the stored row alone, with no look at the cache or the checkouts, so the end and
// counts are those saved in the link.
SpecHead spec_head_ended(const store::SpecLink& link) {
  SpecHead head;
  head.id = std::to_string(link.id);
  head.format = format_of(link.format);
  head.name = shown_name(link, link.path);
  head.path = link.path;
  head.folder = link.folder;
  head.store = spec_home_name(link);
  head.how = how_of(link.how);
  // A saved end that does not parse falls back to the default, open.
  if (link.end_state) head.end = SpecEnd::parse(*link.end_state).value_or(SpecEnd{});
  if (link.end_done && link.end_total) head.counts = Counts{cap32(*link.end_done), cap32(*link.end_total)};
  return head;
}

SpecHead spec_head(Hub& hub, const store::SpecLink& link, const std::vector<Checkout>& checkouts,
                   const std::vector<store::SpecLink>& open) {
  auto& st = state_of(hub);
  const SpecFormat format = format_of(link.format);
  SpecHead head;
  head.id = std::to_string(link.id);
  head.format = format;
  head.how = how_of(link.how);
  head.path = link.path;
  head.folder = link.folder;
  head.store = spec_home_name(link);
  auto entry = st.cache.find(link.id);
  if (entry != st.cache.end()) {
    const auto& e = entry->second;
    const auto& read = e.cached.read;
    head.title = read.title;
    head.documents = read.documents;
    head.activity = e.read_at;
    if (read.parsed) {
      head.notices = plans::notices(*read.parsed);
      head.counts = plans::count(*read.parsed);
    }
    head.cause = read.cause;
    // A list with no tasks does not count as done. The result feeds end(), so this has to follow
    // the counts.
    const bool done = head.counts && head.counts->total > 0 && head.counts->done == head.counts->total;
    head.end = e.cached.end(done);
    if (link.folder) {
      if (std::holds_alternative<specs::place::Live>(read.place)) {
        head.base = link.path;
      } else if (const auto* a = std::get_if<specs::place::Archived>(&read.place)) {
        // An archived change has moved, so its base is rebuilt: openspec/changes/add-login
        // archived under date D becomes openspec/changes/archive/D-add-login.
        const char* root = format == SpecFormat::initiative ? "openspec-initiative" : "openspec";
        head.base = std::string(root) + "/changes/archive/" + a->date + "-" + last_part(link.path);
      }
    }
  } else {
    head.end = SpecEnd{};  // open: never read, so nothing says otherwise yet
    head.pending = true;
  }
  // The name comes from the resolved target when there is one, and from the stored path otherwise.
  const auto target = spec_target(link, checkouts);
  head.name = shown_name(link, target ? target->path.native() : link.path);
  // Has to come after the name is set; it covers a spec never read and one whose read gave no
  // title.
  if (head.title.empty()) head.title = head.name;
  if (link.agent) {
    auto agent = spec_tx<std::optional<store::AgentRow>>(hub, false, [&](store::TableTx& tx) {
      return store::agent(tx, *link.agent);
    });
    if (agent && *agent) head.agent = (*agent)->name;
  }
  // Paths are compared only between links without a folder. With one, the path is relative to it,
  // and equal text in two projects need not mean the same spec.
  if (!link.folder) {
    for (const auto& other : open) {
      if (other.id == link.id || other.state != store::SpecLinkState::Held || other.folder || other.path != link.path)
        continue;
      if (auto project = spec_project(hub, other.project)) head.also.push_back(project->name);
    }
  }
  return head;
}

std::optional<std::pair<std::vector<SpecRow>, std::uint32_t>> spec_rows(Hub& hub, std::int64_t link) {
  auto& st = state_of(hub);
  auto entry = st.cache.find(link);
  if (entry == st.cache.end()) return std::nullopt;
  const auto& tasks = entry->second.cached.tasks;
  const auto& parsed = entry->second.cached.read.parsed;
  // A cached read without a parsed plan still gives rows from the kept tasks; the empty plan only
  // carries them to flags_all, and the total is then 0.
  plans::Parsed list = parsed ? *parsed : plans::Parsed{};
  list.tasks = tasks;
  const auto flags = plans::flags_all(list);
  std::vector<SpecRow> rows;
  rows.reserve(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    std::optional<std::string> parent;
    // A task holds its parent as an index into the list while the window gets ids, so it is
    // translated. With tasks of ids 7 and 9, parent 0 becomes 7; an index past the end gives no
    // parent.
    if (tasks[i].parent && *tasks[i].parent < tasks.size()) parent = std::to_string(tasks[*tasks[i].parent].id);
    auto row = specs::requests::task_to_row(tasks[i], std::to_string(tasks[i].id), std::move(parent));
    if (i < flags.size()) row.flags = flags[i];
    rows.push_back(std::move(row));
  }
  return std::pair{std::move(rows), parsed ? parsed->total : std::uint32_t{0}};
}

SpecList spec_heads(Hub& hub, std::int64_t project) {
  SpecList list;
  // Open links of all projects are read, because pointers and the also list reach beyond this one.
  auto open = spec_tx<std::vector<store::SpecLink>>(hub, false, [](store::TableTx& tx) {
    return store::spec_links_open(tx);
  });
  if (!open) return list;
  const auto checkouts = spec_checkouts(hub, project);
  std::vector<store::SpecLink> held;
  for (const auto& link : *open)
    if (link.project == project && link.state == store::SpecLinkState::Held) held.push_back(link);
  const View view = spec_flight_view(hub, project, held);
  auto& st = state_of(hub);
  // Records what the window is about to be shown, so spec_flight_announce later reports only what
  // differs from it.
  st.flight_signatures.insert_or_assign(project, view.signature());
  // Pointers of the held links resolved in the world: the leaf link behind each pointer.
  std::map<std::int64_t, std::vector<std::int64_t>> leaves_of;
  // spec_world goes through every open link and its checkouts, so it is built only when some held
  // link has pointers.
  bool any_pointers = false;
  for (const auto& link : held) any_pointers = any_pointers || st.pointers.contains(link.id);
  if (any_pointers) {
    const SpecWorld world = spec_world(hub);
    for (const auto& link : held) {
      auto ps = st.pointers.find(link.id);
      if (ps == st.pointers.end()) continue;
      const auto own = world.home_of.find(link.id);
      for (const auto& p : ps->second) {
        const SpecFormat format = p.kind == PointerKind::initiative ? SpecFormat::initiative : SpecFormat::openspec;
        for (const auto& other : *open) {
          auto home = world.home_of.find(other.id);
          if (home == world.home_of.end() || format_of(other.format) != format || other.id == link.id) continue;
          if (std::filesystem::path(other.path).filename() != p.name) continue;
          // A pointer with a home matches any home of that name; one without matches only the home
          // of the pointing link, and nothing when that home is unknown.
          const bool named = p.home ? world.homes.at(home->second).name == *p.home
                                    : own != world.home_of.end() && own->second == home->second;
          if (named) leaves_of[link.id].push_back(other.id);
        }
      }
    }
  }
  std::vector<plans::Parent> parents;
  std::vector<std::int64_t> members;
  for (const auto& link : held) {
    if (format_of(link.format) == SpecFormat::initiative) {
      auto l = leaves_of.find(link.id);
      // An initiative whose pointers lead to no open link is left out of the parents. The last
      // field is its position among those kept, 0, 1 and so on.
      if (l != leaves_of.end())
        parents.push_back(plans::Parent{std::set<std::int64_t>(l->second.begin(), l->second.end()), link.id,
                                        static_cast<std::int64_t>(parents.size())});
    } else {
      members.push_back(link.id);
    }
  }
  for (const auto& link : held) {
    auto head = spec_head(hub, link, checkouts, *open);
    if (auto l = leaves_of.find(link.id); l != leaves_of.end()) {
      // Leaves are tried in the order of the pointers, and the first that has a next row is shown;
      // those without one are passed over.
      for (auto leaf : l->second) {
        if (auto next = spec_next_row(hub, leaf)) {
          head.leaf_next = LeafNext{std::to_string(leaf), next->number, next->identity, next->text};
          break;
        }
      }
    }
    if (auto e = view.entries.find(link.id); e != view.entries.end()) {
      head.pinned = e->second.pinned;
      head.in_flight = e->second.in_flight;
      head.next = e->second.next;
    }
    list.specs.push_back(std::move(head));
  }
  if (view.lead) list.lead = std::to_string(*view.lead);
  if (!members.empty()) {
    if (auto shared = plans::shared_initiative(parents, members)) {
      std::uint64_t others = 0;
      // Counts the held specs outside the shared initiative: members 4, 5 and 9 with children 4
      // and 5 give 1.
      for (const auto& p : parents)
        if (p.id == *shared)
          for (auto m : members) others += p.children.contains(m) ? 0 : 1;
      list.initiative = SharedInitiative{std::to_string(*shared), SpecRows::capped(others)};
    }
  }
  return list;
}

}  // namespace brelk::daemon::specs_hub
