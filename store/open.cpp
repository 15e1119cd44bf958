/*
 * Opens the state.db of a folder and brings its schema up to the number of steps given.
 * `open_session` runs `check`, which yields a usable connection or a report of damage; a damaged
 * file is renamed by `move_aside`, and `check` runs one more time on a new, empty file. An older
 * schema with a version above 0 is copied by `backup` before `migrate` changes it in one
 * transaction. The file helpers return errno failures as values, and the order of syncs and
 * renames matters for what is left after a crash.
 */
#include "store/open.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>

namespace brelk::store::open {

namespace fs = std::filesystem;

namespace {

// A signal can interrupt fsync, so EINTR tries again and other errors end the loop. The caller
// still has to close `fd`.
std::expected<void, FsError> full_sync(int fd, const fs::path& p) {
  // Linux has no F_FULLFSYNC: fsync reaches the device.
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return std::unexpected(FsError::of_errno(errno, "sync " + p.string()));
  }
  return {};
}

std::expected<void, FsError> set_private(const fs::path& p) {
  if (::chmod(p.c_str(), 0600) != 0) {
    return std::unexpected(FsError::of_errno(errno, "chmod " + p.string()));
  }
  return {};
}

std::expected<void, FsError> rename_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(
        FsError::of_errno(errno, fmt::format("rename {} to {}", from.string(), to.string())));
  }
  return {};
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
    else return false;
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the end of Unicode. E2 82 AC builds up
    // 0x02, 0x82, 0x20AC and passes; E0 80 80 gives 0 and ED A0 80 gives 0xD800, and both fail.
    // Two-byte forms need no test, as the lowest lead byte, C2, already gives at least 0x80.
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

// A file that is there already counts as success and keeps its content and mode.
std::expected<void, FsError> create_private_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return std::unexpected(FsError::of_errno(errno, "create " + p.string()));
  }
  // The umask can take bits away from the mode given to `open`, so the mode is set again on the
  // descriptor. errno is saved before `close`, which can change it.
  int rc = ::fchmod(fd, 0600);
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(FsError::of_errno(err, "chmod " + p.string()));
  return {};
}

std::expected<void, FsError> remove_if_exists(const fs::path& p) {
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(FsError::of_errno(errno, "remove " + p.string()));
  }
  return {};
}

// `lstat` does not follow links, so a link with no target still counts as existing. Only ENOENT
// means no; other failures, such as a folder that may not be searched, are errors.
std::expected<bool, FsError> exists(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(FsError::of_errno(errno, "stat " + p.string()));
}

// A rename is a change to the folder, so the folder itself has to be synced before the new name is
// sure to outlast a power cut.
std::expected<void, FsError> sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FsError::of_errno(errno, "open " + dir.string()));
  auto r = full_sync(fd, dir);
  ::close(fd);
  return r;
}

fs::path path_with(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += std::string(suffix);
  return out;
}

// Takes over `fd`: it is closed even when the sync fails, so the caller must not use it again.
// Nothing is written here; the content has to be in the file already.
std::expected<void, FsError> write_copy(int fd, const fs::path& p) {
  auto r = full_sync(fd, p);
  ::close(fd);
  return r;
}

std::expected<void, FsError> sync_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(FsError::of_errno(errno, "open " + p.string()));
  return write_copy(fd, p);
}

