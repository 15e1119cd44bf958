// The daemon's own saves for the window, as the write boundary sees them.
#include "daemon/holds/saves.hpp"

#include "daemon/projects/holders.hpp"

namespace brelk::daemon::holds {

// Keeps two maps by absolute path, the stamp left by each finished save and a count of saves under
// way, and answers by comparing stamps; an empty rel makes the folder itself the key.
std::string joined(const std::string& folder, const std::string& rel) {
  std::string out(projects::path_key(folder));
  if (!rel.empty()) out += "/" + rel;
  return out;
}

void Boundary::saved(const std::string& path, const Stamp& stamp, bool plan) {
  saved_.insert_or_assign(path, Saved{stamp, plan});
}

void Boundary::began(const std::string& path) { ++saving_[path]; }

void Boundary::ended(const std::string& path) {
  auto it = saving_.find(path);
  if (it == saving_.end()) return;
  // Two overlapping saves count 2, then 1, then the entry goes, so its mere presence means a save
  // is still running.
  if (--it->second <= 0) saving_.erase(it);
}

bool Boundary::is_saved(const std::string& folder, const std::string& rel, const Stamp& stamp) const {
  auto it = saved_.find(joined(folder, rel));
  return it != saved_.end() && it->second.stamp == stamp;
}

bool Boundary::plan_save(const std::string& path, const std::optional<Stamp>& now) const {
  if (saving_.contains(path)) return true;
  auto it = saved_.find(path);
  // An unreadable file has no stamp and so never counts as saved here.
  return it != saved_.end() && it->second.plan && now && it->second.stamp == *now;
}

void Boundary::changed(const std::string& folder, const std::string& rel, const Stamp& stamp) {
  auto it = saved_.find(joined(folder, rel));
  if (it != saved_.end() && !(it->second.stamp == stamp)) saved_.erase(it);
}

}  // namespace brelk::daemon::holds
