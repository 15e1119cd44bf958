#pragma once
// Failures of the store: `OpenError` (opening and reopening the file), `StoreError` (every
// operation after opening), their classes (`Fault`) and the failure of a table operation
// (`TableWrite`). Each has the text that the daemon shows or logs.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/failure.hpp"
#include "store/sqlite.hpp"

namespace brelk::store {

// A file-system failure: the errno (0 for a failure that has none, e.g. "not UTF-8") and its text.
struct FsError {
  int err = 0;
  std::string message;

  static FsError of_errno(int err, const std::string& what);  // "{what}: {strerror}"
  static FsError other(std::string message) { return FsError{0, std::move(message)}; }
  bool storage_full() const;  // ENOSPC or EDQUOT
};

struct OpenError {
  enum class Kind { TooNew, Migration, Sqlite, Move, Io };
  Kind kind = Kind::Sqlite;
  std::uint32_t found = 0;    // TooNew
  std::uint32_t known = 0;    // TooNew
  std::uint32_t version = 0;  // Migration
  sql::Error sqlite;          // Migration, Sqlite
  FsError fs;                 // Move, Io

  static OpenError too_new(std::uint32_t found, std::uint32_t known);
  static OpenError migration(std::uint32_t version, sql::Error e);
  static OpenError of(sql::Error e);
  static OpenError move(FsError e);
  static OpenError io(FsError e);

  std::string text() const;
  // As a failure value: kind "newer-schema" for TooNew, else "store-open".
  Failure failure() const;
};

struct StoreError {
  enum class Kind { Sqlite, NotJson, TooLarge, Move, Io };
  Kind kind = Kind::Sqlite;
  sql::Error sqlite;
  FsError fs;

  static StoreError of(sql::Error e);
  static StoreError not_json();
  static StoreError too_large();
  static StoreError move(FsError e);
  static StoreError io(FsError e);
  static StoreError from(const OpenError& e);

  std::string text() const;
  bool is_disk_full() const;
  Failure failure() const;  // kind "disk-full", "corrupt", "invalid-data" or "store"
};

// The largest record body, in bytes.
inline constexpr std::size_t kBodyLimit = 65536;

enum class Fault { Full, Corrupt, Other };
Fault fault_of(const StoreError& e);

// The failure of a table operation.
struct TableWrite {
  enum class Kind { Moved, Full, Other };
  Kind kind = Kind::Other;
  std::filesystem::path moved_aside;  // Moved
  StoreError error;                   // Other

  static TableWrite moved(std::filesystem::path p);
  static TableWrite full();
  static TableWrite other(StoreError e);
  std::string text() const;
};

}  // namespace brelk::store
