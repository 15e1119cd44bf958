#pragma once
// Review threads and their comments as the daemon hands them to the window, and the fourteen
// thread and comment requests of ui.sock.
//
// Records (written by the daemon, read by the window):
//   Thread         one review thread with its comments, oldest first. "snippet" and "unlinked"
//                  are null when none; "agent", "delivery", "fixed_at", "title", "merged_into"
//                  are left out when none and "merged" when empty. The keys of its
//                  ThreadOrigin stand in the same object, after "merged".
//   Comment        one comment; "edited_at" and "token" are null when none; "published_at",
//                  "agent_id" and "identity" are left out when none. The keys of its
//                  CommentOrigin stand in the same object, after "identity".
//   ThreadOrigin, CommentOrigin   the GitHub side; every key is left out when none (the flags
//                  when false). ThreadOrigin::set_sync_state files a stored sync state under
//                  "read_only" or "sync_error".
//   MergedReport, CommentIdentity, GithubAuthor   nested in the two above. In the window's
//                  array form of these and of Gone, trailing optional values may be left off.
//   ThreadList, CommonReplies, Sent, Resolved, Cleared   reply values; Gone rides in the
//                  "threads.changed" event.
// Both writing modes come from the record kit: record::to_ordered for events (table order),
// record::to_value for replies (keys sorted). Enumeration words read exactly (case counts).
//
// Requests (plug_thread plugs them): bodies in namespace control::req. "thread.resolve",
// "thread.reopen", "thread.ungroup" and "thread.delete" share OnThread. Optional keys absent or
// null read as none; "visibility" of comment.create is none (local) when absent or null. The
// checks of the texts (body, token, line and span) run in the review-thread service: the
// readers only carry the keys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/control.hpp"
#include "protocol/domain_kit.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk::control {

enum class ThreadState { pending, open, fixed, resolved };
inline auto describe(ThreadState) {
  return record::words<ThreadState>("ThreadState", {{ThreadState::pending, "pending"},
                                                    {ThreadState::open, "open"},
                                                    {ThreadState::fixed, "fixed"},
                                                    {ThreadState::resolved, "resolved"}});
}

// Whose move it is in a thread.
enum class Turn { you, agent, reviewer };
inline auto describe(Turn) {
  return record::words<Turn>("Turn",
                             {{Turn::you, "you"}, {Turn::agent, "agent"}, {Turn::reviewer, "reviewer"}});
}

// Who wrote a thread or a comment.
enum class Author { you, agent, reviewer };
inline auto describe(Author) {
  return record::words<Author>(
      "Author", {{Author::you, "you"}, {Author::agent, "agent"}, {Author::reviewer, "reviewer"}});
}

// A thread on a whole file or a whole pull request; a thread on lines has none.
enum class ThreadKind { file, pull };
inline auto describe(ThreadKind) {
  return record::words<ThreadKind>("ThreadKind",
                                   {{ThreadKind::file, "file"}, {ThreadKind::pull, "pull"}});
}

// Where a comment lives. `local` comes first, so Visibility{} is local.
enum class Visibility { local, github };
inline auto describe(Visibility) {
  return record::words<Visibility>("Visibility",
                                   {{Visibility::local, "local"}, {Visibility::github, "github"}});
}

enum class ActorKind { person, team, bot };
inline auto describe(ActorKind) {
  return record::words<ActorKind>(
      "ActorKind", {{ActorKind::person, "person"}, {ActorKind::team, "team"}, {ActorKind::bot, "bot"}});
}

// Which threads "thread.resolve_all" resolves.
enum class Scope { fixed, all };
inline auto describe(Scope) {
  return record::words<Scope>("Scope", {{Scope::fixed, "fixed"}, {Scope::all, "all"}});
}

// How an agent that wrote a comment presents itself.
struct CommentIdentity {
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> model;
  std::optional<std::string> harness;

