#pragma once
// The window's requests: each of the 112 names bound to its one body type, the record the
// daemon's request table reads for it, so that a name sent with another name's body does not
// compile.
//
//   Body<Name::FilesList>         control::req::FilesList, and so on for every name; a name
//                                 shares its type with others where they differ only in "req"
//                                 (pull.attach and pull.detach, task.hand and task.assign,
//                                 spec.read and spec.close, ...).
//   Request::of<Name::X>(body)    a request to write later with the id it is given; copies share
//                                 the body, which is never changed.
//   request.serialize(id, out)    appends its body: "id", "req", then the body's keys in table
//                                 order (a payload record's keys right after "req"), each key
//                                 left out or written as null as its field table says.
//   request.to_text(id), to_frame(id)   the same body as text, or as its Control frame.
//   request.checked_frame(id)     the frame, or, when one of its texts is not well-formed UTF-8,
//                                 the text naming that key: the writer would have replaced the
//                                 bytes, and a path sent altered names another path.
//   text_fault(body)              the key (a path: "only[0].path") of a record's first text that
//                                 is not well-formed UTF-8 (an object key counts as its
//                                 object's text); none when all are.
//   not_utf8(key)                 the failure text of a request refused for that key.
//   scope_argument(args)          a web UI command's "scope": "fixed" or "all", or the one-key
//                                 object of either; any other word (case counts) is refused.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/failure.hpp"
#include "protocol/control.hpp"
#include "protocol/control_agent.hpp"
#include "protocol/control_brief.hpp"
#include "protocol/control_files.hpp"
#include "protocol/control_folder.hpp"
#include "protocol/control_install.hpp"
#include "protocol/control_layout.hpp"
#include "protocol/control_lsp.hpp"
#include "protocol/control_project.hpp"
#include "protocol/control_pull.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/control_thread.hpp"
#include "protocol/frame.hpp"
#include "protocol/pull.hpp"
#include "protocol/record.hpp"
#include "protocol/search.hpp"
#include "protocol/spec_requests.hpp"
#include "protocol/task.hpp"

