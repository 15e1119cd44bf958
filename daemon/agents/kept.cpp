/*
 * Finds the login variables of a harness, from memory when they were met before and otherwise from
 * the user's login shell. login_of serves one harness on demand, while warm_now asks for the
 * variables of the whole registry in one shell run and files each harness's share. The two locks
 * nest in one order: the probe mutex first, then the map's mutex, which is taken afresh for each
 * map operation.
 */
#include "daemon/agents/kept.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "harness/registry.hpp"
#include "platform/thread.hpp"

namespace brelk::agents::login {

namespace {

struct Kept {
  std::mutex mutex;
  // The transparent comparator lets get search with a string_view without building a std::string.
  std::map<std::string, Values, std::less<>> entries;
};

Kept& table() {
  static Kept k;
  return k;
}

std::optional<std::filesystem::path> home() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return std::nullopt;
  return std::filesystem::path(h);
}

}  // namespace

namespace kept {

std::optional<Values> get(std::string_view name) {
  auto& k = table();
  std::lock_guard lock(k.mutex);
  auto it = k.entries.find(name);
  if (it == k.entries.end()) return std::nullopt;
  return it->second;
}

void put(const std::string& name, Values values) {
  auto& k = table();
  std::lock_guard lock(k.mutex);
  k.entries[name] = std::move(values);
}

void put_new(const std::string& name, Values values) {
  auto& k = table();
  std::lock_guard lock(k.mutex);
  k.entries.try_emplace(name, std::move(values));
}

void clear() {
  auto& k = table();
  std::lock_guard lock(k.mutex);
  k.entries.clear();
}

}  // namespace kept

std::mutex& login_probe() {
  static std::mutex probe;
  return probe;
}

void warm_now(const std::filesystem::path& shell) {
  std::lock_guard probe(login_probe());
  const auto harnesses = harness::registry::all();
  std::vector<std::string> names;
  // Harnesses that name the same variable share one question: {A, B} and {B, C} ask for A, B, C.
  for (const auto* h : harnesses)
    for (auto& v : h->login_variables())
      if (std::find(names.begin(), names.end(), v) == names.end()) names.push_back(std::move(v));
  if (names.empty()) {
    for (const auto* h : harnesses) kept::put_new(h->about().key, {});
    return;
  }
  auto folder = home();
  if (!folder) return;
  auto answer = login_lookup_many(shell, *folder, command_env(*folder), names);
  if (!answer) return;
  for (const auto* h : harnesses) {
    Values own;
    // A variable the answer lacks is left out. A harness may so get an empty entry, which login_of
    // still takes as a hit and does not ask about again.
    for (const auto& v : h->login_variables())
      if (auto it = answer->find(v); it != answer->end()) own.insert(*it);
    kept::put_new(h->about().key, std::move(own));
  }
}

void warm_logins(const std::filesystem::path& shell) {
  auto t = thread::spawn("login-warm", [shell] { warm_now(shell); });
  if (t) t->detach();
}

Values login_of(const harness::Harness& harness, const std::filesystem::path& shell) {
  const std::string& name = harness.about().key;
  if (auto hit = kept::get(name)) return *hit;
  const auto variables = harness.login_variables();
  if (variables.empty()) return {};
  std::lock_guard probe(login_probe());
  // Another thread may have filled the entry while this one waited for the probe; without this
  // second look the shell would run again for the same values.
  if (auto hit = kept::get(name)) return *hit;
  auto folder = home();
  if (!folder) return {};
  auto answer = login_lookup_many(shell, *folder, command_env(*folder), variables);
  if (!answer) return {};
  kept::put(name, *answer);
  return *answer;
}

}  // namespace brelk::agents::login
