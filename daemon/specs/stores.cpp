// Spec stores on a worker thread: the login-shell lookup of the openspec command, its version,
// its list of stores, the reads of their roots and the snapshot text.
#include "daemon/specs/stores.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "daemon/agents/login.hpp"
#include "daemon/agents/runner.hpp"
#include "platform/utf8.hpp"
#include "protocol/json.hpp"

namespace brelk::specs::stores {

namespace {

namespace runner = agents::runner;

// The script's output is framed by 0x1E so that whatever the profile prints comes before it.
constexpr const char* kLookupScript =
    "builtin printf '\\036openspec=%s\\nnode=%s\\ndata=%s\\nconfig=%s\\nend\\n' "
    "\"$(command -v openspec 2>/dev/null)\" \"$(command -v node 2>/dev/null)\" "
    "\"${XDG_DATA_HOME-}\" \"${XDG_CONFIG_HOME-}\"";

constexpr std::size_t kLongestValue = 1024;

// Control characters by code point: below 32, and 127 to 159 (C1 is 0xC2 0x80..0x9F in UTF-8).
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return true;
    // The second byte counts only behind 0xC2, because other characters hold the same values: "À"
    // is 0xC3 0x80 and must pass.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

// A variable unset in the login shell arrives as an empty text from the lookup script and so ends
// up as no value here.
std::optional<std::string> plain_value(std::string_view v) {
  if (v.empty() || v.front() != '/' || v.size() > kLongestValue || has_control(v)) return std::nullopt;
  return std::string(v);
}

// Empty lines inside the text are kept, but a final line feed adds none: "a\n\nb\n" gives "a", ""
// and "b". The views point into the text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      if (start < text.size()) out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// The code point at `i` and its length (the text is valid UTF-8).
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  // The lead byte tells the length, and its remaining low bits start the code point. For 0xC2 0xA0
  // that is 0x02, shifted by 6 to 0x80, plus 0x20 from the second byte, which gives 0xA0.
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (i + n > s.size()) return {c, 1};
  char32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, n};
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trimmed of the characters with the Unicode White_Space property.
std::string_view trim_white(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    auto [cp, n] = decode(s, start);
    if (!white_space(cp)) break;
    start += n;
  }
  std::size_t end = start;
  // Goes forward because characters differ in length; end moves only behind a character that is
  // not white space. In " a b " start is 1 and end reaches 4, so "a b" is left with its inner
  // space. A text of white space alone gives an empty view.
  for (std::size_t i = start; i < s.size();) {
    auto [cp, n] = decode(s, i);
    i += n;
    if (!white_space(cp)) end = i;
  }
  return s.substr(start, end - start);
}

// Written as plain ranges so that the locale has no say, as it would have with std::isalnum.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 100 || !ascii_alnum(id.front())) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

bool valid_root(std::string_view root) {
  return !root.empty() && root.size() <= kLongestValue && root.front() == '/' && utf8::valid(root) &&
         !has_control(root);
}

// A bare name has an empty parent path. The result goes into PATH, where an empty entry would mean
// the current folder, so "/" is given instead.
std::string folder_of(const std::string& path) {
  auto parent = std::filesystem::path(path).parent_path().native();
  return parent.empty() ? std::string("/") : parent;
}

// Calls job.path_ok, so the job must have been through with_defaults first; an empty std::function
// would throw. If either stored path fails the check, the whole set is looked up again.
bool cached_usable(const StoresJob& job) {
  if (!job.tools) return false;
  const auto& ok = job.path_ok;
  if (!ok(job.tools->openspec)) return false;
  return !job.tools->node || ok(*job.tools->node);
}

StoresJob with_defaults(StoresJob job) {
  if (!job.path_ok) job.path_ok = [](std::string_view p) { return agents::login::check_gh_path(p); };
  return job;
}

}  // namespace

// Each command gets its own limit or what is left of the whole run, whichever is less: a limit of
// 10 seconds with 4 left gives 4. Callers must take zero as out of time and start nothing.
StoresClock::duration Budget::take(StoresClock::duration limit) const {
  const auto now = StoresClock::now();
  if (now >= end) return StoresClock::duration::zero();
  return std::min(limit, end - now);
}

StoreClass class_of(Failure f) {
  switch (f) {
    case Failure::absent: return StoreClass::absent;
    case Failure::timeout: return StoreClass::timeout;
    case Failure::failed: break;
  }
  return StoreClass::failed;
}

