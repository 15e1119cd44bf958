/*
 * Turns the agents' thread calls into plans, writes a plan inside the caller's transaction and
 * renders the answer. For new threads, candidates gives the places a path can mean, read_answer
 * reads them and checks the start text, and plan_create makes a step or a refusal of each item.
 * Updates and comments on existing threads go through plan, which asks the review rules except for
 * held threads. Planning writes nothing; apply does, and its outcomes share their index with the
 * plan's items, which is how answer pairs them.
 */
#include "daemon/review/hub/plans.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "daemon/agents/hub/scope.hpp"
#include "daemon/review/hub/anchor_read.hpp"
#include "daemon/review/hub/views.hpp"
#include "daemon/review/words.hpp"
#include "daemon/tools/answer.hpp"
#include "daemon/tools/thread_ids.hpp"
#include "protocol/text.hpp"

namespace brelk::daemon::threads::plans {

using tools::ToolError;
namespace rules = review::rules;

namespace {

// In bytes, not characters: 4001 characters of two bytes each make 8002 and are refused.
constexpr std::size_t kMaxBody = 8000;

std::string tid(std::int64_t n) { return tools::id::encode_with(tools::id::kThread, n); }
std::string cid(std::int64_t n) { return tools::id::encode_with(tools::id::kComment, n); }

std::string given(const tools::Ref& ref) {
  if (auto* n = std::get_if<std::int64_t>(&ref.value)) return tid(*n);
  return std::get<std::string>(ref.value);
}

// Goes beyond ASCII, so a body of no-break or ideographic spaces counts as blank too. The zero
// width space U+200B lies just past the 0x2000 range and is not white space here.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code points of valid UTF-8 with the byte offset of each.
template <class F>
void each_char(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length, which is why the input must be valid. E2 82 AC has
    // length 3 and starts with 2; the next bytes make it 0x82 and then 0x20AC. The callback
    // returns false to stop the walk.
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!f(c, i)) return;
    i += n;
  }
}

ToolError unknown(const tools::Ref& ref, const std::string& project) {
  return std::move(ToolError("I11").text("id", given(ref)).text("project", project));
}

// A thread merged into a primary takes no reply and no mark of its own.
std::optional<ToolError> merged_write(const store::ThreadRow& t) {
  if (!t.merged_into) return std::nullopt;
  return std::move(ToolError("I39").text("id", tid(t.id)).text("primary", tid(*t.merged_into)));
}

using Planned = std::expected<std::variant<ItemPlan, ToolError /* call error */>, store::TableWrite>;

