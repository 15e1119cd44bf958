// What the window shows of a spec link: its head, its rows, the heads of a project.
#include <algorithm>
#include <limits>

#include "daemon/plans/keys.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/specs/requests.hpp"
#include "store/tables_agents.hpp"

namespace brelk::daemon::specs_hub {

namespace {

std::uint32_t cap32(std::int64_t v) {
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

SpecHead spec_head_ended(const store::SpecLink& link) {
  SpecHead head;
  head.id = std::to_string(link.id);
  head.format = format_of(link.format);
  head.name = shown_name(link, link.path);
  head.path = link.path;
  head.folder = link.folder;
  head.store = spec_home_name(link);
  head.how = how_of(link.how);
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
    const bool done = head.counts && head.counts->total > 0 && head.counts->done == head.counts->total;
    head.end = e.cached.end(done);
    if (link.folder) {
      if (std::holds_alternative<specs::place::Live>(read.place)) {
        head.base = link.path;
      } else if (const auto* a = std::get_if<specs::place::Archived>(&read.place)) {
        const char* root = format == SpecFormat::initiative ? "openspec-initiative" : "openspec";
        head.base = std::string(root) + "/changes/archive/" + a->date + "-" + last_part(link.path);
      }
    }
  } else {
    head.end = SpecEnd{};  // open: never read, so nothing says otherwise yet
    head.pending = true;
  }
  const auto target = spec_target(link, checkouts);
  head.name = shown_name(link, target ? target->path.native() : link.path);
  if (head.title.empty()) head.title = head.name;
  if (link.agent) {
    auto agent = spec_tx<std::optional<store::AgentRow>>(hub, false, [&](store::TableTx& tx) {
      return store::agent(tx, *link.agent);
    });
    if (agent && *agent) head.agent = (*agent)->name;
  }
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
  plans::Parsed list = parsed ? *parsed : plans::Parsed{};
  list.tasks = tasks;
  const auto flags = plans::flags_all(list);
  std::vector<SpecRow> rows;
  rows.reserve(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    std::optional<std::string> parent;
    if (tasks[i].parent && *tasks[i].parent < tasks.size()) parent = std::to_string(tasks[*tasks[i].parent].id);
    auto row = specs::requests::task_to_row(tasks[i], std::to_string(tasks[i].id), std::move(parent));
    if (i < flags.size()) row.flags = flags[i];
    rows.push_back(std::move(row));
  }
  return std::pair{std::move(rows), parsed ? parsed->total : std::uint32_t{0}};
}

SpecList spec_heads(Hub& hub, std::int64_t project) {
  SpecList list;
  auto open = spec_tx<std::vector<store::SpecLink>>(hub, false, [](store::TableTx& tx) {
    return store::spec_links_open(tx);
  });
  if (!open) return list;
  const auto checkouts = spec_checkouts(hub, project);
  std::vector<store::SpecLink> held;
  for (const auto& link : *open)
    if (link.project == project && link.state == store::SpecLinkState::Held) held.push_back(link);
  const View view = spec_flight_view(hub, project, held);
  state_of(hub).flight_signatures.insert_or_assign(project, view.signature());
  for (const auto& link : held) {
    auto head = spec_head(hub, link, checkouts, *open);
    if (auto e = view.entries.find(link.id); e != view.entries.end()) {
      head.pinned = e->second.pinned;
      head.in_flight = e->second.in_flight;
      head.next = e->second.next;
    }
    list.specs.push_back(std::move(head));
  }
  if (view.lead) list.lead = std::to_string(*view.lead);
  return list;
}

}  // namespace brelk::daemon::specs_hub
