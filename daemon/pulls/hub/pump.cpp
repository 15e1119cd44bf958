/*
 * Runs gh for the pull requests through one worker, with at most one job in flight. pass() derives
 * the targets again when `pump` is set, starts the worker if there is none, and then sends one
 * job: a login lookup while gh is unknown, otherwise a write, a one-thread read, a detail read or
 * a target read, in that order. done() matches the answer to `in_flight` by job id and hands it to
 * the handler of that kind. Handlers update the schedule and the row memos, and many set `pump`
 * again. wake_at() has to follow the conditions of pass(), or the hub sleeps past work or wakes
 * for nothing.
 */
#include "daemon/pulls/hub/pump.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "daemon/agents/login.hpp"
#include "daemon/pulls/detail_fold.hpp"
#include "daemon/pulls/fold.hpp"
#include "terminal/login_shell.hpp"

namespace brelk::pulls::hub {

namespace {
using failure::Class;

// An unknown word gives 0.
std::uint8_t state_number(std::string_view state) {
  if (state == "draft") return 1;
  if (state == "open") return 2;
  if (state == "merged") return 3;
  if (state == "closed") return 4;
  return 0;
}

// Works from one snapshot of the facts: the schedule gets the new targets, memos of vanished rows
// and checkouts are dropped, projects with moved rows are told, and remote reads start last.
void derive_targets(Pulls& p, Host& host) {
  const Facts facts = host.facts();
  Derived d = derive({facts, p.known, p.reading, p.reread, p.changes,
                      [&host](const FolderRepo& k) { return host.live_branch(k); }});
  sync(p.schedule, d.targets);
  p.projects = std::move(d.projects);

  // The memos are keyed by row id, so entries of rows that are no longer in the facts have to go
  // or the maps would only grow.
  std::set<std::int64_t> rows;
  for (const auto& r : facts.rows) rows.insert(r.id);
  std::erase_if(p.thread_counted, [&](const auto& e) { return !rows.contains(e.first); });
  std::erase_if(p.rows, [&](const auto& e) { return !rows.contains(e.first); });
  // A row whose checkout changed is shown under another folder: its project hears of it.
  std::set<std::int64_t> moved;
  std::map<std::int64_t, FolderRepo> places;
  for (const auto& r : facts.rows) {
    FolderRepo place = host.place_of(r);
    // A row seen for the first time has no earlier place and does not count as moved.
    if (auto it = p.row_checkouts.find(r.id); it != p.row_checkouts.end() && it->second != place) moved.insert(r.project);
    places.emplace(r.id, std::move(place));
  }
  p.row_checkouts = std::move(places);
  host.announce(moved);
  std::set<FolderRepo> keys;
  for (const auto& c : facts.checkouts) keys.insert(c.key());
  // The per-checkout memory follows the checkouts in the same way: a key that left the facts loses
  // all it had learned.
  std::erase_if(p.known, [&](const auto& e) { return !keys.contains(e.first); });
  std::erase_if(p.defaults, [&](const auto& e) { return !keys.contains(e.first); });
  std::erase_if(p.changes, [&](const auto& e) { return !keys.contains(e.first); });
  std::erase_if(p.last_branches, [&](const auto& e) { return !keys.contains(e.first); });
  std::erase_if(p.reread, [&](const FolderRepo& k) { return !keys.contains(k); });

  if (d.remote_reads.empty()) return;
  // All keys are marked as being read first, then those that did not start are unmarked. If two of
  // six keys come back, four stay marked and the two can be asked for by a later derivation.
  for (const auto& k : d.remote_reads) p.reading.insert(k);
  for (const auto& k : host.start_remote_reads(d.remote_reads)) p.reading.erase(k);
}

// Looks for gh through the user's login shell, but only while there are targets, and at most once
// per login_every. A focus gain clears last_login and so permits an earlier try.
void login_lookup(Pulls& p, Host& host, Time now) {
  if (p.schedule.order().empty()) return;
  if (p.last_login && now < schedule::add(*p.last_login, p.settings.login_every)) return;
  const auto home = host.env("HOME");
  const std::filesystem::path folder = home && !home->empty() ? std::filesystem::path(*home) : "/";
  worker::LoginJob job{terminal::choose_shell(host.env("SHELL"), std::nullopt), folder,
                       agents::login::command_env(folder)};
  const std::uint64_t id = ++p.jobs;
  // Set before the send, so a refused job also waits for the full interval. A true result of send
  // means that the worker did not take the job.
  p.last_login = now;
  if (!p.worker->send(worker::Job{id, std::move(job)})) p.in_flight = InFlight{id, LoginLookup{}};
}

// Sends at most one read, for the first due target: a view for a known pull request, a list for a
// branch, a thread count for a repository.
void read_target(Pulls& p, Host& host, Time now) {
  // The callback answers true for a target that no focused window watches, which includes a target
  // without an entry in projects.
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
    // The row is gone or its key does not parse: the target is not started, and the next pass
    // derives the targets again.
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
      // The start and done pair records a failure although gh never ran; without it the same
      // target would stay due on each pass.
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
      // The row must belong to this repository and have a number, as the number is what the query
      // asks for.
      if (!slug || slug->owner != repo.owner || slug->name != repo.name || !number) continue;
      rows.push_back({r.id, r.project, *number, state_number(r.state), false});
      if (host.watched_by_focus(r.project)) preferred.insert(r.project);
    }
    std::map<std::int64_t, std::uint64_t> last(p.thread_counted.begin(), p.thread_counted.end());
    // Each choice pairs a row id with its pull request number: the number finds the count in the
    // answer, the id records when the row was last counted.
    chosen = threads::pick_aliases(rows, preferred, last);
    std::vector<std::int32_t> numbers;
    for (const auto& c : chosen) numbers.push_back(static_cast<std::int32_t>(c.second));
    // Empty for two reasons that are told apart below: nothing was chosen, or the argument builder
    // refused the repository.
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
  // One repository read asks for several pull requests, and repo_done handles a missing count by
  // itself, so the output of a partly failed run can still be folded.
  run.keep_partial = std::holds_alternative<RepoTarget>(target);
  const std::uint64_t id = ++p.jobs;
  if (p.worker->send(worker::Job{id, std::move(run)})) return;  // not taken: the target stays due
  // The target is started only once the worker has the job. The aliases are stored together with
  // in_flight, since they explain the answer of exactly this job.
  p.schedule.start(target, now);
  p.aliases = std::move(chosen);
  p.in_flight = InFlight{id, target};
}

// Windows are told only on a real change, so repeated failures of the same class stay quiet; an
// empty class clears the failure after a successful read.
void set_global(Pulls& p, Host& host, std::optional<Class> c) {
  if (p.global == c) return;
  p.global = c;
  host.changed_all();
}

// A read of the target failed: the schedule backs off; a class of one target marks its rows, a
// class of all of gh becomes the global class.
void pulls_failed(Pulls& p, Host& host, const Target& target, Class c, Time now) {
  p.schedule.done(target, now, true, static_cast<std::uint8_t>(c));
  host.log(fmt::format("a gh job failed with the class {}", failure::text(c)));
  // These two classes say something about one target, the others about gh as a whole. A repository
  // target has no rows in rows_of, so its failure marks no row with a class.
  if (c == Class::not_found || c == Class::error) {
    bool changed = false;
    for (const auto id : rows_of(target, host.facts())) {
      auto& memo = p.rows[id];
      changed = changed || memo.cls != c;
      memo.cls = c;
    }
    if (changed) host.changed_all();
    return;
  }
  // Forgetting the path sends the next pass into the login lookup instead of running a gh that is
  // not there.
  if (c == Class::gh_missing) p.gh.reset();
  set_global(p, host, c);
}

// The rows of the repository target that an alias number names.
std::vector<const store::PullRow*> alias_rows(const Facts& facts, const RepoTarget& repo, std::uint32_t number) {
  // The pointers lead into facts.rows, so the facts must outlive the result. One number can match
  // several rows, for example the same pull request in two projects. A row without a number is
  // skipped, because an empty optional differs from any value.
  std::vector<const store::PullRow*> out;
  for (const auto& r : facts.rows) {
    if (r.detached_at || r.number() != number) continue;
    const auto slug = slug_of_key(r.key);
    if (slug && slug->owner == repo.owner && slug->name == repo.name) out.push_back(&r);
  }
  return out;
}

void threads_failed(Pulls& p, Host& host, const RepoTarget& repo, Class c, Time now) {
  // Taken out at once, so that the numbers of this job cannot be applied to a later one.
  const auto aliases = std::exchange(p.aliases, {});
  const Facts facts = host.facts();
  std::set<std::int64_t> announce;
  std::optional<const store::PullRow*> first;
  for (const auto& [_, number] : aliases) {
    for (const auto* r : alias_rows(facts, repo, number)) {
      if (!first) first = r;
      auto& memo = p.rows[r->id];
      // Only the step from working to failed is announced; a second failure in a row changes
      // nothing on screen.
      if (!memo.threads_failed) announce.insert(r->project);
      memo.threads_failed = true;
    }
  }
  // One row is enough for the log line, which then stands for all aliases of the job.
  if (first) {
    host.log(fmt::format("a thread job failed with the class {} (session {}, checkout {}, {} aliases)",
                         failure::text(c), (*first)->project, (*first)->folder.text(), aliases.size()));
  }
  pulls_failed(p, host, Target{repo}, c, now);
  host.announce(announce);
  p.pump = true;
}

// Folds the counts of one repository read into the row memos. An outcome that is neither output
// nor a failure counts as an error, as does output that does not fold.
void repo_done(Pulls& p, Host& host, const RepoTarget& repo, const worker::Outcome& outcome, Time now) {
  const auto* out = std::get_if<worker::outcome::Output>(&outcome);
  if (!out) {
    Class c = Class::error;
    if (const auto* failed = std::get_if<worker::outcome::Failed>(&outcome)) c = failed->cls;
    threads_failed(p, host, repo, c, now);
    return;
  }
  std::vector<std::uint32_t> numbers;
  for (const auto& [_, number] : p.aliases) numbers.push_back(number);
  auto folded = threads::fold_threads(out->out, numbers);
  if (!folded) {
    threads_failed(p, host, repo, Class::error, now);
    return;
  }
  const std::int64_t wall = host.wall();
  const Facts facts = host.facts();
  std::set<std::int64_t> announce;
  for (const auto& [number, count] : *folded) {
    for (const auto* r : alias_rows(facts, repo, number)) {
      auto& memo = p.rows[r->id];
      // This pull request has no count in the answer: the older count stays in the memo, marked as
      // failed, while the other numbers go on as usual.
      if (!count) {
        if (!memo.threads_failed) announce.insert(r->project);
        memo.threads_failed = true;
        continue;
      }
      // The count disagrees with the stored detail, or there is none, so a detail read is asked
      // for without urgency.
      if (!host.detail_unresolved_is(r->key, count->open)) p.detail_want(r->key, false, now);
      // Compared before the memo is overwritten. Three open threads after three open threads renew
      // only the time and announce nothing, unless the row was marked as failed.
      const bool changed = !memo.threads || memo.threads->open != count->open || memo.threads->capped != count->capped;
      memo.threads = ThreadsMemo{wall, count->open, count->capped};
      if (changed || memo.threads_failed) announce.insert(r->project);
      memo.threads_failed = false;
    }
  }
  // All chosen rows get the time, also those whose count did not come, so pick_aliases sees when
  // each was last asked for.
  for (const auto& [id, _] : p.aliases) p.thread_counted[id] = now;
  p.aliases.clear();
  p.schedule.done(Target{repo}, now, false, static_cast<std::uint8_t>(schedule::Outcome::open));
  set_global(p, host, std::nullopt);
  host.announce(announce);
  p.pump = true;
}

// Handles the answers for pull requests and branches. A good read stores what was found, sets the
// next schedule outcome and clears old failures; projects are announced once at the end.
void target_done(Pulls& p, Host& host, const Target& target, const worker::Outcome& outcome, Time now) {
  if (const auto* repo = std::get_if<RepoTarget>(&target)) return repo_done(p, host, *repo, outcome, now);
  p.aliases.clear();
  std::set<std::int64_t> announce;
  if (const auto* out = std::get_if<worker::outcome::Output>(&outcome)) {
    std::vector<fold::Found> found;
    bool read = true;
    if (std::holds_alternative<PullTarget>(target)) {
      auto one = fold::fold_view(out->out);
      if (one) found.push_back(std::move(*one));
      // Output that does not parse is kept apart from an empty list: the first is a failure, the
      // second a valid answer without pull requests.
      read = one.has_value();
    } else {
      auto list = fold::fold_list(out->out);
      if (list) found = std::move(*list);
      read = list.has_value();
    }
    if (!read) {
      pulls_failed(p, host, target, Class::error, now);
    } else {
      for (const auto& f : found) {
        for (const auto& w : f.unknown_checks) {
          // insert reports whether the word is new, so each unknown word is logged once and not
          // again on later reads.
          if (p.logged_checks.insert(w).second) {
            host.log(fmt::format("a check reports a result word that the fold does not know: {}", w));
          }
        }
        for (const auto& w : f.unknown_merge) {
          if (p.logged_merges.insert(w).second) {
            host.log(fmt::format("a pull request reports a merge word that the fold does not know: {}", w));
          }
        }
        host.apply(target, f, now, announce);
      }
      auto is_open = [](const fold::Found& f) { return f.state == fold::State::open || f.state == fold::State::draft; };
      schedule::Outcome o = schedule::Outcome::none;
      // A single pull request always counts as open here, whatever its state. For a branch, one
      // closed and one draft give open, one closed alone gives finished, and an empty list gives
      // none.
      if (std::holds_alternative<PullTarget>(target) || std::any_of(found.begin(), found.end(), is_open)) {
        o = schedule::Outcome::open;
      } else if (!found.empty()) {
        o = schedule::Outcome::finished;
      }
      p.schedule.done(target, now, false, static_cast<std::uint8_t>(o));
      // GitHub had not computed whether an open pull request merges: read it again soon.
      bool unknown = false;
      if (const auto slug = target_slug(target, host)) {
        for (const auto& f : found) {
          // Drafts and pull requests with a known merge state need no early second read.
          if (f.state != fold::State::open || f.merge) continue;
          if (!host.tracked(slug->key(f.number))) continue;
          p.schedule.unknown(target, now);
          unknown = true;
          break;
        }
      }
      // A read without an unknown merge state ends the run of early repeats for this target.
      if (!unknown) p.schedule.reset_unknowns(target);
      set_global(p, host, std::nullopt);
      bool cleared = false;
      for (const auto id : rows_of(target, host.facts())) {
        auto it = p.rows.find(id);
        // The target answered, so a failure class left on its rows by an earlier read no longer
        // holds.
        if (it == p.rows.end() || !it->second.cls) continue;
        it->second.cls.reset();
        cleared = true;
      }
      if (cleared) host.changed_all();
    }
  } else {
    Class c = Class::error;
    if (const auto* failed = std::get_if<worker::outcome::Failed>(&outcome)) c = failed->cls;
    pulls_failed(p, host, target, c, now);
  }
  host.announce(announce);
  p.pump = true;
}

// Starts the first due detail read; true when a job went out.
bool read_detail(Pulls& p, Host& host, Time now) {
  auto& d = p.details;
  for (auto it = d.due.begin(); it != d.due.end();) {
    if (it->second > now) {
      ++it;
      continue;
    }
    // A key can be due and still be held back; both times must have passed before it is read.
    if (auto nb = d.not_before.find(it->first); nb != d.not_before.end() && nb->second > now) {
      ++it;
      continue;
    }
    // Copied, because the erase calls below destroy the map entry that holds the key.
    const std::string key = it->first;
    const auto slug = slug_of_key(key);
    const auto number = number_of_key(key);
    if (!slug || !number) {
      it = d.due.erase(it);
      continue;
    }
    const bool small = d.small.contains(key);
    // The clamp only keeps the cast within range; a number above 2147483647 is still refused by
    // the next check.
    auto argv = detail::detail_argv(*slug, static_cast<std::int32_t>(std::min<std::uint32_t>(*number, 0x7fffffff)), small);
    if (!argv || *number > 0x7fffffff) {
      host.log("a detail read has a repository that gh must not get");
      it = d.due.erase(it);
      continue;
    }
    auto [env, folder] = run_env(p, host, *p.gh);
    worker::GhRun run = worker::gh_run(worker::Kind::detail, *p.gh, std::move(*argv), std::move(env), folder);
    run.fold = worker::DetailFold{*slug, *number, small};
    run.limit = p.settings.detail_limit;
    d.due.erase(it);
    d.urgent.erase(key);
    d.started[key] = now;
    const std::uint64_t id = ++p.jobs;
    if (p.worker->send(worker::Job{id, std::move(run)})) {
      // The worker did not take the job: the key was removed above, so it is put back, due 5
      // seconds later.
      d.due[key] = schedule::add(now, 5000);
      return false;
    }
    p.in_flight = InFlight{id, DetailRead{key, *number, small}};
    return true;
  }
  return false;
}

// Starts the front queued write; without gh every queued write ends at once.
void run_write(Pulls& p, Host& host) {
  using daemon::threads::WriteJob;
  using write::WriteClass;
  // The write has left the queue, so each path from here must either report it through write_done
  // or keep it in in_flight; otherwise its caller gets no answer.
  auto job = host.take_write();
  if (!job) return;
  auto input = write::write_input(job->write);
  if (!input) return host.write_done(std::move(*job), WriteClass::error);
  auto [env, folder] = run_env(p, host, *p.gh);
  worker::GhRun run = worker::gh_run(worker::Kind::write, *p.gh, write::write_argv(), std::move(env), folder);
  run.input = std::move(*input);
  run.limit = p.settings.write_limit;
  const std::uint64_t id = ++p.jobs;
  // The worker refused the job, so gh did not run and the write can be reported as a plain error,
  // not as unknown.
  if (p.worker->send(worker::Job{id, std::move(run)})) return host.write_done(std::move(*job), WriteClass::error);
  p.in_flight = InFlight{id, WriteRun{std::move(*job)}};
}

// Starts the first queued one-thread read that can run; true when a job went out.
bool read_thread(Pulls& p, Host& host) {
  // Entries that cannot run are dropped one by one until a job goes out or the queue is empty.
  while (!p.thread_reads.empty()) {
    auto [key, thread] = std::move(p.thread_reads.front());
    p.thread_reads.pop_front();
    const auto slug = slug_of_key(key);
    const auto number = number_of_key(key);
    auto body = detail::thread_input(thread);
    if (!slug || !number || !body) {
      host.log("a thread read has an id that gh must not get");
      continue;
    }
    auto [env, folder] = run_env(p, host, *p.gh);
    // Uses the same argument list as a write; what differs is the body passed as the run's input
    // and the fold for the answer.
    worker::GhRun run = worker::gh_run(worker::Kind::thread, *p.gh, write::write_argv(), std::move(env), folder);
    run.input = std::move(*body);
    run.fold = worker::ThreadFold{*slug, *number};
    run.limit = p.settings.thread_limit;
    const std::uint64_t id = ++p.jobs;
    if (p.worker->send(worker::Job{id, std::move(run)})) continue;  // not taken: dropped
    p.in_flight = InFlight{id, ThreadReadRun{std::move(key), std::move(thread)}};
    return true;
  }
  return false;
}

void login_done(Pulls& p, Host& host, const worker::Outcome& outcome, Time now) {
  const auto* found = std::get_if<worker::outcome::Login>(&outcome);
  // An outcome of another kind counts as gh not found, and the login pairs are emptied with it.
  p.gh = found ? found->gh : std::nullopt;
  p.login_pairs = found ? found->config : Pairs{};
  if (!p.gh) {
    host.log("gh is not found by the login shell (class gh-missing)");
    p.global = Class::gh_missing;
  } else {
    // With gh newly found, all known checkouts are queued to be read again, which the next
    // derivation takes up.
    for (const auto& [key, _] : p.known) p.reread.insert(key);
    p.pump = true;
    p.global.reset();
    p.schedule.clear_pause();
    p.schedule.focus_gained(now);
  }
  host.changed_all();
}

}  // namespace

