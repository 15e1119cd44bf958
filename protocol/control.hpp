#pragma once
// Control messages of ui.sock: the request envelope, the 112 request names, the table into which
// each request family plugs its body reader, replies and their error codes.
//
// A request is one JSON object, {"id":N,"req":NAME, ...the request's own keys...}. Reading it:
//   1. the body is parsed into a generic value (a key given twice keeps its last value);
//   2. "id" is read as an unsigned 64-bit number;
//   3. "req" names the request: one of the 112 names exactly, or its index 0..111;
//   4. the body reader that the request's family plugged into the Table reads the request's own
//      keys from the same object (unknown keys are ignored).
// A name whose family has not plugged a reader does not read: nothing is made up for it, and the
// daemon answers it like any request that does not read, "the daemon does not know this request".
//
// Plugging a family. A body is a record of the record toolkit (protocol/record.hpp) whose field
// table holds the request's own keys; a request without keys is a record with an empty table.
// Bodies of one family live in their own files, in namespace control::req by convention (the
// names of the request variants), with one function that plugs them all:
//
//   // protocol/control_files.hpp
//   namespace brelk::control {
//   namespace req {
//   struct FilesList {
//     ProjectId project;
//     FolderId folder;
//     static constexpr std::string_view record_name = "FilesList";
//     static auto fields() {
//       using namespace record;
//       return std::tuple{field("project", &FilesList::project), field("folder", &FilesList::folder)};
//     }
//   };
//   }  // namespace req
//   void plug_files(Table& table);   // table.plug<req::FilesList>(Name::FilesList); ...
//   }  // namespace brelk::control
//
// Inside namespace control::req, write `record::req` for the required rule: `req` alone names
// the namespace. A body may also be a tagged union of the toolkit (its tag key beside "req").
// Bodies are held in a std::any, so they must be copyable.
//
// One body type may serve several names (a record carried by four requests is plugged four
// times). The program that reads requests (the daemon's connection, a test) builds one Table and
// calls the plug function of every family it serves; protocol/ keeps no global state. The body
// comes back type-checked: `request.req.get<req::FilesList>()` is the body, or null when the
// request is another one. A field table must not name "id" or "req": the envelope owns those
// keys (plug refuses such a type).
//
// Families and their plug functions: plug_layout (control_layout.hpp: layout.get, record.write,
// notice.close), plug_terminal (control_terminal.hpp), plug_agent (control_agent.hpp),
// plug_install (control_install.hpp), plug_pull (control_pull.hpp: pull.list, pull.detail,
// avatar.get, pull.refresh, pull.comment) and plug_lsp (control_lsp.hpp: all lsp.* but
// lsp.symbols). The project, folder, file/git, search, thread, brief, spec, task, window.focus
// and pull.attach/detach bodies come with their own families.
//
// Writing a request (the window): request_text(id, Name::FilesList, body) writes "id", "req",
// then the body's keys in table order.
//
// Replies: Reply::to_value gives {"ok":V,"re":N}, {"code":C,"err":M,"re":N} or {"err":M,"re":N}
// with every object's keys sorted by byte order. reply_body() and Reply::to_frame() write it and
// apply the frame limit: a reply whose body would pass kMaxBody becomes the failure "the reply
// is too large" (code "too-large") for the same id. Events that would pass it are dropped by
// their writer (fits_frame tells).
//
// ErrorCode has the 40 words of the wire. `ErrorCode::error` stands for "no code": a failure
// given it is written without a "code" key, never as "code":"error".
#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "platform/failure.hpp"
#include "protocol/frame.hpp"
#include "protocol/json.hpp"
#include "protocol/record.hpp"