  static constexpr std::string_view record_name = "CommentIdentity";
  static constexpr bool optional_tail = true;  // an array may leave trailing optional values off
  static auto fields() {
    using namespace record;
    return std::tuple{field("name", &CommentIdentity::name),
                      field("icon", &CommentIdentity::icon, opt_omit),
                      field("model", &CommentIdentity::model, opt_omit),
                      field("harness", &CommentIdentity::harness, opt_omit)};
  }
  bool operator==(const CommentIdentity&) const = default;
};

struct GithubAuthor {
  std::string login;
  ActorKind kind = ActorKind::person;

  static constexpr std::string_view record_name = "GithubAuthor";
  static constexpr bool optional_tail = true;  // an array may leave trailing optional values off
  static auto fields() {
    using namespace record;
    return std::tuple{field("login", &GithubAuthor::login), field("kind", &GithubAuthor::kind)};
  }
  bool operator==(const GithubAuthor&) const = default;
};

// The GitHub side of a comment; its keys stand in the Comment object.
struct CommentOrigin {
  std::optional<Visibility> visibility;  // "github" for a comment on GitHub, none for a local one
  std::optional<GithubAuthor> github;
  std::optional<std::string> verdict;  // "approved", "changes", "commented" or "dismissed"
  std::optional<std::string> url;
  std::optional<std::string> sync_error;
  bool sending = false;

  static constexpr std::string_view record_name = "CommentOrigin";
  static auto fields() {
    using namespace record;
    return std::tuple{field("visibility", &CommentOrigin::visibility, opt_omit),
                      field("github", &CommentOrigin::github, opt_omit),
                      field("verdict", &CommentOrigin::verdict, opt_omit),
                      field("url", &CommentOrigin::url, opt_omit),
                      field("sync_error", &CommentOrigin::sync_error, opt_omit),
                      field("sending", &CommentOrigin::sending, def_omit())};
  }
  bool operator==(const CommentOrigin&) const = default;
};

struct Comment {
  std::uint64_t id = 0;
  Author author = Author::you;
  std::string body;
  bool pending = false;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> edited_at;
  std::optional<std::string> token;
  std::uint64_t rev = 0;
  std::optional<std::uint64_t> published_at;
  std::optional<std::int64_t> agent_id;
  std::optional<CommentIdentity> identity;
  CommentOrigin origin;  // flat: its keys follow "identity"

  static constexpr std::string_view record_name = "Comment";
  static constexpr bool no_array_form = true;  // merged with its origin
  static constexpr auto flat = &Comment::origin;
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &Comment::id),
                      field("author", &Comment::author),
                      field("body", &Comment::body),
                      field("pending", &Comment::pending),
                      field("created_at", &Comment::created_at),
                      field("edited_at", &Comment::edited_at, opt_null),
                      field("token", &Comment::token, opt_null),
                      field("rev", &Comment::rev),
                      field("published_at", &Comment::published_at, opt_omit),
                      field("agent_id", &Comment::agent_id, opt_omit),
                      field("identity", &Comment::identity, opt_omit)};
  }
  bool operator==(const Comment&) const = default;
};

// A thread merged into another, with the first comment of it that is no longer pending.
struct MergedReport {
  std::uint64_t id = 0;
  FolderId folder;
  std::string path;
  std::uint32_t line = 0;
  std::uint32_t span = 0;
  bool outdated = false;
  std::optional<std::string> unlinked;
  std::optional<CommentIdentity> identity;
  Author author = Author::you;
  std::string body;
  std::uint64_t created_at = 0;

  static constexpr std::string_view record_name = "MergedReport";
  static constexpr bool optional_tail = true;  // an array may leave trailing optional values off
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &MergedReport::id),
                      field("folder", &MergedReport::folder),
                      field("path", &MergedReport::path),
                      field("line", &MergedReport::line),
                      field("span", &MergedReport::span),
                      field("outdated", &MergedReport::outdated, def(false)),
                      field("unlinked", &MergedReport::unlinked, opt_null),
                      field("identity", &MergedReport::identity, opt_omit),
                      field("author", &MergedReport::author),
                      field("body", &MergedReport::body),
                      field("created_at", &MergedReport::created_at)};
  }
  bool operator==(const MergedReport&) const = default;
};

