#pragma once
// Spec stores: finding the openspec command through the user's login shell, asking it for its
// version and its list of stores, and the snapshot of the last listing. Everything here runs on a
// worker thread with the job it was given; no hub state.
//
//   parse_lookup(output, path_ok)   the login shell's answer: the part after the last 0x1E, lines
//                        up to a line "end" (none without either); openspec must pass path_ok,
//                        node is kept only when it passes it; data and config only when
//                        absolute, at most 1,024 bytes and free of control characters.
//   lookup(job, budget)  runs the fixed script through the login shell (bash, zsh and ksh as
//                        they are; any other shell is replaced by /bin/bash, since the script
//                        needs `builtin`), at most 10 s or what is left of the budget.
//   version_of(output)   the first line trimmed of Unicode white space; a version only with 1 to
//                        64 bytes of ASCII letters, digits, "+", "-", ".", "_".
//   detect(tools, job, budget)  "--version", then "store --help" only for a version not cached
//                        (lists: a line whose first word is "list", also among aliases
//                        written "list|ls").
//   run_cli(tools, job, args, budget)  the command in <data>/openspec (made 0700), with an
//                        environment built from nothing, 10 s (or the budget's rest), 2 s grace,
//                        output caps 262,144 / 2,048 bytes.
//   stores_of(output)    the stores of "store list --json": valid ids and roots, the first of
//                        equal ids or roots, at most 200; none when the text is not an object
//                        with a "stores" array.
//   perform(job) / perform_cli(job)   one stores run, one probe of the command; a run keeps to a
//                        budget of 36 s in all, and what it found so far is handed back.
//   read_root(root)      the canonical root and the plan entries read from it (from the root
//                        as given when it does not resolve).
//   fit(snapshot)        the compact text of the snapshot, at most 65,536 bytes: the entry
//                        lists of every store are halved while any store has entries, then the
//                        list of stores.
//   read_snapshot(text)  the snapshot record read back; none when it does not read.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "daemon/specs/read.hpp"
#include "protocol/record.hpp"
#include "protocol/spec.hpp"
#include "protocol/spec_store.hpp"

namespace brelk::specs::stores {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using StoresClock = std::chrono::steady_clock;
using read::Found;

inline constexpr std::chrono::seconds kCommandLimit{10};
inline constexpr std::chrono::seconds kGrace{2};
inline constexpr std::chrono::seconds kRunBudget{36};
inline constexpr std::size_t kStdoutCap = 262'144;
inline constexpr std::size_t kStderrCap = 2'048;
inline constexpr std::size_t kMaxStores = 200;
inline constexpr std::size_t kSnapEntries = 20;
inline constexpr std::size_t kSnapshotBytes = 65'536;

struct Tools {
  std::string openspec;
  std::optional<std::string> node;
  std::optional<std::string> data;
  std::optional<std::string> config;
  bool operator==(const Tools&) const = default;
};

struct Detected {
  std::optional<std::string> version;
  bool lists = false;
};

struct StoresJob {
  std::filesystem::path shell;
  std::string home;  // empty when unset
  Pairs env;
  std::filesystem::path data_dir;
  std::optional<Tools> tools;
  std::optional<std::string> version;
  bool lists = false;
  // The test of a command path; the login lookups' rule unless a test gives another.
  std::function<bool(std::string_view)> path_ok;
};

struct StoreHome {
  std::string id;
  std::string root;
  std::vector<Found> entries;
  std::optional<std::string> canonical;
  bool read = false;
};

struct StoresDone {
  std::vector<StoreHome> homes;
  std::optional<std::string> version;
  bool lists = false;
  std::optional<Tools> tools;
  StoreClass class_ = StoreClass::absent;
};

struct CliDone {
  std::optional<Tools> tools;
  std::optional<std::string> path;
  std::optional<std::string> version;
  bool lists = false;
  std::int64_t at = 0;
};

// A time budget shared by the commands of one run.
struct Budget {
  StoresClock::time_point end;
  static Budget from_now(StoresClock::duration span) { return Budget{StoresClock::now() + span}; }
  // The smaller of `limit` and what is left; zero once spent.
  StoresClock::duration take(StoresClock::duration limit) const;
};

enum class Failure { absent, failed, timeout };
StoreClass class_of(Failure f);

std::optional<Tools> parse_lookup(std::string_view output, const std::function<bool(std::string_view)>& path_ok);
std::optional<Tools> lookup(const StoresJob& job, const Budget& budget);
std::optional<std::string> version_of(std::string_view output);
bool lists_stores(std::string_view help);
std::expected<Detected, Failure> detect(const Tools& tools, const StoresJob& job, const Budget& budget);
std::expected<std::string, Failure> run_cli(const Tools& tools, const StoresJob& job,
                                            const std::vector<std::string>& args, const Budget& budget);
// The environment of a command run (exposed for tests).
Pairs cli_env(const Tools& tools, const Pairs& job_env);
std::optional<std::vector<StoreHome>> stores_of(std::string_view output);
StoresDone perform(const StoresJob& job);
CliDone perform_cli(const StoresJob& job);
std::int64_t wall_ms();

struct RootRead {
  std::optional<std::string> canonical;
  std::vector<Found> entries;
};
RootRead read_root(const std::string& root);

// The snapshot record "specs_stores".
struct SnapEntry {
  std::string name;
  SpecFormat format = SpecFormat::openspec;
  std::optional<Counts> counts;
  static constexpr std::string_view record_name = "SnapEntry";
  static auto fields() {
    using namespace record;
    return std::tuple{field("name", &SnapEntry::name), field("format", &SnapEntry::format),
                      field("counts", &SnapEntry::counts, opt_omit)};
  }
  bool operator==(const SnapEntry&) const = default;
};
struct SnapStore {
  std::string id;
  std::string root;
  std::optional<std::string> canonical;
  std::optional<std::string> error;
  std::vector<SnapEntry> entries;
  static constexpr std::string_view record_name = "SnapStore";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &SnapStore::id), field("root", &SnapStore::root),
                      field("canonical", &SnapStore::canonical, opt_omit),
                      field("error", &SnapStore::error, opt_omit), field("entries", &SnapStore::entries)};
  }
  bool operator==(const SnapStore&) const = default;
};
struct Snapshot {
  std::optional<std::string> version;
  std::optional<std::int64_t> at;
  std::optional<StoreClass> class_;
  std::vector<SnapStore> stores;
  static constexpr std::string_view record_name = "Snapshot";
  static auto fields() {
    using namespace record;
    return std::tuple{field("version", &Snapshot::version, opt_omit), field("at", &Snapshot::at, opt_omit),
                      field("class", &Snapshot::class_, opt_omit), field("stores", &Snapshot::stores)};
  }
  bool operator==(const Snapshot&) const = default;
};

std::string fit(Snapshot snapshot);
std::optional<Snapshot> read_snapshot(std::string_view text);

}  // namespace brelk::specs::stores
