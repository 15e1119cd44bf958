#pragma once
// The environment that language servers of a folder run in.
//
//   login_path()        the login shell's PATH, asked once per daemon (HOME unset or empty:
//                       none); concurrent first callers wait for the one answer.
//   warm_login_path()   starts that question on a "login-path" thread of its own.
//   resolve_root_env(root, trusted, limit)   the daemon's environment, PATH replaced by the
//                       login PATH, then what `direnv export json` gives when the root has a
//                       ".envrc" (direnv keeps its own allow list), or else, only when the root is
//                       one of the `trusted` folders or lies in one, what `nix print-dev-env
//                       --json` exports when it has a "flake.nix": a flake is the repository's
//                       own code, and nothing of it runs before the user trusts the folder. Each
//                       of the two runs at most `limit` (then its group is killed, the step
//                       counts as failed and the log says so). No step sets or unsets a loader
//                       variable, and the PATH that results keeps only its absolute entries (the
//                       servers run in the root, where a relative entry would find the
//                       repository's own programs). Never fails.
//   loader_variable(name)   the variables that make a program load or run other code: the
//                       dynamic loader's (LD_*, and DYLD_* of other systems), the interpreters'
//                       start options (NODE_OPTIONS, PYTHON*, ...), shell start files, character
//                       set modules.
//   trusted_root(root, trusted)   the root's real path is a trusted folder's real path or lies
//                       below it.
//   absolute_entries(path)   a PATH value with its empty and relative entries left out.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::lsp::env {

using Env = std::map<std::string, std::string>;

inline constexpr std::chrono::seconds kToolLimit{30};

std::optional<std::string> login_path();
void warm_login_path();
Env resolve_root_env(const std::filesystem::path& root, const std::vector<std::string>& trusted,
                     std::chrono::milliseconds limit = kToolLimit);
bool loader_variable(std::string_view name);
bool trusted_root(const std::filesystem::path& root, const std::vector<std::string>& trusted);
std::string absolute_entries(std::string_view path);

// The two steps on their own, over the map as it stands (tests).
bool direnv_step(const std::filesystem::path& root, Env& env, std::chrono::milliseconds limit);
bool nix_step(const std::filesystem::path& root, Env& env, std::chrono::milliseconds limit);

}  // namespace brelk::lsp::env