// Where a thread comes from; its keys stand in the Thread object.
struct ThreadOrigin {
  std::optional<std::string> origin;  // "github" for a thread read from GitHub
  std::optional<ThreadKind> kind;
  std::optional<std::string> pull;  // the store id of the pull request, as decimal text
  std::optional<std::uint32_t> original_line;
  std::optional<std::string> side;  // "left" for the old side of a diff
  std::optional<std::string> diff_hunk;
  std::optional<std::uint32_t> remote_total;
  std::optional<std::string> sync_error;
  bool read_only = false;
  bool writing = false;

  // Files a stored GitHub sync state: "read-only" and "read-only-resolved" set read_only and
  // are never repeated in sync_error; any other text is the sync error; none clears both.
  void set_sync_state(const std::optional<std::string>& stored);

  static constexpr std::string_view record_name = "ThreadOrigin";
  static auto fields() {
    using namespace record;
    return std::tuple{field("origin", &ThreadOrigin::origin, opt_omit),
                      field("kind", &ThreadOrigin::kind, opt_omit),
                      field("pull", &ThreadOrigin::pull, opt_omit),
                      field("original_line", &ThreadOrigin::original_line, opt_omit),
                      field("side", &ThreadOrigin::side, opt_omit),
                      field("diff_hunk", &ThreadOrigin::diff_hunk, opt_omit),
                      field("remote_total", &ThreadOrigin::remote_total, opt_omit),
                      field("sync_error", &ThreadOrigin::sync_error, opt_omit),
                      field("read_only", &ThreadOrigin::read_only, def_omit()),
                      field("writing", &ThreadOrigin::writing, def_omit())};
  }
  bool operator==(const ThreadOrigin&) const = default;
};

struct Thread {
  std::uint64_t id = 0;
  ProjectId project;
  FolderId folder;
  std::string path;
  std::uint32_t line = 1;
  std::uint32_t span = 0;
  std::optional<std::string> snippet;
  bool outdated = false;
  std::optional<std::string> unlinked;
  ThreadState state = ThreadState::pending;
  Turn turn = Turn::you;
  Author author = Author::you;
  std::uint64_t rev = 0;
  std::vector<Comment> comments;
  std::optional<std::int64_t> agent;
  std::optional<std::string> delivery;
  std::optional<std::uint64_t> fixed_at;
  std::optional<std::string> title;
  std::optional<std::uint64_t> merged_into;
  std::vector<MergedReport> merged;
  ThreadOrigin origin;  // flat: its keys follow "merged"

  static constexpr std::string_view record_name = "Thread";
  static constexpr bool no_array_form = true;  // merged with its origin
  static constexpr auto flat = &Thread::origin;
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &Thread::id),
                      field("project", &Thread::project),
                      field("folder", &Thread::folder),
                      field("path", &Thread::path),
                      field("line", &Thread::line),
                      field("span", &Thread::span),
                      field("snippet", &Thread::snippet, opt_null),
                      field("outdated", &Thread::outdated),
                      field("unlinked", &Thread::unlinked, opt_null),
                      field("state", &Thread::state),
                      field("turn", &Thread::turn),
                      field("author", &Thread::author),
                      field("rev", &Thread::rev),
                      field("comments", &Thread::comments),
                      field("agent", &Thread::agent, opt_omit),
                      field("delivery", &Thread::delivery, opt_omit),
                      field("fixed_at", &Thread::fixed_at, opt_omit),
                      field("title", &Thread::title, opt_omit),
                      field("merged_into", &Thread::merged_into, opt_omit),
                      field("merged", &Thread::merged, def_omit())};
  }
  bool operator==(const Thread&) const = default;
};