// Plans one item on an existing thread. There are three ways to fail: a refusal inside the
// ItemPlan costs this item alone, a bare ToolError ends the whole call, and a store failure goes
// out as the unexpected value.
Planned plan_on_thread(store::TableTx& tx, const OwnedScope& scope, const tools::Ref& ref,
                       const std::optional<std::string>& body, const std::optional<tools::Identity>& identity,
                       bool update) {
  using Out = std::variant<ItemPlan, ToolError>;
  const auto refuse = [](ToolError e) { return Out(ItemPlan(std::move(e))); };
  const auto* number = std::get_if<std::int64_t>(&ref.value);
  if (!number) return refuse(unknown(ref, scope.project_name));
  auto row = store::thread(tx, *number);
  if (!row) return std::unexpected(row.error());
  // Held threads do not go through the review rules. They are open to the agent that owns them, in
  // its own project, and the step just carries the comment and the fixed mark.
  if (*row && (*row)->state == "held") {
    if (!scope.agent || (*row)->agent != scope.agent || (*row)->project != scope.project.value)
      return refuse(unknown(ref, scope.project_name));
    // Comes after the ownership check, so a caller that may not see the thread does not learn its
    // primary.
    if (auto m = merged_write(**row)) return refuse(std::move(*m));
    if (body)
      if (auto b = check_body(*body)) return refuse(std::move(*b));
    ThreadStep step;
    step.thread = **row;
    step.body = body;
    // The identity describes the author of a comment, so without a body there is nothing to attach
    // it to.
    if (body) step.identity = identity;
    step.held = true;
    step.mark_fixed = update;
    return Out(ItemPlan(std::move(step)));
  }
  auto owned = views::owned(tx, scope, *number);
  if (!owned) {
    if (auto* w = std::get_if<store::TableWrite>(&owned.error())) return std::unexpected(*w);
    return Out(std::get<ToolError>(std::move(owned.error())));
  }
  if (!*owned) return refuse(unknown(ref, scope.project_name));
  const auto& thread = (*owned)->thread;
  if (auto m = merged_write(thread)) return refuse(std::move(*m));
  if (body)
    if (auto b = check_body(*body)) return refuse(std::move(*b));
  auto facts = views::rule_thread(thread);
  // A row the rules cannot read fails the whole call instead of one item.
  if (!facts) return Out(std::get<ToolError>(std::move(facts.error())));
  auto comments = views::rule_comments((*owned)->comments);
  if (!comments) return Out(std::get<ToolError>(std::move(comments.error())));
  rules::Snapshot snap;
  snap.comments = std::move(*comments);
  snap.thread = rules::ThreadFacts{facts->outdated, facts->reanchor, facts->turn, facts->state};
  // The rules are told whether a comment comes with the fix, since that can matter to what they
  // decide.
  const rules::Action action = update ? rules::Action(rules::AgentFixed{body.has_value()}) : rules::Action(rules::AgentReply{});
  const auto decision = rules::decide(action, snap);
  ThreadStep step;
  step.thread = thread;
  if (std::holds_alternative<rules::NothingToDo>(decision)) {
    // The step keeps no change and no body, so apply writes nothing for it and the item still
    // counts as a success.
    step.unchanged = true;
    return Out(ItemPlan(std::move(step)));
  }
  if (auto* r = std::get_if<rules::Refusal>(&decision)) return refuse(thread_refusal(*r, scope.project_name, thread.id));
  step.change = std::get<rules::Change>(decision);
  step.body = body;
  if (body) step.identity = identity;
  // The thread was fixed before, though the rules still gave a change to apply. The answer then
  // says the state did not move, even if a comment was added.
  step.unchanged = update && thread.state == "fixed";
  return Out(ItemPlan(std::move(step)));
}

std::uint32_t clamp32(std::uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

}  // namespace

// An absolute path gives exactly one candidate, in the folder that holds it. A relative path gives
// one for each folder of the project, and read_answer finds out which of them exists.
std::expected<std::vector<Mapped>, ToolError> candidates(std::string_view path, const OwnedScope& scope) {
  std::vector<Mapped> out;
  // "." and ".." are taken back first: a path that climbs out of its folder is not in the
  // project, whatever lies where it leads.
  if (path.starts_with('/')) {
    const auto normal = scope::normalize(path);
    if (!normal) return std::unexpected(views::not_in_project(scope, path));
    const auto within = views::folder_holding(scope, *normal);
    if (!within) return std::unexpected(views::not_in_project(scope, path));
    const std::string rest(within->rest);
    out.push_back(Mapped{rest, views::joined(within->row->path, rest), within->row->id});
    return out;
  }
  // The leading slash makes the folder the root for normalizing and is cut off again:
  // "src/../a.cpp" becomes "/a.cpp" and then "a.cpp". A path that names the folder itself becomes
  // ".".
  const auto normal = scope::normalize("/" + std::string(path));
  if (!normal) return std::unexpected(views::not_in_project(scope, path));
  const std::string rel = *normal == "/" ? std::string(".") : normal->substr(1);
  for (const auto& r : scope.rows) out.push_back(Mapped{rel, views::joined(r.path, rel), r.id});
  // A relative path in a project without folders has nowhere to lead.
  if (out.empty()) return std::unexpected(views::not_in_project(scope, path));
  return out;
}

// Looks at the item alone and needs no file. plan_create runs it first, so a malformed item gets
// its own error and not one about its file.
std::optional<ToolError> before_read(const tools::NewThread& item) {
  // An end equal to the start is a thread on one line. Refusing a smaller end keeps the span that
  // plan_create subtracts from going below zero.
  if (item.end_line && *item.end_line < item.start_line)
    return std::move(ToolError("I6").text("end", std::to_string(*item.end_line)).text("start", std::to_string(item.start_line)));
  // The start text is compared with single lines of the file, so a text with a line break could
  // not match one.
  if (item.start_text.find_first_of("\n\r") != std::string::npos) return ToolError("I8");
  if (item.start_text.size() > 1000) return ToolError("I16");
  return check_body(item.body);
}

