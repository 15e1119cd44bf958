// Window control requests on ui.sock, read with every family that the daemon plugs. A request
// that reads is written again in the window's form; that text must read to the same id, name
// and body, and the body's texts written straight must be those of its trees.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.hpp"
#include "protocol/control.hpp"
#include "protocol/control_agent.hpp"
#include "protocol/control_install.hpp"
#include "protocol/control_layout.hpp"
#include "protocol/control_lsp.hpp"
#include "protocol/control_pull.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/domain_requests.hpp"
#include "protocol/pull.hpp"
#include "protocol/spec_requests.hpp"
#include "protocol/task.hpp"

using namespace brelk;
using namespace brelk::control;

namespace {

const Table& table() {
  static const Table t = [] {
    Table t;
    plug_layout(t);
    plug_terminal(t);
    plug_agent(t);
    plug_install(t);
    plug_pull(t);
    plug_lsp(t);
    plug_spec(t);
    plug_task(t);
    plug_steer(t);
    return t;
  }();
  return t;
}

// Writes the body back when it is a T; true when it was one.
template <class T>
bool round_trip(const Request& request) {
  const T* body = request.req.get<T>();
  if (body == nullptr) return false;
  const std::string text = request_text(request.id, request.req.name, *body);
  auto again = Request::from_body(text, table());
  if (!again) std::fprintf(stderr, "%s\n%s\n", text.c_str(), again.error().message.c_str());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->id == request.id);
  FUZZ_CHECK(again->req.name == request.req.name);
  const T* body2 = again->req.get<T>();
  FUZZ_CHECK(body2 != nullptr);
  FUZZ_CHECK(record::to_value(*body2) == record::to_value(*body));
  // The writers straight to text give their trees' bytes.
  FUZZ_CHECK(record::to_sorted_text(*body) == json::dump(record::to_value(*body)));
  FUZZ_CHECK(record::to_text(*body) == json::dump(record::to_ordered(*body)));
  return true;
}

template <class... T>
bool round_trip_any(const Request& request) {
  return (round_trip<T>(request) || ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto request = Request::from_body(bytes_of(data, size), table());
  if (!request) {
    FUZZ_CHECK(request.error().kind == "invalid-data");
    return 0;
  }
  FUZZ_CHECK(request->req.body.has_value());
  // Any body type a family may plug; one that is not listed is still read, only not written.
  const bool written = round_trip_any<
      req::LayoutGet, req::RecordWrite, req::NoticeClose, req::TerminalList, req::TerminalOpen,
      req::TerminalAttach, req::TerminalDetach, req::TerminalResize, req::TerminalNewShell,
      req::TerminalClose, req::TerminalClear, req::TerminalSeen, req::AgentList, req::AgentRename,
      req::AgentResume, req::ConversationOpen, req::AgentFork, req::AgentConversation,
      req::AgentArchive, req::AgentUnarchive, req::AgentDelete, req::AgentPublish,
      req::InstallState, req::InstallAdd, req::InstallUndo, req::InstallRecord, req::PullList,
      req::PullDetail, req::AvatarGet, req::PullRefresh, req::PullComment, req::LspEnsure,
      req::LspRequest, req::LspNotify, req::LspRestart, req::LspStatus, req::LspDiagnostics,
      SessionRef, SpecRef, SpecsLines, SpecContext, SpecsStoresReq, BrowseRef, SpecsCli,
      SpecChoose, SpecAttach, SpecPath, SpecWrite, TaskHolds, TaskRead, TaskLinks, TaskStart,
      TaskHand, TaskAssign, TaskClear, pulls::WindowFocus, pulls::PullAttach,
      pulls::PullDetach>(*request);
  (void)written;
  return 0;
}
