#pragma once
// Opening `state.db`: the check, the move aside of a corrupt file, the copy before an upgrade and
// the run of the schema steps in one transaction; and the small file helpers they use.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace brelk::store {

// One schema step: turns a file at version N-1 into one at version N, inside the run's
// transaction (foreign keys off).
using Step = std::function<sql::Result<void>(sql::Db&)>;

namespace open {

// The outcome of one opening.
struct Session {
  sql::Db conn;
  std::optional<std::filesystem::path> moved;                      // a corrupt file went here
  std::optional<std::pair<std::uint32_t, std::uint32_t>> upgraded;  // (from, to)
};

// Checks, moves aside when corrupt, copies before an upgrade and runs the steps.
std::expected<Session, OpenError> open_session(const std::filesystem::path& folder,
                                               const std::vector<Step>& steps);

// The check of one file.
struct Usable {
  sql::Db conn;
  std::uint32_t found = 0;
};
struct Corrupt {
  sql::Error error;
};
using Checked = std::variant<Usable, Corrupt>;
std::expected<Checked, OpenError> check(const std::filesystem::path& file, std::uint32_t known);

// A failed move aside: `moved` is set when the rename happened and a later step failed.
struct MoveFailure {
  std::optional<std::filesystem::path> moved;
  FsError error;
};
std::expected<std::filesystem::path, MoveFailure> move_aside(const std::filesystem::path& folder);

// The copy to `state.db.bak` before an upgrade.
std::expected<void, OpenError> backup(sql::Db& conn, const std::filesystem::path& folder);

// File helpers.
std::expected<void, FsError> create_private_file(const std::filesystem::path& p);
std::expected<void, FsError> remove_if_exists(const std::filesystem::path& p);
std::expected<bool, FsError> exists(const std::filesystem::path& p);
std::expected<void, FsError> sync_dir(const std::filesystem::path& dir);
std::filesystem::path path_with(const std::filesystem::path& p, std::string_view suffix);
std::expected<void, FsError> write_copy(int fd, const std::filesystem::path& p);
std::expected<void, FsError> sync_file(const std::filesystem::path& p);

}  // namespace open
}  // namespace brelk::store
