#pragma once
// Spec files as the daemon writes them.
//
//   SpecObserver     the write observer of one spec write: before the temporary is created it
//                    holds the temporary's path in the watcher (the daemon's own write is no
//                    outside change) and journals "<spec folder>\t<temporary>", so that the
//                    clean-up at start deletes what a daemon that ended mid-write left; after
//                    the write it removes the line and releases the path. A spec folder whose
//                    path is not absolute, not UTF-8, or holds a tab, line feed or carriage
//                    return is refused before anything is journalled or held (one such line
//                    would break the journal for every write).
//   store_spec_of(path, roots)  the change a written absolute path belongs to: below the first
//                    root where it is <top>/changes/<name>/..., top "openspec" or
//                    "openspec-initiative", name a valid change name and not "archive".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/writes.hpp"
#include "platform/atomic_write.hpp"
#include "protocol/spec.hpp"

namespace brelk::specs::writes {

class SpecObserver final : public files::WriteObserver {
 public:
  SpecObserver(filesvc::pending::Writes& journal, std::filesystem::path folder)
      : journal_(journal), folder_(std::move(folder)) {}
  SysResult<void> creating(std::string_view temp) override;
  void finished(std::string_view temp) override;

 private:
  std::string line(std::string_view temp) const;
  filesvc::pending::Writes& journal_;
  std::filesystem::path folder_;
};

std::optional<std::pair<SpecFormat, std::filesystem::path>> store_spec_of(
    std::string_view path, const std::vector<std::filesystem::path>& roots);

}  // namespace brelk::specs::writes
