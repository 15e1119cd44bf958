/*
 * Builds the error values of the store and turns them into texts, failure kinds and fault classes.
 * Each builder sets `kind` and just the fields which that kind uses; the others keep their
 * defaults, so a reader has to look at `kind` first. An `OpenError` becomes a `StoreError` through
 * `from`, and `fault_of` sorts a `StoreError` into full, corrupt or other, on which `is_disk_full`
 * and `failure` both rest.
 */
#include "store/errors.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace brelk::store {

// `err` has to be the errno of the failed call itself, saved before another call such as `close`
// can change it.
FsError FsError::of_errno(int err, const std::string& what) {
  return FsError{err, fmt::format("{}: {}", what, std::strerror(err))};
}

bool FsError::storage_full() const { return err == ENOSPC || err == EDQUOT; }

OpenError OpenError::too_new(std::uint32_t found, std::uint32_t known) {
  OpenError e;
  e.kind = Kind::TooNew;
  e.found = found;
  e.known = known;
  return e;
}
OpenError OpenError::migration(std::uint32_t version, sql::Error err) {
  OpenError e;
  e.kind = Kind::Migration;
  e.version = version;
  e.sqlite = std::move(err);
  return e;
}
OpenError OpenError::of(sql::Error err) {
  OpenError e;
  e.kind = Kind::Sqlite;
  e.sqlite = std::move(err);
  return e;
}
OpenError OpenError::move(FsError err) {
  OpenError e;
  e.kind = Kind::Move;
  e.fs = std::move(err);
  return e;
}
OpenError OpenError::io(FsError err) {
  OpenError e;
  e.kind = Kind::Io;
  e.fs = std::move(err);
  return e;
}

std::string OpenError::text() const {
  switch (kind) {
    case Kind::TooNew:
      return fmt::format("state.db has schema version {}, and this build knows version {} at most",
                         found, known);
    case Kind::Migration:
      return fmt::format("the migration to schema version {} failed: {}", version,
                         sqlite.message);
    case Kind::Sqlite:
      return fmt::format("state.db does not open: {}", sqlite.message);
    case Kind::Move:
      return fmt::format("state.db is corrupt, and it does not move aside: {}", fs.message);
    case Kind::Io:
      return fmt::format("state.db: {}", fs.message);
  }
  // Reached only when `kind` holds a value outside the enum. The switch has no default, so a
  // compiler can warn when a new kind gets no case.
  return "state.db: an unknown failure";
}

Failure OpenError::failure() const {
  return Failure{kind == Kind::TooNew ? "newer-schema" : "store-open", text()};
}

StoreError StoreError::of(sql::Error err) {
  StoreError e;
  e.kind = Kind::Sqlite;
  e.sqlite = std::move(err);
  return e;
}
StoreError StoreError::not_json() {
  StoreError e;
  e.kind = Kind::NotJson;
  return e;
}
StoreError StoreError::too_large() {
  StoreError e;
  e.kind = Kind::TooLarge;
  return e;
}
StoreError StoreError::move(FsError err) {
  StoreError e;
  e.kind = Kind::Move;
  e.fs = std::move(err);
  return e;
}
StoreError StoreError::io(FsError err) {
  StoreError e;
  e.kind = Kind::Io;
  e.fs = std::move(err);
  return e;
}

// Keeps the SQLite or file-system error whole, so that `fault_of` can still see a full disk or
// damage met while opening. The version of a failed migration is lost on the way. A too-new schema
// has no kind of its own here and becomes `Io` with err 0, which `fault_of` classes as `Other`.
StoreError StoreError::from(const OpenError& e) {
  switch (e.kind) {
    case OpenError::Kind::TooNew:
      return io(FsError::other(e.text()));
    case OpenError::Kind::Migration:
    case OpenError::Kind::Sqlite:
      return of(e.sqlite);
    case OpenError::Kind::Move:
      return move(e.fs);
    case OpenError::Kind::Io:
      return io(e.fs);
  }
  return io(FsError::other(e.text()));
}

std::string StoreError::text() const {
  switch (kind) {
    case Kind::Sqlite:
      return fmt::format("state.db: {}", sqlite.message);
    case Kind::NotJson:
      return "the body is not JSON";
    case Kind::TooLarge:
      return fmt::format("the body is longer than {} bytes", kBodyLimit);
    case Kind::Move:
      return fmt::format("state.db is corrupt, and it does not move aside: {}", fs.message);
    case Kind::Io:
      return fmt::format("state.db: {}", fs.message);
  }
  return "state.db: an unknown failure";
}

Fault fault_of(const StoreError& e) {
  if (e.kind == StoreError::Kind::Sqlite) {
    if (e.sqlite.primary() == SQLITE_FULL) return Fault::Full;
    // These are extended codes, so the full `code` is compared: SQLITE_IOERR_WRITE is 10 | (3 <<
    // 8) = 778, while its primary code is 10, SQLITE_IOERR, which also covers failures such as a
    // bad read.
    if (e.sqlite.code == SQLITE_IOERR_WRITE || e.sqlite.code == SQLITE_IOERR_FSYNC)
      return Fault::Full;
    if (e.sqlite.corrupt()) return Fault::Corrupt;
  }
  // Only `Io` is looked at, so a failed move is classed as `Other` even when its errno is ENOSPC.
  if (e.kind == StoreError::Kind::Io && e.fs.storage_full()) return Fault::Full;
  return Fault::Other;
}

bool StoreError::is_disk_full() const { return fault_of(*this) == Fault::Full; }

Failure StoreError::failure() const {
  switch (fault_of(*this)) {
    case Fault::Full:
      return Failure{"disk-full", text()};
    case Fault::Corrupt:
      return Failure{"corrupt", text()};
    case Fault::Other:
      break;
  }
  // These two concern the record body and not the file. `fault_of` classes them as `Other`, so
  // they are told apart here.
  if (kind == Kind::NotJson || kind == Kind::TooLarge) return Failure{"invalid-data", text()};
  return Failure{"store", text()};
}

TableWrite TableWrite::moved(std::filesystem::path p) {
  TableWrite w;
  w.kind = Kind::Moved;
  w.moved_aside = std::move(p);
  return w;
}
TableWrite TableWrite::full() {
  TableWrite w;
  w.kind = Kind::Full;
  return w;
}
TableWrite TableWrite::other(StoreError e) {
  TableWrite w;
  w.kind = Kind::Other;
  w.error = std::move(e);
  return w;
}

std::string TableWrite::text() const {
  switch (kind) {
    case Kind::Moved:
      return fmt::format("state.db was corrupt, and the store moved it to {}",
                         moved_aside.string());
    case Kind::Full:
      return "the disk is full";
    case Kind::Other:
      return error.text();
  }
  return error.text();
}

}  // namespace brelk::store
