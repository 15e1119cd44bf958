/*
 * Turns rows of the thread tables into the views and forms that answer an agent. load gathers a
 * whole project and owned a single thread; both bring comments, pull requests and merged children
 * together and hand them to view_data, where review::agent_view decides which threads and comments
 * appear and in what order. thread_form words one such entry, while held_forms_with goes past
 * those rules and builds the calling agent's held threads straight from the store. All reads go
 * through the caller's transaction, and a failed read or an unknown stored word comes back as a
 * Stop.
 */
#include "daemon/review/hub/views.hpp"

#include <algorithm>
#include <set>

#include "daemon/review/agent.hpp"
#include "daemon/review/secrets.hpp"
#include "daemon/review/words.hpp"
#include "store/tables_common.hpp"
#include "store/tables_pulls.hpp"

namespace brelk::daemon::threads::views {

using review::State;

namespace {

// Declares `name` in the surrounding block and leaves the function with a Stop on failure. It
// expands to several statements, so it cannot be the lone body of an if or a loop. Afterwards
// `name` is still the wrapper, and its value is *name.
#define VIEW_TRY(name, expr)                                     \
  auto name = (expr);                                            \
  if (!name) return std::unexpected(Stop(std::move(name.error())))

// The pointer leads into scope.rows and is null when the folder is not part of the project.
const FolderRow* folder_of(const OwnedScope& scope, const FolderId& id) {
  for (const auto& row : scope.rows)
    if (row.id == id) return &row;
  return nullptr;
}

// The start text of a thread: the first line of its stored anchor text, never for a secret file.
std::optional<std::string> start_text(const OwnedScope& scope, const store::ThreadRow& t) {
  // Both the file's own path and the root of its folder can make it secret, and each is tested
  // before the stored text is touched.
  if (review::secrets::is_secret(t.path)) return std::nullopt;
  if (const auto* row = folder_of(scope, t.folder); row && review::secrets::root_is_secret(row->path))
    return std::nullopt;
  if (!t.snippet) return std::nullopt;
  // Without a line break, find gives npos and the whole text is returned; "int a;\nint b;" gives
  // "int a;".
  return t.snippet->substr(0, t.snippet->find('\n'));
}

Got<std::vector<store::CommentRow>> comments(store::TableTx& tx, std::int64_t thread) {
  VIEW_TRY(c, store::comments_of(tx, thread));
  return std::move(*c);
}

// No pull request, a row that is gone and a key without a number all give an empty value. Only a
// failed read is an error, so a thread is still shown when its pull request cannot be named.
Got<std::optional<PullData>> pull_of(store::TableTx& tx, const store::ThreadRow& t) {
  if (!t.gh.pull) return std::optional<PullData>{};
  VIEW_TRY(row, store::pull(tx, *t.gh.pull));
  if (!*row) return std::optional<PullData>{};
  auto number = (*row)->number();
  if (!number) return std::optional<PullData>{};
  return std::optional<PullData>(PullData{*number, (*row)->url});
}

}  // namespace

tools::ToolError unknown_value() {
  return std::move(tools::ToolError("E5").text("reason", "Brelk's data holds a value that this build does not know"));
}

// Leaves the comments empty; view_data adds them. A state or turn word that is not known stops the
// whole view, because the rules cannot place such a thread and a guess would give wrong counts.
Got<review::rules::WholeThread> rule_thread(const store::ThreadRow& t) {
  review::rules::WholeThread out;
  const auto state = review::state_of_word(t.state);
  if (!state) return std::unexpected(Stop(unknown_value()));
  out.state = *state;
  auto turn = review::turn_of_word(t.turn);
  if (!turn) return std::unexpected(Stop(unknown_value()));
  out.turn = *turn;
  out.outdated = t.outdated;
  out.reanchor = t.reanchor;
  out.id = t.id;
  return out;
}

Got<std::vector<review::rules::CommentRow>> rule_comments(const std::vector<store::CommentRow>& list) {
  std::vector<review::rules::CommentRow> out;
  for (const auto& c : list) {
    // Authors are stored with the same words as turns, so the same lookup serves both.
    auto author = review::turn_of_word(c.author);
    if (!author) return std::unexpected(Stop(unknown_value()));
    out.push_back({c.id, *author, c.pending});
  }
  return out;
}

// Groups merged threads under the id of the thread they went into. Its input stays whole, as the
// children are copies; load depends on this, since it passes the same list on afterwards.
Children children_by_primary(const std::vector<Stored>& threads) {
  Children out;
  for (const auto& s : threads) {
    if (!s.thread.merged_into) continue;
    // The first comment that is not pending speaks for the child. A child with nothing but drafts
    // has none and is left out.
    auto standing = std::find_if(s.comments.begin(), s.comments.end(), [](const auto& c) { return !c.pending; });
    if (standing == s.comments.end()) continue;
    out[*s.thread.merged_into].push_back(ChildData{s.thread, *standing});
  }
  for (auto& [primary, list] : out)
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.thread.id < b.thread.id; });
  return out;
}

