/*
 * Holds a project's archived and deleted agent numbers, its cleared entries and its epoch, and
 * turns them into JSON text and back. Reading goes key by key, so a part of the wrong type leaves
 * its own field empty and the others intact. The list helpers are static and work on whichever
 * list the caller passes.
 */
#include "daemon/agents/hidden.hpp"

#include <algorithm>
#include <limits>

namespace brelk::daemon::agents {
namespace {

std::vector<std::int64_t> integers(const json::Value& v) {
  std::vector<std::int64_t> out;
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    // An unsigned value counts as an integer too: it is taken only when it fits.
    if (e.is_number_unsigned()) {
      // An unsigned value would pass the is_number_integer test below too, so it is caught first:
      // 9223372036854775808 is one above the largest signed value and is skipped instead of
      // turning negative.
      auto u = e.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out.push_back(static_cast<std::int64_t>(u));
      }
    } else if (e.is_number_integer()) {
      out.push_back(e.get<std::int64_t>());
    }
  }
  return out;
}

}  // namespace

Hidden Hidden::parse(std::string_view text) {
  Hidden h;
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return h;
  const auto& v = *parsed;
  if (auto it = v.find("archived"); it != v.end()) h.archived = integers(*it);
  if (auto it = v.find("deleted"); it != v.end()) h.deleted = integers(*it);
  if (auto it = v.find("cleared"); it != v.end() && it->is_object()) {
    for (auto e = it->begin(); e != it->end(); ++e) h.cleared[e.key()] = e.value();
  }
  if (auto it = v.find("epoch"); it != v.end()) {
    if (it->is_number_unsigned()) {
      if (it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        h.epoch = static_cast<std::int64_t>(it->get<std::uint64_t>());
      }
    } else if (it->is_number_integer()) {
      h.epoch = it->get<std::int64_t>();
    }
  }
  return h;
}

std::string Hidden::body() const {
  // The keys of a json::Value are kept in byte order, which is the order of the body.
  json::Value v = json::Value::object();
  v["archived"] = archived;
  v["cleared"] = json::Value::object();
  for (const auto& [k, e] : cleared) v["cleared"][k] = e;
  v["deleted"] = deleted;
  // A missing epoch is written as null, which parse reads back as missing because null is no
  // integer.
  v["epoch"] = epoch ? json::Value(*epoch) : json::Value(nullptr);
  return json::dump(v);
}

bool Hidden::has(const std::vector<std::int64_t>& list, std::int64_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// New numbers go to the end, so the list keeps the order of adding.
bool Hidden::add(std::vector<std::int64_t>& list, std::int64_t id) {
  if (has(list, id)) return false;
  list.push_back(id);
  return true;
}

bool Hidden::remove(std::vector<std::int64_t>& list, std::int64_t id) {
  return std::erase(list, id) > 0;
}

}  // namespace brelk::daemon::agents
