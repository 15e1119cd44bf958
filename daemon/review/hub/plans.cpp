#include "daemon/review/hub/plans.hpp"

#include <fmt/format.h>

#include "daemon/review/hub/views.hpp"
#include "daemon/tools/answer.hpp"
#include "daemon/tools/thread_ids.hpp"
#include "protocol/text.hpp"

namespace brelk::daemon::threads::plans {

using tools::ToolError;
namespace rules = review::rules;

namespace {

constexpr std::size_t kMaxBody = 8000;

std::string tid(std::int64_t n) { return tools::id::encode_with(tools::id::kThread, n); }
std::string cid(std::int64_t n) { return tools::id::encode_with(tools::id::kComment, n); }

std::string given(const tools::Ref& ref) {
  if (auto* n = std::get_if<std::int64_t>(&ref.value)) return tid(*n);
  return std::get<std::string>(ref.value);
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code points of valid UTF-8 with the byte offset of each.
template <class F>
void each_char(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!f(c, i)) return;
    i += n;
  }
}

const char* state_text(review::State s) {
  switch (s) {
    case review::State::pending: return "pending";
    case review::State::open: return "open";
    case review::State::fixed: return "fixed";
    case review::State::resolved: return "resolved";
  }
  return "open";
}

const char* turn_text(review::Turn t) {
  switch (t) {
    case review::Turn::you: return "you";
    case review::Turn::agent: return "agent";
    case review::Turn::reviewer: return "reviewer";
  }
  return "you";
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

Planned plan_on_thread(store::TableTx& tx, const OwnedScope& scope, const tools::Ref& ref,
                       const std::optional<std::string>& body, const std::optional<tools::Identity>& identity,
                       bool update) {
  using Out = std::variant<ItemPlan, ToolError>;
  const auto refuse = [](ToolError e) { return Out(ItemPlan(std::move(e))); };
  const auto* number = std::get_if<std::int64_t>(&ref.value);
  if (!number) return refuse(unknown(ref, scope.project_name));
  auto row = store::thread(tx, *number);
  if (!row) return std::unexpected(row.error());
  if (*row && (*row)->state == "held") {
    if (!scope.agent || (*row)->agent != scope.agent || (*row)->project != scope.project.value)
      return refuse(unknown(ref, scope.project_name));
    if (auto m = merged_write(**row)) return refuse(std::move(*m));
    if (body)
      if (auto b = check_body(*body)) return refuse(std::move(*b));
    ThreadStep step;
    step.thread = **row;
    step.body = body;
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
  if (!facts) return Out(std::get<ToolError>(std::move(facts.error())));
  auto comments = views::rule_comments((*owned)->comments);
  if (!comments) return Out(std::get<ToolError>(std::move(comments.error())));
  rules::Snapshot snap;
  snap.comments = std::move(*comments);
  snap.thread = rules::ThreadFacts{facts->outdated, facts->reanchor, facts->turn, facts->state};
  const rules::Action action = update ? rules::Action(rules::AgentFixed{body.has_value()}) : rules::Action(rules::AgentReply{});
  const auto decision = rules::decide(action, snap);
  ThreadStep step;
  step.thread = thread;
  if (std::holds_alternative<rules::NothingToDo>(decision)) {
    step.unchanged = true;
    return Out(ItemPlan(std::move(step)));
  }
  if (auto* r = std::get_if<rules::Refusal>(&decision)) return refuse(thread_refusal(*r, scope.project_name, thread.id));
  step.change = std::get<rules::Change>(decision);
  step.body = body;
  if (body) step.identity = identity;
  step.unchanged = update && thread.state == "fixed";
  return Out(ItemPlan(std::move(step)));
}

}  // namespace

std::optional<ToolError> check_body(std::string_view body) {
  const std::string clean = text::lossy_utf8(body);
  bool blank = true;
  each_char(clean, [&](char32_t c, std::size_t) { return (blank = blank && white_space(c)); });
  if (blank) return ToolError("I9");
  if (body.size() > kMaxBody) return std::move(ToolError("I10").text("bytes", std::to_string(body.size())));
  std::optional<ToolError> out;
  each_char(clean, [&](char32_t c, std::size_t at) {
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
  return std::move(ToolError("E5").text("reason", std::string(refusal.message())));
}

bool Plan::writes() const {
  if (call_error || items.empty()) return false;
  for (const auto& i : items)
    if (const auto* s = std::get_if<ThreadStep>(&i); s && (s->change || s->held)) return true;
  return false;
}

std::expected<Plan, store::TableWrite> plan(store::TableTx& tx, const OwnedScope& scope, const Call& call) {
  Plan out;
  out.project = scope.project_name;
  out.agent = scope.agent;
  out.update = std::holds_alternative<tools::UpdateThreads>(call);
  auto each = [&](const tools::Ref& ref, const std::optional<std::string>& body,
                  const std::optional<tools::Identity>& identity) -> std::expected<bool, store::TableWrite> {
    auto p = plan_on_thread(tx, scope, ref, body, identity, out.update);
    if (!p) return std::unexpected(p.error());
    if (auto* e = std::get_if<ToolError>(&*p)) {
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

std::expected<Applied, store::TableWrite> apply(const Plan& plan, store::TableTx& tx, std::int64_t now) {
  Applied out;
  out.items.resize(plan.items.size());
  if (plan.call_error) return out;
  auto comment = [&](const ThreadStep& s, std::string author, bool pending) -> store::TableResult<std::int64_t> {
    store::NewComment c;
    c.thread = s.thread.id;
    c.author = std::move(author);
    c.body = *s.body;
    c.pending = pending;
    c.created_at = now;
    c.agent_id = plan.agent;
    c.identity = store_identity(s.identity);
    auto r = store::insert_comment(tx, c);
    if (!r) return std::unexpected(r.error());
    return r->id;
  };
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const auto* s = std::get_if<ThreadStep>(&plan.items[i]);
    if (!s) continue;
    auto& o = out.items[i];
    o.thread = s->thread.id;
    o.kind = Outcome::Kind::without_comment;
    if (s->held) {
      if (s->body) {
        auto c = comment(*s, "agent", false);
        if (!c) return std::unexpected(c.error());
        o.comment = *c;
        o.kind = Outcome::Kind::with_comment;
      }
      if (s->mark_fixed)
        if (auto f = store::set_held_fixed(tx, s->thread.id, true); !f) return std::unexpected(f.error());
      out.threads.insert(s->thread.id);
      continue;
    }
    if (!s->change) continue;
    store::ThreadRow row = s->thread;
    if (const auto& u = s->change->update) {
      row.state = state_text(u->state);
      row.turn = turn_text(u->turn);
      row.outdated = u->outdated;
      row.reanchor = u->reanchor;
      if (u->bump) row.gen += 1;
      if (row.state == "fixed" && s->thread.state != "fixed") row.fixed_at = now;
    }
    if (row != s->thread)
      if (auto w = store::update_thread(tx, row); !w) return std::unexpected(w.error());
    if (s->change->comment && s->body) {
      auto c = comment(*s, turn_text(s->change->comment->author), s->change->comment->pending);
      if (!c) return std::unexpected(c.error());
      o.comment = *c;
      o.kind = Outcome::Kind::with_comment;
    }
    out.threads.insert(s->thread.id);
  }
  return out;
}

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
    const auto& s = std::get<ThreadStep>(plan.items[i]);
    const Outcome* o = i < applied.items.size() ? &applied.items[i] : nullptr;
    if (!o || o->kind == Outcome::Kind::not_written) {
      ++failed;
      items.push_back(tools::J::object(
          tools::item_error(i, ToolError("E5").text("reason", "the item was not written").render())));
      continue;
    }
    const bool wrote_comment = o->kind == Outcome::Kind::with_comment;
    tools::Obj item = tools::item_ok(i);
    if (plan.update) {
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
    if (!s.held && wrote_comment && s.thread.gh.origin == "github") item.str("visibility", "local");
    items.push_back(tools::J::object(std::move(item)));
  }
  tools::Envelope env;
  env.project = plan.project;
  env.body.add("results", tools::J::array(std::move(items)));
  env.failed = failed;
  return {env.text(), false};
}

}  // namespace brelk::daemon::threads::plans