// Tries all candidates and needs exactly one that reads as text. The others are sorted by why they
// did not read, so that the error can name the most telling reason.
FileAnswer read_answer(const std::filesystem::path&, const ReadRequest& request) {
  struct Found {
    const Mapped* at;
    review::Lines lines;
  };
  std::vector<Found> found;
  const Mapped* folder_at = nullptr;
  const Mapped* no_text = nullptr;
  bool failed = false;
  for (const auto& c : request.candidates) {
    // Takes the relative part and its slash off the full path: "/w/app/src/a.cpp" with rel
    // "src/a.cpp" is 16 - 9 - 1 = 6 characters, "/w/app".
    const std::string root = c.path.substr(0, c.path.size() - c.rel.size() - 1);
    auto read = anchor::read_lines(root, c.rel);
    if (read) {
      found.push_back({&c, std::move(read->lines)});
      continue;
    }
    // A failed read does not end the search, since another folder may still hold the file.
    if (std::holds_alternative<anchor::unplaced::Failed>(read.error())) {
      failed = true;
      continue;
    }
    // Not read as text, so the entry's type says why. The first folder and the first file of this
    // sort are kept for the error.
    const auto type = anchor::type_beneath(root, c.rel);
    if (type == files::EntryType::Dir && !folder_at) folder_at = &c;
    if (type == files::EntryType::File && !no_text) no_text = &c;
  }
  // The same relative path exists in several folders. Guessing could put the thread on the wrong
  // file, so the error lists the full paths that matched.
  if (found.size() > 1) {
    std::vector<std::string> tried;
    for (const auto& f : found) tried.push_back(f.at->path);
    return std::move(ToolError("I19").text("rel", request.given).list("tried", tried));
  }
  if (found.empty()) {
    // A file that is there but gives no text beats a folder, a failed read and a missing path. It
    // goes back as a read without an anchor, which plan_create cannot turn into a step.
    if (no_text) return FileRead{no_text->rel, no_text->path, no_text->folder, review::AgentCheck{}, std::nullopt};
    if (folder_at) return std::move(ToolError("I3").text("path", folder_at->path));
    if (failed) return std::move(ToolError("I17").text("path", request.given));
    std::vector<std::string> tried;
    for (const auto& c : request.candidates) tried.push_back(c.path);
    return std::move(ToolError("I2").list("tried", tried));
  }
  const auto& f = found.front();
  FileRead out{f.at->rel, f.at->path, f.at->folder, {}, std::nullopt};
  out.check = review::agent_check(f.lines, clamp32(request.start_line), request.start_text);
  // An empty file counts as having no lines whatever the check made of it, so that plan_create
  // answers I4 and not an error about a line.
  if (f.lines.whole().empty()) out.check.count = 0;
  // The span is the number of lines after the first: 10 to 14 gives 4, and no end line gives 0.
  const std::uint64_t span = request.end_line ? *request.end_line - request.start_line : 0;
  out.anchor = out.check.anchor(f.at->rel, f.lines, clamp32(span));
  return out;
}