// Goes through the same grouping as a whole project, so one thread shows the same children in the
// same order whether it is read alone or with all the others.
Got<std::vector<ChildData>> children_of(store::TableTx& tx, std::int64_t primary) {
  VIEW_TRY(rows, store::merged_children(tx, primary));
  std::vector<Stored> stored;
  for (auto& r : *rows) {
    VIEW_TRY(c, comments(tx, r.id));
    stored.push_back(Stored{std::move(r), std::move(*c)});
  }
  auto all = children_by_primary(stored);
  auto it = all.find(primary);
  // Possible even when there are merged rows: all of them may hold only drafts.
  if (it == all.end()) return std::vector<ChildData>{};
  return std::move(it->second);
}

// The rules work on slim copies of the threads, and their verdict is joined to the full rows again
// by id. Threads that the rules leave out are dropped here, and the counts are taken from the
// rules instead of being counted again.
Got<View> view_data(std::vector<Stored> threads, const std::map<std::int64_t, PullData>& pulls, Children children) {
  std::vector<review::rules::WholeThread> whole;
  for (const auto& s : threads) {
    VIEW_TRY(w, rule_thread(s.thread));
    VIEW_TRY(c, rule_comments(s.comments));
    w->comments = std::move(*c);
    whole.push_back(std::move(*w));
  }
  const auto rules_view = review::agent_view(whole);
  View out;
  // Filled by position, so this order must match the members of counts.
  out.counts = {rules_view.agent_turn, rules_view.your_turn, rules_view.reviewer_turn, rules_view.fixed,
                rules_view.resolved};
  // The row is moved out at its first entry; a second entry with the same id would otherwise pick
  // up an emptied row.
  std::vector<bool> taken(threads.size(), false);
  for (const auto& entry : rules_view.threads) {
    auto it = std::find_if(threads.begin(), threads.end(), [&](const Stored& s) { return s.thread.id == entry.id; });
    if (it == threads.end()) continue;
    const auto at = static_cast<std::size_t>(it - threads.begin());
    if (taken[at]) continue;
    taken[at] = true;
    ThreadData d;
    d.thread = std::move(it->thread);
    // Follows the list that the rules gave, which sets the order and leaves out what they dropped.
    for (const auto& rc : entry.comments) {
      auto c = std::find_if(it->comments.begin(), it->comments.end(), [&](const auto& x) { return x.id == rc.id; });
      if (c != it->comments.end()) d.comments.push_back(*c);
    }
    if (d.thread.gh.pull)
      if (auto p = pulls.find(*d.thread.gh.pull); p != pulls.end()) d.pull = p->second;
    if (auto ch = children.find(d.thread.id); ch != children.end()) d.children = std::move(ch->second);
    out.threads.push_back(std::move(d));
  }
  return out;
}

// Reads epoch, revision, threads and deletions through one transaction, so the revision belongs to
// the rows that are returned with it.
Got<Loaded> load(store::TableTx& tx, const OwnedScope& scope) {
  Loaded out;
  VIEW_TRY(epoch, tx.epoch());
  VIEW_TRY(rev, tx.cursor(scope.project.value));
  out.epoch = *epoch;
  out.revision = *rev;
  VIEW_TRY(rows, store::threads_of_project(tx, scope.project.value));
  std::vector<Stored> stored;
  std::map<std::int64_t, PullData> pulls;
  std::set<std::int64_t> pulls_read;
  for (auto& r : *rows) {
    VIEW_TRY(c, comments(tx, r.id));
    // Remembers each pull request that was looked at, also one that gave no data, so many threads
    // on the same one cost a single read.
    if (r.gh.pull && pulls_read.insert(*r.gh.pull).second) {
      VIEW_TRY(p, pull_of(tx, r));
      if (*p) pulls[*r.gh.pull] = **p;
    }
    stored.push_back(Stored{std::move(r), std::move(*c)});
  }
  // Must run before the next line moves `stored` away.
  auto children = children_by_primary(stored);
  VIEW_TRY(view, view_data(std::move(stored), pulls, std::move(children)));
  out.view = std::move(*view);
  // The deleted threads with the revision of their deletion and their file (the change feed
  // gives ids alone).
  auto read_gone = [&](store::sql::Db& db) {
    return store::collect(
        db, "SELECT id, rev, folder, path FROM thread_gone WHERE project = ?1 ORDER BY rev",
        [](const store::sql::Stmt& st) -> store::sql::Result<GoneThread> {
          // Folder and path may be null in the table, and a folder text that is no valid id leaves
          // the folder empty. The id and the revision are reported in either case.
          GoneThread g{st.int64(0), st.int64(1), std::nullopt, std::nullopt};
          if (!st.is_null(2))
            if (auto folder = FolderId::from_str(st.text(2))) g.folder = *folder;
          if (!st.is_null(3)) g.path = st.text(3);
          return g;
        },
        scope.project.value);
  };
  VIEW_TRY(gone, tx.read(read_gone));
  out.gone = std::move(*gone);
  return out;
}