namespace brelk::control {

// The request names in table order; the value of each is its index.
enum class Name : std::uint8_t {
  LayoutGet,  // 0 "layout.get"
  RecordWrite,  // 1 "record.write"
  NoticeClose,  // 2 "notice.close"
  TerminalList,  // 3 "terminal.list"
  TerminalOpen,  // 4 "terminal.open"
  TerminalAttach,  // 5 "terminal.attach"
  TerminalDetach,  // 6 "terminal.detach"
  TerminalResize,  // 7 "terminal.resize"
  TerminalNewShell,  // 8 "terminal.new-shell"
  TerminalClose,  // 9 "terminal.close"
  TerminalClear,  // 10 "terminal.clear"
  TerminalSeen,  // 11 "terminal.seen"
  ProjectList,  // 12 "project.list"
  ProjectOpen,  // 13 "project.open"
  ProjectRename,  // 14 "project.rename"
  ProjectSnooze,  // 15 "project.snooze"
  ProjectRemove,  // 16 "project.remove"
  ProjectAttachFolder,  // 17 "project.attach-folder"
  ProjectUnlinkFolder,  // 18 "project.unlink-folder"
  ProjectRelinkFolder,  // 19 "project.relink-folder"
  ProjectWorktreePreview,  // 20 "project.worktree-preview"
  ProjectWorktreeStart,  // 21 "project.worktree-start"
  ProjectOpenWorktree,  // 22 "project.open-worktree"
  ProjectDismissOffer,  // 23 "project.dismiss-offer"
  ProjectResolveStart,  // 24 "project.resolve-start"
  ProjectSelect,  // 25 "project.select"
  ProjectWatch,  // 26 "project.watch"
  ProjectTouch,  // 27 "project.touch"
  BriefGet,  // 28 "brief.get"
  ProjectHolders,  // 29 "project.holders"
  ProjectFiles,  // 30 "project.files"
  FilesList,  // 31 "files.list"
  FilesSearch,  // 32 "files.search"
  FilesTextSearch,  // 33 "files.text_search"
  TerminalsSearch,  // 34 "terminals.search"
  LspSymbols,  // 35 "lsp.symbols"
  FilesClose,  // 36 "files.close"
  FileRead,  // 37 "file.read"
  FileReadImage,  // 38 "file.read_image"
  FilesWrite,  // 39 "files.write"
  FileViewed,  // 40 "file.viewed"
  ViewedList,  // 41 "viewed.list"
  GitWatch,  // 42 "git.watch"
  GitDiff,  // 43 "git.diff"
  GitStage,  // 44 "git.stage"
  GitUnstage,  // 45 "git.unstage"
  ThreadList,  // 46 "thread.list"
  ThreadSend,  // 47 "thread.send"
  ThreadResolveAll,  // 48 "thread.resolve_all"
  ThreadClear,  // 49 "thread.clear"
  IdeaStart,  // 50 "idea.start"
  ThreadCreate,  // 51 "thread.create"
  ThreadResolve,  // 52 "thread.resolve"
  ThreadReopen,  // 53 "thread.reopen"
  ThreadUngroup,  // 54 "thread.ungroup"
  ThreadCommonReplies,  // 55 "thread.common_replies"
  ThreadDelete,  // 56 "thread.delete"
  ThreadAssign,  // 57 "thread.assign"
  CommentCreate,  // 58 "comment.create"
  CommentEdit,  // 59 "comment.edit"
  CommentDelete,  // 60 "comment.delete"
  InstallState,  // 61 "install.state"
  InstallAdd,  // 62 "install.add"
  InstallUndo,  // 63 "install.undo"
  InstallRecord,  // 64 "install.record"
  AgentList,  // 65 "agent.list"
  AgentRename,  // 66 "agent.rename"
  AgentResume,  // 67 "agent.resume"
  ConversationOpen,  // 68 "conversation.open"
  AgentFork,  // 69 "agent.fork"
  AgentConversation,  // 70 "agent.conversation"
  AgentArchive,  // 71 "agent.archive"
  AgentUnarchive,  // 72 "agent.unarchive"
  AgentDelete,  // 73 "agent.delete"
  AgentPublish,  // 74 "agent.publish"
  WindowFocus,  // 75 "window.focus"
  PullDetach,  // 76 "pull.detach"
  PullAttach,  // 77 "pull.attach"
  PullList,  // 78 "pull.list"
  PullDetail,  // 79 "pull.detail"
  AvatarGet,  // 80 "avatar.get"
  PullRefresh,  // 81 "pull.refresh"
  PullComment,  // 82 "pull.comment"
  SpecsList,  // 83 "specs.list"
  SpecRows,  // 84 "spec.rows"
  SpecsLines,  // 85 "specs.lines"
  SpecContext,  // 86 "spec.context"
  SpecsStores,  // 87 "specs.stores"
  SpecsStoresStop,  // 88 "specs.stores.stop"
  SpecsWaits,  // 89 "specs.waits"
  SpecsCli,  // 90 "specs.cli"
  SpecChoose,  // 91 "spec.choose"
  SpecAttach,  // 92 "spec.attach"
  SpecDetach,  // 93 "spec.detach"
  SpecPin,  // 94 "spec.pin"
  SpecUnpin,  // 95 "spec.unpin"
  SpecRead,  // 96 "spec.read"
  SpecWrite,  // 97 "spec.write"
  SpecClose,  // 98 "spec.close"
  TaskHolds,  // 99 "task.holds"
  TaskRead,  // 100 "task.read"
  TaskLinks,  // 101 "task.links"
  TaskStart,  // 102 "task.start"
  TaskHand,  // 103 "task.hand"
  TaskAssign,  // 104 "task.assign"
  TaskClear,  // 105 "task.clear"
  LspEnsure,  // 106 "lsp.ensure"
  LspRequest,  // 107 "lsp.request"
  LspNotify,  // 108 "lsp.notify"
  LspRestart,  // 109 "lsp.restart"
  LspStatus,  // 110 "lsp.status"
  LspDiagnostics,  // 111 "lsp.diagnostics"
};

inline constexpr std::size_t kNameCount = 112;

// "layout.get" for Name::LayoutGet, and so on.
std::string_view name_text(Name name);
// The name with exactly this text (no case folding).
std::optional<Name> name_from_text(std::string_view text);
// The name at this index, for 0 <= index < kNameCount.
std::optional<Name> name_at(std::uint64_t index);
// All 112 texts in table order.
const std::array<std::string_view, kNameCount>& name_texts();

// One request: its name and the body its family read. The body is empty (no value) only in a
// Req made by hand.
struct Req {
  Name name = Name::LayoutGet;
  std::any body;