// Asks for a detail read without sending it; read_detail picks it up in a later pass. Repeated
// wishes for one key merge into a single entry.
void Pulls::detail_want(const std::string& key, bool urgent, Time now) {
  if (in_flight && details.again.size() < kMaxAgain) {
    if (const auto* d = std::get_if<DetailRead>(&in_flight->what); d && d->key == key) {
      // The running read may have started before the change that led to this wish, so the key is
      // noted for another read. When the set is full, the wish takes the normal path below.
      details.again.insert(key);
      if (urgent) details.urgent.insert(key);
      return;
    }
  }
  Time due = now;
  if (auto s = details.started.find(key); s != details.started.end()) {
    // Reads of one key keep a distance from the last start. After a start at 100000, a wish at
    // 110000 is due at 115000 if urgent and at 160000 if not.
    due = std::max(due, schedule::add(s->second, urgent ? 15000 : 60000));
  }
  auto [it, fresh] = details.due.emplace(key, due);
  // A later wish can bring the read forward but not push it back.
  if (!fresh) it->second = std::min(it->second, due);
  if (urgent) details.urgent.insert(key);
  pump = true;
}

// Concerns reads only; pass() sends queued writes without asking for it.
bool Pulls::reads_blocked(Time now) const { return schedule.pause() && now < schedule.resume_at(); }

