#include "daemon/pulls/hub/pump.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "daemon/agents/login.hpp"
#include "daemon/pulls/fold.hpp"
#include "terminal/login_shell.hpp"

namespace brelk::pulls::hub {

namespace {
using failure::Class;

bool global_class(Class c) {
  return c == Class::gh_missing || c == Class::gh_login || c == Class::rate_limit || c == Class::offline;
}

std::uint8_t state_number(std::string_view state) {
  if (state == "draft") return 1;
  if (state == "open") return 2;
  if (state == "merged") return 3;
  if (state == "closed") return 4;
  return 0;
}

void derive_targets(Pulls& p, Host& host) {
  const Facts facts = host.facts();
  Derived d = derive({facts, p.known, p.reading, p.reread, p.changes,
                      [&host](const FolderRepo& k) { return host.live_branch(k); }});
  sync(p.schedule, d.targets);
  p.projects = std::move(d.projects);

  std::set<std::int64_t> rows;
  for (const auto& r : facts.rows) rows.insert(r.id);
  std::erase_if(p.thread_counted, [&](const auto& e) { return !rows.contains(e.first); });
  std::set<FolderRepo> keys;
  for (const auto& c : facts.checkouts) keys.insert(c.key());
  std::erase_if(p.known, [&](const auto& e) { return !keys.contains(e.first); });
  std::erase_if(p.changes, [&](const auto& e) { return !keys.contains(e.first); });
  std::erase_if(p.reread, [&](const FolderRepo& k) { return !keys.contains(k); });

  if (d.remote_reads.empty()) return;
  for (const auto& k : d.remote_reads) p.reading.insert(k);
  for (const auto& k : host.start_remote_reads(d.remote_reads)) p.reading.erase(k);
}

void login_lookup(Pulls& p, Host& host, Time now) {
  if (p.schedule.order().empty()) return;
  if (p.last_login && now < schedule::add(*p.last_login, p.settings.login_every)) return;
  const auto home = host.env("HOME");
  const std::filesystem::path folder = home && !home->empty() ? std::filesystem::path(*home) : "/";
  worker::LoginJob job{terminal::choose_shell(host.env("SHELL"), std::nullopt), folder,
                       agents::login::command_env(folder)};
  const std::uint64_t id = ++p.jobs;
  p.last_login = now;
  if (!p.worker->send(worker::Job{id, std::move(job)})) p.in_flight = InFlight{id, LoginLookup{}};
}

void read_target(Pulls& p, Host& host, Time now) {
  auto due = p.schedule.due(now, p.focused(), [&](const Target& t) {
    auto it = p.projects.find(t);
    if (it == p.projects.end()) return true;
    return !std::any_of(it->second.begin(), it->second.end(),
                        [&](std::int64_t project) { return host.watched_by_focus(project); });
  });
  if (due.empty()) return;
  const Target target = due.front();
  std::vector<std::string> args;
  std::vector<std::pair<std::int64_t, std::uint32_t>> chosen;
  if (const auto* pull = std::get_if<PullTarget>(&target)) {
    const auto row = host.pull_row(pull->id);
    const auto slug = row ? slug_of_key(row->key) : std::nullopt;
    if (!slug) {
      p.pump = true;
      return;
    }
    const auto number = row->number();
    if (!number) {
      // Deriving again would give the same target: it ends as failed instead.
      p.schedule.start(target, now);
      p.schedule.done(target, now, true, static_cast<std::uint8_t>(Class::error));
      return;
    }
    args = gh::view_argv(*slug, *number);
  } else if (const auto* branch = std::get_if<BranchTarget>(&target)) {
    auto list = gh::list_argv(Slug{branch->owner, branch->name}, branch->branch);
    if (!list) {
      host.log("a pull request target has a branch that gh must not get");
      p.schedule.start(target, now);
      p.schedule.done(target, now, true, static_cast<std::uint8_t>(Class::error));
      return;
    }
    args = std::move(*list);
  } else {
    const auto& repo = std::get<RepoTarget>(target);
    const Facts facts = host.facts();
    std::vector<threads::ThreadRow> rows;
    std::set<std::int64_t> preferred;
    for (const auto& r : facts.rows) {
      if (r.detached_at) continue;
      const auto slug = slug_of_key(r.key);
      const auto number = r.number();
      if (!slug || slug->owner != repo.owner || slug->name != repo.name || !number) continue;
      rows.push_back({r.id, r.project, *number, state_number(r.state), false});
      if (host.watched_by_focus(r.project)) preferred.insert(r.project);
    }
    std::map<std::int64_t, std::uint64_t> last(p.thread_counted.begin(), p.thread_counted.end());
    chosen = threads::pick_aliases(rows, preferred, last);
    std::vector<std::int32_t> numbers;
    for (const auto& c : chosen) numbers.push_back(static_cast<std::int32_t>(c.second));
    auto built = chosen.empty() ? std::nullopt : threads::threads_argv(Slug{repo.owner, repo.name}, numbers);
    if (!built) {
      p.schedule.start(target, now);
      if (!chosen.empty()) {
        host.log("a thread target has a repository that gh must not get");
        p.schedule.done(target, now, true, static_cast<std::uint8_t>(Class::error));
      } else {
        // Nothing to count: gh never ran, so no pause or back-off may end here.
        p.schedule.done_neutral(target, now, schedule::Outcome::none);
      }
      p.pump = true;
      return;
    }
    args = std::move(*built);
  }
  auto [env, folder] = run_env(p, host, *p.gh);
  worker::GhRun run = worker::gh_run(worker::Kind::status, *p.gh, std::move(args), std::move(env), folder);
  run.limit = p.settings.status_limit;
  run.keep_partial = std::holds_alternative<RepoTarget>(target);
  const std::uint64_t id = ++p.jobs;
  if (p.worker->send(worker::Job{id, std::move(run)})) return;  // not taken: the target stays due
  p.schedule.start(target, now);
  p.aliases = std::move(chosen);
  p.in_flight = InFlight{id, target};
}

// What a finished read found, for the schedule: open while one of its pull requests is open.
schedule::Outcome outcome_of(const Target& target, std::string_view out, bool& read) {
  read = true;
  auto is_open = [](const fold::Found& f) { return f.state == fold::State::open || f.state == fold::State::draft; };
  if (std::holds_alternative<BranchTarget>(target)) {
    auto list = fold::fold_list(out);
    if (!list) return read = false, schedule::Outcome::none;
    if (list->empty()) return schedule::Outcome::none;
    return std::any_of(list->begin(), list->end(), is_open) ? schedule::Outcome::open : schedule::Outcome::finished;
  }
  if (std::holds_alternative<PullTarget>(target)) {
    auto one = fold::fold_view(out);
    if (!one) return read = false, schedule::Outcome::none;
    return is_open(*one) ? schedule::Outcome::open : schedule::Outcome::finished;
  }
  return schedule::Outcome::none;
}

void set_global(Pulls& p, Host& host, std::optional<Class> c) {
  if (p.global == c) return;
  p.global = c;
  host.changed_all();
}

void target_done(Pulls& p, Host& host, const Target& target, const worker::Outcome& outcome, Time now) {
  p.aliases.clear();
  if (const auto* out = std::get_if<worker::outcome::Output>(&outcome)) {
    bool read = false;
    const auto found = outcome_of(target, out->out, read);
    if (!read) {
      host.log("a gh read gave an answer that does not read (class error)");
      p.schedule.done(target, now, true, static_cast<std::uint8_t>(Class::error));
      return;
    }
    host.log("a pull request read ended; its rows are not applied yet");
    p.schedule.done(target, now, false, static_cast<std::uint8_t>(found));
    set_global(p, host, std::nullopt);
    p.pump = true;
    return;
  }
  Class c = Class::error;
  if (const auto* failed = std::get_if<worker::outcome::Failed>(&outcome)) c = failed->cls;
  host.log(fmt::format("a gh job failed with the class {}", failure::text(c)));
  p.schedule.done(target, now, true, static_cast<std::uint8_t>(c));
  if (c == Class::gh_missing) p.gh.reset();
  if (global_class(c)) set_global(p, host, c);
  p.pump = true;
}

void login_done(Pulls& p, Host& host, const worker::Outcome& outcome, Time now) {
  const auto* found = std::get_if<worker::outcome::Login>(&outcome);
  p.gh = found ? found->gh : std::nullopt;
  p.login_pairs = found ? found->config : Pairs{};
  if (!p.gh) {
    host.log("gh is not found by the login shell (class gh-missing)");
    p.global = Class::gh_missing;
  } else {
    for (const auto& [key, _] : p.known) p.reread.insert(key);
    p.pump = true;
    p.global.reset();
    p.schedule.clear_pause();
    p.schedule.focus_gained(now);
  }
  host.changed_all();
}

}  // namespace

bool Pulls::focused() const {
  return std::any_of(focus.begin(), focus.end(), [](const auto& e) { return e.second; });
}

void Pulls::set_focus(std::uint64_t conn, bool on, Time now) {
  focus[conn] = on;
  if (!on) return;
  schedule.focus_gained(now);
  last_login.reset();
  pump = true;
}

std::optional<Time> Pulls::wake_at(Time now, bool active) const {
  if (pump) return now;
  if (!active || in_flight) return std::nullopt;
  if (!gh) {
    if (schedule.order().empty()) return std::nullopt;
    if (!last_login) return now;
    return schedule::add(*last_login, settings.login_every);
  }
  return schedule.next_wake(now, focused());
}

std::pair<Pairs, std::filesystem::path> run_env(const Pulls& p, Host& host, const std::string& gh) {
  std::optional<std::string> config, xdg;
  for (const auto& [name, value] : p.login_pairs) {
    if (name == "GH_CONFIG_DIR") config = value;
    if (name == "XDG_CONFIG_HOME") xdg = value;
  }
  const auto data = host.data_dir();
  const auto facts = gh::facts(host.daemon_env(), config, xdg, gh, data);
  const auto folder = gh::work_folder(data);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  return {gh::env(facts), folder};
}

void pass(Pulls& p, Host& host) {
  const Time now = host.now();
  const bool connected = host.connected();
  if (connected != p.schedule.active()) {
    p.schedule.set_active(connected, now);
    p.pump = true;
  }
  if (p.pump) {
    p.pump = false;
    derive_targets(p, host);
  }
  if (!p.worker) {
    auto spawned = GhWorker::spawn(host.sender(), {.grace = p.settings.grace, .before_job = {}});
    if (!spawned) {
      host.log(fmt::format("the gh worker does not start: {}", spawned.error().text));
      return;
    }
    p.worker.emplace(std::move(*spawned));
  }
  if (!connected || p.in_flight || host.stopping()) return;
  if (!p.gh) {
    login_lookup(p, host, now);
    return;
  }
  read_target(p, host, now);
}

void done(Pulls& p, Host& host, std::uint64_t job, worker::Outcome outcome, bool ended) {
  const Time now = host.now();
  if (ended) {
    p.worker.reset();
    auto flight = std::exchange(p.in_flight, std::nullopt);
    if (flight) {
      if (const auto* t = std::get_if<Target>(&flight->what)) {
        p.aliases.clear();
        p.schedule.done(*t, now, true, static_cast<std::uint8_t>(Class::error));
      }
    }
    p.pump = true;
    return;
  }
  if (!p.in_flight || p.in_flight->id != job) return;
  const InFlight flight = std::move(*p.in_flight);
  p.in_flight.reset();
  if (std::holds_alternative<LoginLookup>(flight.what)) {
    login_done(p, host, outcome, now);
  } else {
    target_done(p, host, std::get<Target>(flight.what), outcome, now);
  }
}

}  // namespace brelk::pulls::hub
