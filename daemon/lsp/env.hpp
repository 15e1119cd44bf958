#pragma once
// The environment that language servers of a folder run in.
//
//   login_path()        the login shell's PATH, asked once per daemon (HOME unset or empty:
//                       none); concurrent first callers wait for the one answer.
//   warm_login_path()   starts that question on a "login-path" thread of its own.
//   resolve_root_env(root, limit)   the daemon's environment, PATH replaced by the login PATH,
//                       then what `direnv export json` gives when the root has a ".envrc", or
//                       else what `nix print-dev-env --json` exports when it has a "flake.nix".
//                       Each of the two runs at most `limit` (then its group is killed, the step
//                       counts as failed and the log says so). Never fails.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace brelk::lsp::env {

using Env = std::map<std::string, std::string>;

inline constexpr std::chrono::seconds kToolLimit{30};

std::optional<std::string> login_path();
void warm_login_path();
Env resolve_root_env(const std::filesystem::path& root,
                     std::chrono::milliseconds limit = kToolLimit);

// The two steps on their own, over the map as it stands (tests).
bool direnv_step(const std::filesystem::path& root, Env& env, std::chrono::milliseconds limit);
bool nix_step(const std::filesystem::path& root, Env& env, std::chrono::milliseconds limit);

}  // namespace brelk::lsp::env
