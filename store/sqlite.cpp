/*
 * Wraps SQLite connections and statements so that failures come back as `Result` values and
 * handles are released by destructors. `Db::open` registers the functions that the schema's CHECKs
 * need before it hands out the connection; `prepare` then lends statements from a cache owned by
 * the `Db`, while `prepare_once` gives the `Stmt` its own. Bind errors are kept in the `Stmt` and
 * come out at `step`. JSON checks run on a separate connection per thread. `reserve_page_cache`
 * changes settings of the whole library and must run before SQLite is initialized, so before the
 * first open.
 */
#include "store/sqlite.hpp"

#include <sqlite3.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace brelk::store::sql {

// A file that is not a database at all counts as corrupt too.
bool Error::corrupt() const { return primary() == SQLITE_CORRUPT || primary() == SQLITE_NOTADB; }

// ---- Stmt ----

Stmt::Stmt(Stmt&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), owned_(other.owned_), bind_rc_(other.bind_rc_) {
  // Leaves the source with nothing to release, or its destructor would finalize or reset a
  // statement now held here.
  other.stmt_ = nullptr;
}

// An owned statement ends here. A cached one goes back ready for the next `prepare`: the reset
// ends its read, and the bindings are cleared separately because a reset keeps them.
Stmt::~Stmt() {
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

// Keeps the first failure: if parameter 3 gives SQLITE_RANGE and parameter 4 binds well,
// SQLITE_RANGE remains.
static void note(int& first, int rc) {
  if (rc != SQLITE_OK && first == SQLITE_OK) first = rc;
}

// Parameters count from 1. Returning the statement lets binds be chained, with one error check at
// `step`.
Stmt& Stmt::bind(int i, std::int64_t v) {
  note(bind_rc_, sqlite3_bind_int64(stmt_, i, v));
  return *this;
}
Stmt& Stmt::bind(int i, double v) {
  note(bind_rc_, sqlite3_bind_double(stmt_, i, v));
  return *this;
}
Stmt& Stmt::bind(int i, std::string_view v) {
  // A null pointer would bind NULL, so an empty view without data is bound as "" instead.
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go right after.
  note(bind_rc_, sqlite3_bind_text64(stmt_, i, v.data() ? v.data() : "", v.size(),
                                     SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Stmt& Stmt::bind(int i, std::span<const std::uint8_t> v) {
  static const std::uint8_t empty = 0;
  // The dummy byte gives an empty span a non-null pointer, so it is stored as a zero-length blob
  // and not as NULL.
  note(bind_rc_, sqlite3_bind_blob64(stmt_, i, v.empty() ? &empty : v.data(), v.size(),
                                     SQLITE_TRANSIENT));
  return *this;
}
Stmt& Stmt::bind(int i, Null) {
  note(bind_rc_, sqlite3_bind_null(stmt_, i));
  return *this;
}

Error Stmt::last_error() const {
  return Error{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

// True means a row is ready to read, false that the statement is done.
Result<bool> Stmt::step() {
  if (bind_rc_ != SQLITE_OK) {
    return std::unexpected(Error{bind_rc_, sqlite3_errstr(bind_rc_)});
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Taken before the reset, which can change the connection's error state.
  Error e = last_error();
  // The low byte is the primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff is 10,
  // SQLITE_IOERR. When the connection reports another primary code than the step did, the step's
  // code wins.
  if ((e.code & 0xff) != (rc & 0xff)) e.code = rc;
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

// Rows are stepped over and dropped, so a statement that returns some still runs to its end.
Result<void> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

int Stmt::columns() const { return sqlite3_column_count(stmt_); }
bool Stmt::is_null(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
int Stmt::type(int c) const { return sqlite3_column_type(stmt_, c); }
std::int64_t Stmt::int64(int c) const { return sqlite3_column_int64(stmt_, c); }
double Stmt::real(int c) const { return sqlite3_column_double(stmt_, c); }
// The text is fetched before its size, since fetching may convert the value and change the byte
// count. The explicit size keeps embedded zero bytes. NULL reads as an empty string; `opt_text`
// tells them apart.
std::string Stmt::text(int c) const {
  const auto* p = sqlite3_column_text(stmt_, c);
  int n = sqlite3_column_bytes(stmt_, c);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}
// SQLite returns a null pointer for a zero-length blob as well as for NULL, so both give an empty
// `Blob`.
Blob Stmt::blob(int c) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, c));
  int n = sqlite3_column_bytes(stmt_, c);
  return p ? Blob(p, p + n) : Blob();
}
std::optional<std::int64_t> Stmt::opt_int64(int c) const {
  if (is_null(c)) return std::nullopt;
  return int64(c);
}
std::optional<std::string> Stmt::opt_text(int c) const {
  if (is_null(c)) return std::nullopt;
  return text(c);
}

// ---- Db ----

Db::Db(Db&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)) {
  o.db_ = nullptr;
  // A moved-from map need not be empty, and these statements now belong to the new owner.
  o.cache_.clear();
}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    // The old connection and its statements are released before being overwritten; the self-check
    // above keeps a self-move from closing the connection.
    close();
    db_ = o.db_;
    cache_ = std::move(o.cache_);
    o.db_ = nullptr;
    o.cache_.clear();
  }
  return *this;
}

Db::~Db() { close(); }

// Prefers the extended code, but only if it belongs to the same primary code as `rc`.
Error Db::error(int rc) const {
  if (!db_) return Error{rc, sqlite3_errstr(rc)};
  int ext = sqlite3_extended_errcode(db_);
  if ((ext & 0xff) != (rc & 0xff)) ext = rc;
  return Error{ext, sqlite3_errmsg(db_)};
}

Result<Db> Db::open(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_EXRESCODE, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which must be closed. Its message lives in that
    // handle, so it is copied first.
    Error e{rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
    sqlite3_close(raw);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(raw, 1);
  // From here the `Db` owns the handle, and a failed registration closes it on return.
  Db db(raw);
  if (auto r = register_functions(raw); !r) return std::unexpected(r.error());
  return db;
}

Result<Db> Db::open_memory() {
  // With NOMUTEX, callers must keep the connection to one thread at a time.
  return open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

// The exact text is the cache key, and the `Stmt` only borrows. Two live `Stmt`s of the same text
// would share one cursor and one set of bindings, so finish the first before asking again. It must
// not outlive the `Db` or its `close`.
Result<Stmt> Db::prepare(std::string_view sql) {
  if (!db_) return std::unexpected(Error{SQLITE_MISUSE, "the connection is closed"});
  if (auto it = cache_.find(sql); it != cache_.end()) return Stmt(db_, it->second, false);
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  // Blank text or a lone comment compiles without error to no statement.
  if (!st) return std::unexpected(Error{SQLITE_MISUSE, "an empty statement"});
  cache_.emplace(std::string(sql), st);
  return Stmt(db_, st, false);
}

// For text that will hardly recur: nothing enters the cache, and the `Stmt` finalizes it.
Result<Stmt> Db::prepare_once(std::string_view sql) {
  if (!db_) return std::unexpected(Error{SQLITE_MISUSE, "the connection is closed"});
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  if (!st) return std::unexpected(Error{SQLITE_MISUSE, "an empty statement"});
  return Stmt(db_, st, true);
}

Result<void> Db::exec(std::string_view sql) {
  if (!db_) return std::unexpected(Error{SQLITE_MISUSE, "the connection is closed"});
  // `sqlite3_exec` needs a terminating zero, which a view does not promise. It stops at the first
  // failing statement; undoing the earlier ones takes a transaction around the call.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    Error e = error(rc);
    if (msg) e.message = msg;
    sqlite3_free(msg);
    return std::unexpected(std::move(e));
  }
  return {};
}

std::int64_t Db::changes() const { return sqlite3_changes64(db_); }
std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
// A closed connection counts as having no open transaction.
bool Db::autocommit() const { return !db_ || sqlite3_get_autocommit(db_) != 0; }

// Fits only the options that take an on/off int and an int pointer for the result.
Result<void> Db::config(int op, bool on) {
  int out = 0;
  int rc = sqlite3_db_config(db_, op, on ? 1 : 0, &out);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

void Db::finalize_cache() {
  for (auto& [text, st] : cache_) sqlite3_finalize(st);
  cache_.clear();
}

// May be called again, since the handle is nulled. The cache goes first, as an unfinalized
// statement would keep the connection alive after `sqlite3_close_v2`.
void Db::close(bool no_checkpoint) {
  if (!db_) return;
  finalize_cache();
  if (no_checkpoint) {
    int out = 0;
    // Leaves the WAL as it is instead of folding it into the database when the last connection
    // closes.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &out);
  }
  // Statements that a caller still holds are finalized by sqlite3_close_v2 once released.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

// ---- application functions ----

namespace {

// This thread's private connection: the library's own functions, no overrides. It runs the
// JSON check of record bodies and stands behind the json_valid override.
struct Private {
  sqlite3* db = nullptr;
  sqlite3_stmt* check = nullptr;
  ~Private() {
    sqlite3_finalize(check);
    sqlite3_close_v2(db);
  }
  // Opens and prepares on first use. After a failed open the handle is nulled, so the next call
  // tries again.
  Result<sqlite3_stmt*> statement() {
    if (!db) {
      int rc = sqlite3_open_v2(":memory:", &db,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                               nullptr);
      if (rc != SQLITE_OK) {
        Error e{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
        sqlite3_close_v2(db);
        db = nullptr;
        return std::unexpected(std::move(e));
      }
    }
    if (!check) {
      int rc = sqlite3_prepare_v2(db, "SELECT json_valid(?1)", -1, &check, nullptr);
      if (rc != SQLITE_OK) return std::unexpected(Error{rc, sqlite3_errmsg(db)});
    }
    return check;
  }
};

// One per thread, because the connection is opened without a mutex.
thread_local Private tls_private;

// Counts bytes: 'é' gives 2 in UTF-8, where `length` gives 1, and the number 120 gives 3.
void octet_length_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
      sqlite3_result_null(ctx);
      return;
    case SQLITE_BLOB:
      sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
      return;
    default:
      // Numbers count the bytes of their text form, as SQLite's own octet_length does.
      sqlite3_value_text(argv[0]);
      sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
      return;
  }
}

// Asking the same connection would call this override again without end; the private one still has
// the library's own function. NULL in gives NULL out, which a CHECK accepts.
void json_valid_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto st = tls_private.statement();
  if (!st) {
    sqlite3_result_error(ctx, st.error().message.c_str(), -1);
    return;
  }
  sqlite3_reset(*st);
  sqlite3_bind_value(*st, 1, argv[0]);
  int rc = sqlite3_step(*st);
  if (rc == SQLITE_ROW) {
    if (sqlite3_column_type(*st, 0) == SQLITE_NULL) {
      sqlite3_result_null(ctx);
    } else {
      sqlite3_result_int64(ctx, sqlite3_column_int64(*st, 0));
    }
  } else {
    sqlite3_result_error(ctx, sqlite3_errmsg(tls_private.db), -1);
  }
  // Ends the query and drops the bound value, so a large body is not held until the next call.
  sqlite3_reset(*st);
  sqlite3_clear_bindings(*st);
}

// What this SQLite needs, probed once: whether octet_length exists, and whether json_valid may
// stand in a CHECK while trusted schema is off.
struct Needs {
  bool octet_length = false;
  bool json_valid = false;
};

// A function is usable in the schema when the library has it and marks it innocuous.
bool usable(sqlite3* db, const char* name) {
  sqlite3_stmt* st = nullptr;
  // Asks for the one-argument form. If the list cannot be queried, the answer is false and the
  // replacement gets registered.
  if (sqlite3_prepare_v2(db, "SELECT flags FROM pragma_function_list WHERE name = ?1 AND narg = 1",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return false;
  }
  sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
  bool ok = false;
  while (sqlite3_step(st) == SQLITE_ROW) {
    if ((sqlite3_column_int64(st, 0) & SQLITE_INNOCUOUS) != 0) ok = true;
  }
  sqlite3_finalize(st);
  return ok;
}

Needs probe() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(db);
    // When nothing can be probed, both replacements are registered.
    return Needs{true, true};
  }
  Needs needs{!usable(db, "octet_length"), !usable(db, "json_valid")};
  sqlite3_close_v2(db);
  return needs;
}

}  // namespace

Result<void> register_functions(sqlite3* db) {
  // Probed once per process; the language makes this initialization happen once even when threads
  // race.
  static const Needs needs = probe();
  // SQLITE_INNOCUOUS lets the schema's CHECKs call these while trusted schema is off.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (needs.octet_length) {
    int rc = sqlite3_create_function_v2(db, "octet_length", 1, flags, nullptr, octet_length_fn,
                                        nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(Error{rc, sqlite3_errmsg(db)});
  }
  if (needs.json_valid) {
    int rc = sqlite3_create_function_v2(db, "json_valid", 1, flags, nullptr, json_valid_fn,
                                        nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(Error{rc, sqlite3_errmsg(db)});
  }
  return {};
}

// Runs the same per-thread check as the SQL override, but without a store connection. Invalid JSON
// is a false result; an error means the check itself could not run.
Result<bool> json_valid(std::string_view text) {
  auto st = tls_private.statement();
  if (!st) return std::unexpected(st.error());
  sqlite3_reset(*st);
  sqlite3_bind_text64(*st, 1, text.data() ? text.data() : "", text.size(), SQLITE_TRANSIENT,
                      SQLITE_UTF8);
  int rc = sqlite3_step(*st);
  Result<bool> out = false;
  if (rc == SQLITE_ROW) {
    out = sqlite3_column_int64(*st, 0) != 0;
  } else {
    // The message is copied before the reset below can replace it.
    out = std::unexpected(Error{rc, sqlite3_errmsg(tls_private.db)});
  }
  sqlite3_reset(*st);
  sqlite3_clear_bindings(*st);
  return out;
}

Result<void> reserve_page_cache(int pages) {
  if (pages <= 0) return std::unexpected(Error{SQLITE_MISUSE, "no page slots asked for"});
  int header = 0;
  if (int rc = sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header); rc != SQLITE_OK)
    return std::unexpected(Error{rc, sqlite3_errstr(rc)});
  // The page size every store uses (SQLite's default), its header, rounded up to 8 bytes.
  const std::size_t slot = (4096 + static_cast<std::size_t>(header) + 7) & ~std::size_t{7};
  // With a header of 250 bytes, 4096 + 250 + 7 is 4353, and clearing the low three bits gives a
  // slot of 4352.
  const std::size_t size = slot * static_cast<std::size_t>(pages);
  void* region = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (region == MAP_FAILED)
    return std::unexpected(Error{SQLITE_NOMEM, std::string("no memory for the page cache: ") +
                                                   std::strerror(errno)});
  // On success the region stays mapped, because SQLite goes on using it; it is unmapped only when
  // SQLite refuses it.
  if (int rc = sqlite3_config(SQLITE_CONFIG_PAGECACHE, region, static_cast<int>(slot), pages);
      rc != SQLITE_OK) {
    ::munmap(region, size);
    return std::unexpected(Error{rc, std::string("the page cache cannot be set: ") + sqlite3_errstr(rc)});
  }
  return {};
}

}  // namespace brelk::store::sql
