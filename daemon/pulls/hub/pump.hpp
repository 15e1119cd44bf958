#pragma once
// The pull request state of the hub and its pump: one pass per hub turn keeps the schedule in
// step with the read targets and hands the gh worker at most one job (a login lookup that finds
// gh, or the read of the first due target). The pump reaches the rest of the daemon only through
// `Host`, so that the hub's glue stays thin and the pass can run against a fake daemon.
//
//   pass(pulls, host)        one pass.
//   done(pulls, host, ..)    a PullsDone of the worker: only the job in flight counts; an ended
//                            worker is dropped (the next pass spawns another) and its job ends
//                            as failed "error".
//   Pulls::wake_at(now, active)   when the hub must turn for the pull requests: at once
//                            while the targets must be derived again; nothing while a gh job is
//                            in flight or no window is connected; otherwise the next login
//                            lookup (without gh) or the schedule's next wake (with gh).
//   run_env(pulls, host, gh) the environment and folder of one gh run (creates the folder).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "daemon/pulls/hub/targets.hpp"
#include "daemon/pulls/hub/worker.hpp"

namespace brelk::pulls::hub {

using worker::Pairs;

// The time limits of gh runs (tests shorten them).
struct Settings {
  std::chrono::nanoseconds status_limit = std::chrono::seconds(20);
  std::chrono::nanoseconds grace = worker::kGrace;
  Time login_every = 300000;  // without gh: at most one login lookup this often
};

struct LoginLookup {
  bool operator==(const LoginLookup&) const = default;
};
struct InFlight {
  std::uint64_t id = 0;
  std::variant<Target, LoginLookup> what;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual Time now() = 0;
  virtual bool connected() = 0;
  virtual bool stopping() = 0;
  virtual Facts facts() = 0;
  virtual std::optional<store::PullRow> pull_row(std::int64_t id) = 0;
  virtual std::optional<LiveBranch> live_branch(const FolderRepo& checkout) = 0;
  // Starts the remote reads; gives back the checkouts whose read could not start.
  virtual std::vector<FolderRepo> start_remote_reads(const std::vector<FolderRepo>& checkouts) = 0;
  // Whether a focused window watches the project: its targets are read first.
  virtual bool watched_by_focus(std::int64_t /*project*/) { return false; }
  virtual daemon::HubSender sender() = 0;
  virtual std::filesystem::path data_dir() = 0;
  virtual Pairs daemon_env() = 0;
  virtual std::optional<std::string> env(std::string_view name) = 0;
  virtual void log(std::string_view line) = 0;
  // The windows learn that the global state of gh changed.
  virtual void changed_all() {}
};

struct Pulls {
  Settings settings;
  std::optional<Time> last_login;
  std::optional<GhWorker> worker;
  TargetSchedule schedule;
  Pairs login_pairs;
  std::optional<std::string> gh;
  std::optional<InFlight> in_flight;
  std::uint64_t jobs = 0;
  std::map<std::uint64_t, bool> focus;
  std::map<FolderRepo, std::vector<git::RemoteSlug>> known;
  std::set<FolderRepo> reading;
  std::set<FolderRepo> reread;
  std::map<FolderRepo, std::uint64_t> changes;
  std::unordered_map<Target, std::vector<std::int64_t>, TargetHash> projects;
  std::vector<std::pair<std::int64_t, std::uint32_t>> aliases;
  std::map<std::int64_t, Time> thread_counted;  // row id: when its threads were last counted
  bool pump = false;
  std::optional<failure::Class> global;

  bool focused() const;
  // A window reports its focus: gaining it makes every target due and asks for a new login
  // lookup on the next pass.
  void set_focus(std::uint64_t conn, bool on, Time now);
  void drop_conn(std::uint64_t conn) { focus.erase(conn); }
  // `active`: a window is connected and the hub is not stopping.
  std::optional<Time> wake_at(Time now, bool active) const;
};

void pass(Pulls& pulls, Host& host);
void done(Pulls& pulls, Host& host, std::uint64_t job, worker::Outcome outcome, bool ended);
std::pair<Pairs, std::filesystem::path> run_env(const Pulls& pulls, Host& host, const std::string& gh);

}  // namespace brelk::pulls::hub
