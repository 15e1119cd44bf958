/*
 * Connects the pull request pump to the hub. On each turn the due step compares the folder table's
 * signature with the last one, asks for new targets when it differs, answers parked attach calls
 * and runs ph::pass; a PullsDone message carries a finished worker job into ph::done. Both reach
 * the store, the folder table and the queued writes through HubHost, an adapter built for the
 * length of one call. What must outlive a turn sits in the State that state() makes on first use.
 * The wait callback tells the hub how long it may sleep before the next pass or attach deadline.
 */
#include "daemon/pulls/hub/plug.hpp"

#include "daemon/pulls/hub/attach.hpp"
#include "daemon/pulls/hub/avatars_hub.hpp"
#include "daemon/pulls/hub/checkouts.hpp"
#include "daemon/pulls/hub/results.hpp"
#include "daemon/pulls/hub/thread_reads.hpp"
#include "daemon/review/hub/writes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/folders/folder_hub.hpp"
#include "git/remotes.hpp"
#include "protocol/pull.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "store/table_tx.hpp"
#include "store/tables_pulls.hpp"
#include "terminal/shell_env.hpp"

namespace brelk::daemon::pulls_hub {

namespace ph = pulls::hub;
namespace fs = std::filesystem;

namespace {

// The found repositories below a folder that holds no repository itself.
std::vector<std::string> found_of(const folders::Folders& table, const std::string& path) {
  // Gives names only for a folder whose own state is NoGit: a folder that is a repository itself
  // hides whatever lies below it.
  const auto* entry = table.entry(path);
  if (!entry || !std::holds_alternative<folder_state::NoGit>(entry->shown.value) || !entry->found) return {};
  return entry->found->shown;
}

std::string joined(const std::string& folder, const std::string& found) {
  return (fs::path(folder) / found).string();
}

}  // namespace

// The first call fixes the origin and returns 1000; a call 2.5 seconds later returns 3500. A hub
// time before the origin is clamped to 0 first, so the result does not fall below 1000.
ph::Time clock_now(Hub& hub) {
  auto& st = state(hub);
  const auto at = hub.now();
  if (!st.origin) st.origin = at;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - *st.origin).count();
  return pulls::schedule::add(static_cast<ph::Time>(std::max<std::int64_t>(ms, 0)), 1000);
}

std::vector<std::string> found_in(Hub& hub, const std::string& path) {
  const auto* table = folders_hub::table(hub);
  return table ? found_of(*table, path) : std::vector<std::string>{};
}

// Each folder of a project that is not archived gives one checkout, plus one for each repository
// found below it. Checkouts and rows belong together: without a folder table, without a store or
// after a failed read the result is empty, not half filled.
ph::Facts facts_of(Hub& hub_) {
    ph::Facts facts;
    const auto* table = folders_hub::table(hub_);
    if (!table) return facts;
    for (const auto& [id, body] : table->folder_bodies()) {
      auto project = table->projects().find(body.project);
      if (project == table->projects().end() || project->second.state == ProjectState::archived) continue;
      ph::PullCheckout c;
      c.path = body.path;
      c.folder = id;
      c.project = body.project.value;
      c.linked = body.linked_at;
      c.making = project->second.state == ProjectState::making;
      c.missing = std::holds_alternative<folder_state::Missing>(table->state_of(body.path).value);
      // For "/work/app" this keeps "app". Without a slash, rfind gives npos, and adding 1 wraps to
      // 0, so the whole path is the name.
      c.name = c.path.substr(c.path.rfind('/') + 1);
      facts.checkouts.push_back(c);
      for (const auto& found : found_of(*table, body.path)) {
        // The copy keeps the outer folder's id, project, link time and flags; only path, name and
        // found differ. Several checkouts can therefore share one folder id, and code that needs a
        // single one must compare the path too.
        ph::PullCheckout f = c;
        f.path = joined(body.path, found);
        f.name = f.path.substr(f.path.rfind('/') + 1);
        f.found = found;
        facts.checkouts.push_back(std::move(f));
      }
    }
    // Fixes the order by project and then path, so it does not depend on the order of the folder
    // table.
    std::stable_sort(facts.checkouts.begin(), facts.checkouts.end(), [](const auto& a, const auto& b) {
      return a.project != b.project ? a.project < b.project : a.path < b.path;
    });
    if (auto* store = hub_.store()) {
      store::TableTx tx(*store);
      auto rows = store::open_pulls(tx);
      if (rows) {
        facts.rows = std::move(*rows);
      } else {
        // The checkouts collected above are dropped as well, so that no targets are derived from
        // checkouts whose rows could not be read.
        facts = {};
      }
    } else {
      facts = {};
    }
    return facts;
}

namespace {

// Keeps nothing but the hub reference, so making one for each callback costs little; it must not
// outlive that hub.
class HubHost final : public ph::Host {
 public:
  explicit HubHost(Hub& hub) : hub_(hub) {}

