// Thread groups, held agent drafts, GitHub drafts and the small queries that go with them.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "store/tables_threads.hpp"

namespace brelk::store {

// Keeps thread groups and held agent drafts consistent in the thread table, and answers small
// queries over threads and comments. A group has no row of its own: it is a head thread plus the
// threads whose merged_into names it, one level deep. When a head changes state, set_group_state
// copies its state, turn and fixed_at to the members, so it has to run after the head's new values
// are known. The public functions wrap their statements in one tx.write or tx.read callback, while
// the helpers taking a sql::Db work inside the caller's transaction. A row whose state or grouping
// changes takes a new number from threads::next_rev; mark_thread does just that for a head and
// fails when the id matches no row.
sql::Result<void> mark_thread(sql::Db& db, std::int64_t id) {
  BRELK_TRY_SET(rev, threads::next_rev(db));
  BRELK_TRY(db.run("UPDATE thread SET rev = ?1 WHERE id = ?2", rev, id));
  if (db.changes() == 0) return std::unexpected(rows::no_rows());
  return {};
}

// Copies a head's values to the members that differ from them, so a member already in step keeps
// its revision. fixed_at is compared with IS NOT because <> yields NULL when either side is NULL
// and would miss the row. The last condition catches a member that matches in all three values but
// still has held_fixed = 1 after leaving 'held'.
sql::Result<void> set_group_state(sql::Db& db, std::int64_t head, const std::string& state,
                                  const std::string& turn, std::optional<std::int64_t> fixed_at) {
  BRELK_TRY_SET(ids, collect(db,
                             "SELECT id FROM thread WHERE merged_into = ?1 AND (state <> ?2 OR turn <> ?3 OR "
                             "fixed_at IS NOT ?4 OR (?2 <> 'held' AND held_fixed = 1)) ORDER BY id",
                             int_of, head, state, turn, fixed_at));
  // The ids are collected before the first update, since each update changes the very columns the
  // query filters on.
  for (auto id : ids) {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run("UPDATE thread SET state = ?1, turn = ?2, fixed_at = ?3, rev = ?4, "
                     "held_fixed = CASE WHEN ?1 = 'held' THEN held_fixed ELSE 0 END WHERE id = ?5",
                     state, turn, fixed_at, rev, id));
  }
  return {};
}

// Lists the local threads in the given states that stand alone or head a group and have no pending
// comment. Members are left out because they follow their head.
sql::Result<std::vector<std::int64_t>> ids_in_states(sql::Db& db, std::int64_t project,
                                                      const std::vector<std::string>& states) {
  std::vector<std::int64_t> out;
  for (const auto& s : states) {
    BRELK_TRY_SET(ids, collect(db,
                               "SELECT id FROM thread t WHERE project = ?1 AND state = ?2 AND origin = 'local' AND "
                               "merged_into IS NULL AND NOT EXISTS (SELECT 1 FROM comment c WHERE c.thread = t.id "
                               "AND c.pending = 1) ORDER BY id",
                               int_of, project, s));
    out.insert(out.end(), ids.begin(), ids.end());
  }
  // Each query is ordered, but their concatenation is not: 'open' giving 4, 9 and 'fixed' giving 2
  // arrive as 4, 9, 2 and leave as 2, 4, 9. A state named twice in the input yields its ids twice.
  std::sort(out.begin(), out.end());
  return out;
}

sql::Result<std::vector<std::pair<ThreadRow, HeldMeta>>> held_rows(sql::Db& db, std::optional<std::int64_t> agent) {
  auto of = [](const sql::Stmt& st) -> sql::Result<std::pair<ThreadRow, HeldMeta>> {
    BRELK_TRY_SET(t, thread_of(st));
    rows::RowReader r(st);
    // held_fixed is selected right after thread_cols(), so index 32 holds only while that list has
    // exactly 32 columns (0 to 31). Adding a column there means moving this index too.
    HeldMeta m{r.flag(32)};
    if (r.error) return std::unexpected(*r.error);
    return std::pair{std::move(t), m};
  };
  const std::string base = fmt::format("SELECT {}, held_fixed FROM thread WHERE state = 'held'", thread_cols());
  if (agent) return collect(db, base + " AND agent = ?1 ORDER BY id", of, *agent);
  return collect(db, base + " ORDER BY id", of);
}