// Judges the items on their own, so one refusal does not stop the others. Each item adds exactly
// one entry, a step or an error, which keeps the plan's indexes equal to the call's.
Plan plan_create(const OwnedScope& scope, const tools::CreateThreads& call,
                 const std::vector<std::optional<FileAnswer>>& answers) {
  Plan out;
  out.project = scope.project_name;
  out.project_id = scope.project.value;
  out.agent = scope.agent;
  out.create = true;
  // Decided once for the call, so its new threads are either all held or all visible. It needs an
  // agent, because a held thread belongs to one.
  out.held = scope.agent && scope.agent_flag;
  for (std::size_t k = 0; k < call.threads.size(); ++k) {
    const auto& item = call.threads[k];
    auto refuse = [&](ToolError e) { out.items.emplace_back(std::move(e)); };
    if (auto e = before_read(item)) {
      refuse(std::move(*e));
      continue;
    }
    // No answer arrived for this item, for example because the read was given up.
    if (k >= answers.size() || !answers[k]) {
      refuse(std::move(ToolError("I17").text("path", item.path)));
      continue;
    }
    if (const auto* e = std::get_if<ToolError>(&*answers[k])) {
      refuse(*e);
      continue;
    }
    const auto& read = std::get<FileRead>(*answers[k]);
    // The read is a separate step from the planning, so its folder must still be one of the
    // project's in the scope used now.
    const bool known = std::any_of(scope.rows.begin(), scope.rows.end(), [&](const FolderRow& r) { return r.id == read.folder; });
    if (!known) {
      refuse(views::not_in_project(scope, read.path));
      continue;
    }
    const std::uint64_t last = item.end_line.value_or(item.start_line);
    const auto lines_of = [&] {
      return std::move(ToolError("I5").text("path", read.path).text("count", std::to_string(read.check.count)));
    };
    // Tested before the range, so a file without lines is not answered with a line count of 0.
    if (read.check.count == 0) {
      refuse(std::move(ToolError("I4").text("path", read.path)));
      continue;
    }
    if (last > read.check.count || read.check.result == review::AgentCheck::Result::no_line) {
      refuse(lines_of());
      continue;
    }
    const std::string start = std::to_string(item.start_line);
    if (read.check.result == review::AgentCheck::Result::blank) {
      refuse(std::move(ToolError("I14").text("start", start).text("path", read.path)));
      continue;
    }
    if (read.check.result == review::AgentCheck::Result::differs) {
      // Names the lines where the start text does occur, so the agent can correct its line number.
      refuse(std::move(ToolError("I7").text("start", start).text("path", read.path).text("found", found_text(read.check.lines))));
      continue;
    }
    if (!read.anchor) {
      refuse(std::move(ToolError("I17").text("path", read.path)));
      continue;
    }
    // The snapshot is empty because the thread does not exist yet. The rules supply the state,
    // turn and author it starts with, and an answer without a thread refuses the item.
    const auto decision = rules::decide(rules::AgentCreate{}, rules::Snapshot{});
    const auto* change = std::get_if<rules::Change>(&decision);
    if (!change || !change->thread) {
      const std::string why = std::holds_alternative<rules::Refusal>(decision)
                                  ? std::string(std::get<rules::Refusal>(decision).message())
                                  : std::string("the rules gave no thread");
      refuse(std::move(ToolError("E5").text("reason", why)));
      continue;
    }
    NewThreadStep step;
    step.folder = read.folder;
    step.rel = read.rel;
    step.path = read.path;
    step.anchor = *read.anchor;
    step.span = clamp32(last - item.start_line);
    step.body = item.body;
    step.identity = item.identity;
    step.thread = *change->thread;
    step.comment = change->comment;
    out.items.emplace_back(std::move(step));
  }
  return out;
}

// Returns the first problem in the order blank, too long, control character. An empty body is
// blank too, as the walk then visits nothing and the flag stays true.
std::optional<ToolError> check_body(std::string_view body) {
  const std::string clean = text::lossy_utf8(body);
  bool blank = true;
  // Stops at the first character that is not white space, so a long ordinary body costs little
  // here.
  each_char(clean, [&](char32_t c, std::size_t) { return (blank = blank && white_space(c)); });
  if (blank) return ToolError("I9");
  if (body.size() > kMaxBody) return std::move(ToolError("I10").text("bytes", std::to_string(body.size())));
  std::optional<ToolError> out;
  each_char(clean, [&](char32_t c, std::size_t at) {
    // Tab, line feed and carriage return are allowed; other C0 characters, DEL and the C1 range
    // are not. A bell after one ASCII letter is reported as U+0007 at 1. U+0085 is white space for
    // the blank test but is refused here when it stands beside other text.
    const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F);
    if (control)
      out = std::move(ToolError("I20").text("char", fmt::format("U+{:04X}", static_cast<std::uint32_t>(c))).text("at", std::to_string(at)));
    return !control;
  });
  return out;
}

std::string found_text(const std::vector<std::uint32_t>& lines) {
  if (lines.empty()) return {};
  if (lines.size() == 1) return fmt::format(" start_text is at line {}.", lines.front());
  return fmt::format(" start_text is at lines {}.", fmt::join(lines, ", "));
}

