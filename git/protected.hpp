#pragma once
// Locations that repository discovery and rule-file checks never enter: the user's private
// folders, mounted volumes, devices, kernel file systems and the daemon's own data folder.
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace brelk::git {

using NameList = std::vector<std::string>;

// The components of a path: the root and "." left out, ".." kept, invalid UTF-8 replaced; with
// `fold`, ASCII names lower-cased in ASCII and other names brought to NFD and lower-cased.
NameList path_names(const std::filesystem::path& path, bool fold);

// True when the names of the path begin with all of the given (already folded) names.
bool path_starts_with_names(const std::filesystem::path& path, const NameList& prefix, bool fold);

class Protected {
 public:
  // The fixed list for a home folder.
  static std::shared_ptr<Protected> of(const std::filesystem::path& home);

  // True when the path lies under a protected location that does not also hold `exception`.
  // Pass "/" as the exception to ask whether a path is protected at all.
  bool skips(const std::filesystem::path& path, const std::filesystem::path& exception) const;

  // Adds a location to the extra list.
  void add(const std::filesystem::path& location);

  std::size_t fixed_count() const { return fixed_.size(); }

 private:
  std::vector<NameList> fixed_;
  mutable std::shared_mutex lock_;
  std::vector<NameList> extra_;
  bool fold_ = true;
};

// The protected locations and the root of a careful open.
struct Guard {
  std::shared_ptr<const Protected> locations;
  std::filesystem::path root;
};

}  // namespace brelk::git