  ph::Time now() override { return clock_now(hub_); }
  bool connected() override { return !hub_.outboxes().empty(); }
  bool stopping() override { return hub_.stopping(); }
  ph::Facts facts() override { return facts_of(hub_); }
  std::optional<ph::LiveBranch> live_branch(const ph::FolderRepo& key) override {
    return pulls_hub::live_branch(hub_, key);
  }
  void changed_all() override { pulls_hub::changed_all(hub_); }
  void apply(const ph::Target& target, const pulls::fold::Found& found, ph::Time now,
             std::set<std::int64_t>& announce) override {
    pulls_hub::apply(hub_, target, found, now, announce);
  }
  // A failed read counts as not tracked.
  bool tracked(const std::string& key) override {
    auto row = store_read<std::optional<store::PullRow>>(
        hub_, [&](store::TableTx& tx) { return store::live_pull_of_key(tx, key); });
    return row && *row;
  }
  // False also when no detail is stored or the read fails; repo_done then asks for a detail read.
  bool detail_unresolved_is(const std::string& key, std::uint32_t n) override {
    auto d = store_read<std::optional<store::DetailRow>>(hub_, [&](store::TableTx& tx) { return store::detail(tx, key); });
    return d && *d && (*d)->unresolved == static_cast<std::int64_t>(n);
  }
  void announce(const std::set<std::int64_t>& projects) override { pulls_hub::announce(hub_, projects); }
  ph::FolderRepo place_of(const store::PullRow& row) override { return pulls_hub::place_of(hub_, row); }
  std::int64_t wall() override { return wall_now(); }
  void detail_done(const ph::DetailRead& read, const pulls::worker::Outcome& outcome, ph::Time now) override {
    pulls_hub::detail_done(hub_, read, outcome, now);
  }
  bool writes_queued() override {
    const auto* st = threads_of(hub_);
    return st && !st->writes.empty();
  }
  // The job leaves the queue here, so the caller owns it and has to finish it through write_done,
  // at once or when the worker answers.
  std::optional<threads::WriteJob> take_write() override {
    auto* st = threads_of(hub_);
    if (!st || st->writes.empty()) return std::nullopt;
    auto job = std::move(st->writes.front());
    st->writes.pop_front();
    return job;
  }
  void write_done(threads::WriteJob job, const threads::WriteResult& result) override {
    if (auto* st = threads_of(hub_)) threads::gh_write_done(hub_, *st, std::move(job), result);
  }
  void mark_once() override {
    if (auto* st = threads_of(hub_)) threads::detail_mark_once(hub_, *st);
  }
  void thread_read_done(const ph::ThreadReadRun& read, const pulls::worker::Outcome& outcome, ph::Time now) override {
    pulls_hub::thread_read_done(hub_, read, outcome, now);
  }

  std::optional<store::PullRow> pull_row(std::int64_t id) override {
    auto* store = hub_.store();
    if (!store) return std::nullopt;
    store::TableTx tx(*store);
    auto row = store::pull(tx, id);
    if (!row) return std::nullopt;
    return *row;
  }

  // Returns the keys whose read did not start; derive_targets takes those out of its reading set
  // again.
  std::vector<ph::FolderRepo> start_remote_reads(const std::vector<ph::FolderRepo>& keys) override {
    return pulls_hub::start_remote_reads(hub_, keys);
  }

  HubSender sender() override { return hub_.tx(); }
  fs::path data_dir() override { return hub_.data_dir(); }
  ph::Pairs daemon_env() override { return terminal::env::current(); }
  std::optional<std::string> env(std::string_view name) override {
    for (const auto& [k, v] : terminal::env::current()) {
      if (k == name) return v;
    }
    return std::nullopt;
  }
  void log(std::string_view line) override { log::line(std::string(line)); }