// Stores a new draft as 'held' with the turn on the agent, then reads the row back so the caller
// also gets the values the database filled in.
TableResult<ThreadRow> insert_held(TableTx& tx, const NewHeld& n) {
  return tx.write([&](sql::Db& db) -> sql::Result<ThreadRow> {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    auto st = db.prepare(
        "INSERT INTO thread (project, folder, path, line, span, anchor, context, snippet, gen, created_at, "
        "agent, outdated, reanchor, unlinked, state, turn, author, rev, agent_by_hand) VALUES (?1, ?2, ?3, "
        "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0, 0, NULL, 'held', 'agent', 'agent', ?12, 1)");
    if (!st) return std::unexpected(st.error());
    // bind_all fills ?1 to ?5 in order and the calls below continue by number from 6, so a change
    // to the VALUES list has to be followed in both places.
    st->bind_all(n.project, n.folder.text(), n.path, std::int64_t{n.line}, std::int64_t{n.span});
    st->bind(6, blob_of(n.anchor)).bind(7, blob_of(n.context)).bind(8, n.snippet).bind(9, n.gen);
    st->bind(10, n.created_at).bind(11, n.agent).bind(12, rev);
    BRELK_TRY(st->run());
    return one_thread(db, db.last_insert_rowid());
  });
}

// Takes a thread out of 'held', along with its group. Where it lands depends on held_fixed: 1
// makes it 'fixed' at the given time, anything else makes it 'open'.
TableResult<ThreadRow> publish_held(TableTx& tx, std::int64_t thread, std::int64_t now) {
  return tx.write([&](sql::Db& db) -> sql::Result<ThreadRow> {
    BRELK_TRY_SET(fixed, db.one_int("SELECT held_fixed FROM thread WHERE id = ?1 AND state = 'held'", thread));
    // The query also requires state 'held', so a thread already published comes back as it is,
    // with no new revision. Publishing twice therefore changes nothing the second time.
    if (!fixed) return one_thread(db, thread);
    BRELK_TRY_SET(rev, threads::next_rev(db));
    if (*fixed == 1) {
      BRELK_TRY(db.run("UPDATE thread SET state = 'fixed', turn = 'you', rev = ?1, held_fixed = 0, outdated = 0, "
                       "fixed_at = ?2 WHERE id = ?3",
                       rev, now, thread));
    } else {
      BRELK_TRY(db.run("UPDATE thread SET state = 'open', turn = 'you', rev = ?1, held_fixed = 0 WHERE id = ?2",
                       rev, thread));
    }
    // The row is read again after the update so that the members receive the state, turn and
    // fixed_at just written, not the held ones.
    BRELK_TRY_SET(row, one_thread(db, thread));
    BRELK_TRY(set_group_state(db, thread, row.state, row.turn, row.fixed_at));
    return one_thread(db, thread);
  });
}

// Sets what publish_held will later do with the draft, on the head and its members alike. The
// answer is the revision of the thread itself; the members take theirs afterwards.
TableResult<std::int64_t> set_held_fixed(TableTx& tx, std::int64_t thread, bool fixed) {
  return tx.write([&](sql::Db& db) -> sql::Result<std::int64_t> {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run("UPDATE thread SET held_fixed = ?1, rev = ?2 WHERE id = ?3 AND state = 'held'", fixed ? 1 : 0,
                     rev, thread));
    // No changed row means the thread is missing or no longer held; either way the members stay
    // untouched.
    if (db.changes() == 0) return std::unexpected(rows::no_rows());
    BRELK_TRY_SET(members, collect(db, "SELECT id FROM thread WHERE merged_into = ?1 AND held_fixed <> ?2 ORDER BY id",
                                   int_of, thread, fixed ? 1 : 0));
    for (auto m : members) {
      BRELK_TRY_SET(r, threads::next_rev(db));
      BRELK_TRY(db.run("UPDATE thread SET held_fixed = ?1, rev = ?2 WHERE id = ?3", fixed ? 1 : 0, r, m));
    }
    return rev;
  });
}

TableResult<std::vector<std::pair<ThreadRow, HeldMeta>>> held_of_agent(TableTx& tx, std::int64_t agent) {
  return tx.read([&](sql::Db& db) { return held_rows(db, agent); });
}

TableResult<std::vector<std::pair<ThreadRow, HeldMeta>>> held_all(TableTx& tx) {
  return tx.read([&](sql::Db& db) { return held_rows(db, std::nullopt); });
}