bool Pulls::focused() const {
  return std::any_of(focus.begin(), focus.end(), [](const auto& e) { return e.second; });
}

void Pulls::set_focus(std::uint64_t conn, bool on, Time now) {
  focus[conn] = on;
  // Losing focus is only recorded. Gaining it tells the schedule, permits a login lookup at once
  // and derives the targets again.
  if (!on) return;
  schedule.focus_gained(now);
  last_login.reset();
  pump = true;
}

// False means nothing was added: the queue is full or the same thread already waits in it.
bool Pulls::thread_read_want(const std::string& key, const std::string& thread) {
  if (thread_reads.size() >= kMaxThreadReads) return false;
  for (const auto& [k, t] : thread_reads)
    if (k == key && t == thread) return false;
  thread_reads.emplace_back(key, thread);
  return true;
}

std::optional<Time> Pulls::wake_at(Time now, bool active, bool writes) const {
  // Comes before the window test, because pass() derives targets even when no window is connected.
  if (pump) return now;
  // With a job in flight no timer is needed: its answer reaches done() as a message.
  if (!active || in_flight) return std::nullopt;
  if (writes) return now;
  if (!gh) {
    // Mirrors login_lookup: no targets means no lookup, otherwise the next one waits for
    // login_every.
    if (schedule.order().empty()) return std::nullopt;
    if (!last_login) return now;
    return schedule::add(*last_login, settings.login_every);
  }
  auto wake = schedule.next_wake(now, focused());
  if (!reads_blocked(now)) {
    if (!thread_reads.empty()) return now;
    for (const auto& [key, due] : details.due) {
      Time at = due;
      // The later of the two times counts, as in read_detail: due at 5000 but held until 8000
      // wakes at 8000.
      if (auto nb = details.not_before.find(key); nb != details.not_before.end()) at = std::max(at, nb->second);
      wake = wake ? std::min(*wake, at) : at;
    }
  }
  return wake;
}

