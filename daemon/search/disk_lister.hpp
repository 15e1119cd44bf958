#pragma once
// A folder walk over the disk for the file index: one level at a time through descriptors that
// never follow a link, links judged by where they lead (a file inside the folder counts as a
// file), folders with their device numbers. Entries that the ignore rules drop are marked: the
// rules of the repository that holds the folder, or, without one, the default names that the
// folder watcher also passes over (node_modules, target, ...). A repository's ".git" is never
// listed.
//
//   DiskLister(skips)     `skips` answers whether an absolute path is protected.
//   open(root)            true when no repository holds the root (no ".git" in it or above it).
#include <functional>
#include <optional>
#include <string_view>

#include "git/located.hpp"
#include "git/locate.hpp"

#include "daemon/search/index.hpp"

namespace brelk::search::index {

class DiskLister final : public Lister {
 public:
  explicit DiskLister(std::function<bool(const std::string&)> skips) : skips_(std::move(skips)) {}
  std::expected<bool, int> open(const std::string& root) override;
  std::expected<LevelRead, int> level(const std::string& folder) override;
  void close() override {
    root_.clear();
    scope_.reset();
    located_.reset();
  }
  bool is_open() const override { return !root_.empty(); }
  bool skips(const std::string& absolute) const override { return skips_ && skips_(absolute); }

 private:
  std::function<bool(const std::string&)> skips_;
  std::string root_;
  std::optional<git::Located> located_;  // the repository that holds the root
  std::optional<git::Scope> scope_;
};

inline constexpr std::size_t kLevelEntries = 100'000;

// Whether an entry of this name is one of the default names left out without a repository.
bool default_name(std::string_view name, bool folder);

}  // namespace brelk::search::index