  template <class T>
  const T* get() const {
    return std::any_cast<T>(&body);
  }
};

// The body readers of the request names, filled by the families' plug functions.
class Table {
 public:
  using ReadBody = bool (*)(const json::Value& object, std::any& body, record::Reader& r);

  // Plugs T as the body of `name`. False, and nothing changed, when `name` already has a
  // reader or T's field table names "id" or "req".
  template <class T>
  bool plug(Name name) {
    bool clash = false;
    if constexpr (requires { T::variants(); }) {
      const auto key = T::variants().key;
      clash = key == "id" || key == "req";
    } else {
      std::apply(
          [&](const auto&... f) { clash = ((f.key == "id" || f.key == "req") || ... || false); },
          T::fields());
    }
    const auto k = static_cast<std::size_t>(name);
    if (clash || k >= kNameCount || readers_[k] != nullptr) return false;
    readers_[k] = [](const json::Value& object, std::any& body, record::Reader& r) {
      T value{};
      if (!record::Codec<T>::read(object, value, r)) return false;
      body = std::move(value);
      return true;
    };
    return true;
  }

  bool plugged(Name name) const;
  ReadBody reader(Name name) const;

 private:
  std::array<ReadBody, kNameCount> readers_{};
};

// The body of one request frame.
struct Request {
  std::uint64_t id = 0;
  Req req;

  // Reads a request from a parsed body. Failures (kind "invalid-data") carry the reader's
  // message ("missing field `id`", "unknown variant ...", "... variant index 0 <= i < 112",
  // "the request \"files.list\" is not supported yet"); they are for the log and for tests, the
  // peer is answered as undecodable_reply says.
  static Result<Request> from_value(const json::Value& value, const Table& table);
  // Parses the text (depth limit of json::parse) and reads it.
  static Result<Request> from_body(std::string_view body, const Table& table);
};

// The window's form of a request: "id", "req", then the body's keys in table order.
template <class T>
json::Ordered request_value(std::uint64_t id, Name name, const T& body) {
  json::Ordered out = json::Ordered::object();
  out["id"] = id;
  out["req"] = std::string(name_text(name));
  json::Ordered keys = record::to_ordered(body);
  for (auto& [k, v] : keys.items()) out[k] = std::move(v);
  return out;
}
template <class T>
std::string request_text(std::uint64_t id, Name name, const T& body) {
  return json::dump(request_value(id, name, body));
}

// ---- replies --------------------------------------------------------------------------------

// The 40 code words in table order, and `error`: no code.
enum class ErrorCode : std::uint8_t {
  cannot_save,
  not_found,
  not_readable,
  disk_full,
  link,
  too_long,
  empty,
  gone,
  not_allowed,
  too_large,
  stale,
  busy,
  bad_path,
  too_many,
  no_git,
  not_supported,
  outside,
  conflict,
  missing,
  does_not_answer,
  failed,
  held,
  exists,
  invalid,
  unavailable,
  git,
  folder_missing,
  no_default_branch,
  no_merge_base,
  making,
  refused,
  read_only,
  locked,
  scope,
  forbidden,
  rate_limit,
  offline,
  gh_login,
  gh_missing,
  unknown,
  error,  // no code: never written
};

inline constexpr std::size_t kCodeCount = 40;

// The word of a code ("not-found"); "error" for ErrorCode::error, which is never written.
std::string_view as_str(ErrorCode code);
// One of the 40 words; none for any other text ("error" included).
std::optional<ErrorCode> code_from_word(std::string_view word);

struct ReplyError {
  std::string message;
  std::optional<ErrorCode> code;  // never ErrorCode::error: that is none

