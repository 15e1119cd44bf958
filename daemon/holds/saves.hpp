#pragma once
// The saves that the daemon made itself for the window, which the write boundary tells apart
// from the writes of agents and of the user's own programs. Keyed by the file's absolute path.
//
//   saved(path, stamp, plan)   a save left the file with `stamp`; `plan` for a plan file saved
//                         through the specs (an agent's report of that file is no write of its).
//   began(path) / ended(path)  a plan file's save is under way (counted: two may overlap).
//   is_saved(folder, rel, stamp)   an entry for exactly that file holds exactly that stamp: the
//                         file is as the daemon's save left it.
//   plan_save(path, now)  a plan save of the file is under way, or the file (stamp `now`, none
//                         when it cannot be read) is as a plan save left it.
//   changed(folder, rel, stamp)   the file changed to `stamp`: an entry with another stamp goes,
//                         since the file is no longer the daemon's save.
#include <map>
#include <optional>
#include <string>

#include "protocol/stamp.hpp"

namespace brelk::daemon::holds {

class Boundary {
 public:
  void saved(const std::string& path, const Stamp& stamp, bool plan);
  void began(const std::string& path);
  void ended(const std::string& path);
  bool is_saved(const std::string& folder, const std::string& rel, const Stamp& stamp) const;
  bool plan_save(const std::string& path, const std::optional<Stamp>& now) const;
  void changed(const std::string& folder, const std::string& rel, const Stamp& stamp);

 private:
  struct Saved {
    Stamp stamp;
    bool plan = false;
  };
  std::map<std::string, Saved> saved_;
  std::map<std::string, int> saving_;
};

// The absolute path of `rel` in `folder` (trailing '/' of the folder removed).
std::string joined(const std::string& folder, const std::string& rel);

}  // namespace brelk::daemon::holds
