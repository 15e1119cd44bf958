/*
 * Builds the map of environment variables for a folder's language servers in layers: the daemon's
 * own variables, then the login shell's PATH, then what direnv or nix reports. resolve_root_env
 * drives the order, and a step that fails leaves the map as it was, so the next layer starts from
 * a whole environment. Both tools go through run_tool and their JSON is filtered by
 * loader_variable before it is merged. The login PATH is the one piece of state shared between
 * calls, filled once behind a once flag.
 */
#include "daemon/lsp/env.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "daemon/agents/login.hpp"
#include "daemon/agents/runner.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "protocol/json.hpp"
#include "terminal/login_shell.hpp"

extern char** environ;

namespace brelk::lsp::env {

namespace {

std::once_flag g_login_once;
// Written only inside the call_once in login_path and read only after it, which is what makes the
// unlocked read correct.
std::optional<std::string> g_login_path;

// stat follows links, so a link to a regular file counts, while a folder of that name does not.
bool regular_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

agents::runner::Pairs pairs_of(const Env& env) {
  agents::runner::Pairs out;
  for (const auto& [k, v] : env) out.emplace_back(k, v);
  return out;
}

// The standard output of `program args` in root when it exited with 0 and wrote something.
std::optional<std::string> run_tool(const std::string& program, std::vector<std::string> args,
                                    const std::filesystem::path& root, const Env& env,
                                    std::chrono::milliseconds limit) {
  agents::runner::RunLimits limits;
  // Output is held in memory, hence a cap of 64 MiB; error output is not kept at all.
  limits.stdout_cap = 64 * 1024 * 1024;
  limits.stderr_cap = 0;
  limits.limit = limit;
  limits.grace = std::chrono::seconds(1);
  auto ran = agents::runner::run_process_until(program, std::move(args), pairs_of(env), root, limits,
                                               agents::runner::new_slot(), std::nullopt, nullptr);
  if (std::holds_alternative<agents::runner::ran::RanTooLong>(ran)) {
    log::linef("language servers: {} in {} did not end within {} s, so the folder's environment goes without it",
               program, root.native(), std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    return std::nullopt;
  }
  auto* done = std::get_if<agents::runner::ran::Finished>(&ran);
  // A tool that exits with 0 but prints nothing counts as no answer, so direnv_step then returns
  // false and nix may still be asked.
  if (!done || done->code != 0 || done->out.empty()) return std::nullopt;
  return std::move(done->out);
}

// The one list of the variables that no step may change (see loader_variable).
constexpr std::array<std::string_view, 3> kLoaderPrefixes{"LD_", "DYLD_", "PYTHON"};
constexpr std::array<std::string_view, 8> kLoaderNames{"NODE_OPTIONS", "GCONV_PATH", "GLIBC_TUNABLES", "LOCPATH",
                                                       "BASH_ENV", "PERL5OPT", "RUBYOPT", "JAVA_TOOL_OPTIONS"};

// A path that cannot be resolved, for example because it does not exist, is compared as written.
// realpath allocates the result with malloc, so it has to go back through free.
std::string real_or_given(const std::filesystem::path& p) {
  char* real = ::realpath(p.c_str(), nullptr);
  if (!real) return p.native();
  std::string out(real);
  std::free(real);
  return out;
}

// Names that describe the session or nix's own build shell. Values that nix reports for them are
// dropped, so the servers keep the daemon's HOME, TERM or TMPDIR.
constexpr std::array<std::string_view, 18> kNixSkipped{
    "HOME", "PPID", "TEMP", "TERM", "SHELL", "SHLVL", "TMP", "UID", "TZ", "OLDPWD", "TMPDIR",
    "TEMPDIR", "BASHOPTS", "SHELLOPTS", "NIX_LOG_FD", "NIX_REMOTE", "NIX_BUILD_TOP", "NIX_ENFORCE_PURITY"};

}  // namespace

bool loader_variable(std::string_view name) {
  for (auto p : kLoaderPrefixes) {
    if (name.starts_with(p)) return true;
  }
  for (auto n : kLoaderNames) {
    if (name == n) return true;
  }
  return false;
}

bool trusted_root(const std::filesystem::path& root, const std::vector<std::string>& trusted) {
  const std::string real = real_or_given(root);
  for (const auto& t : trusted) {
    // A relative entry would resolve against the daemon's working directory and so trust an
    // unrelated folder.
    if (t.empty() || t.front() != '/') continue;
    const std::string folder = real_or_given(t);
    // The character after the prefix must be a slash, so trusting "/w/app" covers "/w/app/sub" but
    // not "/w/app2". "/" has its own test because it already ends in the slash that the general
    // rule looks for next.
    if (folder == "/" || real == folder ||
        (real.size() > folder.size() && real.starts_with(folder) && real[folder.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// An empty PATH entry means the current directory, so it goes the same way as a relative one:
// "/usr/bin::bin:/opt/x" becomes "/usr/bin:/opt/x". Order and duplicates are kept.
std::string absolute_entries(std::string_view path) {
  std::string out;
  while (true) {
    const auto colon = path.find(':');
    const std::string_view entry = path.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      if (!out.empty()) out += ':';
      out += entry;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return out;
}

std::optional<std::string> login_path() {
  std::call_once(g_login_once, [] {
    const char* home = std::getenv("HOME");
    // Returning here still uses up the once flag, so setting HOME later does not bring a new
    // attempt.
    if (!home || !*home) return;
    const auto shell = terminal::choose_shell(terminal::shell_variable(), std::nullopt);
    const auto env = agents::login::command_env(home);
    g_login_path = agents::login::login_search_path(shell, home, env);
  });
  return g_login_path;
}

void warm_login_path() {
  auto started = thread::spawn("login-path", [] { (void)login_path(); });
  // If the thread cannot start nothing is lost, since the first caller of login_path then asks the
  // shell itself.
  if (started) started->detach();
}

bool direnv_step(const std::filesystem::path& root, Env& env, std::chrono::milliseconds limit) {
  if (!regular_file(root / ".envrc")) return false;
  auto out = run_tool("direnv", {"export", "json"}, root, env, limit);
  if (!out) return false;
  auto parsed = json::parse(*out);
  if (!parsed || !parsed->is_object()) return false;
  // All values are checked before any is applied, so a false result means that `env` was not
  // touched and nix_step can start from it.
  for (const auto& [k, v] : parsed->items()) {
    if (!v.is_string() && !v.is_null()) return false;
  }
  for (const auto& [k, v] : parsed->items()) {
    if (loader_variable(k)) continue;
    // direnv reports a variable to be unset as null, so the entry is removed and not set to an
    // empty string.
    if (v.is_null()) {
      env.erase(k);
    } else {
      env[k] = v.get<std::string>();
    }
  }
  return true;
}

bool nix_step(const std::filesystem::path& root, Env& env, std::chrono::milliseconds limit) {
  if (!regular_file(root / "flake.nix")) return false;
  auto out = run_tool("nix", {"print-dev-env", "--json"}, root, env, limit);
  if (!out) return false;
  auto parsed = json::parse(*out);
  if (!parsed || !parsed->is_object() || !parsed->contains("variables") || !(*parsed)["variables"].is_object()) {
    return false;
  }
  // Gathered apart from `env`, so the PATH lookup below sees the value from before this step.
  Env collected;
  for (const auto& [name, entry] : (*parsed)["variables"].items()) {
    bool skipped = false;
    for (auto s : kNixSkipped) skipped = skipped || s == name;
    if (skipped || loader_variable(name) || !entry.is_object()) continue;
    // nix also lists plain shell variables, arrays and functions of its build shell; only exported
    // strings would reach a child process.
    if (!entry.contains("type") || entry["type"] != "exported") continue;
    if (!entry.contains("value") || !entry["value"].is_string()) continue;
    std::string value = entry["value"].get<std::string>();
    if (name == "PATH") {
      auto old = env.find("PATH");
      // The flake's programs come first and the earlier PATH stays behind them: "/nix/a/bin" over
      // "/usr/bin" gives "/nix/a/bin:/usr/bin".
      if (old != env.end() && !old->second.empty()) value += ":" + old->second;
    }
    collected[name] = std::move(value);
  }
  for (auto& [k, v] : collected) env[k] = std::move(v);
  return true;
}

Env resolve_root_env(const std::filesystem::path& root, const std::vector<std::string>& trusted,
                     std::chrono::milliseconds limit) {
  Env env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  // Done before the steps, so direnv and nix run with the login PATH and extend it, not the
  // shorter one a daemon may have been started with.
  if (auto path = login_path()) env["PATH"] = *path;
  // Each return goes through here, so the filter on PATH also covers what the tools added.
  auto finish = [&] {
    if (auto it = env.find("PATH"); it != env.end()) it->second = absolute_entries(it->second);
    return env;
  };
  if (direnv_step(root, env, limit)) return finish();
  // The flake is looked for first, so the log line appears only for folders where trust makes a
  // difference.
  if (regular_file(root / "flake.nix") && !trusted_root(root, trusted)) {
    log::linef("language servers: {} is not a trusted folder, so nix is not asked for its environment",
               root.native());
    return finish();
  }
  // The result is ignored on purpose: on failure the map still holds the daemon's variables and
  // the login PATH.
  nix_step(root, env, limit);
  return finish();
}

}  // namespace brelk::lsp::env
