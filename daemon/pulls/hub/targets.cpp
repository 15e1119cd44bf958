/*
 * Works out what must be read from GitHub and hands that to the schedule. derive makes branch
 * targets from the checkouts' live branches and known remotes, then a pull target for a live row
 * that no branch target already serves, then repository targets. The order matters, because the
 * second step searches the targets the first one made. TargetHash keys the map of projects, so
 * that several projects share one target and it is read once. repo_of goes the other way, from a
 * row to the found repository that holds it.
 */
#include "daemon/pulls/hub/targets.hpp"

#include <algorithm>
#include <limits>

namespace brelk::pulls::hub {

Time Clock::now() {
  const auto at = std::chrono::steady_clock::now();
  if (!origin_) origin_ = at;
  // The first call fixes the origin, so it gives 1000 plus whatever advance added before. A
  // negative total is held at 0 before the cast, so the result does not fall below 1000.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - *origin_) + offset_;
  const auto count = static_cast<Time>(std::max<std::int64_t>(ms.count(), 0));
  return schedule::add(count, 1000);
}

namespace {
void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }
}  // namespace

std::size_t TargetHash::operator()(const Target& t) const {
  // The seed is the variant's index, which sets apart targets of different kinds with like fields.
  // mix depends on the order of its calls, so owner and name swapped give another hash in general.
  std::size_t h = t.index();
  const std::hash<std::string> s;
  if (const auto* b = std::get_if<BranchTarget>(&t)) {
    for (const auto* part : {&b->path, &b->owner, &b->name, &b->branch}) mix(h, s(*part));
  } else if (const auto* p = std::get_if<PullTarget>(&t)) {
    mix(h, std::hash<std::int64_t>{}(p->id));
  } else {
    const auto& r = std::get<RepoTarget>(t);
    mix(h, s(r.owner));
    mix(h, s(r.name));
  }
  return h;
}

std::optional<Slug> slug_of_key(std::string_view key) {
  const auto hash = key.rfind('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const std::string_view repo = key.substr(0, hash);
  const auto slash = repo.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return Slug{std::string(repo.substr(0, slash)), std::string(repo.substr(slash + 1))};
}

std::optional<std::uint32_t> number_of_key(std::string_view key) {
  const auto hash = key.rfind('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view digits = key.substr(hash + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // A key that ends in "#" or "#+" has no number.
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n fits 32 bits before the next multiplication and the 64-bit
    // sum cannot overflow, however long the key is. "4294967296" fails at its last digit.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

namespace {

void add(Derived& d, Target t, std::int64_t project) {
  auto it = d.projects.find(t);
  if (it == d.projects.end()) {
    // Copied here first, because the next statement moves t into the map. The project is appended
    // on each call, so two open rows of project 3 in one repository list 3 twice.
    d.targets.push_back(t);
    it = d.projects.emplace(std::move(t), std::vector<std::int64_t>{}).first;
  }
  it->second.push_back(project);
}

bool detached(const store::PullRow& row) { return row.detached_at.has_value(); }

}  // namespace

Derived derive(DeriveIn in) {
  Derived d;
  const auto& checkouts = in.facts.checkouts;

  // The newest checkout of each path, by the sequence of its latest changes result.
  std::map<std::string, std::pair<std::uint64_t, const PullCheckout*>> newest;
  for (const auto& c : checkouts) {
    auto seq = in.changes.find(c.key());
    if (seq == in.changes.end()) continue;
    auto [it, fresh] = newest.try_emplace(c.path, seq->second, &c);
    // At an equal sequence the later checkout wins. A checkout without a changes result was
    // skipped above and cannot be the newest.
    if (!fresh && seq->second >= it->second.first) it->second = {seq->second, &c};
  }

  for (const auto& c : checkouts) {
    const FolderRepo key = c.key();
    auto known = in.known.find(key);
    // While a read is running the re-read mark stays in the set, so a later derive still asks for
    // the read.
    if ((in.reread.contains(key) || known == in.known.end()) && !in.reading.contains(key)) {
      in.reread.erase(key);
      d.remote_reads.push_back(key);
    }
    std::optional<LiveBranch> live;
    // Checkouts that share a path take the live branch of the newest one, so they agree on it; a
    // checkout's own branch is the fallback.
    if (auto n = newest.find(c.path); n != newest.end()) live = in.live_branch(n->second.second->key());
    if (!live) live = in.live_branch(key);
    if (!live || live->detached || !live->current || c.missing) continue;
    // Only a known default branch stops the checkout here; an unknown one lets it through.
    if (live->default_branch && *live->default_branch == *live->current) continue;
    if (known == in.known.end()) continue;
    for (const auto& remote : known->second) {
      add(d, BranchTarget{c.path, remote.slug.owner, remote.slug.name, *live->current}, c.project);
    }
  }

  for (const auto& row : in.facts.rows) {
    if (detached(row) || row.state == "merged" || row.state == "closed") continue;
    const auto slug = slug_of_key(row.key);
    if (!slug) continue;
    bool covered = false;
    if (row.head) {
      for (const auto& t : d.targets) {
        const auto* b = std::get_if<BranchTarget>(&t);
        if (!b || b->owner != slug->owner || b->name != slug->name || b->branch != *row.head) continue;
        // A branch target covers the row only if a checkout at its path lies in the row's folder.
        // Otherwise the search goes on, and a row without a head gets its own pull target.
        covered = std::any_of(checkouts.begin(), checkouts.end(), [&](const PullCheckout& c) {
          return c.folder == row.folder && c.path == b->path;
        });
        if (covered) break;
      }
    }
    if (!covered) add(d, PullTarget{row.id}, row.project);
  }

  for (const auto& row : in.facts.rows) {
    // A row in a state such as "unknown" gets a pull target above but no repository target.
    if (detached(row) || (row.state != "open" && row.state != "draft")) continue;
    const auto slug = slug_of_key(row.key);
    if (!slug) continue;
    add(d, RepoTarget{slug->owner, slug->name}, row.project);
  }
  return d;
}

std::optional<FolderRepo> repo_of(const store::PullRow& row, const std::vector<std::string>& found,
                                  const std::map<FolderRepo, std::vector<git::RemoteSlug>>& known,
                                  const std::function<std::optional<LiveBranch>(const FolderRepo&)>& live_branch) {
  const auto slug = slug_of_key(row.key);
  if (!slug) return std::nullopt;
  std::optional<FolderRepo> fallback;
  for (const auto& path : found) {
    FolderRepo key{path, row.folder};
    auto it = known.find(key);
    // A repository whose remotes are not read yet is passed over, so the answer can change once
    // they are known.
    if (it == known.end()) continue;
    const bool holds = std::any_of(it->second.begin(), it->second.end(),
                                   [&](const git::RemoteSlug& r) { return r.slug == *slug; });
    if (!holds) continue;
    const auto live = live_branch(key);
    if (live && live->current && row.head && *live->current == *row.head) return key;
    if (!fallback) fallback = std::move(key);
  }
  return fallback;
}

void sync(TargetSchedule& schedule, const std::vector<Target>& targets) {
  schedule.sync(targets);
  for (const auto& t : targets) {
    if (std::holds_alternative<RepoTarget>(t)) schedule.set_gap(t, 60000);
  }
}

}  // namespace brelk::pulls::hub