std::optional<Tools> parse_lookup(std::string_view output, const std::function<bool(std::string_view)>& path_ok) {
  const std::string text = utf8::lossy(output);
  // The last separator is taken, so one printed earlier by the profile does no harm.
  const auto sep = text.rfind('\x1e');
  if (sep == std::string::npos) return std::nullopt;
  std::optional<std::string> openspec, node, data, config;
  bool ended = false;
  for (auto line : lines_of(std::string_view(text).substr(sep + 1))) {
    if (line == "end") {
      ended = true;
      break;
    }
    auto value = [&](std::string_view key) -> std::optional<std::string_view> {
      if (!line.starts_with(key)) return std::nullopt;
      return line.substr(key.size());
    };
    if (auto v = value("openspec=")) openspec = std::string(*v);
    else if (auto v = value("node=")) node = std::string(*v);
    else if (auto v = value("data=")) data = std::string(*v);
    else if (auto v = value("config=")) config = std::string(*v);
  }
  // The "end" line shows that the output arrived whole. A missing or refused openspec path voids
  // the lookup, while a bad value among the other three is merely left out.
  if (!ended || !openspec || !path_ok(*openspec)) return std::nullopt;
  Tools tools;
  tools.openspec = *openspec;
  if (node && path_ok(*node)) tools.node = *node;
  if (data) tools.data = plain_value(*data);
  if (config) tools.config = plain_value(*config);
  return tools;
}

std::optional<Tools> lookup(const StoresJob& given, const Budget& budget) {
  const auto job = with_defaults(given);
  const auto limit = budget.take(kCommandLimit);
  if (limit <= StoresClock::duration::zero()) return std::nullopt;
  // The script needs `builtin`, which dash and fish lack.
  auto shell = job.shell;
  const auto name = shell.filename().native();
  if (name != "bash" && name != "zsh" && name != "ksh") shell = "/bin/bash";
  const std::filesystem::path cwd = job.home.empty() ? std::filesystem::path("/") : std::filesystem::path(job.home);
  // Tells whether the bytes so far hold the complete frame. Only a whole line "end" behind the
  // last separator counts, so a path that contains the word does not match.
  auto enough = [](std::string_view bytes) {
    const auto sep = bytes.rfind('\x1e');
    if (sep == std::string_view::npos) return false;
    const auto rest = bytes.substr(sep + 1);
    return rest.starts_with("end\n") || rest.find("\nend\n") != std::string_view::npos;
  };
  auto out = agents::login::run_login_until(shell, cwd, job.env, kLookupScript, limit, enough);
  if (!out) return std::nullopt;
  return parse_lookup(*out, job.path_ok);
}

std::optional<std::string> version_of(std::string_view output) {
  const std::string text = utf8::lossy(output);
  std::string_view first = text;
  if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
  if (first.ends_with('\r')) first.remove_suffix(1);
  first = trim_white(first);
  // Names in front of the number are not removed: "1.2.3\r\n" gives "1.2.3", but "openspec 1.2.3"
  // gives none because of its space.
  if (first.empty() || first.size() > 64) return std::nullopt;
  for (char c : first)
    if (!ascii_alnum(c) && c != '+' && c != '-' && c != '.' && c != '_') return std::nullopt;
  return std::string(first);
}

bool lists_stores(std::string_view help) {
  const std::string text = utf8::lossy(help);
  for (auto line : lines_of(text)) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    // The command names a subcommand with its aliases ("list|ls"); any of them may be "list".
    auto word = line.substr(i, j - i);
    // Compares alias by alias, and whole words only. For "ls|list" the piece "ls" fails, the view
    // moves behind the bar, and "list" matches; "listing" would not.
    while (!word.empty()) {
      const auto bar = word.find('|');
      if (word.substr(0, bar) == "list") return true;
      if (bar == std::string_view::npos) break;
      word.remove_prefix(bar + 1);
    }
  }
  return false;
}

