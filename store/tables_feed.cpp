// The change feed, pages, the clear of resolved threads, viewed marks and the table steps of a
// folder leaving its project.
#include <limits>

#include <fmt/format.h>

#include "store/tables_feed.hpp"

namespace brelk::store {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Saturating sum: the test subtracts so that it cannot overflow itself. With b = 5 and a = kMax -
// 3, a is above kMax - 5 and the answer is kMax, where a plain sum would wrap to 1 and make a huge
// thread look small to `page`.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

}  // namespace

TableResult<Since> since(TableTx& tx, std::int64_t project, std::int64_t rev) {
  return tx.read([&](sql::Db& db) -> sql::Result<Since> {
    Since out;
    // The comparison is strict in all three queries, so a caller that passes the highest revision
    // it has seen does not get that row again.
    BRELK_TRY_SET(threads, collect(db,
                                   fmt::format("SELECT {} FROM thread WHERE project = ?1 AND rev > ?2 ORDER BY rev",
                                               thread_cols()),
                                   thread_of, project, rev));
    // Comments are matched on their own revision and take the project from their thread, so a
    // changed comment is reported even when its thread is not above `rev`.
    BRELK_TRY_SET(comments, collect(db,
                                    fmt::format("SELECT {} FROM comment c JOIN thread t ON t.id = c.thread "
                                                "WHERE t.project = ?1 AND c.rev > ?2 ORDER BY c.rev",
                                                comment_cols("c.")),
                                    comment_of, project, rev));
    BRELK_TRY_SET(gone, collect(db, "SELECT id FROM thread_gone WHERE project = ?1 AND rev > ?2 ORDER BY rev",
                                int_of, project, rev));
    out.threads = std::move(threads);
    out.comments = std::move(comments);
    out.gone = std::move(gone);
    return out;
  });
}

TableResult<Page> page(TableTx& tx, std::int64_t project, std::optional<std::int64_t> start, std::uint64_t budget) {
  return tx.read([&](sql::Db& db) -> sql::Result<Page> {
    // The threads come in one read, but comments are fetched thread by thread, so the loop stops
    // fetching at the first thread that does not fit.
    BRELK_TRY_SET(found, threads_from(db, project, start.value_or(0)));
    Page out;
    std::uint64_t total = 0;
    for (auto& t : found) {
      BRELK_TRY_SET(comments, comments_from(db, t.id));
      // An estimate: text sizes plus a fixed 512 per thread and 256 per comment. A path of size
      // 100 and one comment of size 50, with no other texts, make 612 + 306 = 918. Under a budget
      // of 2000 two such threads fit (1836), the third brings 2754, and `next` becomes its id.
      std::uint64_t size = text_size(t.path) + 512;
      if (t.snippet) size = add(size, text_size(*t.snippet));
      if (t.unlinked) size = add(size, text_size(*t.unlinked));
      for (const auto& c : comments) {
        size = add(size, add(text_size(c.body), 256));
        if (c.token) size = add(size, text_size(*c.token));
      }
      total = add(total, size);
      // A total equal to the budget still fits. Without the empty test, a first thread larger than
      // the budget would give an empty page whose `next` names that same thread, and a caller
      // following it would never advance.
      if (!out.threads.empty() && total > budget) {
        out.next = t.id;
        break;
      }
      out.threads.push_back(PageThread{std::move(t), std::move(comments)});
    }
    return out;
  });
}

TableResult<std::vector<std::int64_t>> clear(TableTx& tx, std::int64_t project) {
  return tx.write([&](sql::Db& db) -> sql::Result<std::vector<std::int64_t>> {
    BRELK_TRY_SET(heads, ids_in_states(db, project, {"resolved"}));
    std::vector<std::int64_t> out;
    for (auto id : heads) {
      // Members are found by merged_into alone, whatever their state, and the list is complete
      // before the first of them is deleted.
      BRELK_TRY_SET(members, collect(db, "SELECT id FROM thread WHERE merged_into = ?1 ORDER BY id", int_of, id));
      for (auto m : members) {
        BRELK_TRY(delete_thread_row(db, m));
        out.push_back(m);
      }
      BRELK_TRY(delete_thread_row(db, id));
      out.push_back(id);
    }
    // Members are appended before their head, so head 3 with members 7 and 9 followed by head 5
    // gives 7, 9, 3, 5 until sorted.
    std::sort(out.begin(), out.end());
    return out;
  });
}

