/*
 * Builds the request for one GitHub write and reads back what became of it. write_input makes the
 * body for the command from write_argv; parse_done then reads the answer, and code_of sorts a run
 * that failed. The same Write value goes to write_input and parse_done, because its alternative
 * picks both the mutation and the place in the answer where the result stands. No state is kept
 * between the calls.
 */
#include "daemon/pulls/write.hpp"

#include "daemon/pulls/ascii.hpp"
#include "daemon/pulls/queries.hpp"
#include "protocol/github.hpp"

namespace brelk::pulls::write {
namespace {

using detail::at;
using detail::text_at;

// The body must already equal its cleaned form: text that cleaning would change is refused, not
// quietly altered.
bool body_ok(std::string_view body) {
  return !body.empty() && body.size() <= kWriteLimit && detail::has_text(body) &&
         detail::clean_body(body, kWriteLimit) == body;
}

}  // namespace

std::string_view text(WriteClass c) {
  // Indexed by the enumerator's value, so the words must stay in the order of WriteClass.
  static constexpr std::string_view words[] = {"locked",  "scope",    "forbidden",  "gone",    "read-only", "rate-limit",
                                               "offline", "gh-login", "gh-missing", "unknown", "error"};
  return words[static_cast<std::size_t>(c)];
}

std::vector<std::string> write_argv() {
  return {"api", "graphql", "--hostname", std::string(github::kHost), "--method", "POST", "--input", "-"};
}

std::optional<std::string> write_input(const Write& w) {
  // json::Value keeps object keys in byte order at every level.
  json::Value variables = json::Value::object();
  std::string_view query;
  // Each branch fills the variables before it checks them; a failed check drops them all below.
  const bool ok = std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Reply>) {
          query = graphql::kReplyMutation;
          variables["thread"] = v.thread;
          variables["body"] = v.body;
          return detail::node_id(v.thread) && body_ok(v.body);
        } else if constexpr (std::is_same_v<T, Comment>) {
          query = graphql::kCommentMutation;
          variables["subject"] = v.subject;
          variables["body"] = v.body;
          return detail::node_id(v.subject) && body_ok(v.body);
        } else {
          // Resolve and Unresolve carry the same variable and differ in the mutation alone.
          query = std::is_same_v<T, Resolve> ? graphql::kResolveMutation : graphql::kUnresolveMutation;
          variables["thread"] = v.thread;
          return detail::node_id(v.thread);
        }
      },
      w);
  if (!ok) return std::nullopt;
  json::Value body = json::Value::object();
  body["query"] = query;
  body["variables"] = std::move(variables);
  return json::dump(body);
}

// Only a valid id is required. A url that fails its checks or a time that does not parse leaves
// its field at the default, so a comment that was posted is still reported.
std::optional<Posted> posted(const json::Value& node) {
  Posted p;
  auto id = text_at(&node, "id");
  if (!id || !detail::node_id(*id)) return std::nullopt;
  p.id = std::move(*id);
  if (const json::Value* author = at(&node, "author")) {
    p.author.login = fold::clean_text(text_at(author, "login").value_or(""), 256);
    // An author without a usable login is shown as "ghost", the name GitHub gives to deleted
    // accounts.
    if (p.author.login.empty()) p.author.login = "ghost";
    p.author.kind = text_at(author, "__typename") == "Bot" ? detail::Kind::bot : detail::Kind::person;
  }
  if (auto url = text_at(&node, "url"); url && url->size() >= 8 && url->size() <= 512 && url->starts_with("https://"))
    p.url = std::move(*url);
  if (auto t = text_at(&node, "createdAt"))
    if (auto ms = fold::parse_time(*t)) p.created = static_cast<std::uint64_t>(*ms);
  return p;
}

std::optional<Done> parse_done(const Write& w, std::string_view answer) {
  auto doc = json::parse(answer);
  if (!doc) return std::nullopt;
  const json::Value* data = at(&*doc, "data");
  if (!data) return std::nullopt;
  const json::Value* node = nullptr;
  const json::Value* flag = nullptr;
  if (std::holds_alternative<Reply>(w))
    node = at(data, {"addPullRequestReviewThreadReply", "comment"});
  else if (std::holds_alternative<Comment>(w))
    node = at(data, {"addComment", "commentEdge", "node"});
  else if (std::holds_alternative<Resolve>(w))
    flag = at(data, {"resolveReviewThread", "thread", "isResolved"});
  else
    flag = at(data, {"unresolveReviewThread", "thread", "isResolved"});
  if (node) {
    if (auto p = posted(*node)) return Done{std::move(*p)};
    return std::nullopt;
  }
  // The flag is returned as GitHub reports it, not compared with what was asked, so a Resolve may
  // yield resolved = false.
  if (flag && flag->is_boolean()) return Done{Resolved{flag->get<bool>()}};
  return std::nullopt;
}

WriteClass code_of(std::string_view out, failure::Class cls, failure::How how) {
  using failure::Class;
  using failure::How;
  // These outcomes are settled before the output is read, so an error found in it cannot replace
  // them.
  if (how == How::too_long || how == How::too_much) return WriteClass::unknown;
  if (how == How::missing) return WriteClass::gh_missing;
  if (auto doc = json::parse(out)) {
    const json::Value* errors = at(&*doc, "errors");
    if (errors && errors->is_array() && !errors->empty()) {
      // Only the first error counts. A known type wins over the message; an unlisted one falls
      // through to the words of the message, where order matters: "locked" together with "rate
      // limit" gives locked.
      const json::Value& first = (*errors)[0];
      const auto type = text_at(&first, "type");
      if (type == "FORBIDDEN") return WriteClass::forbidden;
      if (type == "NOT_FOUND") return WriteClass::gone;
      if (type == "RATE_LIMITED") return WriteClass::rate_limit;
      if (type == "INSUFFICIENT_SCOPES") return WriteClass::scope;
      if (auto message = text_at(&first, "message")) {
        const std::string m = ascii::lower(*message);
        if (m.find("locked") != std::string::npos) return WriteClass::locked;
        if (m.find("saml") != std::string::npos) return WriteClass::forbidden;
        if (m.find("could not resolve to a node") != std::string::npos) return WriteClass::gone;
        if (m.find("rate limit") != std::string::npos) return WriteClass::rate_limit;
      }
    }
  }
  // Reached when the output is not JSON, has no errors or names none known here.
  switch (cls) {
    case Class::gh_missing: return WriteClass::gh_missing;
    case Class::gh_login: return WriteClass::gh_login;
    case Class::rate_limit: return WriteClass::rate_limit;
    case Class::offline: return WriteClass::offline;
    case Class::not_found: return WriteClass::gone;
    case Class::error: return WriteClass::error;
  }
  return WriteClass::error;
}

}  // namespace brelk::pulls::write