 private:
  Hub& hub_;
};

// The folders, their paths and their shown states, as one text. The project changes come only
// for projects a window watches, so a checkout's first branch or a new found repository of
// another project is seen here.
// Written into `sig` (cleared first), so that the pass of every hub turn reuses one buffer.
// The folder's id goes in as its bytes: the text is only compared with the last one.
void folders_signature(Hub& hub, std::string& sig) {
  sig.clear();
  const auto* table = folders_hub::table(hub);
  // The empty text equals the initial folders_seen, so a hub without a table does not trigger the
  // pump.
  if (!table) return;
  auto add_state = [&](const std::string& path) {
    const auto* e = table->entry(path);
    static const FolderState none;
    const auto& shown = e ? e->shown : none;
    // The state's variant index becomes one letter, 0 giving 'a'. Two Branch states share a
    // letter, so the name is added to make a switch of branch visible.
    sig += static_cast<char>('a' + shown.value.index());
    if (const auto* b = std::get_if<folder_state::Branch>(&shown.value)) sig += b->name;
  };
  for (const auto& [id, body] : table->folder_bodies()) {
    sig.append(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
    sig += body.path;
    // A path cannot contain a zero byte, so the end of the path cannot be confused with the state
    // letter that follows.
    sig += '\0';
    add_state(body.path);
    const auto* entry = table->entry(body.path);
    if (entry && std::holds_alternative<folder_state::NoGit>(entry->shown.value) && entry->found) {
      for (const auto& found : entry->found->shown) {
        sig += '\0';
        sig += found;
        // A found repository's own branch counts too: a checkout there gives new targets.
        add_state(folders::Folders::key_of(body.path, found));
      }
    }
    sig += '\n';
  }
}

}  // namespace

// The hooks are read once, when the state is made; changing them afterwards has no effect on these
// settings.
State& state(Hub& hub) {
  auto& slot = hub.domains().pulls;
  if (!slot) {
    slot = std::make_shared<State>();
    // The daemon's hooks may shorten the time limits (tests do).
    const Hooks& h = hub.hooks();
    auto& s = slot->pulls.settings;
    if (h.gh_status_limit) s.status_limit = *h.gh_status_limit;
    if (h.gh_detail_limit) s.detail_limit = *h.gh_detail_limit;
    if (h.gh_write_limit) s.write_limit = *h.gh_write_limit;
    if (h.gh_thread_limit) s.thread_limit = *h.gh_thread_limit;
    if (h.gh_grace) s.grace = *h.gh_grace;
    if (h.gh_login_every) s.login_every = static_cast<ph::Time>(std::max<std::int64_t>(h.gh_login_every->count(), 0));
    s.work_folder = h.gh_work_folder;
  }
  return *slot;
}

void plug(Plugs& plugs, const std::shared_ptr<filesvc_hub::FileHub>& files) {
  auto& step = plugs.due[static_cast<std::size_t>(DueStep::PullsSpecs)];
  // The step already in this slot is moved into the new one and runs after the pull request pass,
  // so plugging order decides the running order.
  step = [before = std::move(step)](Hub& hub, Clock::time_point now) {
    auto& st = state(hub);
    folders_signature(hub, st.folders_now);
    if (st.folders_now != st.folders_seen) {
      // Swapping keeps the memory of both strings; the old text is cleared by the next
      // folders_signature.
      std::swap(st.folders_seen, st.folders_now);
      st.pulls.pump = true;
      found_branches(hub);
    }
    answer_attaches(hub, true);
    HubHost host(hub);
    ph::pass(st.pulls, host);
    if (before) before(hub, now);
  };
  // No value means that the pull requests need no timed wake; otherwise the earlier of the pump's
  // wake and the attach deadline counts.
  plugs.waits[static_cast<std::size_t>(WaitSource::Pulls)] = [](Hub& hub,
                                                                Clock::time_point) -> std::optional<Clock::duration> {
    HubHost host(hub);
    const ph::Time now = host.now();
    auto& p = state(hub).pulls;
    const auto at = p.wake_at(now, host.connected() && !hub.stopping(), host.writes_queued());
    std::optional<Clock::duration> wait;
    // A time already reached gives 0. The cap of 2^40 milliseconds is about 1.1e18 nanoseconds,
    // which still fits a signed 64-bit count when the wait is converted to a finer clock unit.
    if (at) wait = std::chrono::milliseconds(*at > now ? std::min<ph::Time>(*at - now, ph::Time{1} << 40) : 0);
    // A parked attach call is answered by its deadline, window or not.
    if (auto deadline = attach_deadline(hub)) {
      const auto left = std::max<Clock::duration>(*deadline - hub.now(), Clock::duration::zero());
      wait = wait ? std::min(*wait, left) : left;
    }
    return wait;
  };
  plugs.on<msg::PullsDone>([](Hub& hub, msg::PullsDone& m) {
    // The pointer form of any_cast gives null for another type instead of throwing, and such a
    // message is dropped.
    const auto* outcome = std::any_cast<pulls::worker::Outcome>(&m.result);
    if (!outcome) return;
    HubHost host(hub);
    ph::done(state(hub).pulls, host, m.job, *outcome, m.ended);
  });
  plugs.answer(control::Name::WindowFocus, [](Hub& hub, std::uint64_t conn, control::Request& r) {
    const auto* b = r.req.get<pulls::WindowFocus>();
    if (!b) return control::Reply::err(r.id, "the request has no body");
    HubHost host(hub);
    // Focus is kept per connection; the disconnect hook below removes it, or a closed window would
    // go on counting as focused.
    state(hub).pulls.set_focus(conn, b->on, host.now());
    return control::Reply::ok(r.id, nullptr);
  });
  // A new checkout, branch or found repository of a project: the targets are derived again.
  plug_checkouts(plugs, files);
  // After the threads' own step: their state is in the hub by then.
  plugs.before_loop.push_back([](Hub& hub) { lend_gh(hub); });
  plug_requests(plugs);
  plug_events(plugs);
  plug_attach(plugs);
  plug_avatars(plugs);
  plugs.disconnected.push_back([](Hub& hub, std::uint64_t conn) { state(hub).pulls.drop_conn(conn); });
  // The worker is killed before the earlier stop function runs; no worker exists until the first
  // pass has made one.
  plugs.stop_services = [before = std::move(plugs.stop_services)](Hub& hub) {
    if (auto& w = state(hub).pulls.worker) w->kill();
    if (before) before(hub);
  };
}

}  // namespace brelk::daemon::pulls_hub
