#pragma once
// Agents (`agent`), who last changed each file (`file_author`) and writes of one project's agent
// into a place another project holds (`collision`).
//
//   agents_all / agent                  reads; the list is ordered by id.
//   agent_insert(tx, NewAgent)          the new row as stored, with the next revision.
//   agent_set_cwd / _pid / _name / _worked / _outside / _terminal / _conversation
//                                       each takes one revision and must change exactly one row
//                                       (an unknown id fails the transaction). A working
//                                       directory over 1024 bytes is stored as NULL; a
//                                       conversation id is stored only when it is 1 to 128 bytes
//                                       without control characters, else NULL. Clearing
//                                       `outside` clears the pid too.
//   agent_end(tx, id, at)               takes a revision; only the first end is kept.
//   agent_named(tx, id)                 whether a file author, thread or pull request names it.
//   Store forwarders (agents_all, agent_insert, agent_set_*, agent_end on a Store) run the one
//   operation in a transaction of their own and commit it when it succeeded.
//
//   author_get / author_put             the row of (folder, path, project); a put without a
//                                       last agent keeps the stored one.
//   author_put_capped(tx, e, cap)       a new file gets a row only below the cap; a put that
//                                       would change nothing writes nothing. True when written.
//   author_delete                       true when a row went; takes no revision.
//   project_author_rows / _count        a project's rows by path (at most `limit`), its count.
//
//   collision_put                       one row per (project or 0, agent, folder, root, path):
//                                       a repeat keeps the id and takes the new at and other.
//   collisions_of(project) / collisions_all   newest first (at, then id, descending).
//
//   forget_rows_step(agent, remove)     drops the agent's holds; then either clears its
//                                       conversation, terminal, folder and cwd (new revision) or,
//                                       with `remove`, deletes its collisions and the row itself
//                                       (a thread that names it fails the step: ask agent_named).
//   revive_rows_step(agent, terminal)   clears the end and pid, sets the terminal; a terminal
//                                       given also clears `outside`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/ids.hpp"
#include "store/table_step.hpp"
#include "store/table_tx.hpp"

