/*
 * Edits JSON settings files and links a skill folder for a harness. An edit resolves links, reads
 * the file, changes the document in memory, checks that the target is writable, copies the old
 * file aside and then replaces it through a temporary file and a rename. The bytes of the first
 * read travel along as a ReadResult, and write_atomic compares them with the file just before the
 * rename. Skill links go through skill_link_state first, so that only an absent link is created
 * and only a matching one is removed.
 */
#include "harness/setup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "harness/scan.hpp"

namespace brelk::harness::setup {

namespace fs = std::filesystem;

namespace {

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Owns the descriptor and closes it on every way out of the scope. Copying is deleted because two
// owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes all bytes; errno is kept on failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A bare name such as "settings.json" has an empty parent, which open and create_directories could
// not use, so it becomes ".".
fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Syncing the folder makes the rename itself last through a crash. Failures are ignored, because
// the file has already been replaced by then.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Compares content rather than times. An unreadable result on either side never matches, so a file
// that cannot be read again is not replaced.
bool same_start(const ReadResult& started, const ReadResult& now) {
  if (started.kind == ReadResult::Kind::Missing) return now.kind == ReadResult::Kind::Missing;
  if (started.kind == ReadResult::Kind::Bytes)
    return now.kind == ReadResult::Kind::Bytes && now.bytes == started.bytes;
  return false;
}

}  // namespace

// Follows links. Only ENOENT counts as Missing; other errors, files that are not regular and files
// above kMaxFile are Unreadable, which keeps callers from treating them as empty and writing over
// them.
ReadResult read_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return {errno == ENOENT ? ReadResult::Kind::Missing : ReadResult::Kind::Unreadable, {}};
  if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxFile)
    return {ReadResult::Kind::Unreadable, {}};
  // Without blocking: a FIFO put there after the check must not hang the setup thread.
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (f.fd < 0) return {ReadResult::Kind::Unreadable, {}};
  // The path may name another file than the one stat saw, so the checks are repeated on the opened
  // descriptor.
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > kMaxFile)
    return {ReadResult::Kind::Unreadable, {}};
  std::string bytes;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {ReadResult::Kind::Unreadable, {}};
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // The file can grow after fstat, so the limit is also held while reading.
    if (bytes.size() > kMaxFile) return {ReadResult::Kind::Unreadable, {}};
  }
  return {ReadResult::Kind::Bytes, std::move(bytes)};
}