// A page of a project's threads (the reply of "thread.list").
struct ThreadList {
  std::uint64_t epoch = 0;
  std::uint64_t cursor = 0;
  std::vector<Thread> threads;        // rising id order
  std::optional<std::uint64_t> next;  // null when this page ends the list

  static constexpr std::string_view record_name = "ThreadList";
  static auto fields() {
    using namespace record;
    return std::tuple{field("epoch", &ThreadList::epoch), field("cursor", &ThreadList::cursor),
                      field("threads", &ThreadList::threads),
                      field("next", &ThreadList::next, opt_null)};
  }
  bool operator==(const ThreadList&) const = default;
};

struct CommonReply {
  std::string text;
  std::uint32_t uses = 0;

  static constexpr std::string_view record_name = "CommonReply";
  static auto fields() {
    using namespace record;
    return std::tuple{field("text", &CommonReply::text), field("uses", &CommonReply::uses)};
  }
  bool operator==(const CommonReply&) const = default;
};

struct CommonReplies {
  std::vector<CommonReply> replies;

  static constexpr std::string_view record_name = "CommonReplies";
  static auto fields() { return std::tuple{record::field("replies", &CommonReplies::replies)}; }
  bool operator==(const CommonReplies&) const = default;
};

// What disappeared: the "gone" key of "threads.changed".
struct Gone {
  std::vector<std::uint64_t> threads;
  std::vector<std::uint64_t> comments;

  static constexpr std::string_view record_name = "Gone";
  static constexpr bool optional_tail = true;  // an array may leave trailing optional values off
  static auto fields() {
    using namespace record;
    return std::tuple{field("threads", &Gone::threads), field("comments", &Gone::comments)};
  }
  bool operator==(const Gone&) const = default;
};

struct Sent {
  std::uint64_t sent = 0;
  std::uint64_t github = 0;  // GitHub writes queued; left out when 0

  static constexpr std::string_view record_name = "Sent";
  static auto fields() {
    using namespace record;
    return std::tuple{field("sent", &Sent::sent), field("github", &Sent::github, def_omit())};
  }
  bool operator==(const Sent&) const = default;
};

struct Resolved {
  std::uint64_t resolved = 0;
  static constexpr std::string_view record_name = "Resolved";
  static auto fields() { return std::tuple{record::field("resolved", &Resolved::resolved)}; }
  bool operator==(const Resolved&) const = default;
};

struct Cleared {
  std::uint64_t cleared = 0;
  static constexpr std::string_view record_name = "Cleared";
  static auto fields() { return std::tuple{record::field("cleared", &Cleared::cleared)}; }
  bool operator==(const Cleared&) const = default;
};

// ---- requests -------------------------------------------------------------------------------

namespace req {

struct ThreadList {
  ProjectId project;
  std::optional<std::uint64_t> after;  // none: from the lowest id

  static constexpr std::string_view record_name = "ThreadList";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ThreadList::project),
                      field("after", &ThreadList::after, opt_omit)};
  }
};

struct ThreadSend {
  ProjectId project;
  std::optional<std::int64_t> agent;    // none: the agent of each thread
  std::optional<std::uint64_t> thread;  // none: the threads the service sends

  static constexpr std::string_view record_name = "ThreadSend";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ThreadSend::project),
                      field("agent", &ThreadSend::agent, opt_omit),
                      field("thread", &ThreadSend::thread, opt_omit)};
  }
};

struct ThreadResolveAll {
  ProjectId project;
  Scope scope = Scope::fixed;

  static constexpr std::string_view record_name = "ThreadResolveAll";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ThreadResolveAll::project),
                      field("scope", &ThreadResolveAll::scope)};
  }
};

struct ThreadClear {
  ProjectId project;

  static constexpr std::string_view record_name = "ThreadClear";
  static auto fields() { return std::tuple{record::field("project", &ThreadClear::project)}; }
};