namespace brelk::store {

inline constexpr std::int64_t kAuthorCap = 5000;

struct AgentRow {
  std::int64_t id = 0;
  std::int64_t project = 0;
  std::optional<TerminalId> terminal;
  std::optional<FolderId> folder;
  std::string harness;
  std::optional<std::string> conversation;
  std::string name;
  bool renamed = false;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> worked_at;
  std::optional<std::int64_t> ended_at;
  std::int64_t rev = 0;
  std::optional<std::string> cwd;
  bool outside = false;
  std::optional<std::int64_t> pid;
  bool operator==(const AgentRow&) const = default;
};

struct NewAgent {
  std::string harness;
  std::string name;
  std::int64_t project = 0;
  std::int64_t started_at = 0;
  std::optional<TerminalId> terminal;
  std::optional<FolderId> folder;
};

struct AuthorEntry {
  std::optional<std::int64_t> agent;
  std::optional<std::int64_t> last_agent;
  std::string path;
  std::string author;  // "agent", "you" or "unattributed"
  FolderId folder;
  std::int64_t project = 0;
  std::int64_t at = 0;
  bool operator==(const AuthorEntry&) const = default;
};

struct CollisionRow {
  std::optional<std::int64_t> project;
  std::string path;
  std::optional<std::string> root;
  std::int64_t id = 0;  // not used by collision_put
  std::int64_t other = 0;
  std::int64_t agent = 0;
  std::int64_t at = 0;
  std::optional<FolderId> folder;
  bool operator==(const CollisionRow&) const = default;
};

namespace agents {

// The column list of every agent read.
inline constexpr const char* kAgentColumns =
    "id, project, terminal, folder, harness, conversation, name, renamed, started_at, worked_at, ended_at, rev, "
    "cwd, outside, pid";

sql::Result<AgentRow> agent_of(const sql::Stmt& st);
// Whether a conversation id may be stored as given (1 to 128 bytes, no control character).
bool storable_conversation(std::string_view text);

// Step bodies on the running transaction's connection.
sql::Result<void> forget_rows(sql::Db& db, std::int64_t agent, bool remove);
sql::Result<void> revive_rows(sql::Db& db, std::int64_t agent, const std::optional<TerminalId>& terminal);

}  // namespace agents

std::expected<std::vector<AgentRow>, TableWrite> agents_all(TableTx& tx);
std::expected<std::optional<AgentRow>, TableWrite> agent(TableTx& tx, std::int64_t id);
std::expected<AgentRow, TableWrite> agent_insert(TableTx& tx, const NewAgent& a);
std::expected<void, TableWrite> agent_set_cwd(TableTx& tx, std::int64_t id, const std::optional<std::string>& cwd);
std::expected<void, TableWrite> agent_set_pid(TableTx& tx, std::int64_t id, std::optional<std::uint32_t> pid);
std::expected<void, TableWrite> agent_set_name(TableTx& tx, std::int64_t id, const std::string& name, bool renamed);
std::expected<void, TableWrite> agent_set_worked(TableTx& tx, std::int64_t id, std::int64_t at);
std::expected<void, TableWrite> agent_set_outside(TableTx& tx, std::int64_t id, bool outside);
std::expected<void, TableWrite> agent_set_terminal(TableTx& tx, std::int64_t id,
                                                   const std::optional<TerminalId>& terminal);
std::expected<void, TableWrite> agent_set_conversation(TableTx& tx, std::int64_t id,
                                                       const std::optional<std::string>& conversation);
std::expected<void, TableWrite> agent_end(TableTx& tx, std::int64_t id, std::int64_t at);
std::expected<bool, TableWrite> agent_named(TableTx& tx, std::int64_t id);

std::expected<std::vector<AgentRow>, TableWrite> agents_all(Store& store);
std::expected<AgentRow, TableWrite> agent_insert(Store& store, const NewAgent& a);
std::expected<void, TableWrite> agent_set_cwd(Store& store, std::int64_t id, const std::optional<std::string>& cwd);
std::expected<void, TableWrite> agent_set_pid(Store& store, std::int64_t id, std::optional<std::uint32_t> pid);
std::expected<void, TableWrite> agent_set_name(Store& store, std::int64_t id, const std::string& name, bool renamed);
std::expected<void, TableWrite> agent_set_worked(Store& store, std::int64_t id, std::int64_t at);
std::expected<void, TableWrite> agent_set_outside(Store& store, std::int64_t id, bool outside);
std::expected<void, TableWrite> agent_set_terminal(Store& store, std::int64_t id,
                                                   const std::optional<TerminalId>& terminal);
std::expected<void, TableWrite> agent_set_conversation(Store& store, std::int64_t id,
                                                       const std::optional<std::string>& conversation);
std::expected<void, TableWrite> agent_end(Store& store, std::int64_t id, std::int64_t at);

std::expected<std::optional<AuthorEntry>, TableWrite> author_get(TableTx& tx, const FolderId& folder,
                                                                 const std::string& path, std::int64_t project);
std::expected<void, TableWrite> author_put(TableTx& tx, const AuthorEntry& e);
std::expected<bool, TableWrite> author_put_capped(TableTx& tx, const AuthorEntry& e, std::int64_t cap);
std::expected<bool, TableWrite> author_delete(TableTx& tx, const FolderId& folder, const std::string& path,
                                              std::int64_t project);
std::expected<std::vector<AuthorEntry>, TableWrite> project_author_rows(TableTx& tx, std::int64_t project,
                                                                        std::uint64_t limit);
std::expected<std::int64_t, TableWrite> project_author_count(TableTx& tx, std::int64_t project);

std::expected<void, TableWrite> collision_put(TableTx& tx, const CollisionRow& c);
std::expected<std::vector<CollisionRow>, TableWrite> collisions_of(TableTx& tx, std::int64_t project);
std::expected<std::vector<CollisionRow>, TableWrite> collisions_all(TableTx& tx);

TableStep forget_rows_step(std::int64_t agent, bool remove);                      // "forget-agent"
TableStep revive_rows_step(std::int64_t agent, std::optional<TerminalId> terminal);  // "revive-agent"

}  // namespace brelk::store
