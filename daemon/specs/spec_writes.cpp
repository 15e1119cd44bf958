/*
 * Surrounds one spec write with its bookkeeping, and finds the change a path belongs to.
 * SpecObserver's creating and finished are a pair: both build the same journal line and full path,
 * so that the second can take out exactly what the first put in. store_spec_of stands apart from
 * them and works on path text alone, without touching the disk.
 */
#include "daemon/specs/spec_writes.hpp"

#include "daemon/plans/pointer.hpp"
#include "daemon/specs/split.hpp"
#include "platform/utf8.hpp"

namespace brelk::specs::writes {

namespace fs = std::filesystem;

namespace {

bool journal_safe(std::string_view text) { return utf8::valid(text) && text.find_first_of("\t\n\r") == std::string_view::npos; }

}  // namespace

std::string SpecObserver::line(std::string_view temp) const { return folder_.native() + "\t" + std::string(temp); }

SysResult<void> SpecObserver::creating(std::string_view temp) {
  const std::string& folder = folder_.native();
  if (!folder.starts_with('/') || !journal_safe(folder) || !journal_safe(temp))
    return sys_fail(EINVAL, "the spec folder's path cannot be journalled");
  const fs::path full = folder_ / std::string(temp);
  const auto held = journal_.held();
  if (held) held->hold(full);
  // A failed append undoes the hold before the error goes back, so that no path stays held without
  // its journal line.
  if (auto ok = journal_.append(line(temp)); !ok) {
    if (held) held->release(full);
    return ok;
  }
  return {};
}

void SpecObserver::finished(std::string_view temp) {
  (void)journal_.remove(line(temp));
  if (const auto held = journal_.held()) held->release(folder_ / std::string(temp));
}

std::optional<std::pair<SpecFormat, fs::path>> store_spec_of(std::string_view path, const std::vector<fs::path>& roots) {
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return std::nullopt;
  const auto parts = split_path(path);
  for (const auto& root : roots) {
    const auto base = split_path(root.native());
    // Compares whole components, so "/a/bc" does not count as below "/a/b", as it would with a
    // text prefix.
    if (base.size() > parts.size() || !std::equal(base.begin(), base.end(), parts.begin())) continue;
    const std::vector<std::string_view> rest(parts.begin() + static_cast<std::ptrdiff_t>(base.size()), parts.end());
    for (auto part : rest) {
      // A ".." would put the path in another folder than the one its components name.
      if (!utf8::valid(part) || part == "..") return std::nullopt;
    }
    // At least four components are needed, as in openspec/changes/x/tasks.md; the change folder
    // itself is no match. A mismatch only ends this root, and a later one may still fit.
    if (rest.size() <= 3 || rest[1] != "changes" || rest[2] == "archive" || !plans::valid_id(rest[2])) continue;
    SpecFormat format;
    if (rest[0] == "openspec") format = SpecFormat::openspec;
    else if (rest[0] == "openspec-initiative") format = SpecFormat::initiative;
    else continue;
    return std::pair{format, root / std::string(rest[0]) / "changes" / std::string(rest[2])};
  }
  return std::nullopt;
}

}  // namespace brelk::specs::writes