ToolError thread_refusal(const rules::Refusal& refusal, const std::string& project, std::int64_t id) {
  if (refusal.why == rules::Why::fixed_resolved) return std::move(ToolError("I13").text("id", tid(id)));
  if (refusal.why == rules::Why::reply_resolved) return std::move(ToolError("I12").text("id", tid(id)));
  if (refusal.why == rules::Why::no_thread) return std::move(ToolError("I11").text("id", tid(id)).text("project", project));
  // Reasons without a code of their own pass on the rules' message.
  return std::move(ToolError("E5").text("reason", std::string(refusal.message())));
}

// Tells whether apply would have something to write. A step on a visible thread that the rules
// left without a change does not count, and neither does a refused item.
bool Plan::writes() const {
  if (call_error || items.empty()) return false;
  for (const auto& i : items)
    if (std::holds_alternative<NewThreadStep>(i)) return true;
    else if (const auto* s = std::get_if<ThreadStep>(&i); s && (s->change || s->held)) return true;
  return false;
}

std::expected<Plan, store::TableWrite> plan(store::TableTx& tx, const OwnedScope& scope, const Call& call) {
  Plan out;
  out.project = scope.project_name;
  out.project_id = scope.project.value;
  out.agent = scope.agent;
  out.update = std::holds_alternative<tools::UpdateThreads>(call);
  auto each = [&](const tools::Ref& ref, const std::optional<std::string>& body,
                  const std::optional<tools::Identity>& identity) -> std::expected<bool, store::TableWrite> {
    auto p = plan_on_thread(tx, scope, ref, body, identity, out.update);
    if (!p) return std::unexpected(p.error());
    if (auto* e = std::get_if<ToolError>(&*p)) {
      // One call error throws away the items planned so far, so a call that fails this way writes
      // none of them. The loops below stop at the false.
      out.items.clear();
      out.call_error = std::move(*e);
      return false;
    }
    out.items.push_back(std::get<ItemPlan>(std::move(*p)));
    return true;
  };
  if (const auto* u = std::get_if<tools::UpdateThreads>(&call)) {
    for (const auto& item : u->threads) {
      auto go = each(item.thread, item.body, item.identity);
      if (!go) return std::unexpected(go.error());
      if (!*go) break;
    }
  } else {
    for (const auto& item : std::get<tools::CreateComments>(call).comments) {
      auto go = each(item.thread, item.body, item.identity);
      if (!go) return std::unexpected(go.error());
      if (!*go) break;
    }
  }
  return out;
}

std::optional<store::CommentIdentity> store_identity(const std::optional<tools::Identity>& identity) {
  if (!identity) return std::nullopt;
  return store::CommentIdentity{identity->name, identity->icon, identity->model, identity->harness};
}