std::optional<Json> parse(std::string_view bytes) {
  if (!scan::valid_utf8(bytes)) return std::nullopt;
  auto v = Json::parse(bytes);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

Answer<fs::path> target_of(const fs::path& path) {
  struct stat st {};
  // When lstat fails the path goes back unchanged, and read_file then tells Missing from
  // Unreadable. A link to nothing is different: canonical fails on it, so it ends as an error and
  // not as a missing file that may be created.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) return std::unexpected(ec.message());
  return target;
}

std::string unreadable(const fs::path& path) {
  return fmt::format("Brelk cannot read {}.", path.string());
}

// Messages name the path the caller gave, not the link's target, as that is the one the user
// knows.
Answer<std::optional<Json>> read_json_file(const fs::path& path) {
  auto target = target_of(path);
  if (!target) return std::unexpected(unreadable(path));
  ReadResult r = read_file(*target);
  if (r.kind == ReadResult::Kind::Missing) return std::optional<Json>{};
  if (r.kind == ReadResult::Kind::Unreadable) return std::unexpected(unreadable(path));
  auto object = parse(r.bytes);
  if (!object) return std::unexpected(unreadable(path));
  return object;
}

Answer<HookState> hook_file_state(const fs::path& path, const HookFile& file) {
  auto document = read_json_file(path);
  if (!document) return std::unexpected(document.error());
  if (!*document) return HookState::Absent;
  auto state = hookfile::state(**document, file);
  if (!state) return std::unexpected(unreadable(path));
  return *state;
}

// Nothing on disk is touched until edit answers Changed, so an unchanged or refused document
// leaves neither a backup nor a new file time.
Answer<bool> edit_json_file(const Host& host, const fs::path& path, bool missing_is_empty,
                            std::string_view label, const Edit& edit) {
  auto target = target_of(path);
  if (!target) return std::unexpected(unreadable(path));
  ReadResult started = read_file(*target);
  Json document;
  switch (started.kind) {
    case ReadResult::Kind::Missing:
      if (!missing_is_empty) return false;
      document = Json::object();
      break;
    case ReadResult::Kind::Unreadable: return std::unexpected(unreadable(path));
    case ReadResult::Kind::Bytes: {
      auto object = parse(started.bytes);
      if (!object) return std::unexpected(unreadable(path));
      document = std::move(*object);
      break;
    }
  }
  switch (edit(document)) {
    case EditAnswer::Unchanged: return false;
    case EditAnswer::Refused: return std::unexpected(unreadable(path));
    case EditAnswer::Changed: break;
  }
  // Needed because a rename asks for write permission on the folder, not on the file, and would
  // replace a read-only file. It comes before the copy so that a refused edit leaves no backup.
  if (!writable(*target))
    return std::unexpected(fmt::format("{} is read-only, so Brelk cannot change it.", path.string()));
  // A file that was missing has nothing to copy. When the copy fails the edit stops, so no
  // existing file is replaced without a backup.
  if (started.kind == ReadResult::Kind::Bytes) {
    if (auto copied = copy_aside(host.data, label, *target); !copied)
      return std::unexpected(
          fmt::format("Brelk could not copy {} aside: {}.", path.string(), copied.error()));
  }
  std::string text = document.to_pretty();
  text += '\n';
  // Writes to the resolved target, because a rename onto the link's own path would put a plain
  // file in place of the link.
  auto written = write_atomic(*target, started, text);
  if (!written)
    return std::unexpected(fmt::format("Brelk could not write {}: {}.", path.string(), written.error()));
  if (!*written)
    return std::unexpected(fmt::format("{} changed while Brelk edited it.", path.string()));
  return true;
}

Answer<bool> edit_hook_file(const Host& host, const fs::path& path, const HookFile& file,
                            bool remove, std::string_view label) {
  // Removing from a missing file has nothing to do and answers false, while adding starts from an
  // empty object and creates the file.
  if (remove)
    return edit_json_file(host, path, false, label,
                          [&](Json& d) { return hookfile::remove(d, file); });
  return edit_json_file(host, path, true, label, [&](Json& d) { return hookfile::add(d, file); });
}

Answer<bool> write_atomic(const fs::path& target, const ReadResult& started,
                          std::string_view bytes) {
  fs::path folder = folder_of(target);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());

  // A new file is private to its owner; an existing one passes its permission bits on to its
  // replacement.
  mode_t mode = 0600;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::string name = target.filename().native();
  // The name goes into the temporary's name below. For "settings.json" and the random value
  // 0xdeadbeef that is ".settings.json.brelk-00000000deadbeef.tmp", in the target's own folder
  // because a rename cannot cross file systems.
  if (name.empty() || !scan::valid_utf8(name)) name = "settings";

  // The temporary is always a new file under a random name: a name planted beforehand (a link
  // to another file) is never opened, truncated or removed.
  fs::path temp;
  int created = -1;
  for (int attempt = 0; attempt < 16 && created < 0; ++attempt) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random)))
      return std::unexpected(error_text(errno));
    temp = folder / fmt::format(".{}.brelk-{:016x}.tmp", name, random);
    created = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Only a name already taken is worth another random number; other errors would come back on
    // each try.
    if (created < 0 && errno != EEXIST) return std::unexpected(error_text(errno));
  }
  if (created < 0) return std::unexpected(error_text(EEXIST));

  // Runs as a lambda so that success, failure and a changed target all come back to the one unlink
  // below. After a successful rename the temporary name is gone and that unlink finds nothing.
  auto result = [&]() -> Answer<bool> {
    Fd f(created);
    if (!write_all(f.fd, bytes)) return std::unexpected(error_text(errno));
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(f.fd) != 0) return std::unexpected(error_text(errno));
    // Sets the mode on the descriptor, so the umask has no say and the file already has its final
    // permissions when it appears under the target's name.
    if (::fchmod(f.fd, mode) != 0) return std::unexpected(error_text(errno));
    // Read as late as possible, after the slow writing and syncing, to notice a change made in the
    // meantime.
    if (!same_start(started, read_file(target))) return false;
    if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(error_text(errno));
    sync_folder(folder);
    return true;
  }();
  ::unlink(temp.c_str());
  return result;
}

