/*
 * Answers the two reading tools for threads as JSON text: a filtered list of summaries, and full
 * threads by id. Both take their forms from the views inside the caller's transaction, put the
 * caller's held threads ahead of stored ones, and measure rendered JSON to decide what goes in
 * under the byte limit. The list works in revision order, so a cursor can resume where it was cut;
 * the full read keeps the order of the ids and shortens or refuses single threads. A failing view
 * ends the call through READ_TRY, while a bad id in the full read costs just its own item.
 */
#include "daemon/review/hub/reads.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "daemon/tools/answer.hpp"
#include "daemon/tools/cursor.hpp"
#include "daemon/tools/thread_ids.hpp"

namespace brelk::daemon::threads::reads {

using forms::J;
using forms::Obj;
using tools::ToolError;
using views::Stop;

namespace {

// Declares name in the surrounding scope and returns from the function on failure. It expands to
// two statements, so it can't be the body of an unbraced if. The name holds the expected itself,
// so its value is reached with * or ->.
#define READ_TRY(name, expr)                                     \
  auto name = (expr);                                            \
  if (!name) return std::unexpected(Stop(std::move(name.error())))

std::size_t digits(std::uint64_t n) { return std::to_string(n).size(); }
// The extra byte is for the comma between array items.
std::size_t size_of(const J& j) { return j.text().size() + 1; }

// An absolute path as the project's folder holds it.
std::optional<std::string> map_absolute(const OwnedScope& scope, std::string_view path) {
  // The path is rebuilt from the stored folder path, so it can be compared as plain text with what
  // views::absolute gives.
  const auto within = views::folder_holding(scope, path);
  if (!within) return std::nullopt;
  return views::joined(within->row->path, within->rest);
}

// The path the filter compares with the threads' absolute paths.
std::expected<std::string, ToolError> chosen_path(const OwnedScope& scope, const views::View& view,
                                                  const std::string& path) {
  if (path.starts_with('/')) {
    if (auto m = map_absolute(scope, path)) return *m;
    return std::unexpected(views::not_in_project(scope, path));
  }
  // A relative path is tried under each folder in scope order, and the first one that carries a
  // thread wins. With folders /a and /b and a thread on /b/x.c alone, "x.c" gives /b/x.c; with no
  // thread on either it gives /a/x.c.
  std::vector<std::string> candidates;
  for (const auto& r : scope.rows) candidates.push_back(views::joined(r.path, path));
  if (candidates.empty()) return std::unexpected(views::not_in_project(scope, path));
  for (const auto& c : candidates)
    for (const auto& t : view.threads)
      if (t.thread.gh.kind != "pull" && views::absolute(scope, t.thread) == c) return c;
  return candidates.front();
}

// list_threads casts the tool's state values to these by number, so the numbers must stay in step
// with that enum.
enum Code { open = 0, fixed = 1, resolved = 2, outdated = 3 };

// Any state text not named here counts as open.
Code code_of(const std::string& state) {
  if (state == "fixed") return fixed;
  if (state == "resolved") return resolved;
  if (state == "outdated") return outdated;
  return open;
}

// Builds the body for both the size estimate and the real answer, so the two have the same fields.
// held_threads is left out when it is zero.
Obj data(J::Array threads, const views::Counts& counts, std::uint64_t held) {
  Obj o;
  o.add("threads", J::array(std::move(threads)));
  Obj c;
  c.add("agent", J::count(counts.agent)).add("developer", J::count(counts.developer));
  c.add("reviewer", J::count(counts.reviewer)).add("fixed", J::count(counts.fixed));
  c.add("resolved", J::count(counts.resolved));
  o.add("turn_counts", J::object(std::move(c)));
  if (held) o.add("held_threads", J::count(held));
  return o;
}

// Without a match, the entry stands for a thread that is reported just by the id in left.
struct Entry {
  std::int64_t rev = 0;
  std::optional<forms::ThreadForm> match;
  std::int64_t left = 0;
};

}  // namespace

// Collects matching and left threads as entries, sorts them by revision, lets forms::fit choose
// how many to keep, then splits the kept ones into summaries and left ids.
Answer list_threads(store::TableTx& tx, const OwnedScope& scope, const tools::ListThreads& args,
                    std::uint64_t limit) {
  READ_TRY(loaded, views::load(tx, scope));
  const auto& view = loaded->view;
  std::optional<std::string> chosen;
  if (args.path) {
    auto c = chosen_path(scope, view, *args.path);
    if (!c) return std::unexpected(Stop(std::move(c.error())));
    chosen = std::move(*c);
  }
  std::optional<std::int64_t> since;
  if (args.since) {
    auto r = tools::cursor::parse(*args.since, loaded->epoch, scope.project, loaded->revision);
    if (!r) return std::unexpected(Stop(std::move(r.error())));
    since = *r;
  }
  // Resolved threads are shown only when the caller asks for that state.
  std::set<Code> states{open, fixed, outdated};
  if (args.states) {
    states.clear();
    for (auto s : *args.states) states.insert(static_cast<Code>(static_cast<int>(s)));
  }
  // The first list supplies the held rows shown, the second just the held_threads count, so the
  // two can differ.
  READ_TRY(held, views::held_forms_with(tx, scope, false));
  READ_TRY(all_held, views::held_forms_with(tx, scope, true));

  std::vector<Entry> entries;
  for (const auto& d : view.threads) {
    const auto& t = d.thread;
    // Threads of kind "pull" never pass a path filter. As this comes before the change check, a
    // thread on another file isn't reported as left either.
    if (chosen && (t.gh.kind == "pull" || views::absolute(scope, t) != *chosen)) continue;
    READ_TRY(form, views::thread_form(scope, d));
    const Code state = code_of(form->state);
    bool turn_ok = true;
    if (args.turn) {
      const char* want = *args.turn == tools::Turn::agent ? "agent" : *args.turn == tools::Turn::developer ? "you" : "reviewer";
      // A resolved thread matches no turn filter, whatever turn it still stores.
      turn_ok = state != resolved && t.turn == want;
    }
    const bool yours_ok = !args.yours || (t.agent && scope.agent && *t.agent == *scope.agent);
    const bool changed = !since || t.rev > *since;
    // With since at 40, a thread at revision 45 that fails a filter is reported as left, so the
    // caller can drop its copy, and one at 38 is skipped. Without since, threads that fail are
    // passed over silently.
    if (states.contains(state) && turn_ok) {
      if (!changed) continue;
      if (yours_ok) entries.push_back({t.rev, std::move(*form), 0});
      else if (since) entries.push_back({t.rev, std::nullopt, t.id});
    } else if (since && changed) {
      entries.push_back({t.rev, std::nullopt, t.id});
    }
  }
  // A deleted thread is heard of under a path filter when it lay on that file; one deleted before
  // deletions kept their file (and a conversation's, which lies on none) only without a filter.
  const auto lay_on = [&](const views::GoneThread& g) {
    if (!chosen) return true;
    return g.folder && g.path && !g.path->empty() && views::absolute(scope, *g.folder, *g.path) == *chosen;
  };
  if (since)
    for (const auto& g : loaded->gone)
      if (g.rev > *since && lay_on(g)) entries.push_back({g.rev, std::nullopt, g.id});
  // Oldest change first, since a cut answer keeps a leading run of entries and its cursor is a
  // single revision.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.rev < b.rev; });

  const auto cursor_at = [&](std::int64_t rev) {
    return tools::cursor::format(tools::cursor::tag(loaded->epoch, scope.project), rev);
  };
  // Runs parallel to entries, so the kept count from fit can index entries directly.
  std::vector<forms::FitEntry> sizes;
  constexpr std::int64_t kLeftGroup = 0;
  for (const auto& e : entries) {
    if (e.match) sizes.push_back({e.rev, size_of(forms::thread_summary(*e.match)), std::nullopt, 0});
    else sizes.push_back({e.rev, size_of(J::string(tools::id::encode_with(tools::id::kThread, e.left))), kLeftGroup, 10});
  }
  tools::Envelope base;
  base.project = scope.project_name;
  base.body = (data({}, view.counts, all_held->size()));
  base.cursor = cursor_at(loaded->revision);
  // The digits of the full entry count are room enough for any omitted number, which can't be
  // larger.
  const std::uint64_t base_size = base.text().size() + 11 + digits(entries.size());
  auto fitted = forms::fit(sizes, base_size, limit);
  const std::size_t kept = fitted ? fitted->kept : 0;

  std::vector<J> left;
  // These point into entries, which must not be changed or reordered from here on.
  std::vector<const forms::ThreadForm*> matches;
  for (std::size_t i = 0; i < kept; ++i) {
    if (entries[i].match) matches.push_back(&*entries[i].match);
    else left.push_back(J::string(tools::id::encode_with(tools::id::kThread, entries[i].left)));
  }
  // Readers get threads by path, line and id; this touches only the kept ones, after the cut was
  // made by revision.
  const auto order = [](const forms::ThreadForm* f) { return std::make_tuple(f->path.value_or(""), f->start_line, f->id); };
  std::stable_sort(matches.begin(), matches.end(), [&](const auto* a, const auto* b) { return order(a) < order(b); });
  J::Array threads;
  // Held threads come first and still obey the state, path and since filters, but a turn or yours
  // filter hides them all.
  if (!args.turn && !args.yours) {
    for (const auto& h : *held) {
      if (!states.contains(code_of(h.form.state))) continue;
      if (chosen && h.form.path != chosen) continue;
      if (since && h.rev <= *since) continue;
      threads.push_back(forms::thread_summary(h.form));
    }
  }
  for (const auto* m : matches) threads.push_back(forms::thread_summary(*m));

  tools::Envelope out;
  out.project = scope.project_name;
  out.body = (data(std::move(threads), view.counts, all_held->size()));
  out.left = std::move(left);
  out.omitted = fitted ? fitted->dropped : 0;
  // After a cut the cursor stops at the last kept revision. With entries at 41, 43 and 47 and a
  // last of 43, the next call finds 47, because it asks for revisions above since.
  out.cursor = cursor_at(fitted && fitted->dropped ? fitted->last : loaded->revision);
  return out.text();
}

namespace {

// A numeric reference is written back in its prefixed form; a text one is returned as it was
// given.
std::string ref_text(const tools::Ref& r, tools::id::Kind kind) {
  if (auto* n = std::get_if<std::int64_t>(&r.value)) return tools::id::encode_with(tools::id::prefix(kind), *n);
  return std::get<std::string>(r.value);
}

// A thread item: item_ok, then the thread with the given comments and merged threads.
J thread_item(std::uint64_t index, forms::ThreadForm form, std::size_t comments, std::size_t merged) {
  // Counted before the lists are shortened: 12 comments with 5 shown leave 7 omitted. Neither
  // argument may exceed its list's size, or the unsigned subtraction wraps.
  const std::uint64_t omitted_comments = form.comments.size() - comments;
  const std::uint64_t omitted_merged = form.merged.size() - merged;
  form.comments.resize(comments);
  form.merged.resize(merged);
  Obj o = tools::item_ok(index);
  o.add("thread", forms::full_thread(form, omitted_comments, omitted_merged));
  return J::object(std::move(o));
}

// Exactly one of the two is set; the fitting loop reads form without a check once error is empty.
struct Result {
  std::optional<std::string> error;
  std::optional<forms::ThreadForm> form;
};

}  // namespace

// Resolves each id to a form or an error text first, then fits the results in the same order, so
// that index i in the answer is the i-th id asked for.
Answer get_threads(store::TableTx& tx, const OwnedScope& scope, const tools::GetThreads& args,
                   std::uint64_t limit) {
  READ_TRY(held, views::held_forms_with(tx, scope, true));
  std::vector<Result> results;
  for (const auto& ref : args.ids) {
    const std::string given = ref_text(ref, tools::id::Kind::thread);
    auto unknown = [&] {
      return Result{ToolError("I11").text("id", given).text("project", scope.project_name).render(), std::nullopt};
    };
    const auto* number = std::get_if<std::int64_t>(&ref.value);
    if (!number) {
      results.push_back(unknown());
      continue;
    }
    auto h = std::find_if(held->begin(), held->end(), [&](const views::HeldForm& x) { return x.form.id == *number; });
    if (h != held->end()) {
      results.push_back(Result{std::nullopt, h->form});
      continue;
    }
    READ_TRY(owned, views::owned(tx, scope, *number));
    if (!*owned || !(*owned)->entry) {
      results.push_back(unknown());
      continue;
    }
    READ_TRY(form, views::thread_form(scope, *(*owned)->entry));
    results.push_back(Result{std::nullopt, std::move(*form)});
  }
  // Applies to the first id alone. With comments 7, 9 and 12, after 9 leaves 12, and after 12
  // leaves none. If the comment isn't found, I18 replaces the first result, even one that was
  // already an error.
  if (args.after_comment && !results.empty()) {
    auto& first = results.front();
    bool dropped = false;
    if (first.form)
      if (const auto* c = std::get_if<std::int64_t>(&args.after_comment->value)) {
        auto& list = first.form->comments;
        auto at = std::find_if(list.begin(), list.end(), [&](const forms::CommentForm& x) { return x.id == *c; });
        if (at != list.end()) {
          list.erase(list.begin(), at + 1);
          dropped = true;
        }
      }
    if (!dropped)
      first = Result{ToolError("I18")
                         .text("id", ref_text(args.ids.front(), tools::id::Kind::thread))
                         .text("comment", ref_text(*args.after_comment, tools::id::Kind::comment))
                         .render(),
                     std::nullopt};
  }

  // The fallback is the size of each item as an error, which is the room kept for it while earlier
  // items are placed.
  const std::string too_big = ToolError("I15").render();
  std::vector<std::uint64_t> fallback;
  for (std::size_t i = 0; i < results.size(); ++i)
    fallback.push_back(size_of(J::object(tools::item_error(i, results[i].error ? *results[i].error : too_big))));
  tools::Envelope empty;
  empty.project = scope.project_name;
  empty.body.add("results", J::array({}));
  std::uint64_t total = empty.text().size() + 10 + digits(args.ids.size());

  J::Array items;
  std::uint64_t failed = 0;
  bool placed = false;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Without this reserve an early long thread could use the room of later items. At a limit of
    // 1000, with 200 used and two later fallbacks of 60, this thread may take up to 680.
    std::uint64_t reserve = 0;
    for (std::size_t j = i + 1; j < results.size(); ++j) reserve += fallback[j];
    auto keep = [&](J item) {
      total += size_of(item);
      items.push_back(std::move(item));
    };
    auto& r = results[i];
    if (r.error) {
      ++failed;
      keep(J::object(tools::item_error(i, *r.error)));
      continue;
    }
    const auto& form = *r.form;
    J whole = thread_item(i, form, form.comments.size(), form.merged.size());
    if (total + size_of(whole) + reserve <= limit) {
      placed = true;
      keep(std::move(whole));
      continue;
    }
    // At most one thread is cut short. Once one has been placed, a later one that doesn't fit
    // becomes I15, though a smaller one after it may still go in whole.
    if (placed) {
      ++failed;
      keep(J::object(tools::item_error(i, too_big)));
      continue;
    }
    // The first thread that does not fit whole shows as many of its first comments as fit.
    placed = true;
    std::uint64_t used = total + size_of(thread_item(i, form, 0, 0)) + reserve;
    std::size_t shown = 0;
    while (shown < form.comments.size()) {
      const std::uint64_t next = size_of(forms::comment_full(form.comments[shown]));
      // The first comment is shown even if it passes the limit, so the caller has a comment id to
      // continue from with after_comment.
      if (shown > 0 && used + next > limit) break;
      used += next;
      ++shown;
    }
    std::size_t merged = 0;
    // Merged threads are shown only when every comment is, and are then dropped from the end until
    // the item fits or none remain.
    if (shown == form.comments.size()) {
      merged = form.merged.size();
      while (merged > 0 && total + size_of(thread_item(i, form, shown, merged)) + reserve > limit) --merged;
    }
    keep(thread_item(i, form, shown, merged));
  }
  tools::Envelope out;
  out.project = scope.project_name;
  out.body.add("results", J::array(std::move(items)));
  out.failed = failed;
  return out.text();
}

}  // namespace brelk::daemon::threads::reads