// The root may end in slashes: "/w/" and "a.txt" give "/w/a.txt". The root "/" shrinks to nothing
// and gives "/a.txt".
std::string joined(std::string_view root, std::string_view rel) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  std::string out(root);
  out += '/';
  out += rel;
  return out;
}

// Finds the folder that lies closest around an absolute path. Each folder is tried under its
// listed path and, if there is one, its real path, so a file reached through a link is found as
// well. The result points into scope.rows, which must outlive it.
std::optional<Within> folder_holding(const OwnedScope& scope, std::string_view path) {
  std::optional<Within> best;
  std::size_t best_len = 0;
  for (const auto& r : scope.rows) {
    for (const auto* root : {&r.path, r.real ? &*r.real : nullptr}) {
      if (!root || root->empty()) continue;
      std::string_view base(*root);
      while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
      // The path must go on after a slash at the end of the base: /w holds /w/a.txt as a.txt, but
      // neither /w itself nor /w/ nor /wx/a.txt.
      if (!path.starts_with(base) || path.size() <= base.size() + 1 || path[base.size()] != '/') continue;
      // Only a longer base replaces the best one, so among equal ones the first stays.
      if (best && base.size() <= best_len) continue;
      best = Within{&r, path.substr(base.size() + 1)};
      best_len = base.size();
    }
  }
  return best;
}

// Lists every folder of the project, so that the agent can see which paths would have been
// accepted.
tools::ToolError not_in_project(const OwnedScope& scope, std::string_view path) {
  std::vector<std::string> folders;
  for (const auto& r : scope.rows) folders.push_back(r.path);
  return std::move(
      tools::ToolError("I1").text("path", std::string(path)).text("project", scope.project_name).list("folders", folders));
}

std::string absolute(const OwnedScope& scope, const store::ThreadRow& t) { return absolute(scope, t.folder, t.path); }

// An absolute path stays as it is. A folder that is not in the scope has no root to put in front,
// so the relative path is returned unchanged.
std::string absolute(const OwnedScope& scope, const FolderId& folder, const std::string& path) {
  if (path.starts_with('/')) return path;
  if (const auto* row = folder_of(scope, folder)) return joined(row->path, path);
  return path;
}

forms::CommentForm comment_form(const store::CommentRow& c) {
  forms::CommentForm f;
  f.author = c.author;
  f.body = c.body;
  f.id = c.id;
  // Both are needed: a draft meant for GitHub has no remote author before it is posted and is
  // shown without the GitHub part.
  if (c.gh.visibility == "github" && c.gh.remote_author) {
    // Any kind other than team and bot, a missing one included, is shown as a person.
    const std::string kind = c.gh.remote_kind == "team" ? "team" : c.gh.remote_kind == "bot" ? "bot" : "person";
    f.github = forms::GithubPart{*c.gh.remote_author, kind};
  }
  if (c.identity) f.identity = forms::IdentityPart{c.identity->name, c.identity->icon, c.identity->model, c.identity->harness};
  return f;
}

// Mixes two sources: author, body and identity come from the child's standing comment, while id,
// path and lines are those of the child thread.
forms::MergedForm merged_form(const OwnedScope& scope, const ChildData& child) {
  auto c = comment_form(child.standing);
  forms::MergedForm m;
  m.path = absolute(scope, child.thread);
  m.author = std::move(c.author);
  m.body = std::move(c.body);
  m.identity = std::move(c.identity);
  m.id = child.thread.id;
  m.start_line = child.thread.line;
  m.end_line = forms::end_line(child.thread.line, child.thread.span);
  return m;
}

