#pragma once
// A small RAII layer over the SQLite C API: one connection (`Db`) with its cache of prepared
// statements, statements (`Stmt`) that reset themselves when their use ends, and SQLite failures
// as values (`Error`). Nothing here throws.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace brelk::store::sql {

// A SQLite failure: the extended result code and SQLite's message.
struct Error {
  int code = 1;  // extended result code; the primary code is its low byte
  std::string message;

  int primary() const { return code & 0xff; }
  bool corrupt() const;  // SQLITE_CORRUPT or SQLITE_NOTADB
  const std::string& text() const { return message; }
  static Error of(int code, std::string message) { return Error{code, std::move(message)}; }
};

template <class T>
using Result = std::expected<T, Error>;

using Blob = std::vector<std::uint8_t>;

// A value to bind to a parameter.
struct Null {};

class Db;

// A prepared statement borrowed from its connection's cache (or owned, for one-off texts).
// Binding is positional from 1. The statement is reset and its bindings cleared when the
// handle goes away, so a cached statement never stays busy.
class Stmt {
 public:
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  Stmt& bind(int index, std::int64_t v);
  Stmt& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  Stmt& bind(int index, double v);
  Stmt& bind(int index, std::string_view v);
  Stmt& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Stmt& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Stmt& bind(int index, std::span<const std::uint8_t> v);
  Stmt& bind(int index, Null);
  template <class T>
  Stmt& bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind(index, Null{});
  }

  // Binds the arguments to parameters 1, 2, ... in order.
  template <class... A>
  Stmt& bind_all(const A&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // One step: true when a row is ready, false when done.
  Result<bool> step();
  // Runs to the end, ignoring rows.
  Result<void> run();

  int columns() const;
  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  Blob blob(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  std::optional<std::string> opt_text(int col) const;
  int type(int col) const;  // SQLITE_INTEGER ...

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Db;
  Stmt(sqlite3* db, sqlite3_stmt* stmt, bool owned) : db_(db), stmt_(stmt), owned_(owned) {}
  Error last_error() const;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool owned_;
  int bind_rc_ = 0;  // first failing bind's result code, reported by step()
};

// One open connection. Closing finalizes every cached statement first.
class Db {
 public:
  Db() = default;
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  ~Db();

  // Opens with the given SQLITE_OPEN_* flags and registers the application functions the
  // schema needs where the library lacks them (see `register_functions`).
  static Result<Db> open(const std::filesystem::path& path, int flags);
  static Result<Db> open_memory();

  bool is_open() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }

  // A statement from the cache, keyed by its text; prepared on first use.
  Result<Stmt> prepare(std::string_view sql);
  // A statement prepared for this use only (texts built at run time).
  Result<Stmt> prepare_once(std::string_view sql);
  // Runs a batch of statements without parameters.
  Result<void> exec(std::string_view sql);

  // Runs one statement with the given arguments to its end.
  template <class... A>
  Result<void> run(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->bind_all(args...);
    return st->run();
  }
  // The first column of the first row as an integer, or none when no row (NULL reads as none).
  template <class... A>
  Result<std::optional<std::int64_t>> one_int(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->bind_all(args...);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::int64_t>{};
    return st->opt_int64(0);
  }
  template <class... A>
  Result<std::optional<std::string>> one_text(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->bind_all(args...);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    return st->opt_text(0);
  }

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  bool autocommit() const;  // false while a transaction is open
  Result<void> config(int op, bool on);

  Error error(int rc) const;  // the connection's current error for result code rc

  // Drops the cached statements and closes. With `no_checkpoint` the close writes nothing
  // back into the file (used for a file found corrupt).
  void close(bool no_checkpoint = false);

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  void finalize_cache();
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// Registers, on one connection, the functions that the stored schema names and that this SQLite
// lacks or does not mark innocuous: `octet_length` and `json_valid` (the latter delegating to the
// library's own on a private per-thread connection, so the grammar stays SQLite's).
Result<void> register_functions(sqlite3* db);

// SQLite's own json_valid of a text, on this thread's private connection.
Result<bool> json_valid(std::string_view text);

// Gives SQLite's page caches memory of their own for a long-running process: `pages` slots of
// a 4 KiB page and its header, mapped and made resident at once. A cache's pages then come from
// these slots instead of the heap, so a cache that fills over hours neither raises the
// process's memory as it goes nor leaves its freed pages among the allocator's chunks. When
// the slots run low a cache reuses its own pages, so the slots bound the caches; only a page
// that cannot wait for a slot comes from the heap. Must run before the first connection opens
// (SQLite refuses it once initialised); the slots are never given back.
Result<void> reserve_page_cache(int pages);

}  // namespace brelk::store::sql