TableResult<Merged> merge_threads_group(TableTx& tx, std::int64_t project, std::int64_t head,
                                        const std::vector<std::int64_t>& members,
                                        const std::optional<std::string>& title) {
  return tx.write([&](sql::Db& db) -> sql::Result<Merged> {
    BRELK_TRY_SET(h, one_thread(db, head));
    // A head that is itself a member is refused, which keeps groups one level deep.
    if (h.project != project || h.merged_into) return std::unexpected(rows::no_rows());
    const bool head_held = h.state == "held";
    // Every member is checked before the first one is written, so a refusal leaves no half-built
    // group.
    for (auto id : members) {
      BRELK_TRY_SET(m, one_thread(db, id));
      BRELK_TRY_SET(heads, db.one_int("SELECT count(*) FROM thread WHERE merged_into = ?1", id));
      // Held and published threads cannot share a group, and a thread that heads a group or
      // belongs to another one cannot join. A member already under this head passes, so the same
      // merge can be repeated or extended.
      const bool refused = m.project != project || m.gh.origin != "local" || m.id == head ||
                           ((m.state == "held") != head_held) || heads.value_or(0) > 0 ||
                           (m.merged_into && *m.merged_into != head);
      if (refused) return std::unexpected(rows::no_rows());
    }
    for (auto id : members) {
      BRELK_TRY_SET(rev, threads::next_rev(db));
      // ThreadRow does not carry held_fixed, so it is read from the head directly. For a head that
      // is not held it stays 0.
      std::int64_t held_fixed = 0;
      if (head_held) {
        BRELK_TRY_SET(f, db.one_int("SELECT held_fixed FROM thread WHERE id = ?1", head));
        held_fixed = f.value_or(0);
      }
      // The member gives up its own status for the head's: one 'fixed' at 500 joining an 'open'
      // head without a fix time becomes 'open' with fixed_at NULL.
      BRELK_TRY(db.run("UPDATE thread SET merged_into = ?1, state = ?2, turn = ?3, fixed_at = ?4, held_fixed = ?5, "
                       "rev = ?6 WHERE id = ?7",
                       head, h.state, h.turn, h.fixed_at, held_fixed, rev, id));
    }
    if (title) BRELK_TRY(db.run("UPDATE thread SET title = ?1 WHERE id = ?2", *title, head));
    // Without a title no statement above writes to the head, yet its group has changed, so it
    // needs a new revision of its own.
    BRELK_TRY(mark_thread(db, head));
    Merged out;
    BRELK_TRY_SET(hh, one_thread(db, head));
    out.head = std::move(hh);
    for (auto id : members) {
      BRELK_TRY_SET(m, one_thread(db, id));
      out.members.push_back(std::move(m));
    }
    return out;
  });
}

TableResult<std::pair<ThreadRow, ThreadRow>> ungroup_thread(TableTx& tx, std::int64_t project, std::int64_t member) {
  return tx.write([&](sql::Db& db) -> sql::Result<std::pair<ThreadRow, ThreadRow>> {
    BRELK_TRY_SET(t, one_thread(db, member));
    if (!t.merged_into || t.project != project) return std::unexpected(rows::no_rows());
    const std::int64_t head = *t.merged_into;
    // A finished member comes back as open work and is flagged for reanchoring; in any other state
    // it keeps both state and reanchor. The turn becomes 'you' in either case.
    const bool reopen = t.state == "fixed" || t.state == "resolved";
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run("UPDATE thread SET merged_into = NULL, ungrouped_by_user = 1, rev = ?1, turn = 'you', "
                     "state = CASE WHEN ?2 THEN 'open' ELSE state END, "
                     "reanchor = CASE WHEN ?2 THEN 1 ELSE reanchor END WHERE id = ?3",
                     rev, reopen ? 1 : 0, member));
    BRELK_TRY_SET(left, db.one_int("SELECT count(*) FROM thread WHERE merged_into = ?1", head));
    // The title belongs to the group, so it goes when the last member leaves.
    if (left.value_or(0) == 0) BRELK_TRY(db.run("UPDATE thread SET title = NULL WHERE id = ?1", head));
    BRELK_TRY(mark_thread(db, head));
    BRELK_TRY_SET(a, one_thread(db, member));
    BRELK_TRY_SET(b, one_thread(db, head));
    return std::pair{std::move(a), std::move(b)};
  });
}

// Resolves the matching heads and single threads, and through them their members. The returned ids
// name only the former.
TableResult<std::vector<std::int64_t>> resolve_all(TableTx& tx, std::int64_t project,
                                                   const std::vector<std::string>& states) {
  return tx.write([&](sql::Db& db) -> sql::Result<std::vector<std::int64_t>> {
    BRELK_TRY_SET(ids, ids_in_states(db, project, states));
    for (auto id : ids) {
      BRELK_TRY_SET(rev, threads::next_rev(db));
      BRELK_TRY(db.run("UPDATE thread SET state = 'resolved', reanchor = 0, gen = gen + 1, rev = ?1 WHERE id = ?2",
                       rev, id));
      BRELK_TRY_SET(t, one_thread(db, id));
      // ids_in_states leaves members out, so this call is what resolves them. turn and fixed_at
      // come from the head as stored.
      BRELK_TRY(set_group_state(db, id, "resolved", t.turn, t.fixed_at));
    }
    return ids;
  });
}

