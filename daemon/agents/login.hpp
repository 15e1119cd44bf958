#pragma once
// Asking the user's login shell. The daemon is started by the window app, not from a terminal, so
// its own environment lacks what the login shell sets up (PATH, CODEX_HOME ...). These run on the
// caller's worker thread, never on the hub's; each shell run is bounded and killed with its group.
//
//   command_env(home)        the environment of outside commands: what a terminal shell would get
//                            (the daemon's environment cleaned, TERM, LANG from the system locale,
//                            version "0.5.0", PWD = home), without BRELK_TERMINAL_ID.
//   run_login_until(shell, cwd, env, command, limit, enough)
//                            `shell -l -i -c command` in `cwd` with exactly `env`; standard input
//                            and error on the null device; in a session of its own. Reads standard
//                            output until `enough(bytes so far)`, its end, or 65,536 bytes; the
//                            bytes when they came within `limit`, else none (none too when the
//                            shell cannot start). The group is killed in every case.
//   The answers are read by answer.hpp (0x1E frames an answer, 0x1F splits its values).
//   login_path(.., name)     where the login shell finds command `name` (ASCII letters, digits,
//                            "-", "_"), limit 30 s; empty when the shell does not know it.
//   login_lookup(.., var)    the login shell's value of `var` (ASCII letters, digits, "_"),
//                            limit 5 s: the value, or NoAnswer (nothing in time, no separator),
//                            or Unusable (bad name; empty, not absolute, over 1,024 bytes, control
//                            characters).
//   login_lookup_many(.., vars)   several values in one shell run (5 s); bad names are left out
//                            before any shell runs; one name left asks login_lookup. Only values
//                            that are absolute, at most 1,024 bytes and free of control
//                            characters enter the map. None when the answer is missing or its
//                            number of fields is not the number of names.
//   login_search_path(..)    the login shell's PATH (5 s) when it is non-empty and absolute.
//   check_gh_path(path)      true only for an absolute path (at most 1,024 bytes, no NUL) that
//                            resolves, following links, to a regular file that neither group nor
//                            others may write and that the daemon's user may execute.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/agents/answer.hpp"
#include "daemon/agents/runner.hpp"

namespace brelk::agents::login {

using Pairs = runner::Pairs;
using Enough = std::function<bool(std::string_view bytes)>;

inline constexpr std::size_t kLoginOutput = 65536;
inline constexpr std::chrono::seconds kPathLimit{30};
inline constexpr std::chrono::seconds kLookupLimit{5};

Pairs command_env(const std::filesystem::path& home);

std::optional<std::string> run_login_until(const std::filesystem::path& shell,
                                           const std::filesystem::path& cwd, const Pairs& env,
                                           const std::string& command,
                                           std::chrono::nanoseconds limit, const Enough& enough);
// The test of every lookup: two 0x1E bytes have come.
bool framed(std::string_view bytes);

std::optional<std::string> login_path(const std::filesystem::path& shell,
                                      const std::filesystem::path& cwd, const Pairs& env,
                                      std::string_view name);

enum class LookupFailure { NoAnswer, Unusable };
std::expected<std::string, LookupFailure> login_lookup(const std::filesystem::path& shell,
                                                       const std::filesystem::path& cwd,
                                                       const Pairs& env, std::string_view variable);
std::optional<Values> login_lookup_many(const std::filesystem::path& shell,
                                        const std::filesystem::path& cwd, const Pairs& env,
                                        const std::vector<std::string>& variables);
std::optional<std::string> login_search_path(const std::filesystem::path& shell,
                                             const std::filesystem::path& cwd, const Pairs& env);

bool check_gh_path(std::string_view path);

}  // namespace brelk::agents::login