// Builds the environment and the working folder of a gh run. The two config variables come from
// the login shell's pairs, which the daemon's own environment may lack.
std::pair<Pairs, std::filesystem::path> run_env(const Pulls& p, Host& host, const std::string& gh) {
  std::optional<std::string> config, xdg;
  for (const auto& [name, value] : p.login_pairs) {
    if (name == "GH_CONFIG_DIR") config = value;
    if (name == "XDG_CONFIG_HOME") xdg = value;
  }
  const auto data = host.data_dir();
  const auto facts = gh::facts(host.daemon_env(), config, xdg, gh, data);
  const auto folder = p.settings.work_folder ? *p.settings.work_folder : gh::work_folder(data);
  std::error_code ec;
  // The error code keeps this from throwing. The mode is set separately, since create_directories
  // leaves the mode of an existing folder alone.
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  return {gh::env(facts), folder};
}

// One turn of the pump. Expiry, derivation and starting the worker happen on each turn; sending
// needs a connected window, no job in flight and a hub that is not stopping.
void pass(Pulls& p, Host& host) {
  const Time now = host.now();
  std::erase_if(p.marks, [&](const OpenerMark& m) { return now >= schedule::add(m.at, kMarkAge); });
  std::erase_if(p.verbs, [&](const VerbEntry& v) { return now >= schedule::add(v.at, kMarkAge); });
  const bool connected = host.connected();
  if (connected != p.schedule.active()) {
    p.schedule.set_active(connected, now);
    p.pump = true;
  }
  if (p.pump) {
    // Cleared before deriving, so a request made during the derivation stays set for the next
    // pass.
    p.pump = false;
    derive_targets(p, host);
  }
  // Also the way back after done() dropped an ended worker. If the start fails, the next pass
  // tries again.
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
    // Without gh no write can run: each ends now, as "gh-missing".
    while (auto job = host.take_write()) host.write_done(std::move(*job), write::WriteClass::gh_missing);
    // Queued thread reads cannot run without gh either and are dropped, unless a pause is holding
    // reads back.
    if (!p.reads_blocked(now)) p.thread_reads.clear();
    login_lookup(p, host, now);
    return;
  }
  host.mark_once();
  if (host.writes_queued()) return run_write(p, host);
  // The order is the priority, and the first function that sends a job ends the pass.
  if (!p.reads_blocked(now) && (read_thread(p, host) || read_detail(p, host, now))) return;
  read_target(p, host, now);
}

