/*
 * Decides review actions from a snapshot, with no state of its own and nothing written here.
 * decide dispatches each action to its overload in Decide, which first checks the snapshot for a
 * reason to refuse, then for a request that would change nothing, and otherwise fills a Change. A
 * refusal carries just its Why; kind and wording are looked up in one table when asked for. The
 * two text checks at the end stand apart from decide and look only at the text and span given.
 */
#include "daemon/review/rules.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "daemon/review/lines.hpp"
#include "protocol/text.hpp"

namespace brelk::review::rules {

namespace {

using Kind = Refusal::Kind;

struct RefusalText {
  Why why;
  Kind kind;
  std::string_view message;
};

// The refusals, byte for byte as the window and the agents see them.
constexpr std::array<RefusalText, 9> kRefusals = {{
    {Why::no_thread, Kind::not_found, "the thread does not exist"},
    {Why::not_on_thread, Kind::not_found, "the comment is not on the thread"},
    {Why::edit_not_yours, Kind::not_allowed, "only a pending comment of yours can change"},
    {Why::delete_not_yours, Kind::not_allowed, "only a pending comment of yours can be deleted"},
    {Why::thread_published, Kind::not_allowed,
     "a thread with a published comment cannot be deleted"},
    {Why::resolve_pending, Kind::not_allowed,
     "a pending thread is not sent, so it cannot be resolved"},
    {Why::reopen_pending, Kind::not_allowed,
     "a pending thread is not sent, so it cannot be reopened"},
    {Why::reply_resolved, Kind::not_allowed,
     "the thread is resolved, so the agent cannot reply on it"},
    {Why::fixed_resolved, Kind::not_allowed,
     "the thread is resolved, so the agent cannot mark it fixed"},
}};

// Compares each row's Why with its index during compilation, because entry() uses the enum value
// as the index. A new reason therefore needs its row at the same position as in the enum, or users
// would be shown another reason's sentence.
constexpr bool table_in_order() {
  for (std::size_t i = 0; i < kRefusals.size(); ++i) {
    if (static_cast<std::size_t>(kRefusals[i].why) != i) return false;
  }
  return true;
}
static_assert(table_in_order(), "kRefusals is indexed by Why");

const RefusalText& entry(Why why) { return kRefusals[static_cast<std::size_t>(why)]; }

Refusal refuse(Why why) { return Refusal{why}; }

// Takes every field, so each caller has to say what happens to both anchor flags, the generation,
// the turn and the state; nothing is carried over silently.
ThreadUpdate update(bool outdated, bool reanchor, bool bump, Turn turn, State state) {
  return {outdated, reanchor, bump, turn, state};
}

// Why the user may not change comment `id` of the thread, or none when they may: only their own
// pending comments change.
std::optional<Refusal> not_own_pending(const Snapshot& s, std::int64_t id, Why not_yours) {
  // The order of the checks picks the sentence: a missing thread first, then a comment that is not
  // on it, and only then ownership. A none result also proves that s.thread is set, which
  // DeleteComment relies on.
  if (!s.thread) return refuse(Why::no_thread);
  const auto it = std::find_if(s.comments.begin(), s.comments.end(),
                               [&](const CommentRow& c) { return c.id == id; });
  if (it == s.comments.end()) return refuse(Why::not_on_thread);
  if (it->author != Author::you || !it->pending) return refuse(not_yours);
  return std::nullopt;
}

// An agent never learns of a thread that the user has not sent yet.
bool agent_sees(const Snapshot& s) { return s.thread && s.thread->state != State::pending; }

// Works on s.threads, not s.thread. A thread without pending comments gets no update, so an empty
// updates list means there was nothing to publish.
Decision send(const Snapshot& s) {
  Change change;
  for (const WholeThread& t : s.threads) {
    bool any = false;
    for (const CommentRow& c : t.comments) {
      if (!c.pending) continue;
      change.publish.push_back(c.id);
      any = true;
    }
    if (!any) continue;
    ThreadUpdate u = update(t.outdated, t.reanchor, false, Turn::agent, State::open);
    // Sending on a fixed thread, or on an open one marked outdated, asks for a new anchor and
    // clears the mark. A resolved thread reopens with its outdated mark as it was and no new
    // anchor. A pending thread, or an open one still in place, keeps both flags and its generation
    // and is not listed as reopened.
    const bool fresh_anchor = t.state == State::fixed || (t.state == State::open && t.outdated);
    if (fresh_anchor) {
      u.outdated = false;
      u.reanchor = true;
    } else if (t.state == State::resolved) {
      u.reanchor = false;
    }
    if (fresh_anchor || t.state == State::resolved) {
      u.bump = true;
      change.reopened.push_back(t.id);
    }
    change.updates.emplace_back(t.id, u);
  }
  if (change.updates.empty()) return NothingToDo{};
  return change;
}

// The visitor for Action: std::visit needs an overload for every alternative, so an action added
// to the variant without one here does not compile.
struct Decide {
  const Snapshot& s;