Got<forms::ThreadForm> thread_form(const OwnedScope& scope, const ThreadData& data) {
  const auto& t = data.thread;
  VIEW_TRY(rule, rule_thread(t));
  forms::ThreadForm f;
  f.start_text = start_text(scope, t);
  // A thread of kind "pull" belongs to the pull request as a whole and has no file to name.
  if (t.gh.kind != "pull") f.path = absolute(scope, t);
  // The order decides when several hold: a resolved thread is never shown as outdated, and one
  // that is both fixed and outdated shows as outdated.
  if (rule->state == State::resolved) f.state = "resolved";
  else if (t.outdated) f.state = "outdated";
  else if (rule->state == State::fixed) f.state = "fixed";
  else f.state = "open";
  f.turn = t.turn == "reviewer" || t.turn == "agent" ? t.turn : "you";
  for (const auto& c : data.comments) f.comments.push_back(comment_form(c));
  for (const auto& ch : data.children) f.merged.push_back(merged_form(scope, ch));
  // Two missing agents do not count as a match.
  f.yours = t.agent && scope.agent && *t.agent == *scope.agent;
  if (data.pull) {
    f.pull_number = data.pull->number;
    f.pull_url = data.pull->url;
  }
  f.title = t.title;
  f.merged_into = t.merged_into;
  f.id = t.id;
  f.start_line = t.line;
  f.end_line = forms::end_line(t.line, t.span);
  return f;
}

// Gives the calling agent its held threads, with every comment, since agent_view is not asked
// here. A call without an agent gets an empty list. The flag tells whether held threads that were
// merged into another one get a form of their own; they appear under their primary in either case,
// if they have a standing comment.
Got<std::vector<HeldForm>> held_forms_with(store::TableTx& tx, const OwnedScope& scope, bool with_merged) {
  std::vector<HeldForm> out;
  if (!scope.agent) return out;
  VIEW_TRY(held, store::held_of_agent(tx, *scope.agent));
  for (auto& [t, meta] : *held) {
    if (!with_merged && t.merged_into) continue;
    VIEW_TRY(children, children_of(tx, t.id));
    VIEW_TRY(c, comments(tx, t.id));
    forms::ThreadForm f;
    f.start_text = start_text(scope, t);
    f.path = absolute(scope, t);
    for (const auto& x : *c) f.comments.push_back(comment_form(x));
    for (const auto& ch : *children) f.merged.push_back(merged_form(scope, ch));
    f.title = t.title;
    f.merged_into = t.merged_into;
    f.state = meta.held_fixed ? "fixed" : "open";
    // Set here and not read from the row: a held thread is still with the agent.
    f.turn = "agent";
    f.yours = true;
    f.held = true;
    f.id = t.id;
    f.start_line = t.line;
    f.end_line = forms::end_line(t.line, t.span);
    out.push_back(HeldForm{std::move(f), meta, t.rev});
  }
  return out;
}

// A missing thread, one of another project and a held one all give the same empty value, so the
// caller cannot tell them apart and the agent does not learn that such an id exists.
Got<std::optional<Owned>> owned(store::TableTx& tx, const OwnedScope& scope, std::int64_t id) {
  VIEW_TRY(row, store::thread(tx, id));
  if (!*row || (*row)->project != scope.project.value || (*row)->state == "held") return std::optional<Owned>{};
  Owned out;
  out.thread = **row;
  VIEW_TRY(c, comments(tx, id));
  out.comments = *c;
  std::map<std::int64_t, PullData> pulls;
  VIEW_TRY(p, pull_of(tx, out.thread));
  // pull_of gives data only for a thread that names a pull request, so the id is set here.
  if (*p) pulls[*out.thread.gh.pull] = **p;
  VIEW_TRY(children, children_of(tx, id));
  Children by_primary;
  by_primary[id] = std::move(*children);
  // Passes copies, because `out` keeps the full row and all comments beside the filtered entry.
  VIEW_TRY(view, view_data({Stored{out.thread, out.comments}}, pulls, std::move(by_primary)));
  // Stays unset when the rules leave the thread out of the view; the caller still gets its row and
  // comments.
  if (!view->threads.empty()) out.entry = std::move(view->threads.front());
  return std::optional<Owned>(std::move(out));
}

}  // namespace brelk::daemon::threads::views
