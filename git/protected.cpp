/*
 * Decides whether a path lies in a protected location by comparing lists of folded names.
 * Locations are folded when they are stored and paths when they are asked about, so both sides
 * must go through path_names with the same fold setting. The fixed list is filled before the
 * object is handed out and is read without the lock; the extra list can grow later and is guarded
 * by it.
 */
#include "git/protected.hpp"

#include <unicode/normalizer2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <mutex>

#include "git/text.hpp"

namespace brelk::git {
namespace fs = std::filesystem;
namespace {

std::string fold_name(std::string name) {
  bool ascii = true;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) {
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name;
  }
  // Composed and decomposed spellings must compare equal: both forms of "É" end as "e" followed by
  // U+0301. If normalising fails, the name is still lower-cased.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(name);
  if (U_SUCCESS(status)) {
    icu::UnicodeString n = nfd->normalize(u, status);
    if (U_SUCCESS(status)) u = n;
  }
  // The root locale keeps the result independent of the user's language, such as Turkish rules for
  // "I".
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool starts_with(const NameList& path, const NameList& prefix) {
  // An empty prefix matches every path, so an empty location in a list would cover the whole disk.
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (path[i] != prefix[i]) return false;
  return true;
}

}  // namespace

NameList path_names(const fs::path& path, bool fold) {
  NameList out;
  for (const auto& part : path) {
    const std::string& s = part.native();
    if (s.empty() || s == "." || s == "/") continue;
    // A ".." stays as a name and is not resolved, so callers wanting real containment must pass
    // resolved paths.
    if (s == "..") {
      out.push_back(s);
      continue;
    }
    std::string t = lossy(s);
    out.push_back(fold ? fold_name(std::move(t)) : std::move(t));
  }
  return out;
}

bool path_starts_with_names(const fs::path& path, const NameList& prefix, bool fold) {
  return starts_with(path_names(path, fold), prefix);
}

std::shared_ptr<Protected> Protected::of(const fs::path& home) {
  auto p = std::make_shared<Protected>();
  std::vector<fs::path> base;
  for (const char* n : {"Desktop", "Documents", "Downloads", "Library", "Movies", "Music", "Pictures"})
    base.push_back(home / n);
  for (const char* n : {"/Volumes", "/Network", "/net", "/dev"}) base.emplace_back(n);
  std::vector<fs::path> all = base;
  // macOS also shows these folders below its data volume. The root is stripped first, because
  // joining an absolute path would replace the left side.
  for (const auto& b : base) all.push_back(fs::path("/System/Volumes/Data") / b.relative_path());
  // On Linux the daemon's data folder (scrollback, the store) lies under the home folder, and
  // the kernel's file systems hold endless or blocking files: a search never enters them.
  all.push_back(home / ".local" / "share" / "com.quenor.brelk");
  all.emplace_back("/proc");
  all.emplace_back("/sys");
  for (const auto& a : all) p->fixed_.push_back(path_names(a, p->fold_));
  return p;
}

bool Protected::skips(const fs::path& path, const fs::path& exception) const {
  NameList p = path_names(path, fold_), e = path_names(exception, fold_);
  // The exception cancels just the entries that hold it: with "/home/ann/Documents/app" as
  // exception, other paths in Documents pass too, but Downloads stays protected.
  for (const auto& entry : fixed_)
    if (starts_with(p, entry) && !starts_with(e, entry)) return true;
  std::shared_lock guard(lock_);
  for (const auto& entry : extra_)
    if (starts_with(p, entry) && !starts_with(e, entry)) return true;
  return false;
}

void Protected::add(const fs::path& location) {
  // Folding happens before the exclusive lock is taken, which keeps readers waiting only for the
  // append.
  NameList n = path_names(location, fold_);
  std::unique_lock guard(lock_);
  extra_.push_back(std::move(n));
}

}  // namespace brelk::git