// Starts from an empty environment, so of the job's variables only these four reach the command.
// If a name occurs twice, the first entry wins.
Pairs cli_env(const Tools& tools, const Pairs& job_env) {
  Pairs env;
  for (const char* name : {"HOME", "USER", "LOGNAME", "TMPDIR"}) {
    for (const auto& [k, v] : job_env) {
      if (k == name) {
        env.emplace_back(k, v);
        break;
      }
    }
  }
  // The found tools' folders come before the system ones, so a script that asks env for node meets
  // the looked-up node, unless openspec's own folder holds one too.
  std::vector<std::string> dirs{folder_of(tools.openspec)};
  if (tools.node) dirs.push_back(folder_of(*tools.node));
  for (const char* d : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) dirs.emplace_back(d);
  // Removes only neighbouring repeats, such as openspec and node in the same folder. The list must
  // not be sorted for this, since its order is the search order.
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  std::string path;
  for (const auto& d : dirs) path += (path.empty() ? "" : ":") + d;
  env.emplace_back("PATH", path);
  if (tools.data) env.emplace_back("XDG_DATA_HOME", *tools.data);
  if (tools.config) env.emplace_back("XDG_CONFIG_HOME", *tools.config);
  // Colour codes would spoil the parsing: version_of refuses the escape character, and
  // lists_stores compares plain words.
  env.emplace_back("NO_COLOR", "1");
  env.emplace_back("LC_ALL", "C");
  env.emplace_back("OPENSPEC_TELEMETRY", "0");
  env.emplace_back("DO_NOT_TRACK", "1");
  env.emplace_back("OPENSPEC_NO_UPDATE_CHECK", "1");
  return env;
}

std::expected<std::string, Failure> run_cli(const Tools& tools, const StoresJob& job,
                                            const std::vector<std::string>& args, const Budget& budget) {
  const auto folder = job.data_dir / "openspec";
  std::error_code ec;
  // Creates one level only, so data_dir itself must exist. A folder that is already there is no
  // error, and the chmod below then sets its mode again.
  std::filesystem::create_directory(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec) || ::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(Failure::failed);
  const auto limit = budget.take(kCommandLimit);
  // With no time left the command is not started at all, and this counts as a timeout like a run
  // that took too long.
  if (limit <= StoresClock::duration::zero()) return std::unexpected(Failure::timeout);
  runner::RunLimits limits{kStdoutCap, kStderrCap, limit, kGrace};
  auto ran = runner::run_process_until(tools.openspec, args, cli_env(tools, job.env), folder, limits, nullptr,
                                       std::nullopt, nullptr);
  if (std::holds_alternative<runner::ran::RanTooLong>(ran)) return std::unexpected(Failure::timeout);
  if (std::holds_alternative<runner::ran::NotThere>(ran)) return std::unexpected(Failure::absent);
  auto* done = std::get_if<runner::ran::Finished>(&ran);
  // Output is passed on only after exit code 0; what a failing command printed is dropped.
  if (!done || done->code != 0) return std::unexpected(Failure::failed);
  return std::move(done->out);
}

std::expected<Detected, Failure> detect(const Tools& tools, const StoresJob& job, const Budget& budget) {
  auto out = run_cli(tools, job, {"--version"}, budget);
  if (!out) return std::unexpected(out.error());
  Detected d;
  d.version = version_of(*out);
  // The same version as last time is taken to have the same subcommands, so the stored answer
  // saves the second run. An unreadable version never matches and so asks for the help text.
  if (d.version && job.version && *d.version == *job.version) {
    d.lists = job.lists;
    return d;
  }
  auto help = run_cli(tools, job, {"store", "--help"}, budget);
  if (!help) return std::unexpected(help.error());
  d.lists = lists_stores(*help);
  return d;
}

// Output that is not an object with a "stores" array gives none, whereas a bad entry inside the
// array is skipped and the rest kept. An empty array is thus a good answer with no stores.
std::optional<std::vector<StoreHome>> stores_of(std::string_view output) {
  auto value = json::parse(utf8::lossy(output));
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("stores");
  if (it == value->end() || !it->is_array()) return std::nullopt;
  std::vector<StoreHome> out;
  std::set<std::string> ids, roots;
  for (const auto& e : *it) {
    // Counts accepted stores, so skipped entries do not use up the room.
    if (out.size() >= kMaxStores) break;
    if (!e.is_object()) continue;
    auto id = e.find("id");
    auto root = e.find("root");
    if (id == e.end() || root == e.end() || !id->is_string() || !root->is_string()) continue;
    auto id_text = id->get<std::string>();
    auto root_text = root->get<std::string>();
    if (!valid_id(id_text) || !valid_root(root_text)) continue;
    // The first entry with an id or a root wins. Of (a, /x), (a, /y) and (b, /x) only the first is
    // kept.
    if (ids.contains(id_text) || roots.contains(root_text)) continue;
    ids.insert(id_text);
    roots.insert(root_text);
    out.push_back(StoreHome{std::move(id_text), std::move(root_text), {}, std::nullopt, false});
  }
  return out;
}

