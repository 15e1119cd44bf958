#pragma once
// The login variables of each harness as the user's login shell sets them, kept for the
// daemon's life (nothing is saved).
//
//   kept::get(name) / put(name, values) / put_new(name, values)   the process-wide map from
//                      harness name to its variables, under one mutex held only to read or write
//                      an entry (never while a shell runs). put replaces; put_new stores only
//                      when the name has no entry yet (a set-up run that came first wins).
//   kept::clear()      empties the map (tests).
//   login_probe()      the mutex that keeps warm_logins and login_of from asking the login shell
//                      for the same values at the same time (set-up runs do not take it).
//   warm_now(shell)    fills the map for every harness of the registry from one login-shell run
//                      in HOME (see kept.cpp); nothing changes when HOME is unset or the shell
//                      gives no answer.
//   warm_logins(shell) warm_now on a thread of its own, "login-warm"; returns at once. A thread
//                      that cannot start is let be.
//   login_of(harness, shell)   the harness's variables: its entry when there is one; else an
//                      empty map for a harness that names none; else asked of the login shell
//                      and stored (an empty map, not stored, when HOME is unset or no answer came).
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/agents/login.hpp"
#include "harness/harness.hpp"

namespace brelk::agents::login {

namespace kept {
std::optional<Values> get(std::string_view name);
void put(const std::string& name, Values values);
void put_new(const std::string& name, Values values);
void clear();
}  // namespace kept

std::mutex& login_probe();

void warm_now(const std::filesystem::path& shell);
void warm_logins(const std::filesystem::path& shell);
Values login_of(const harness::Harness& harness, const std::filesystem::path& shell);

}  // namespace brelk::agents::login