// Damage comes back as a `Corrupt` value and not as an error, so `open_session` can tell a file to
// move aside from one that merely failed to open. The switch to WAL comes after quick_check,
// because it can write to the file.
std::expected<Checked, OpenError> check(const fs::path& file, std::uint32_t known) {
  if (auto r = create_private_file(file); !r) return std::unexpected(OpenError::io(r.error()));
  const fs::path wal = path_with(file, "-wal"), shm = path_with(file, "-shm");
  // Noted before SQLite opens the file, since reading a WAL database can create both side files.
  // The too-new branch removes only those that were not there before.
  auto had_wal = open::exists(wal);
  if (!had_wal) return std::unexpected(OpenError::io(had_wal.error()));
  auto had_shm = open::exists(shm);
  if (!had_shm) return std::unexpected(OpenError::io(had_shm.error()));

  auto conn = sql::Db::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::unexpected(OpenError::of(conn.error()));
  sql::Db db = std::move(*conn);
  if (auto r = db.config(SQLITE_DBCONFIG_TRUSTED_SCHEMA, false); !r)
    return std::unexpected(OpenError::of(r.error()));
  // Keeps a close after an early return from writing the WAL into the main file and deleting it.
  // `move_aside` can then still take the WAL of a damaged file along. It is switched off again
  // once the file is accepted.
  if (auto r = db.config(SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, true); !r)
    return std::unexpected(OpenError::of(r.error()));

  // SQLite opens a file without reading its header, so this first read is where a file that is no
  // database shows up.
  auto version = db.one_int("PRAGMA user_version");
  if (!version) {
    if (version.error().corrupt()) return Corrupt{version.error()};
    return std::unexpected(OpenError::of(version.error()));
  }
  const std::int64_t raw = version->value_or(0);
  const auto found = static_cast<std::uint32_t>(raw);
  // user_version is signed, and a negative number is refused as too new; -1 would be reported as
  // 4294967295. An empty new file reads 0 and passes.
  if (raw < 0 || static_cast<std::uint64_t>(raw) > known) {
    db.close(true);
    if (!*had_wal)
      if (auto r = remove_if_exists(wal); !r) return std::unexpected(OpenError::io(r.error()));
    if (!*had_shm)
      if (auto r = remove_if_exists(shm); !r) return std::unexpected(OpenError::io(r.error()));
    return std::unexpected(OpenError::too_new(found, known));
  }

  {
    auto st = db.prepare_once("PRAGMA quick_check");
    if (!st) {
      if (st.error().corrupt()) return Corrupt{st.error()};
      return std::unexpected(OpenError::of(st.error()));
    }
    std::vector<std::string> rows;
    for (;;) {
      auto row = st->step();
      if (!row) {
        if (row.error().corrupt()) return Corrupt{row.error()};
        return std::unexpected(OpenError::of(row.error()));
      }
      if (!*row) break;
      rows.push_back(st->text(0));
    }
    if (rows.size() != 1 || rows[0] != "ok") {
      std::string joined;
      for (std::size_t i = 0; i < rows.size(); ++i) joined += (i ? "; " : "") + rows[i];
      return Corrupt{sql::Error{SQLITE_CORRUPT, "quick_check: " + joined}};
    }
  }

  auto mode = db.one_text("PRAGMA journal_mode = WAL");
  if (!mode) {
    if (mode.error().corrupt()) return Corrupt{mode.error()};
    return std::unexpected(OpenError::of(mode.error()));
  }
  std::string m = mode->value_or("");
  std::string lower;
  for (char c : m) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // SQLite answers with the mode now in force and need not report an error when it cannot switch,
  // so the answer itself is tested.
  if (lower != "wal") {
    return std::unexpected(
        OpenError::of(sql::Error{SQLITE_ERROR, fmt::format("journal_mode is {}, not wal", m)}));
  }
  for (const char* pragma : {"PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON"}) {
    if (auto r = db.exec(pragma); !r) {
      if (r.error().corrupt()) return Corrupt{r.error()};
      return std::unexpected(OpenError::of(r.error()));
    }
  }
  if (auto r = db.config(SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, false); !r)
    return std::unexpected(OpenError::of(r.error()));
  return Usable{std::move(db), found};
}