namespace brelk::app::codec {

// Left undefined: a name has a body only through one of the bindings below.
template <control::Name N>
struct BodyOf;

#define BRELK_BODY(NAME, ...)               \
  template <>                               \
  struct BodyOf<control::Name::NAME> {      \
    using type = __VA_ARGS__;               \
  };

BRELK_BODY(LayoutGet, control::req::LayoutGet)
BRELK_BODY(RecordWrite, control::req::RecordWrite)
BRELK_BODY(NoticeClose, control::req::NoticeClose)
BRELK_BODY(TerminalList, control::req::TerminalList)
BRELK_BODY(TerminalOpen, control::req::TerminalOpen)
BRELK_BODY(TerminalAttach, control::req::TerminalAttach)
BRELK_BODY(TerminalDetach, control::req::TerminalDetach)
BRELK_BODY(TerminalResize, control::req::TerminalResize)
BRELK_BODY(TerminalNewShell, control::req::TerminalNewShell)
BRELK_BODY(TerminalClose, control::req::TerminalClose)
BRELK_BODY(TerminalClear, control::req::TerminalClear)
BRELK_BODY(TerminalSeen, control::req::TerminalSeen)
BRELK_BODY(ProjectList, control::req::ProjectList)
BRELK_BODY(ProjectOpen, control::req::ProjectOpen)
BRELK_BODY(ProjectRename, control::req::ProjectRename)
BRELK_BODY(ProjectSnooze, control::req::ProjectSnooze)
BRELK_BODY(ProjectRemove, control::req::ProjectRemove)
BRELK_BODY(ProjectAttachFolder, control::req::ProjectAttachFolder)
BRELK_BODY(ProjectUnlinkFolder, control::req::ProjectUnlinkFolder)
BRELK_BODY(ProjectRelinkFolder, control::req::ProjectRelinkFolder)
BRELK_BODY(ProjectWorktreePreview, control::req::ProjectWorktreePreview)
BRELK_BODY(ProjectWorktreeStart, control::req::ProjectWorktreeStart)
BRELK_BODY(ProjectOpenWorktree, control::req::OnOffer)
BRELK_BODY(ProjectDismissOffer, control::req::OnOffer)
BRELK_BODY(ProjectResolveStart, control::req::ProjectResolveStart)
BRELK_BODY(ProjectSelect, control::req::OnProject)
BRELK_BODY(ProjectWatch, control::req::ProjectWatch)
BRELK_BODY(ProjectTouch, control::req::OnProject)
BRELK_BODY(BriefGet, control::req::BriefGet)
BRELK_BODY(ProjectHolders, control::req::ProjectHolders)
BRELK_BODY(ProjectFiles, control::req::ProjectFiles)
BRELK_BODY(FilesList, control::req::FilesList)
BRELK_BODY(FilesSearch, control::req::FilesSearch)
BRELK_BODY(FilesTextSearch, search::TextSearch)
BRELK_BODY(TerminalsSearch, search::TerminalsSearch)
BRELK_BODY(LspSymbols, search::SymbolsSearch)
BRELK_BODY(FilesClose, control::req::OnPath)
BRELK_BODY(FileRead, control::req::OnPath)
BRELK_BODY(FileReadImage, control::req::OnPath)
BRELK_BODY(FilesWrite, control::req::FilesWrite)
BRELK_BODY(FileViewed, control::req::FileViewed)
BRELK_BODY(ViewedList, control::req::ViewedList)
BRELK_BODY(GitWatch, control::req::GitWatch)
BRELK_BODY(GitDiff, control::req::GitDiff)
BRELK_BODY(GitStage, control::req::GitPaths)
BRELK_BODY(GitUnstage, control::req::GitPaths)
BRELK_BODY(ThreadList, control::req::ThreadList)
BRELK_BODY(ThreadSend, control::req::ThreadSend)
BRELK_BODY(ThreadResolveAll, control::req::ThreadResolveAll)
BRELK_BODY(ThreadClear, control::req::ThreadClear)
BRELK_BODY(IdeaStart, control::req::IdeaStart)
BRELK_BODY(ThreadCreate, control::req::ThreadCreate)
BRELK_BODY(ThreadResolve, control::req::OnThread)
BRELK_BODY(ThreadReopen, control::req::OnThread)
BRELK_BODY(ThreadUngroup, control::req::OnThread)
BRELK_BODY(ThreadCommonReplies, control::req::ThreadCommonReplies)
BRELK_BODY(ThreadDelete, control::req::OnThread)
BRELK_BODY(ThreadAssign, control::req::ThreadAssign)
BRELK_BODY(CommentCreate, control::req::CommentCreate)
BRELK_BODY(CommentEdit, control::req::CommentEdit)
BRELK_BODY(CommentDelete, control::req::CommentDelete)
BRELK_BODY(InstallState, control::req::InstallState)
BRELK_BODY(InstallAdd, control::req::InstallAdd)
BRELK_BODY(InstallUndo, control::req::InstallUndo)
BRELK_BODY(InstallRecord, control::req::InstallRecord)
BRELK_BODY(AgentList, control::req::AgentList)
BRELK_BODY(AgentRename, control::req::AgentRename)
BRELK_BODY(AgentResume, control::req::AgentResume)
BRELK_BODY(ConversationOpen, control::req::ConversationOpen)
BRELK_BODY(AgentFork, control::req::AgentFork)
BRELK_BODY(AgentConversation, control::req::AgentConversation)
BRELK_BODY(AgentArchive, control::req::AgentArchive)
BRELK_BODY(AgentUnarchive, control::req::AgentUnarchive)
BRELK_BODY(AgentDelete, control::req::AgentDelete)
BRELK_BODY(AgentPublish, control::req::AgentPublish)
BRELK_BODY(WindowFocus, pulls::WindowFocus)
BRELK_BODY(PullDetach, pulls::PullDetach)
BRELK_BODY(PullAttach, pulls::PullDetach)
BRELK_BODY(PullList, control::req::PullList)
BRELK_BODY(PullDetail, control::req::PullDetail)
BRELK_BODY(AvatarGet, control::req::AvatarGet)
BRELK_BODY(PullRefresh, control::req::PullRefresh)
BRELK_BODY(PullComment, control::req::PullComment)
BRELK_BODY(SpecsList, SessionRef)
BRELK_BODY(SpecRows, SpecRef)
BRELK_BODY(SpecsLines, SpecsLines)
BRELK_BODY(SpecContext, SpecContext)
BRELK_BODY(SpecsStores, SpecsStoresReq)
BRELK_BODY(SpecsStoresStop, BrowseRef)
BRELK_BODY(SpecsWaits, SessionRef)
BRELK_BODY(SpecsCli, SpecsCli)
BRELK_BODY(SpecChoose, SpecChoose)
BRELK_BODY(SpecAttach, SpecAttach)
BRELK_BODY(SpecDetach, SpecRef)
BRELK_BODY(SpecPin, SpecRef)
BRELK_BODY(SpecUnpin, SpecRef)
BRELK_BODY(SpecRead, SpecPath)
BRELK_BODY(SpecWrite, SpecWrite)
BRELK_BODY(SpecClose, SpecPath)
BRELK_BODY(TaskHolds, TaskHolds)
BRELK_BODY(TaskRead, TaskRead)
BRELK_BODY(TaskLinks, TaskLinks)
BRELK_BODY(TaskStart, TaskStart)
BRELK_BODY(TaskHand, TaskHand)
BRELK_BODY(TaskAssign, TaskHand)
BRELK_BODY(TaskClear, TaskClear)
BRELK_BODY(LspEnsure, control::req::LspEnsure)
BRELK_BODY(LspRequest, control::req::LspRequest)
BRELK_BODY(LspNotify, control::req::LspNotify)
BRELK_BODY(LspRestart, control::req::LspRestart)
BRELK_BODY(LspStatus, control::req::LspStatus)
BRELK_BODY(LspDiagnostics, control::req::LspDiagnostics)

#undef BRELK_BODY

template <control::Name N>
using Body = typename BodyOf<N>::type;

// The key of the first text of `tree` that is not well-formed UTF-8; none when all are.
std::optional<std::string> text_fault_of(const json::Ordered& tree);

template <class T>
std::optional<std::string> text_fault(const T& body) {
  return text_fault_of(record::to_ordered(body));
}

std::string not_utf8(std::string_view key);

namespace detail {
// Appends {"id":ID,"req":NAME, then the body's keys}: the body's object is written in place and
// its opening brace becomes the separator after "req".
template <class T>
void write_request(std::uint64_t id, control::Name name, const T& body, std::string& out) {
  record::TextOut to{out, false};
  out += "{\"id\":";
  record::Codec<std::uint64_t>::write_text(to, id);
  out += ",\"req\":";
  record::put_string(to, control::name_text(name));
  const std::size_t at = out.size();
  record::detail::emit(to, record::Codec<T>{}, body);
  if (out.size() - at == 2) {  // "{}": no keys of its own
    out.resize(at);
    out += '}';
  } else {
    out[at] = ',';
  }
}

struct Held {
  virtual ~Held() = default;
  virtual void write(std::uint64_t id, control::Name name, std::string& out) const = 0;
  virtual std::optional<std::string> fault() const = 0;
};

template <class T>
struct HeldBody final : Held {
  explicit HeldBody(T b) : body(std::move(b)) {}
  void write(std::uint64_t id, control::Name name, std::string& out) const override {
    write_request(id, name, body, out);
  }
  std::optional<std::string> fault() const override { return text_fault(body); }
  T body;
};
}  // namespace detail

class Request {
 public:
  template <control::Name N>
  static Request of(Body<N> body) {
    Request out;
    out.name_ = N;
    out.body_ = std::make_shared<const detail::HeldBody<Body<N>>>(std::move(body));
    return out;
  }

  control::Name name() const { return name_; }
  void serialize(std::uint64_t id, std::string& out) const { body_->write(id, name_, out); }
  std::string to_text(std::uint64_t id) const {
    std::string text;
    text.reserve(128);
    serialize(id, text);
    return text;
  }
  Frame to_frame(std::uint64_t id) const { return Frame{to_text(id), Kind::Control}; }
  // The key of the first text that is not well-formed UTF-8; none when all are.
  std::optional<std::string> text_fault() const { return body_->fault(); }
  // The frame, or not_utf8 of the key whose text is not well-formed UTF-8.
  std::expected<Frame, std::string> checked_frame(std::uint64_t id) const;

 private:
  Request() = default;
  control::Name name_ = control::Name::LayoutGet;
  std::shared_ptr<const detail::Held> body_;
};

// A web UI command's "scope" argument, read in the UI-argument context.
Result<control::Scope> scope_argument(const json::Value& args);

}  // namespace brelk::app::codec
