#pragma once
// What every table family shares: reading a result row into typed fields with the failures
// callers see, running a statement over its rows, and the two failures of one-row writes.
//
//   RowReader r(st)          typed reads by position; the first bad column is kept in r.error
//                            and later reads answer defaults, so a mapper reads every field and
//                            then checks once: `if (r.error) return std::unexpected(*r.error)`.
//   collect(db, sql, of, a...)  every row of the statement through the mapper `of`, in result
//                            order; the first failure ends it.
//   first(db, sql, of, a...) the first row, or none.
//   changed_rows(n)          the failure of a write that had to change one row and changed n.
//   no_rows()                "Query returned no rows".
//   expect_one(db)           no failure when the last statement changed exactly one row.
//   cols(prefix, names)      "p.a, p.b, ..." from a list of names.
//   cut(text, limit)         the text cut to at most `limit` bytes at a character boundary.
//   bind_id / id texts       identifiers are bound as their 32-character text.
#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "protocol/ids.hpp"
#include "store/sqlite.hpp"
#include "store/table_tx.hpp"

namespace brelk::store {

// The fixed-size byte strings of the thread table.
using Anchor = std::array<std::uint8_t, 16>;
using Context = std::array<std::uint8_t, 384>;

namespace rows {

sql::Error no_rows();
sql::Error changed_rows(std::int64_t count);
// A column that does not read as its type: "column {col} ({type}): {what}".
sql::Error conversion(int col, std::string_view type, std::string_view what);
// The conversion failure of a stored word that does not parse: "an unknown value \"x\"".
sql::Error unknown_value(int col, std::string_view stored);
sql::Result<void> expect_one(sql::Db& db);

std::string cols(std::string_view prefix, std::initializer_list<std::string_view> names);
std::string cut(std::string_view text, std::size_t limit);

class RowReader {
 public:
  explicit RowReader(const sql::Stmt& st) : st_(st) {}

  std::int64_t i64(int col);
  std::optional<std::int64_t> opt_i64(int col);
  std::uint32_t u32(int col);
  std::optional<std::uint32_t> opt_u32(int col);
  bool flag(int col);            // 0 is false, any other number true
  bool is_one(int col);          // true exactly when the stored number is 1
  std::string text(int col);
  std::optional<std::string> opt_text(int col);
  FolderId folder(int col);
  std::optional<FolderId> opt_folder(int col);
  TerminalId terminal(int col);
  std::optional<TerminalId> opt_terminal(int col);
  template <std::size_t N>
  std::array<std::uint8_t, N> bytes(int col);

  void fail(sql::Error e) {
    if (!error) error = std::move(e);
  }
  std::optional<sql::Error> error;

 private:
  bool typed(int col, int type, std::string_view name);
  const sql::Stmt& st_;
};

template <std::size_t N>
std::array<std::uint8_t, N> RowReader::bytes(int col) {
  std::array<std::uint8_t, N> out{};
  if (!typed(col, SQLITE_BLOB, "blob")) return out;
  auto b = st_.blob(col);
  if (b.size() != N) {
    fail(conversion(col, "blob", "a blob of " + std::to_string(b.size()) + " bytes where " +
                                     std::to_string(N) + " are expected"));
    return out;
  }
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

}  // namespace rows

// Binding helpers for the types the tables store as text or blobs.
inline std::string id_text(const FolderId& f) { return f.text(); }
inline std::optional<std::string> id_text(const std::optional<FolderId>& f) {
  return f ? std::optional<std::string>(f->text()) : std::nullopt;
}
inline std::optional<std::string> id_text(const std::optional<TerminalId>& t) {
  return t ? std::optional<std::string>(t->text()) : std::nullopt;
}
template <std::size_t N>
std::span<const std::uint8_t> blob_of(const std::array<std::uint8_t, N>& a) {
  return {a.data(), a.size()};
}

template <class F, class... A>
auto collect(sql::Db& db, std::string_view sql, F&& of, const A&... args)
    -> sql::Result<std::vector<typename std::invoke_result_t<F, const sql::Stmt&>::value_type>> {
  using T = typename std::invoke_result_t<F, const sql::Stmt&>::value_type;
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind_all(args...);
  std::vector<T> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto v = of(*st);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

template <class F, class... A>
auto first(sql::Db& db, std::string_view sql, F&& of, const A&... args)
    -> sql::Result<std::optional<typename std::invoke_result_t<F, const sql::Stmt&>::value_type>> {
  using T = typename std::invoke_result_t<F, const sql::Stmt&>::value_type;
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind_all(args...);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<T>{};
  auto v = of(*st);
  if (!v) return std::unexpected(v.error());
  return std::optional<T>(std::move(*v));
}

// Reads of single integers and texts as mappers.
inline sql::Result<std::int64_t> int_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  auto v = r.i64(0);
  if (r.error) return std::unexpected(*r.error);
  return v;
}

// Early return on failure for bodies that return sql::Result.
#define BRELK_TRY(expr)                                          \
  do {                                                           \
    if (auto brelk_try_r = (expr); !brelk_try_r)                 \
      return std::unexpected(std::move(brelk_try_r.error()));    \
  } while (0)

#define BRELK_TRY_SET(var, expr)                                 \
  auto var##_result = (expr);                                    \
  if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
  auto var = std::move(*var##_result)

}  // namespace brelk::store