struct ThreadCreate {
  ProjectId project;
  FolderId folder;
  std::string path;
  std::uint32_t line = 0;
  std::uint32_t span = 0;
  std::string text;   // the lines as the window shows them
  std::string body;   // the first comment
  std::string token;  // the window's token for that comment

  static constexpr std::string_view record_name = "ThreadCreate";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ThreadCreate::project), field("folder", &ThreadCreate::folder),
                      field("path", &ThreadCreate::path),       field("line", &ThreadCreate::line),
                      field("span", &ThreadCreate::span),       field("text", &ThreadCreate::text),
                      field("body", &ThreadCreate::body),       field("token", &ThreadCreate::token)};
  }
};

// "thread.resolve", "thread.reopen", "thread.ungroup" and "thread.delete".
struct OnThread {
  ProjectId project;
  std::uint64_t thread = 0;

  static constexpr std::string_view record_name = "OnThread";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &OnThread::project), field("thread", &OnThread::thread)};
  }
};

struct ThreadCommonReplies {
  static constexpr std::string_view record_name = "ThreadCommonReplies";
  static auto fields() { return std::tuple{}; }
};

struct ThreadAssign {
  ProjectId project;
  std::uint64_t thread = 0;
  std::optional<std::int64_t> agent;  // none: the thread is left with no agent

  static constexpr std::string_view record_name = "ThreadAssign";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ThreadAssign::project),
                      field("thread", &ThreadAssign::thread),
                      field("agent", &ThreadAssign::agent, opt_omit)};
  }
};

struct CommentCreate {
  ProjectId project;
  std::uint64_t thread = 0;
  std::string body;
  std::string token;
  // Absent or null: none, which the service takes as local; written whenever it is given.
  std::optional<Visibility> visibility;

  static constexpr std::string_view record_name = "CommentCreate";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &CommentCreate::project),
                      field("thread", &CommentCreate::thread),
                      field("body", &CommentCreate::body),
                      field("token", &CommentCreate::token),
                      field("visibility", &CommentCreate::visibility, opt_omit)};
  }
};

struct CommentEdit {
  ProjectId project;
  std::uint64_t comment = 0;
  std::string body;
  std::optional<Visibility> visibility;  // none: the comment keeps its visibility

  static constexpr std::string_view record_name = "CommentEdit";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &CommentEdit::project),
                      field("comment", &CommentEdit::comment), field("body", &CommentEdit::body),
                      field("visibility", &CommentEdit::visibility, opt_omit)};
  }
};

struct CommentDelete {
  ProjectId project;
  std::uint64_t comment = 0;

  static constexpr std::string_view record_name = "CommentDelete";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &CommentDelete::project),
                      field("comment", &CommentDelete::comment)};
  }
};

}  // namespace req

void plug_thread(Table& table);

}  // namespace brelk::control

namespace brelk::record {

// A record whose `flat` member is a second record written into the same object, after the
// record's own keys, and read from that same object: a key of the record's own table is the
// record's, any other key is offered to the merged part. The array form is not offered.
template <class T>
struct FlatCodec {
  static void write(json::Ordered& out, const T& rec) {
    out = json::Ordered::object();
    detail::write_fields(out, rec);
    detail::write_fields(out, rec.*(T::flat));
  }
  static bool read(const json::Value& in, T& rec, Reader& r) {
    detail::Depth d(r);
    if (!in.is_object()) return r.invalid_type(in, fmt::format("struct {}", name_of<T>()));
    const auto own = [](std::string_view key) { return detail::table_has<T>(key); };
    return detail::read_object(in, rec, r) && detail::read_object(in, rec.*(T::flat), r, own);
  }
};

template <>
struct Codec<control::Comment> : FlatCodec<control::Comment> {};
template <>
struct Codec<control::Thread> : FlatCodec<control::Thread> {};

}  // namespace brelk::record