Answer<void> copy_aside(const fs::path& data, std::string_view label, const fs::path& path) {
  fs::path folder = data / "install";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  // The copies hold the user's settings, so the folder is closed to others even if it existed
  // before with wider permissions.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(error_text(errno));

  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  std::string prefix = fmt::format("hooks-{}-", label);
  fs::path backup = folder / fmt::format("{}{}.json", prefix, seconds);
  // Two copies within one second get different names: "hooks-x-1700000000.json", then
  // "hooks-x-1700000000-1.json". symlink_status does not follow links, so a dangling link also
  // counts as a taken name.
  for (int n = 1; fs::exists(fs::symlink_status(backup, ec)); ++n)
    backup = folder / fmt::format("{}{}-{}.json", prefix, seconds, n);

  ReadResult current = read_file(path);
  if (current.kind != ReadResult::Kind::Bytes)
    return std::unexpected(current.kind == ReadResult::Kind::Missing ? error_text(ENOENT)
                                                                     : error_text(EIO));
  {
    Fd f(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (f.fd < 0) return std::unexpected(error_text(errno));
    if (!write_all(f.fd, current.bytes) || ::fsync(f.fd) != 0) {
      // unlink may set errno itself, so the cause of the failure is saved first.
      int err = errno;
      ::unlink(backup.c_str());
      return std::unexpected(error_text(err));
    }
  }

  struct Kept {
    fs::path path;
    std::optional<fs::file_time_type> time;
  };
  // Names are collected before anything is removed, so the folder does not change under the
  // iterator. Errors from here on do not fail the call, since the new backup is already written.
  std::vector<Kept> kept;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().filename().native();
    if (!scan::valid_utf8(file) || !file.starts_with(prefix)) continue;
    std::error_code tec;
    auto t = fs::last_write_time(it->path(), tec);
    kept.push_back({it->path(), tec ? std::nullopt : std::optional(t)});
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.path < b.path; });
  // Backups without a readable time sort as the oldest and go first. The sort is stable, so equal
  // times keep the path order from the sort above.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (!a.time || !b.time) return !a.time && b.time;
    return *a.time < *b.time;
  });
  // Removes from the old end until kBackups remain: with 7 entries i takes 0 and 1, and with 5 or
  // fewer nothing goes. Adding on the left avoids the unsigned wrap that kept.size() - kBackups
  // would have.
  for (std::size_t i = 0; i + kBackups < kept.size(); ++i) fs::remove(kept[i].path, ec);
  return {};
}

// Compares path components without touching the disk: "/nix/store/abc" is inside, while
// "/nix/store" itself and "/nix/storeroom/abc" are not.
bool in_store(const fs::path& path) {
  auto it = path.begin();
  for (const char* part : {"/", "nix", "store"}) {
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return it != path.end() && !it->empty();
}

// For a path that does not exist yet, the nearest existing folder above it decides, since that is
// where new entries would be made. The owner's write bit is what counts: mode 0644 passes and 0444
// does not.
bool writable(const fs::path& path) {
  if (in_store(path)) return false;
  fs::path at = path;
  while (true) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) return (st.st_mode & 0200) != 0;
    fs::path parent = at.parent_path();
    if (parent.empty() || parent == at) return false;
    at = parent;
  }
}

fs::path skill_source(const Host& host) { return host.data / "skills" / host.name; }

SkillLink skill_link_state(const fs::path& link, const fs::path& source) {
  struct stat st {};
  // Errors other than ENOENT count as Foreign, so a place that cannot be examined is neither
  // linked over nor removed.
  if (::lstat(link.c_str(), &st) != 0) return errno == ENOENT ? SkillLink::Absent : SkillLink::Foreign;
  if (!S_ISLNK(st.st_mode)) return SkillLink::Foreign;
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return SkillLink::Foreign;
  // Compares the text stored in the link, without resolving it. A link whose source does not exist
  // still counts as Linked, and a relative link to the same folder is Foreign.
  return target == source ? SkillLink::Linked : SkillLink::Foreign;
}

// An empty answer means success, also when the link was already there, so the call can be
// repeated.
SetupFailure link_skill(const Host& host, const fs::path& link) {
  fs::path source = skill_source(host);
  switch (skill_link_state(link, source)) {
    case SkillLink::Linked: return std::nullopt;
    case SkillLink::Foreign:
      return fmt::format("{} holds another skill than Brelk's.", link.string());
    case SkillLink::Absent: break;
  }
  fs::path folder = folder_of(link);
  std::string cannot = fmt::format("Brelk cannot write the skill folder {}.", folder.string());
  if (in_store(folder) || !writable(folder)) return cannot;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return cannot;
  // Fails if something took the name since the state was read, so nothing existing is overwritten.
  // The link stores source exactly as skill_link_state compares it.
  fs::create_symlink(source, link, ec);
  if (ec) return cannot;
  return std::nullopt;
}

SetupFailure unlink_skill(const Host& host, const fs::path& link) {
  if (skill_link_state(link, skill_source(host)) != SkillLink::Linked) return std::nullopt;
  // unlink removes the link itself and leaves the skill folder it points to.
  if (::unlink(link.c_str()) != 0) return fmt::format("Brelk cannot remove {}.", link.string());
  return std::nullopt;
}

}  // namespace brelk::harness::setup
