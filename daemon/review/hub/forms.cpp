/*
 * Builds the JSON objects that show threads and comments to an agent, and works out how many
 * entries fit an answer. The thread builders start from one shared head and append their own keys,
 * so a thread's identity, place and state look the same in the short and the long form. Comments,
 * people and merged threads have their own builders, which the thread builders call. Size is held
 * in two ways: long texts are cut one by one, with a flag beside them, and fit limits the number
 * of entries.
 */
#include "daemon/review/hub/forms.hpp"

#include <algorithm>
#include <limits>

#include "daemon/tools/thread_ids.hpp"
#include "protocol/text.hpp"

namespace brelk::daemon::threads::forms {

namespace {

// Agents get encoded ids, not row numbers; threads and comments are encoded under different kinds.
std::string tid(std::int64_t n) { return tools::id::encode_with(tools::id::kThread, n); }
std::string cid(std::int64_t n) { return tools::id::encode_with(tools::id::kComment, n); }

// "reviewer" and "agent" as stored; the developer's own ("you") and anything else as "developer".
std::string_view who(std::string_view stored) {
  if (stored == "reviewer") return "reviewer";
  if (stored == "agent") return "agent";
  return "developer";
}

// Appends the text cut to `limit` and, when it was cut, the flag `flag`.
void add_cut(Obj& o, std::string_view key, std::string_view text, std::size_t limit, std::string_view flag) {
  // The flag key appears only after a cut, so its absence tells the reader that the text is whole.
  auto [kept, was_cut] = cut(text, limit);
  o.str(key, kept);
  if (was_cut) o.add(flag, J::boolean(true));
}

void add_people(Obj& o, const CommentForm& c) {
  if (auto g = github_part(c)) o.add("github", std::move(*g));
  if (auto i = identity_part(c.identity)) o.add("identity", std::move(*i));
}

// Returns the open Obj and not a finished J, because thread_summary and full_thread go on adding
// keys to it.
Obj head_of(const ThreadForm& t) {
  Obj o;
  o.str("id", tid(t.id));
  // Origin and pull request are written together or not at all: a number without a URL gives
  // neither.
  if (t.pull_number && t.pull_url) {
    o.str("origin", "github");
    Obj pull;
    pull.add("number", J::count(*t.pull_number)).str("url", text::lossy_utf8(*t.pull_url));
    o.add("pull_request", J::object(std::move(pull)));
  }
  if (t.path) {
    o.str("path", text::lossy_utf8(*t.path));
    o.add("start_line", J::count(t.start_line)).add("end_line", J::count(t.end_line));
  }
  if (t.start_text) add_cut(o, "start_text", *t.start_text, kStartText, "start_text_cut");
  o.str("state", t.state);
  // A held thread shows "held" and no turn. A resolved thread that is not held shows neither,
  // since nobody has to act on it.
  if (t.held) o.add("held", J::boolean(true));
  else if (t.state != "resolved") o.str("turn", who(t.turn));
  if (t.merged_into) o.str("merged_into", tid(*t.merged_into));
  if (t.title) o.str("title", text::lossy_utf8(*t.title));
  return o;
}

}  // namespace

// The sum is made in 64 bits, so passing the 32-bit range is seen and not wrapped: start
// 4294967290 with span 10 gives 4294967295, and start 10 with span 2 gives 12.
std::uint32_t end_line(std::uint32_t start, std::uint64_t span) {
  const std::uint64_t sum = std::uint64_t{start} + span;
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(sum);
}

std::pair<std::string, bool> cut(std::string_view text, std::size_t limit) {
  // The repair comes first because it can change the length; the limit applies to the repaired
  // text.
  std::string valid = text::lossy_utf8(text);
  if (valid.size() <= limit) return {std::move(valid), false};
  // Steps back over continuation bytes. For "aé" (61 C3 A9) and limit 2, byte 2 is A9, so the cut
  // moves to 1 and keeps "a" instead of half a character.
  std::size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(valid[at]) & 0xC0) == 0x80) --at;
  valid.resize(at);
  return {std::move(valid), true};
}

J thread_head(const ThreadForm& t) { return J::object(head_of(t)); }