// Takes the answer of a job or, with `ended`, the news that the worker itself is gone; in that
// case the job number is not compared and whatever was in flight is closed as failed.
void done(Pulls& p, Host& host, std::uint64_t job, worker::Outcome outcome, bool ended) {
  const Time now = host.now();
  if (ended) {
    p.worker.reset();
    // Emptied before the handlers run, because detail_want would otherwise take the dead job for a
    // running read.
    auto flight = std::exchange(p.in_flight, std::nullopt);
    if (flight) {
      if (const auto* read = std::get_if<DetailRead>(&flight->what)) {
        host.detail_done(*read, worker::outcome::Failed{Class::error}, now);
      }
      if (const auto* read = std::get_if<ThreadReadRun>(&flight->what)) {
        host.thread_read_done(*read, worker::outcome::Failed{Class::error}, now);
      }
      // The worker ended while the write ran: GitHub may or may not have taken it.
      if (auto* w = std::get_if<WriteRun>(&flight->what)) host.write_done(std::move(w->job), write::WriteClass::unknown);
      // A lost login lookup needs no handling: gh stays unknown and last_login decides when to try
      // again.
      if (const auto* t = std::get_if<Target>(&flight->what)) {
        if (const auto* repo = std::get_if<RepoTarget>(t)) {
          threads_failed(p, host, *repo, Class::error, now);
        } else {
          p.aliases.clear();
          p.schedule.done(*t, now, true, static_cast<std::uint8_t>(Class::error));
        }
      }
    }
    p.pump = true;
    return;
  }
  // An answer that does not belong to the current job is ignored, so it cannot end a newer one.
  if (!p.in_flight || p.in_flight->id != job) return;
  InFlight flight = std::move(*p.in_flight);
  // Moving from an optional leaves it holding a value, so it is reset by hand; pass() would
  // otherwise send no further job.
  p.in_flight.reset();
  if (std::holds_alternative<LoginLookup>(flight.what)) {
    login_done(p, host, outcome, now);
  } else if (const auto* read = std::get_if<DetailRead>(&flight.what)) {
    host.detail_done(*read, outcome, now);
  } else if (auto* w = std::get_if<WriteRun>(&flight.what)) {
    // Worked out first, since it reads the write that the next line moves away.
    const auto result = write_result(w->job.write, outcome);
    host.write_done(std::move(w->job), result);
  } else if (const auto* read = std::get_if<ThreadReadRun>(&flight.what)) {
    host.thread_read_done(*read, outcome, now);
  } else {
    target_done(p, host, std::get<Target>(flight.what), outcome, now);
  }
}