// Writes the steps in order. A store failure returns at once and leaves the writes of earlier
// steps in the transaction, so the caller must not commit it then.
std::expected<Applied, store::TableWrite> apply(const Plan& plan, store::TableTx& tx, std::int64_t now) {
  Applied out;
  // Sized like the plan before anything is written, so refused items keep their place and later
  // outcomes do not shift.
  out.items.resize(plan.items.size());
  if (plan.call_error) return out;
  auto insert = [&](std::int64_t thread, const std::string& body, const std::optional<tools::Identity>& identity,
                    std::string author, bool pending) -> store::TableResult<std::int64_t> {
    store::NewComment c;
    c.thread = thread;
    c.author = std::move(author);
    c.body = body;
    c.pending = pending;
    c.created_at = now;
    c.agent_id = plan.agent;
    c.identity = store_identity(identity);
    auto r = store::insert_comment(tx, c);
    if (!r) return std::unexpected(r.error());
    return r->id;
  };
  auto comment = [&](const ThreadStep& s, std::string author, bool pending) {
    return insert(s.thread.id, *s.body, s.identity, std::move(author), pending);
  };
  // The rules' new thread, or the caller's held thread, with its first comment.
  auto new_thread = [&](const NewThreadStep& n) -> store::TableResult<Outcome> {
    const std::string context = n.anchor.context.to_bytes();
    store::ThreadRow row;
    if (plan.held) {
      // plan_create sets held only together with an agent; a plan put together otherwise fails
      // here instead of reading an empty optional below.
      if (!plan.agent) return std::unexpected(store::TableWrite::other(store::StoreError::of(store::sql::Error::of(1, "the plan did not apply"))));
      store::NewHeld h;
      h.project = plan.project_id;
      h.folder = n.folder;
      h.path = n.rel;
      h.line = n.anchor.line;
      h.span = n.span;
      std::copy(n.anchor.anchor.begin(), n.anchor.anchor.end(), h.anchor.begin());
      // Bounded by the shorter side, so a short context leaves the rest of the array as it was and
      // a long one cannot run past its end.
      std::copy_n(context.begin(), std::min(context.size(), h.context.size()), h.context.begin());
      h.snippet = n.anchor.snippet;
      h.created_at = now;
      h.agent = *plan.agent;
      auto r = store::insert_held(tx, h);
      if (!r) return std::unexpected(r.error());
      row = *r;
    } else {
      store::NewThread t;
      t.project = plan.project_id;
      t.folder = n.folder;
      t.path = n.rel;
      t.line = n.anchor.line;
      t.span = n.span;
      std::copy(n.anchor.anchor.begin(), n.anchor.anchor.end(), t.anchor.begin());
      std::copy_n(context.begin(), std::min(context.size(), t.context.size()), t.context.begin());
      t.snippet = n.anchor.snippet;
      // A visible thread starts with the words the rules chose. The held branch above sets no
      // state, turn or author itself.
      t.state = review::state_word(n.thread.state);
      t.turn = review::turn_word(n.thread.turn);
      t.author = review::turn_word(n.thread.author);
      t.created_at = now;
      t.agent = plan.agent;
      auto r = store::insert_thread(tx, t);
      if (!r) return std::unexpected(r.error());
      row = *r;
    }
    // The first comment of a held thread is by the agent and not pending, whatever the rules said
    // for a visible one.
    const bool pending = !plan.held && n.comment && n.comment->pending;
    const std::string author = plan.held ? "agent" : n.comment ? std::string(review::turn_word(n.comment->author)) : "agent";
    auto c = insert(row.id, n.body, n.identity, author, pending);
    if (!c) return std::unexpected(c.error());
    return Outcome{Outcome::Kind::with_comment, *c, row.id};
  };
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    if (const auto* n = std::get_if<NewThreadStep>(&plan.items[i])) {
      auto made = new_thread(*n);
      if (!made) return std::unexpected(made.error());
      out.items[i] = *made;
      out.threads.insert(made->thread);
      // New threads report their file as well, which steps on existing threads do not.
      out.files.emplace_back(n->folder, n->rel);
      continue;
    }
    const auto* s = std::get_if<ThreadStep>(&plan.items[i]);
    if (!s) continue;
    auto& o = out.items[i];
    o.thread = s->thread.id;
    // Set before the tests below, so that a step with nothing to write still counts as done;
    // answer reports not_written as a failure.
    o.kind = Outcome::Kind::without_comment;
    if (s->held) {
      if (s->body) {
        auto c = comment(*s, "agent", false);
        if (!c) return std::unexpected(c.error());
        o.comment = *c;
        o.kind = Outcome::Kind::with_comment;
      }
      // Fixing a held thread sets a mark in its held record and leaves the row's state alone, so
      // the thread stays held.
      if (s->mark_fixed)
        if (auto f = store::set_held_fixed(tx, s->thread.id, true); !f) return std::unexpected(f.error());
      out.threads.insert(s->thread.id);
      continue;
    }
    // Nothing to write, and the thread stays out of the changed set.
    if (!s->change) continue;
    store::ThreadRow row = s->thread;
    if (const auto& u = s->change->update) {
      row.state = review::state_word(u->state);
      row.turn = review::turn_word(u->turn);
      row.outdated = u->outdated;
      row.reanchor = u->reanchor;
      if (u->bump) row.gen += 1;
      // Stamped on the move into fixed only, so fixing a fixed thread again keeps the first time.
      if (row.state == "fixed" && s->thread.state != "fixed") row.fixed_at = now;
    }
    // A change that only adds a comment leaves the row equal, and the table write is spared.
    if (row != s->thread)
      if (auto w = store::update_thread(tx, row); !w) return std::unexpected(w.error());
    if (s->change->comment && s->body) {
      auto c = comment(*s, std::string(review::turn_word(s->change->comment->author)), s->change->comment->pending);
      if (!c) return std::unexpected(c.error());
      o.comment = *c;
      o.kind = Outcome::Kind::with_comment;
    }
    // Reached for a lone comment too, since that also changes what the thread shows.
    out.threads.insert(s->thread.id);
  }
  // Read after the inserts, and covers the agent's held threads from earlier calls. With 3 from
  // before, one of them marked fixed, and 2 new ones, the count is 4.
  if (plan.held && plan.agent) {
    auto held = store::held_of_agent(tx, *plan.agent);
    if (!held) return std::unexpected(held.error());
    for (const auto& [row, meta] : *held) out.held_count += meta.held_fixed ? 0 : 1;
  }
  return out;
}