J thread_summary(const ThreadForm& t) {
  Obj o = head_of(t);
  if (!t.merged.empty()) {
    J::Array ids;
    for (const auto& m : t.merged) ids.push_back(J::string(tid(m.id)));
    o.add("merged_count", J::count(t.merged.size())).add("merged_ids", J::array(std::move(ids)));
  }
  if (t.yours) o.add("yours", J::boolean(true));
  o.add("comment_count", J::count(t.comments.size()));
  if (!t.comments.empty()) o.add("first", comment_part(t.comments.front()));
  // With a single comment, first and last would be the same, so only "first" is written.
  if (t.comments.size() >= 2) o.add("last", comment_part(t.comments.back()));
  return J::object(std::move(o));
}

// The caller has already dropped what does not fit and passes the counts. "comments" is written
// even when empty, "merged" only when it has entries.
J full_thread(const ThreadForm& t, std::uint64_t omitted_comments, std::uint64_t omitted_merged) {
  Obj o = head_of(t);
  J::Array comments;
  for (const auto& c : t.comments) comments.push_back(comment_full(c));
  o.add("comments", J::array(std::move(comments)));
  if (omitted_comments) o.add("omitted_comments", J::count(omitted_comments));
  if (!t.merged.empty()) {
    J::Array merged;
    for (const auto& m : t.merged) merged.push_back(merged_full(m));
    o.add("merged", J::array(std::move(merged)));
  }
  if (omitted_merged) o.add("omitted_merged", J::count(omitted_merged));
  return J::object(std::move(o));
}

J comment_full(const CommentForm& c) {
  Obj o;
  o.str("id", cid(c.id)).str("author", who(c.author));
  add_people(o, c);
  // Only a comment from GitHub is cut here; one written locally goes out whole, whatever its
  // length.
  if (c.github) add_cut(o, "body", c.body, kGithubBody, "cut");
  else o.str("body", text::lossy_utf8(c.body));
  return J::object(std::move(o));
}

J comment_part(const CommentForm& c) {
  Obj o;
  o.str("author", who(c.author));
  add_people(o, c);
  add_cut(o, "body", c.body, kCommentPart, "cut");
  return J::object(std::move(o));
}

std::optional<J> github_part(const CommentForm& c) {
  if (!c.github) return std::nullopt;
  Obj o;
  o.str("login", text::lossy_utf8(c.github->login)).str("kind", c.github->kind);
  return J::object(std::move(o));
}

std::optional<J> identity_part(const std::optional<IdentityPart>& identity) {
  if (!identity) return std::nullopt;
  Obj o;
  o.str("name", text::lossy_utf8(identity->name));
  if (identity->icon) o.str("icon", text::lossy_utf8(*identity->icon));
  if (identity->model) o.str("model", text::lossy_utf8(*identity->model));
  if (identity->harness) o.str("harness", text::lossy_utf8(*identity->harness));
  return J::object(std::move(o));
}

J merged_full(const MergedForm& m) {
  Obj o;
  o.str("id", tid(m.id)).str("path", text::lossy_utf8(m.path));
  o.add("start_line", J::count(m.start_line)).add("end_line", J::count(m.end_line));
  o.str("author", who(m.author));
  if (auto i = identity_part(m.identity)) o.add("identity", std::move(*i));
  add_cut(o, "body", m.body, kMergedBody, "cut");
  return J::object(std::move(o));
}

// Keeps a prefix of the entries, in the order given. With base 10, limit 120 and sizes 40, 40, 30
// in one group of size 15, the total runs 65, 105, 135: two are kept, one is dropped, and last is
// the second key. An empty list gives no result, as there is no last key.
std::optional<Fitted> fit(const std::vector<FitEntry>& entries, std::uint64_t base, std::uint64_t limit) {
  if (entries.empty()) return std::nullopt;
  std::vector<std::int64_t> seen;
  std::uint64_t total = base;
  Fitted out;
  for (const auto& e : entries) {
    total += e.size;
    if (e.group && std::find(seen.begin(), seen.end(), *e.group) == seen.end()) {
      total += e.group_size;
      seen.push_back(*e.group);
    }
    // The first entry is kept even when it alone passes the limit, so a reader who pages by the
    // last key still moves forward.
    if (out.kept > 0 && total > limit) break;
    out.last = e.key;
    out.kept += 1;
  }
  out.dropped = entries.size() - out.kept;
  return out;
}

}  // namespace brelk::daemon::threads::forms