// Turns a worker outcome into the result of a write. A class decided by the worker is passed on,
// and answer text is parsed into a posted comment or a resolved state.
daemon::threads::WriteResult write_result(const write::Write& w, const worker::Outcome& outcome) {
  const auto* written = std::get_if<worker::outcome::Written>(&outcome);
  if (!written) return write::WriteClass::error;
  if (const auto* cls = std::get_if<write::WriteClass>(&written->result)) return *cls;
  auto done = write::parse_done(w, std::get<std::string>(written->result));
  // gh ran and answered, but the text does not parse: GitHub may have taken the write, so the
  // result is unknown and not an error.
  if (!done) return write::WriteClass::unknown;
  if (const auto* posted = std::get_if<write::Posted>(&*done)) return *posted;
  return std::get<write::Resolved>(*done);
}

// Finds the rows that share the fate of a target. A pull request target names its row directly,
// without a look at the facts; a repository target gives none.
std::vector<std::int64_t> rows_of(const Target& target, const Facts& facts) {
  if (const auto* pull = std::get_if<PullTarget>(&target)) return {pull->id};
  const auto* branch = std::get_if<BranchTarget>(&target);
  if (!branch) return {};
  std::vector<std::int64_t> out;
  for (const auto& r : facts.rows) {
    if (r.detached_at || r.head != branch->branch) continue;
    const auto slug = slug_of_key(r.key);
    if (!slug || slug->owner != branch->owner || slug->name != branch->name) continue;
    // The folder alone is not enough, as found repositories share the id of their outer folder.
    // Two checkouts on the same branch mark only the rows of their own path.
    const bool placed = std::any_of(facts.checkouts.begin(), facts.checkouts.end(), [&](const PullCheckout& c) {
      return c.folder == r.folder && c.path == branch->path;
    });
    if (placed) out.push_back(r.id);
  }
  return out;
}

// Branch and repository targets carry their slug. A pull request target needs its stored row and
// gives nothing when the row is gone or its key does not parse.
std::optional<Slug> target_slug(const Target& target, Host& host) {
  if (const auto* b = std::get_if<BranchTarget>(&target)) return Slug{b->owner, b->name};
  if (const auto* r = std::get_if<RepoTarget>(&target)) return Slug{r->owner, r->name};
  const auto row = host.pull_row(std::get<PullTarget>(target).id);
  if (!row) return std::nullopt;
  return slug_of_key(row->key);
}

// Projects with several rows appear once, and detached rows are not filtered out here.
std::set<std::int64_t> projects_with_rows(const Facts& facts) {
  std::set<std::int64_t> out;
  for (const auto& r : facts.rows) out.insert(r.project);
  return out;
}

}  // namespace brelk::pulls::hub
