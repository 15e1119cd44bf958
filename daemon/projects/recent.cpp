/*
 * Keeps one time per project in a map ordered by id, and sorts or searches by time only when
 * order() or cap() needs it. At start, restore() parses the stored text, trims it with cap(),
 * drops unknown projects with retain(), and writes the result out again through body() to see
 * whether the stored text has to be replaced.
 */
#include "daemon/projects/recent.hpp"

#include <algorithm>

#include "platform/log.hpp"
#include "protocol/json.hpp"
#include "store/record.hpp"

namespace brelk::daemon::projects {

std::vector<std::uint64_t> Recent::order() const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> list;  // (time, id)
  list.reserve(times_.size());
  for (const auto& [id, at] : times_) list.emplace_back(at, id);
  // Comparing whole pairs in descending order settles ties by the higher id: (20,3), (20,7) and
  // (10,9) come out as 7, 3, 9.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a > b; });
  std::vector<std::uint64_t> out;
  out.reserve(list.size());
  for (const auto& [at, id] : list) out.push_back(id);
  return out;
}

void Recent::cap() {
  while (times_.size() > kLimit) {
    // The oldest goes; among equal times the lowest id, the last in order().
    auto oldest = std::min_element(times_.begin(), times_.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    times_.erase(oldest);
  }
}

std::string Recent::body() const {
  // The ids are written in numeric order, which a map of texts would not keep ("10" < "9").
  json::Ordered at = json::Ordered::object();
  for (const auto& [id, t] : times_) at[std::to_string(id)] = t;
  json::Ordered out = json::Ordered::object();
  out["at"] = std::move(at);
  return json::dump(out);
}

std::vector<std::uint64_t> Recent::retain(const std::function<bool(std::uint64_t)>& keep) {
  std::vector<std::uint64_t> dropped;
  for (auto it = times_.begin(); it != times_.end();) {
    if (keep(it->first)) {
      ++it;
    } else {
      dropped.push_back(it->first);
      it = times_.erase(it);
    }
  }
  return dropped;
}

std::optional<std::uint64_t> Recent::at(std::uint64_t project) const {
  auto it = times_.find(project);
  if (it == times_.end()) return std::nullopt;
  return it->second;
}

std::expected<Recent, std::string> Recent::parse(std::string_view text) {
  auto noted = json::parse_noting(text);
  if (!noted) return std::unexpected(noted.error().message);
  const auto& v = noted->value;
  if (!v.is_object()) return std::unexpected(std::string("the record is not a JSON object"));
  // A repeat is looked for before the lookup, because v.find() yields one value and could not show
  // that the text held a second.
  if (noted->repeats.find({}, "at")) return std::unexpected(std::string("duplicate field `at`"));
  auto at = v.find("at");
  if (at == v.end()) return std::unexpected(std::string("missing field `at`"));
  if (!at->is_object()) return std::unexpected(std::string("the field `at` is not an object"));
  Recent out;
  for (const auto& [key, time] : at->items()) {
    auto id = store::parse_project_id(key);
    if (!id) return std::unexpected("the key " + json::dump(json::Value(key)) + " is not a project id");
    if (!time.is_number_unsigned()) {
      return std::unexpected("the time of project " + key + " is not a non-negative integer");
    }
    out.times_[static_cast<std::uint64_t>(*id)] = time.get<std::uint64_t>();
  }
  return out;
}

namespace recent {

Restored restore(const std::expected<std::optional<std::string>, std::string>& read,
                 const std::function<bool(std::uint64_t)>& known) {
  Restored out;
  if (!read) {
    log::linef("cannot read the record recent: {}", read.error());
    return out;
  }
  // No record yet is a normal start: an empty map, no log line and no rewrite.
  if (!*read) return out;
  auto parsed = Recent::parse(**read);
  if (!parsed) {
    log::linef("cannot read the record recent: {}", parsed.error());
    return out;
  }
  out.recent = std::move(*parsed);
  // The cap runs before the unknown projects go, so their entries count toward the limit: of 501
  // entries whose newest is unknown, the oldest goes first, then the unknown one, and 499 stay.
  out.recent.cap();
  for (auto id : out.recent.retain(known)) {
    log::linef("the record recent names project {}, which does not exist, so the daemon drops it", id);
  }
  // The texts are compared byte by byte, so a record with the same entries but other spacing or
  // key order is rewritten too. The failure returns above leave `rewrite` empty, so a record that
  // does not read is not replaced from here.
  if (auto body = out.recent.body(); body != **read) out.rewrite = std::move(body);
  return out;
}

}  // namespace recent

}  // namespace brelk::daemon::projects