TableResult<void> set_viewed(TableTx& tx, const FolderId& folder, const std::string& path, const ViewStamp& stamp,
                             std::int64_t at) {
  return tx.write([&](sql::Db& db) {
    // SQLite integers are signed 64-bit, so a larger size is capped instead of turning negative.
    const auto size = static_cast<std::int64_t>(std::min(stamp.size, kI64Max));
    // The project comes from the folder's row in the same statement. The fallback 0 keeps the
    // conflict key free of NULL, which SQLite treats as distinct in a unique key, so a repeated
    // mark would otherwise add a row instead of updating.
    return db.run(
        "INSERT INTO file_viewed (folder, path, project, mtime, size, at) VALUES (?1, ?2, "
        "coalesce((SELECT project FROM folder WHERE id = ?1), 0), ?3, ?4, ?5) "
        "ON CONFLICT (folder, path, project) DO UPDATE SET mtime = excluded.mtime, size = excluded.size, "
        "at = excluded.at",
        folder.text(), path, stamp.mtime, size, at);
  });
}

TableResult<std::vector<ViewedRow>> list_viewed(TableTx& tx, const FolderId& folder, std::uint64_t limit) {
  return tx.read([&](sql::Db& db) {
    return collect(db, "SELECT path, mtime, size, at FROM file_viewed WHERE folder = ?1 ORDER BY path LIMIT ?2",
                   [](const sql::Stmt& st) -> sql::Result<ViewedRow> {
                     rows::RowReader r(st);
                     ViewedRow v;
                     v.path = r.text(0);
                     v.mtime = r.text(1);
                     const auto size = r.i64(2);
                     // A negative stored size reads as 0; the bare cast would make it enormous.
                     v.size = size < 0 ? 0 : static_cast<std::uint64_t>(size);
                     v.at = r.i64(3);
                     if (r.error) return std::unexpected(*r.error);
                     // The cap matters because SQLite takes a negative LIMIT as no limit, and the
                     // largest unsigned value would be cast to -1.
                     return v;
                   },
                   folder.text(), static_cast<std::int64_t>(std::min(limit, kI64Max)));
  });
}

TableResult<std::vector<ViewedRow>> list_viewed(Store& store, const FolderId& folder, std::uint64_t limit) {
  TableTx tx(store);
  return list_viewed(tx, folder, limit);  // dropped open: rolled back
}

// Matches without the project, so marks of this path under any project go. Having none to delete
// is a success.
TableResult<void> clear_viewed(TableTx& tx, const FolderId& folder, const std::string& path) {
  return tx.write(
      [&](sql::Db& db) { return db.run("DELETE FROM file_viewed WHERE folder = ?1 AND path = ?2", folder.text(), path); });
}

TableResult<void> set_author(TableTx& tx, const FolderId& folder, const std::string& path, const std::string& author,
                             std::int64_t at) {
  // Here `rev` counts the row's own updates rather than taking a value of the counter.
  return tx.write([&](sql::Db& db) {
    // A first save stores rev 1 and the next one for the same key 2. The update has to read
    // file_author.rev, because excluded.rev is the 1 offered for insertion. It also clears
    // `agent`, so the row no longer names one.
    return db.run(
        "INSERT INTO file_author (folder, path, project, author, at, rev) VALUES (?1, ?2, "
        "coalesce((SELECT project FROM folder WHERE id = ?1), 0), ?3, ?4, 1) "
        "ON CONFLICT (folder, path, project) DO UPDATE SET author = excluded.author, agent = NULL, "
        "at = excluded.at, rev = file_author.rev + 1",
        folder.text(), path, author, at);
  });
}

// One context is passed by reference to the steps in turn, so what one step leaves there is
// visible to the next. Nothing here undoes earlier steps after a failure; that is left to the
// caller's transaction.
sql::Result<void> run_steps(sql::Db& db, std::vector<TableStep>& steps) {
  StepContext context;
  for (auto& s : steps) BRELK_TRY(s.run(db, context));
  return {};
}