StoresDone perform(const StoresJob& given) {
  const auto job = with_defaults(given);
  const auto budget = Budget::from_now(kRunBudget);
  bool cached = cached_usable(job);
  std::optional<Tools> tools = cached ? job.tools : lookup(job, budget);
  StoresDone done;
  while (true) {
    if (!tools) return StoresDone{};  // absent, nothing else
    // Starts each pass clean, so that nothing from a pass with outdated tools is left in the
    // result.
    done = StoresDone{};
    done.tools = tools;
    // Absent with tools from the cache: the command moved; look it up once more.
    auto failed = [&](Failure f) -> bool {
      // True means that the caller should run the loop again. Clearing cached allows this once, so
      // there are at most two passes.
      if (f == Failure::absent && cached) {
        cached = false;
        tools = lookup(job, budget);
        return true;
      }
      // A command still absent after a fresh lookup clears the whole result, tools included. Other
      // failures keep the tools, and the version if it was already read, and add only the class.
      if (f == Failure::absent) done = StoresDone{};
      else done.class_ = class_of(f);
      return false;
    };
    auto det = detect(*tools, job, budget);
    if (!det) {
      if (failed(det.error())) continue;
      return done;
    }
    done.version = det->version;
    done.lists = det->lists;
    // Without a list subcommand the listing is not tried; the tools and version found so far still
    // go back.
    if (!det->lists) {
      done.class_ = StoreClass::failed;
      return done;
    }
    auto listed = run_cli(*tools, job, {"store", "list", "--json"}, budget);
    if (!listed) {
      if (failed(listed.error())) continue;
      return done;
    }
    auto stores = stores_of(*listed);
    if (!stores) {
      done.class_ = StoreClass::failed;
      return done;
    }
    done.homes = std::move(*stores);
    done.class_ = StoreClass::ok;
    return done;
  }
}

CliDone perform_cli(const StoresJob& given) {
  const auto job = with_defaults(given);
  const auto budget = Budget::from_now(kRunBudget);
  bool cached = cached_usable(job);
  std::optional<Tools> tools = cached ? job.tools : lookup(job, budget);
  CliDone out;
  // Runs a second time only when the cached command has gone, as in perform. Other failures of
  // detect keep the tools and path and leave the version unset.
  while (tools) {
    out = CliDone{};
    out.tools = tools;
    out.path = tools->openspec;
    auto det = detect(*tools, job, budget);
    if (!det && det.error() == Failure::absent && cached) {
      cached = false;
      tools = lookup(job, budget);
      continue;
    }
    if (det) {
      out.version = det->version;
      out.lists = det->lists;
    }
    break;
  }
  // Reached with a filled result when the cached command was absent and the new lookup found
  // nothing; the old path must not be reported then.
  if (!tools) out = CliDone{};
  out.at = wall_ms();
  return out;
}

std::int64_t wall_ms() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                     .count();
  if (s <= 0) return 0;
  // Tested before the multiplication, since signed overflow is undefined. Results are whole
  // seconds: 1.9 seconds after the epoch give 1000.
  if (s > INT64_MAX / 1000) return INT64_MAX;
  return static_cast<std::int64_t>(s) * 1000;
}

RootRead read_root(const std::string& root) {
  RootRead out;
  auto canon = read::canonical(root);
  if (canon) out.canonical = utf8::lossy(canon->native());
  // Reads through the real path and not through the lossy text above, which may differ from it
  // where bytes are not UTF-8. If the root cannot be resolved, the path is tried as given.
  out.entries = read::home_entries(canon ? *canon : std::filesystem::path(root));
  return out;
}

// Halves the entries of every store until the text fits, and only when none are left halves the
// stores. Stores with 5 and 1 entries go to 2 and 0, then 1 and 0, then none. Each step keeps the
// front of the list, and the sizes reach zero, so the loop ends. With no stores left the text is
// returned whatever its length.
std::string fit(Snapshot snapshot) {
  while (true) {
    auto text = record::to_text(snapshot);
    if (text.size() <= kSnapshotBytes || snapshot.stores.empty()) return text;
    const bool entries = std::any_of(snapshot.stores.begin(), snapshot.stores.end(),
                                     [](const SnapStore& s) { return !s.entries.empty(); });
    if (entries) {
      for (auto& s : snapshot.stores) s.entries.resize(s.entries.size() / 2);
    } else {
      snapshot.stores.resize(snapshot.stores.size() / 2);
    }
  }
}

std::optional<Snapshot> read_snapshot(std::string_view text) {
  auto read = record::from_text<Snapshot>(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace brelk::specs::stores
