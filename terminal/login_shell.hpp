#pragma once
// The user's login shell: the one rule by which terminal shells, login-shell lookups and the
// commands the daemon runs through the login shell pick a program.
//
//   choose_shell(shell, preferred)   `shell` (the value of SHELL) when its last path component
//                                    is exactly "zsh" or "bash"; else `preferred` when given;
//                                    else "/bin/zsh" when it exists, else "/bin/bash" when it
//                                    exists, else "/bin/sh" (a stock Linux system may have no
//                                    zsh, and every one has /bin/sh).
//   choose_shell(shell, preferred, present)   the same with the test of a fallback's existence
//                                    given (tests).
//   shell_variable()                 the daemon's SHELL, none when unset.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::terminal {

std::filesystem::path choose_shell(const std::optional<std::string>& shell,
                                   const std::optional<std::filesystem::path>& preferred);
std::filesystem::path choose_shell(const std::optional<std::string>& shell,
                                   const std::optional<std::filesystem::path>& preferred,
                                   const std::function<bool(const std::filesystem::path&)>& present);
std::optional<std::string> shell_variable();

}  // namespace brelk::terminal