// Renders a call error alone, with the flag set. Otherwise the flag stays false even when items
// failed; those are counted in the envelope and carry their own errors.
Answer answer(const Plan& plan, const Applied& applied) {
  if (plan.call_error) return {plan.call_error->render(), true};
  tools::J::Array items;
  std::uint64_t failed = 0;
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    if (const auto* e = std::get_if<ToolError>(&plan.items[i])) {
      ++failed;
      items.push_back(tools::J::object(tools::item_error(i, e->render())));
      continue;
    }
    // An item without an outcome is reported as failed, so the agent is not told that something
    // was stored when it was not.
    const Outcome* o = i < applied.items.size() ? &applied.items[i] : nullptr;
    if (!o || o->kind == Outcome::Kind::not_written) {
      ++failed;
      items.push_back(tools::J::object(
          tools::item_error(i, ToolError("E5").text("reason", "the item was not written").render())));
      continue;
    }
    if (const auto* n = std::get_if<NewThreadStep>(&plan.items[i])) {
      tools::Obj item = tools::item_ok(i);
      item.str("thread_id", tid(o->thread)).str("path", n->path).str("state", "open");
      // The held mark takes the place of the turn, because the developer cannot act on a thread
      // that is not shown yet.
      if (plan.held) item.add("held", tools::J::boolean(true));
      else item.str("turn", "developer");
      items.push_back(tools::J::object(std::move(item)));
      continue;
    }
    const auto& s = std::get<ThreadStep>(plan.items[i]);
    const bool wrote_comment = o->kind == Outcome::Kind::with_comment;
    tools::Obj item = tools::item_ok(i);
    if (plan.update) {
      // The word can be fixed in the code: items the rules refused have left above, and the others
      // are fixed now or were before.
      item.str("thread_id", tid(s.thread.id)).str("state", "fixed");
      if (s.held) item.add("held", tools::J::boolean(true));
      else item.str("turn", "developer");
      if (!s.held && s.unchanged) item.add("unchanged", tools::J::boolean(true));
      if (wrote_comment) item.str("comment_id", cid(o->comment));
    } else {
      if (wrote_comment) item.str("comment_id", cid(o->comment));
      item.str("thread_id", tid(s.thread.id));
      if (s.held) item.add("held", tools::J::boolean(true));
      else item.str("turn", "developer");
    }
    // Tells the agent that its comment on a thread from GitHub is local. Left out when no comment
    // was written.
    if (!s.held && wrote_comment && s.thread.gh.origin == "github") item.str("visibility", "local");
    items.push_back(tools::J::object(std::move(item)));
  }
  tools::Envelope env;
  env.project = plan.project;
  // The note appears only while held threads that are not marked fixed remain; a call whose items
  // all failed still gets it if earlier ones wait.
  if (plan.create && plan.held && applied.held_count > 0) {
    tools::Obj held;
    held.add("threads", tools::J::count(applied.held_count));
    held.str("note",
             "The developer does not see these threads yet. Brelk publishes them in your project, when the main "
             "agent and its subagents have stopped, or at a call of publish_threads.");
    env.body.add("held", tools::J::object(std::move(held)));
  }
  env.body.add("results", tools::J::array(std::move(items)));
  env.failed = failed;
  return {env.text(), false};
}

// Publishing nothing is a success marked as unchanged, not an error.
std::string publish_answer(const std::string& project, std::uint64_t published) {
  tools::Envelope env;
  env.project = project;
  env.body.add("published", tools::J::count(published));
  if (published == 0) env.body.add("unchanged", tools::J::boolean(true));
  return env.text();
}

}  // namespace brelk::daemon::threads::plans