// Needs the project's agent rows still in place, because held drafts in other projects are found
// through them.
sql::Result<void> delete_project_threads(sql::Db& db, std::int64_t project) {
  // Uses the same ?1 as the statements around it, so one bound project serves both.
  static constexpr std::string_view kAgents = "(SELECT id FROM agent WHERE project = ?1)";
  // Held drafts of the project's agents that sit in other projects leave a gone mark there, so
  // that those projects' feeds learn of it; this project's marks go with the project.
  struct Other {
    std::int64_t id;
    std::int64_t project;
  };
  BRELK_TRY_SET(others, collect(db,
                                fmt::format("SELECT id, project FROM thread WHERE project <> ?1 AND state = 'held' "
                                            "AND agent IN {} ORDER BY id",
                                            kAgents),
                                [](const sql::Stmt& st) -> sql::Result<Other> {
                                  rows::RowReader r(st);
                                  Other o{r.i64(0), r.i64(1)};
                                  if (r.error) return std::unexpected(*r.error);
                                  return o;
                                },
                                project));
  for (const auto& o : others) {
    // Each mark takes a fresh revision, which puts it above what readers of the other project's
    // feed have already seen, so `since` returns it.
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run("INSERT INTO thread_gone (id, project, rev, folder, path) "
                     "SELECT ?1, ?2, ?3, folder, path FROM thread WHERE id = ?1 ON CONFLICT (id) DO UPDATE "
                     "SET project = excluded.project, rev = excluded.rev, folder = excluded.folder, "
                     "path = excluded.path",
                     o.id, o.project, rev));
  }
  // Has to come after the marks, which copy folder and path from the thread rows deleted here.
  BRELK_TRY(db.run(fmt::format("DELETE FROM thread WHERE project = ?1 OR (state = 'held' AND agent IN {})", kAgents),
                   project));
  return db.run("DELETE FROM thread_gone WHERE project = ?1", project);
}

// Filters by folder only, so rows stored under any project are removed.
sql::Result<void> delete_file_rows(sql::Db& db, const FolderId& folder) {
  BRELK_TRY(db.run("DELETE FROM file_author WHERE folder = ?1", folder.text()));
  return db.run("DELETE FROM file_viewed WHERE folder = ?1", folder.text());
}

// Takes every still linked thread of the folder and either moves it, if `moves` names its id, or
// marks it unlinked. Both ways raise `gen` and give the thread its own new revision, so the change
// shows up in `since`.
sql::Result<void> unlink_folder_threads(sql::Db& db, const FolderId& folder, const std::string& root,
                                        const std::vector<ThreadMove>& moves) {
  // Trailing slashes go so that the join below adds exactly one: "/a/b//" and "src/x.c" give
  // "/a/b/src/x.c". A root of "/" becomes empty and gives "/src/x.c".
  std::string trimmed = root;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  struct Found {
    std::int64_t id;
    std::string path;
  };
  // Threads already unlinked are skipped, which keeps the full path recorded for them earlier.
  BRELK_TRY_SET(found, collect(db, "SELECT id, path FROM thread WHERE folder = ?1 AND unlinked IS NULL ORDER BY id",
                               [](const sql::Stmt& st) -> sql::Result<Found> {
                                 rows::RowReader r(st);
                                 Found f{r.i64(0), r.text(1)};
                                 if (r.error) return std::unexpected(*r.error);
                                 return f;
                               },
                               folder.text()));
  for (const auto& t : found) {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    const ThreadMove* move = nullptr;
    // The first entry with the id wins if `moves` names it twice.
    for (const auto& m : moves) {
      if (m.id == t.id) {
        move = &m;
        break;
      }
    }
    if (move) {
      // A moved thread stays linked: `unlinked` remains NULL and `outdated` is left as it was.
      BRELK_TRY(db.run("UPDATE thread SET folder = ?1, path = ?2, gen = gen + 1, rev = ?3 WHERE id = ?4",
                       move->folder.text(), move->path, rev, t.id));
    } else {
      // Folder and path stay in the row; the full path goes into `unlinked`. Only pending, held
      // and open threads become outdated, while a resolved one keeps its flag.
      BRELK_TRY(db.run("UPDATE thread SET unlinked = ?1, gen = gen + 1, rev = ?2, outdated = CASE WHEN state IN "
                       "('pending', 'held', 'open') THEN 1 ELSE outdated END WHERE id = ?3",
                       trimmed + "/" + t.path, rev, t.id));
    }
  }
  return {};
}

// The step owns its folder, root and moves, since it runs later, from run_steps, when the caller's
// values may be gone.
TableStep unlink_folder_threads_step(FolderId folder, std::string root, std::vector<ThreadMove> moves) {
  return TableStep{"unlink-folder-threads",
                   [folder, root = std::move(root), moves = std::move(moves)](sql::Db& db, StepContext&) {
                     return unlink_folder_threads(db, folder, root, moves);
                   }};
}

// The folder is captured by value for the same reason.
TableStep delete_file_rows_step(FolderId folder) {
  return TableStep{"delete-file-rows", [folder](sql::Db& db, StepContext&) { return delete_file_rows(db, folder); }};
}

}  // namespace brelk::store