// `moved` in a failure tells how far this got: empty while state.db is still in its place, the new
// path once it is renamed. `open_session` reports the first as `Move` and the second as `Io`.
std::expected<fs::path, MoveFailure> move_aside(const fs::path& folder) {
  auto mem = sql::Db::open_memory();
  if (!mem) return std::unexpected(MoveFailure{std::nullopt, FsError::other(mem.error().message)});
  auto date = mem->one_text("SELECT date('now', 'localtime')");
  if (!date || !*date) {
    return std::unexpected(MoveFailure{
        std::nullopt, FsError::other(date ? "no date" : date.error().message)});
  }
  fs::path target;
  // The first name of a day has no number, and the next ones end in -2, -3 and so on. A leftover
  // -wal blocks a name too, since SQLite would take it for part of the file moved there.
  for (std::uint64_t n = 1;; ++n) {
    std::string name = n == 1 ? fmt::format("state.db.corrupt-{}", **date)
                              : fmt::format("state.db.corrupt-{}-{}", **date, n);
    fs::path candidate = folder / name;
    auto a = open::exists(candidate);
    if (!a) return std::unexpected(MoveFailure{std::nullopt, a.error()});
    auto b = open::exists(path_with(candidate, "-wal"));
    if (!b) return std::unexpected(MoveFailure{std::nullopt, b.error()});
    if (!*a && !*b) {
      target = candidate;
      break;
    }
  }
  const fs::path file = folder / "state.db";
  if (auto r = rename_file(file, target); !r)
    return std::unexpected(MoveFailure{std::nullopt, r.error()});

  auto after = [&](std::expected<void, FsError> r) -> std::optional<MoveFailure> {
    if (r) return std::nullopt;
    return MoveFailure{target, r.error()};
  };
  if (auto f = after(sync_file(target))) return std::unexpected(*f);
  if (auto f = after(set_private(target))) return std::unexpected(*f);
  const fs::path wal = path_with(file, "-wal");
  auto has_wal = open::exists(wal);
  if (!has_wal) return std::unexpected(MoveFailure{target, has_wal.error()});
  // The WAL can hold commits that are not yet in the main file, and SQLite finds it only under the
  // matching name. Left behind, it would sit beside the new state.db as if it were its own.
  if (*has_wal) {
    const fs::path moved_wal = path_with(target, "-wal");
    if (auto f = after(rename_file(wal, moved_wal))) return std::unexpected(*f);
    if (auto f = after(sync_dir(folder))) return std::unexpected(*f);
    if (auto f = after(set_private(moved_wal))) return std::unexpected(*f);
  }
  if (auto f = after(remove_if_exists(path_with(file, "-shm")))) return std::unexpected(*f);
  return target;
}

namespace {

// Reads through the open connection, so the copy has the commits still in the WAL, which a plain
// copy of state.db would miss. `to` has to exist, as the flags do not create it.
sql::Result<void> copy_pages(sql::Db& conn, const fs::path& to) {
  auto dest = sql::Db::open(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!dest) return std::unexpected(dest.error());
  sqlite3_backup* b = sqlite3_backup_init(dest->raw(), "main", conn.raw(), "main");
  if (!b) return std::unexpected(dest->error(sqlite3_errcode(dest->raw())));
  // -1 copies all pages in one step. `finish` runs before the result is tested, so the handle is
  // freed on failure too. A busy result fails the copy and is not tried again.
  int rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) return std::unexpected(sql::Error{rc, sqlite3_errstr(rc)});
  dest->close();
  return {};
}

}  // namespace