  ReplyError() = default;
  ReplyError(std::string m, std::optional<ErrorCode> c = std::nullopt);
  bool operator==(const ReplyError&) const = default;
};

// A success value written as compact text with its keys sorted: a record is written straight
// to its text, with no tree, since a large reply (a listing page, the project list) is only ever
// sent.
struct WrittenValue {
  std::string text;
};

struct Reply {
  std::uint64_t id = 0;
  std::variant<json::Value, ReplyError, WrittenValue> result;

  static Reply ok(std::uint64_t id, json::Value value = nullptr);
  static Reply err(std::uint64_t id, std::string message,
                   std::optional<ErrorCode> code = std::nullopt);
  // A record of the toolkit as the success value (its keys sorted, as every reply's).
  template <class T>
  static Reply ok_record(std::uint64_t id, const T& value) {
    Reply out;
    out.id = id;
    out.result = WrittenValue{record::to_sorted_text(value)};
    return out;
  }

  bool is_ok() const { return result.index() != 1; }
  // The success value; a written one is read back from its text the first time it is asked for
  // (a reply is looked at by one thread at a time).
  const json::Value* value() const;
  const ReplyError* error() const { return std::get_if<ReplyError>(&result); }

  // The wire form as a generic value (keys sorted).
  json::Value to_value() const;
  // The compact text of to_value, whatever its size.
  std::string to_text() const;
  // The Control frame to send: the body of reply_body (the frame limit applied).
  Frame to_frame() const;

  // The window's reader of a reply object (one with a "re" key): fails with "a reply has no
  // request id" or "a reply holds neither ok nor err"; an unknown "code" gives no code.
  static Result<Reply> from_value(const json::Value& value);

  // The same id and the same value (however it is held) or the same error.
  bool operator==(const Reply& other) const;

 private:
  mutable std::optional<json::Value> read_back_;
};

// A body from the daemon is a reply when it is an object with a "re" key (otherwise an event).
bool is_reply(const json::Value& value);

// ---- the frame limit ------------------------------------------------------------------------

inline constexpr std::string_view kTooLarge = "the reply is too large";

// Whether a body of this size may be sent in one frame.
inline bool fits_frame(std::size_t body_bytes) { return body_bytes <= kMaxBody; }

// The body to send for a reply: its text, or, when that would pass the frame limit, the
// failure kTooLarge with code "too-large" for the same id.
std::string reply_body(const Reply& reply);

// ---- answers the connection gives itself ----------------------------------------------------

inline constexpr std::string_view kUnknownRequest = "the daemon does not know this request";

// For a body that parsed but did not read: the failure kUnknownRequest without code for its
// "id" when that is a non-negative integer; none when the connection must close.
std::optional<Reply> undecodable_reply(const json::Value& body);

// The one request answered before it is read: a "git.diff" whose "against" is "base", with a
// usable "id", gets "a diff from the base does not exist any more" with code "invalid".
std::optional<Reply> reply_before_reading(const json::Value& body);

// What the connection does with one request frame.
struct Intake {
  std::optional<Request> request;  // read: hand it on
  std::optional<Reply> reply;      // answer this at once
  std::string failure;             // why the body did not read (for the log); empty when read
  // Neither request nor reply: close the connection.
};
Intake take(std::string_view body, const Table& table);

}  // namespace brelk::control