TableResult<std::pair<std::uint32_t, std::uint32_t>> remove_counts(TableTx& tx, std::int64_t project) {
  return tx.read([&](sql::Db& db) -> sql::Result<std::pair<std::uint32_t, std::uint32_t>> {
    // The two counts differ in scope: pending comments count on every thread of the project,
    // members and held ones included, while the thread count skips members, resolved and held
    // threads.
    BRELK_TRY_SET(v, first(
        db,
        "SELECT (SELECT count(*) FROM comment c JOIN thread t ON t.id = c.thread WHERE t.project = ?1 AND "
        "c.pending = 1), (SELECT count(*) FROM thread WHERE project = ?1 AND state NOT IN ('resolved', 'held') "
        "AND merged_into IS NULL)",
        [](const sql::Stmt& st) -> sql::Result<std::pair<std::uint32_t, std::uint32_t>> {
          rows::RowReader r(st);
          // Caps the count instead of letting the cast wrap: 4294967296 would turn into 0, but
          // gives 4294967295.
          auto clamp = [](std::int64_t v) {
            return static_cast<std::uint32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::uint32_t>::max()));
          };
          std::pair out{clamp(r.i64(0)), clamp(r.i64(1))};
          if (r.error) return std::unexpected(*r.error);
          return out;
        },
        project));
    return v.value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
  });
}

TableResult<bool> thread_agent_by_hand(TableTx& tx, std::int64_t thread) {
  return tx.read([&](sql::Db& db) -> sql::Result<bool> {
    BRELK_TRY_SET(v, db.one_int("SELECT agent_by_hand FROM thread WHERE id = ?1", thread));
    // A missing thread is an error here, distinct from a stored 0, which answers false.
    if (!v) return std::unexpected(rows::no_rows());
    return *v != 0;
  });
}

// Leaves the thread's rev as it was, and an unknown id updates no row without being reported.
TableResult<void> set_thread_agent_by_hand(TableTx& tx, std::int64_t thread, bool by_hand) {
  return tx.write([&](sql::Db& db) {
    return db.run("UPDATE thread SET agent_by_hand = ?1 WHERE id = ?2", by_hand ? 1 : 0, thread);
  });
}

TableResult<std::vector<CommonReply>> common_developer_replies(TableTx& tx, std::uint32_t limit) {
  return tx.read([&](sql::Db& db) {
    // Bodies are trimmed before grouping, so "ok" and "ok" with a newline count as one text. The
    // comment with the lowest id in each thread is skipped, as it opens the thread and is no
    // reply. A text needs 1 to 80 bytes and three uses; ties go to the latest use, then to the
    // text. At most 5 rows return, even for a limit of 20.
    return collect(
        db,
        "SELECT text, count(*) AS uses FROM (SELECT trim(c.body, ' ' || char(9) || char(10) || char(13)) AS text, "
        "c.created_at AS at FROM comment c WHERE c.author = 'you' AND c.pending = 0 AND c.id <> (SELECT min(d.id) "
        "FROM comment d WHERE d.thread = c.thread)) WHERE octet_length(text) BETWEEN 1 AND 80 GROUP BY text "
        "HAVING count(*) >= 3 ORDER BY uses DESC, max(at) DESC, text ASC LIMIT ?1",
        [](const sql::Stmt& st) -> sql::Result<CommonReply> {
          rows::RowReader r(st);
          CommonReply c{r.text(0), r.u32(1)};
          if (r.error) return std::unexpected(*r.error);
          return c;
        },
        std::int64_t{std::min<std::uint32_t>(limit, 5)});
  });
}

TableResult<std::vector<CommentRow>> github_drafts_of_threads(TableTx& tx, const std::vector<std::int64_t>& ids) {
  return tx.read([&](sql::Db& db) -> sql::Result<std::vector<CommentRow>> {
    std::vector<CommentRow> out;
    const std::string q = fmt::format(
        "SELECT {} FROM comment WHERE thread = ?1 AND visibility = 'github' AND pending = 1 ORDER BY created_at, id",
        comment_cols());
    // Results follow the order of the given ids, and by creation time only within one thread.
    for (auto id : ids) {
      BRELK_TRY_SET(part, collect(db, q, comment_of, id));
      out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return out;
  });
}

TableResult<std::vector<CommentRow>> tried_drafts(TableTx& tx) {
  return tx.read([&](sql::Db& db) {
    // Finds drafts with a send attempt on record but no definite error: sync_error is NULL or
    // 'unknown'. NULL needs its own test because it never equals a string.
    return collect(db,
                   fmt::format("SELECT {} FROM comment WHERE visibility = 'github' AND pending = 1 AND tried_at IS "
                               "NOT NULL AND (sync_error IS NULL OR sync_error = 'unknown') ORDER BY id",
                               comment_cols()),
                   comment_of);
  });
}

}  // namespace brelk::store