std::expected<void, OpenError> backup(sql::Db& conn, const fs::path& folder) {
  const fs::path tmp = folder / "state.db.bak.tmp";
  const fs::path bak = folder / "state.db.bak";
  // What a failed run left behind has to go first, because `create_private_file` would accept it
  // as it is.
  if (auto r = remove_if_exists(tmp); !r) return std::unexpected(OpenError::io(r.error()));
  if (auto r = create_private_file(tmp); !r) return std::unexpected(OpenError::io(r.error()));
  if (!valid_utf8(tmp.native())) {
    return std::unexpected(OpenError::io(
        FsError{EILSEQ, fmt::format("the path {} is not UTF-8", tmp.string())}));
  }
  // SQLite's VACUUM INTO re-parses the schema for the copy and then refuses the application
  // json_valid this SQLite needs, while trusted schema is off; the online backup copies the pages
  // instead and needs no trust in the schema.
  if (auto r = copy_pages(conn, tmp); !r) return std::unexpected(OpenError::of(r.error()));
  // Synced before the rename, so that state.db.bak names the old backup or a complete new one,
  // even after a crash.
  if (auto r = sync_file(tmp); !r) return std::unexpected(OpenError::io(r.error()));
  if (auto r = rename_file(tmp, bak); !r) return std::unexpected(OpenError::io(r.error()));
  if (auto r = sync_dir(folder); !r) return std::unexpected(OpenError::io(r.error()));
  return {};
}

namespace {

std::expected<void, OpenError> migrate(sql::Db& db, std::uint32_t found, std::uint32_t known,
                                       const std::vector<Step>& steps) {
  if (auto r = db.exec("PRAGMA foreign_keys = OFF"); !r)
    return std::unexpected(OpenError::migration(found + 1, r.error()));
  if (auto r = db.exec("BEGIN DEFERRED"); !r)
    return std::unexpected(OpenError::migration(found + 1, r.error()));
  // steps[v - 1] leads to version v: from 2 to 4 this runs steps[2] and steps[3]. The version is
  // written in the same transaction, so it and the changes are kept or lost together.
  for (std::uint32_t v = found + 1; v <= known; ++v) {
    if (auto r = steps[v - 1](db); !r) return std::unexpected(OpenError::migration(v, r.error()));
  }
  if (auto r = db.exec(fmt::format("PRAGMA user_version = {}", known)); !r)
    return std::unexpected(OpenError::migration(known, r.error()));
  if (auto r = db.exec("COMMIT"); !r)
    return std::unexpected(OpenError::migration(known, r.error()));
  return {};
}

}  // namespace

std::expected<Session, OpenError> open_session(const fs::path& folder,
                                               const std::vector<Step>& steps) {
  if (steps.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(
        OpenError::of(sql::Error{SQLITE_ERROR, "fewer than 2^32 migrations"}));
  }
  const auto known = static_cast<std::uint32_t>(steps.size());
  const fs::path file = folder / "state.db";
  Session session;
  auto checked = check(file, known);
  if (!checked) return std::unexpected(checked.error());
  if (std::holds_alternative<Corrupt>(*checked)) {
    auto moved = move_aside(folder);
    if (!moved) {
      if (moved.error().moved) return std::unexpected(OpenError::io(moved.error().error));
      return std::unexpected(OpenError::move(moved.error().error));
    }
    session.moved = *moved;
    checked = check(file, known);
    if (!checked) return std::unexpected(checked.error());
    // Damage in the second check is final. There is no further move, so this cannot loop.
    if (auto* again = std::get_if<Corrupt>(&*checked))
      return std::unexpected(OpenError::of(again->error));
  }
  Usable usable = std::move(std::get<Usable>(*checked));
  sql::Db db = std::move(usable.conn);
  const std::uint32_t found = usable.found;
  // Version 0 is taken as a new file: it gets no backup, and `upgraded` stays unset for it.
  if (found > 0 && found < known) {
    if (auto r = backup(db, folder); !r) return std::unexpected(r.error());
  }
  if (found < known) {
    auto run = migrate(db, found, known, steps);
    if (!db.autocommit()) (void)db.exec("ROLLBACK");
    auto on = db.exec("PRAGMA foreign_keys = ON");
    if (!run) return std::unexpected(run.error());
    if (!on) return std::unexpected(OpenError::of(on.error()));
    if (found >= 1) session.upgraded = std::make_pair(found, known);
  }
  session.conn = std::move(db);
  return session;
}

}  // namespace brelk::store::open