  Decision operator()(const CreateThread&) const {
    Change c;
    c.thread = NewThread{Turn::agent, Author::you, State::pending};
    c.comment = NewComment{true, Author::you};
    return c;
  }

  // Allowed in any state, even resolved, and leaves the thread itself untouched; the state and
  // turn move only when send publishes the comment.
  Decision operator()(const Comment&) const {
    if (!s.thread) return refuse(Why::no_thread);
    Change c;
    c.comment = NewComment{true, Author::you};
    return c;
  }

  Decision operator()(const EditComment& a) const {
    if (auto refusal = not_own_pending(s, a.comment, Why::edit_not_yours)) return *refusal;
    Change c;
    c.edit = a.comment;
    return c;
  }

  Decision operator()(const DeleteComment& a) const {
    if (auto refusal = not_own_pending(s, a.comment, Why::delete_not_yours)) return *refusal;
    Change c;
    c.delete_comments = {a.comment};
    // Removing the only comment of an unsent thread removes the thread too, so it is not left
    // empty. With two comments, or once the thread is no longer pending, just the comment goes.
    c.delete_thread = s.thread->state == State::pending && s.comments.size() == 1;
    return c;
  }

  Decision operator()(const DeleteThread&) const {
    if (!s.thread) return refuse(Why::no_thread);
    // all_of is true for an empty list, so a thread with no comments can be deleted as well.
    if (!std::all_of(s.comments.begin(), s.comments.end(),
                     [](const CommentRow& c) { return c.pending; })) {
      return refuse(Why::thread_published);
    }
    Change c;
    for (const CommentRow& comment : s.comments) c.delete_comments.push_back(comment.id);
    c.delete_thread = true;
    return c;
  }

  Decision operator()(const Resolve&) const {
    if (!s.thread) return refuse(Why::no_thread);
    const ThreadFacts& t = *s.thread;
    if (t.state == State::pending) return refuse(Why::resolve_pending);
    if (t.state == State::resolved) return NothingToDo{};
    Change c;
    // The turn and the outdated mark survive resolving, but a requested new anchor is dropped.
    c.update = update(t.outdated, false, true, t.turn, State::resolved);
    return c;
  }

  Decision operator()(const Reopen&) const {
    if (!s.thread) return refuse(Why::no_thread);
    const ThreadFacts& t = *s.thread;
    if (t.state == State::pending) return refuse(Why::reopen_pending);
    // An open thread that is outdated passes this test: reopening it is how the user asks for a
    // new anchor without writing a comment.
    if (t.state == State::open && !t.outdated) return NothingToDo{};
    Change c;
    // A resolved thread comes back on the user's turn with its old anchor; a fixed or outdated one
    // goes to the agent and is anchored anew.
    if (t.state == State::resolved) {
      c.update = update(t.outdated, false, true, Turn::you, State::open);
    } else {
      c.update = update(false, true, true, Turn::agent, State::open);
    }
    return c;
  }

  Decision operator()(const Send&) const { return send(s); }

  // Unlike the user's CreateThread, this skips the pending stage: thread and comment are visible
  // at once and the user has the turn.
  Decision operator()(const AgentCreate&) const {
    Change c;
    c.thread = NewThread{Turn::you, Author::agent, State::open};
    c.comment = NewComment{false, Author::agent};
    return c;
  }

