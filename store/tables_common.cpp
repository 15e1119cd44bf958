/*
 * Builds the errors table code reports for bad columns and row counts, and reads columns with
 * strict type checks. Plain reads rest on `typed`, which compares the stored SQLite type and
 * records a mismatch through `fail`. Once an error is kept, later reads answer defaults without
 * touching the statement. The optional readers test for NULL first and leave everything else to
 * their plain counterparts.
 */
#include "store/tables_common.hpp"

#include <limits>

#include <fmt/format.h>

#include "protocol/text.hpp"

namespace brelk::store::rows {

sql::Error no_rows() { return sql::Error{SQLITE_ERROR, kNoRows}; }

sql::Error changed_rows(std::int64_t count) {
  return sql::Error{SQLITE_ERROR,
                    fmt::format("the statement changed {} rows where one was expected", count)};
}

sql::Error conversion(int col, std::string_view type, std::string_view what) {
  return sql::Error{SQLITE_MISMATCH,
                    fmt::format("conversion failure of column {} ({}): {}", col, type, what)};
}

sql::Error unknown_value(int col, std::string_view stored) {
  return conversion(col, "text", fmt::format("an unknown value {}", text::quoted(stored)));
}

// Call it right after the write, since the count belongs to the latest statement that changed
// rows. Zero fails just as two does.
sql::Result<void> expect_one(sql::Db& db) {
  auto n = db.changes();
  if (n != 1) return std::unexpected(changed_rows(n));
  return {};
}

std::string cols(std::string_view prefix, std::initializer_list<std::string_view> names) {
  std::string out;
  for (auto n : names) {
    // An empty `out` marks the first name, so cols("c.", {"id", "rev"}) gives "c.id, c.rev".
    if (!out.empty()) out += ", ";
    out += prefix;
    out += n;
  }
  return out;
}

std::string cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[end] is the first byte dropped. For "aé" (61 C3 A9) and a limit of 2 that is A9, a
  // continuation byte, so `end` drops to 1, stops at C3, and the result is "a".
  std::size_t end = limit;
  // Step back over continuation bytes so that no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

namespace {
const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}
}  // namespace

// The type must match exactly: SQLite itself would quietly turn a stored text into a number when
// asked for an integer.
bool RowReader::typed(int col, int type, std::string_view name) {
  if (error) return false;
  int t = st_.type(col);
  if (t == type) return true;
  fail(conversion(col, name, fmt::format("a stored {} value", type_name(t))));
  return false;
}

std::int64_t RowReader::i64(int col) {
  return typed(col, SQLITE_INTEGER, "integer") ? st_.int64(col) : 0;
}

std::optional<std::int64_t> RowReader::opt_i64(int col) {
  if (error || st_.is_null(col)) return std::nullopt;
  return i64(col);
}

std::uint32_t RowReader::u32(int col) {
  auto v = i64(col);
  if (error) return 0;
  // Without the range check a stored -1 would come out of the cast as 4294967295.
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
    fail(conversion(col, "integer", fmt::format("{} is out of range for an unsigned 32-bit value", v)));
    return 0;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::uint32_t> RowReader::opt_u32(int col) {
  if (error || st_.is_null(col)) return std::nullopt;
  return u32(col);
}

bool RowReader::flag(int col) { return i64(col) != 0; }
bool RowReader::is_one(int col) { return i64(col) == 1; }

std::string RowReader::text(int col) {
  return typed(col, SQLITE_TEXT, "text") ? st_.text(col) : std::string();
}

std::optional<std::string> RowReader::opt_text(int col) {
  if (error || st_.is_null(col)) return std::nullopt;
  return text(col);
}

FolderId RowReader::folder(int col) {
  auto t = text(col);
  // After a failed read `t` is only the empty default, so it is not parsed.
  if (error) return {};
  auto id = FolderId::from_str(t);
  if (!id) {
    fail(conversion(col, "text", id.error().message()));
    return {};
  }
  return *id;
}

std::optional<FolderId> RowReader::opt_folder(int col) {
  if (error || st_.is_null(col)) return std::nullopt;
  return folder(col);
}

TerminalId RowReader::terminal(int col) {
  auto t = text(col);
  if (error) return {};
  auto id = TerminalId::from_str(t);
  if (!id) {
    fail(conversion(col, "text", id.error().message()));
    return {};
  }
  return *id;
}

std::optional<TerminalId> RowReader::opt_terminal(int col) {
  if (error || st_.is_null(col)) return std::nullopt;
  return terminal(col);
}

}  // namespace brelk::store::rows
