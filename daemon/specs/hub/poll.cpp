// The plan turn of the hub loop, the held paths of the folder readers, the tracker address and
// the lookup of a held spec by its id text.
#include <algorithm>
#include <charconv>

#include "daemon/specs/hub/spec_hub.hpp"
#include "protocol/json.hpp"
#include "store/record.hpp"

namespace brelk::daemon::specs_hub {

namespace {

bool ended(const store::SpecLink& link) { return link.end_state.has_value(); }

}  // namespace

// Strips one optional sign, checks that only digits are left, then lets from_chars do the range
// check. "+7" gives 7 and "-7" gives -7; "", "-", "+-7" and " 7" give none.
std::optional<std::int64_t> parse_spec_id(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // all_of holds for an empty range, so the empty check is what turns away "" and a lone sign.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Read with the sign so that the smallest value parses too.
  std::string whole = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
  // A number outside the signed 64-bit range ends here: 9223372036854775808 is one too large,
  // while the same digits behind a minus parse.
  if (ec != std::errc{} || end != whole.data() + whole.size()) return std::nullopt;
  return value;
}

// A store failure looks the same as a missing link to the caller: both give none. A link that has
// ended still comes back while its state is Held, so callers that care look at end_state
// themselves.
std::optional<store::SpecLink> spec_held(Hub& hub, std::int64_t project, std::string_view id) {
  auto number = parse_spec_id(id);
  if (!number) return std::nullopt;
  auto found = spec_tx<std::optional<store::SpecLink>>(
      hub, false, [&](store::TableTx& tx) -> std::expected<std::optional<store::SpecLink>, store::TableWrite> {
        auto p = store::project(tx, project);
        if (!p) return std::unexpected(p.error());
        if (!*p) return std::optional<store::SpecLink>();
        auto l = store::spec_link(tx, *number);
        if (!l) return std::unexpected(l.error());
        return *l;
      });
  if (!found || !*found) return std::nullopt;
  const auto& link = **found;
  // The link is looked up by its number alone, so this comparison is what keeps one project from
  // reaching another project's spec.
  if (link.project != project || link.state != store::SpecLinkState::Held) return std::nullopt;
  return link;
}

// Reads and parses the settings record on every call, so a changed address counts from the next
// call on. A value that is not a string counts as no address.
std::optional<std::string> tracker_address(Hub& hub) {
  auto* store = hub.store();
  if (!store) return std::nullopt;
  auto body = store->read(store::Record::of(store::Record::Kind::Settings));
  if (!body || !*body) return std::nullopt;
  auto v = json::parse(**body);
  if (!v || !v->is_object() || !v->contains("tracker_address")) return std::nullopt;
  const auto& a = v->at("tracker_address");
  if (!a.is_string()) return std::nullopt;
  return a.get<std::string>();
}

void send_held_paths(Hub& hub, const std::vector<store::SpecLink>& open) {
  auto& st = state_of(hub);
  std::map<std::string, std::vector<std::string>> wanted;
  // Keeps each project's checkouts for this call, so that several links of one project look them
  // up once.
  std::map<std::int64_t, std::vector<Checkout>> checkouts;
  for (const auto& link : open) {
    if (link.state != store::SpecLinkState::Held || ended(link) || !link.folder) continue;
    auto it = checkouts.find(link.project);
    if (it == checkouts.end()) it = checkouts.emplace(link.project, spec_checkouts(hub, link.project)).first;
    auto c = std::find_if(it->second.begin(), it->second.end(), [&](const Checkout& k) { return k.folder == *link.folder; });
    // A link whose folder is not among the checkouts adds nothing; if its root was sent a list
    // before, the merge of roots below still visits it.
    if (c == it->second.end()) continue;
    auto& list = wanted[c->path];
    for (auto& p : specs::held_paths(link.path)) list.push_back(std::move(p));
  }
  for (auto& [root, list] : wanted) {
    // Several links can add to one root. Sorting and dropping duplicates makes the comparison with
    // the list last sent independent of the order of the links.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  std::set<std::string> roots;
  for (const auto& [root, _] : wanted) roots.insert(root);
  // Roots that were sent a list but are wanted no more must be visited too, otherwise their
  // readers would keep the old paths.
  for (const auto& [root, _] : st.held_sent) roots.insert(root);
  for (const auto& root : roots) {
    const auto reader = st.seams.reader_of ? st.seams.reader_of(hub, root) : std::nullopt;
    // Without a reader nothing is sent and held_sent stays as it is, so the change is still seen
    // when a later call finds a reader.
    if (!reader) continue;
    static const std::vector<std::string> none;
    auto w = wanted.find(root);
    const auto& list = w == wanted.end() ? none : w->second;
    auto sent = st.held_sent.find(root);
    // The reader's number is compared as well as the list: a new reader for the same root has not
    // been told the paths, even when they are unchanged.
    if (sent != st.held_sent.end() && sent->second.first == *reader && sent->second.second == list) continue;
    if (st.seams.send_held) st.seams.send_held(hub, root, list);
    if (list.empty()) st.held_sent.erase(root);
    else st.held_sent.insert_or_assign(root, std::pair{*reader, list});
  }
}

void specs_poll(Hub& hub, Clock::time_point now) {
  auto& st = state_of(hub);
  // 1-2. After the open links may have changed: held paths, and the outside roots.
  if (std::exchange(st.links_changed, false)) {
    auto open = spec_tx<std::vector<store::SpecLink>>(hub, false, [](store::TableTx& tx) {
      return store::spec_links_open(tx);
    });
    const auto links = open ? *open : std::vector<store::SpecLink>{};
    send_held_paths(hub, links);
    outside_roots_step(hub, links);
  }
  // 3. Joins that wait for reads.
  specs_joins_run(hub, now);
  // 4. Due spec waits, in the order they were added.
  run_waits(hub, now);
  // 5. Outside roots waiting to be armed again.
  outside_rearm_step(hub, now);
  // 6. Flight expiry by the wall clock.
  const std::int64_t seconds = wall_seconds(hub);
  // Collected first, so that the loop over flight_deadlines does not depend on what the expiry
  // does to that map.
  std::vector<std::pair<std::int64_t, std::int64_t>> expired;
  for (const auto& [project, deadline] : st.flight_deadlines)
    if (deadline <= seconds) expired.emplace_back(project, deadline);
  for (const auto& [project, deadline] : expired) spec_flight_expired(hub, project, deadline);
  // 7. Due reads.
  submit_due(hub, now);
}

}  // namespace brelk::daemon::specs_hub