  Decision operator()(const AgentReply&) const {
    if (!agent_sees(s)) return refuse(Why::no_thread);
    const ThreadFacts& t = *s.thread;
    if (t.state == State::resolved) return refuse(Why::reply_resolved);
    Change c;
    c.comment = NewComment{false, Author::agent};
    // The state stays, so a reply on a fixed thread leaves it fixed. Without a bump, anchor checks
    // already running still count.
    c.update = update(t.outdated, t.reanchor, false, Turn::you, t.state);
    return c;
  }

  Decision operator()(const AgentFixed& a) const {
    if (!agent_sees(s)) return refuse(Why::no_thread);
    const ThreadFacts& t = *s.thread;
    if (t.state == State::resolved) return refuse(Why::fixed_resolved);
    if (t.state == State::fixed && !a.reply) return NothingToDo{};
    Change c;
    if (a.reply) c.comment = NewComment{false, Author::agent};
    // A repeated fix with a reply acts like AgentReply; only the first move from open to fixed
    // clears the anchor flags and raises the generation.
    if (t.state == State::fixed) {
      c.update = update(t.outdated, t.reanchor, false, Turn::you, State::fixed);
    } else {
      c.update = update(false, false, true, Turn::you, State::fixed);
    }
    return c;
  }
};

// The White_Space code points.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Carriage return counts as a control character here, so a body with CR LF line ends is refused.
bool control(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F);
}

// The code points of well-formed UTF-8, calling f on each.
template <class F>
void each_code_point(std::string_view s, F&& f) {
  // The lead byte alone gives the length, and the following bytes are read without a bounds check,
  // so the input must already be well-formed. For example C3 A9 gives (3 << 6) | 0x29 = 0xE9 and
  // moves on by 2.
  for (std::size_t at = 0; at < s.size();) {
    const auto b = [&](std::size_t i) {
      return static_cast<char32_t>(static_cast<unsigned char>(s[i]));
    };
    const char32_t b0 = b(at);
    char32_t c;
    std::size_t n;
    if (b0 < 0x80) {
      c = b0, n = 1;
    } else if (b0 < 0xE0) {
      c = ((b0 & 0x1F) << 6) | (b(at + 1) & 0x3F), n = 2;
    } else if (b0 < 0xF0) {
      c = ((b0 & 0x0F) << 12) | ((b(at + 1) & 0x3F) << 6) | (b(at + 2) & 0x3F), n = 3;
    } else {
      c = ((b0 & 0x07) << 18) | ((b(at + 1) & 0x3F) << 12) | ((b(at + 2) & 0x3F) << 6) |
          (b(at + 3) & 0x3F),
      n = 4;
    }
    f(c);
    at += n;
  }
}

}  // namespace

Refusal::Kind Refusal::kind() const { return entry(why).kind; }
std::string_view Refusal::message() const { return entry(why).message; }

Decision decide(const Action& action, const Snapshot& snapshot) {
  return std::visit(Decide{snapshot}, action);
}

TextCheck check_body(std::string_view body) {
  // The limit applies to the bytes as received, before replacement characters can lengthen the
  // text.
  if (body.size() > kMaxBody) return TextCheck::over_limit;
  // Bytes that are not UTF-8 count as U+FFFD: neither white space nor a control character.
  const std::string clean = text::lossy_utf8(body);
  bool only_space = true, has_control = false;
  each_code_point(clean, [&](char32_t c) {
    only_space = only_space && white_space(c);
    has_control = has_control || control(c);
  });
  // An empty body never runs the callback, so only_space stays true and it lands here. Testing
  // this before control matters for U+0085, which is both: alone it reports empty.
  if (only_space) return TextCheck::empty;
  if (has_control) return TextCheck::control;
  return TextCheck::ok;
}

TextCheck check_anchor_text(std::string_view text, std::uint32_t span) {
  if (text.size() > kMaxAnchorText) return TextCheck::over_limit;
  // Comparing before adding keeps span + 1 from wrapping at the largest span. Span 2 allows 3
  // lines; span 19 and above allow 20.
  const std::uint32_t allowed = span >= kMaxAnchorLines ? kMaxAnchorLines : span + 1;
  return Lines(text).count() > allowed ? TextCheck::over_limit : TextCheck::ok;
}

}  // namespace brelk::review::rules
