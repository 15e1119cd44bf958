#pragma once
// ToHub: the one message type of the hub channel. Every thread that is not the hub reaches the
// daemon's state only by sending one of these on its clone of the hub Sender.
//
// The 37 variants stand in their fixed order. The fields whose types belong to a domain that is
// not built yet are carried as `std::any` named `result` (or `payload`): the domain's issue puts
// its own type there and its message handler (Hub plugs, hub.hpp) takes it out with any_cast.
// A handler that finds no domain for a message drops it; reply senders inside it then close, so
// the waiting thread learns that no answer comes.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daemon/core/channel.hpp"
#include "daemon/core/outbox.hpp"
#include "harness/harness.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/control.hpp"
#include "protocol/control_events.hpp"
#include "protocol/ids.hpp"

namespace brelk::daemon {

class Hub;

// Why the daemon stops; "request" / "sigterm" on the wire, Request / Sigterm in the log
// (control::stop_cause_log).
using StopCause = control::StopCause;

namespace msg {
// 1. A window connection of protocol 1 exchanged hellos; its writer runs.
struct Connected {
  std::uint64_t conn = 0;
  std::shared_ptr<Outbox> outbox;
};
// 2. A control frame that reads as a request.
struct Request {
  std::uint64_t conn = 0;
  control::Request request;
};
// 3. The undecoded body of an input frame.
struct Input {
  std::uint64_t conn = 0;
  std::string body;
};
// 4. Sent once when the frame loop of a Connected connection ends.
struct Disconnected {
  std::uint64_t conn = 0;
};
// 5. The outcome of one gh job; `ended` when the worker thread ends with the job unfinished.
struct PullsDone {
  std::any result;
  std::uint64_t job = 0;
  bool ended = false;
};
// 6. Logins whose avatars changed.
struct AvatarFetched {
  std::vector<std::string> logins;
};
// 7. The GitHub remotes of a repository (none when the read failed).
struct RemotesRead {
  std::any repo;
  std::optional<std::vector<std::string>> remotes;
  FolderId folder;
};
// 8. A file-name search of one folder.
struct NamesFound {
  std::string folder_key;
  std::any result;
  std::uint64_t search = 0;
};
// 9. The indexed files of a folder for an open text search.
struct IndexListed {
  std::string folder_key;
  std::shared_ptr<const std::vector<std::string>> files;
  std::uint64_t open = 0;
  bool partial = false;
  bool flag = false;
};
// 10. A released text-scan job ended.
struct ScanEnded {
  std::string key;
};
// 11. One language server's answer to a symbol search.
struct SymbolsDone {
  std::any symbols;
  std::uint64_t open = 0;
  std::size_t server = 0;
};
// 12. A text or terminal search finished its scan.
struct TextDone {
  std::uint64_t open = 0;
};
// 13. A folder's file index was (re)built.
struct IndexReady {
  std::string folder_key;
};
// 14. A stop request (a window) or SIGTERM (the signal thread).
struct Stop {
  StopCause cause = StopCause::request;
};
// 15. A terminal's shell exited.
struct ShellExited {
  std::optional<std::string> description;
  std::uint32_t pid = 0;
  std::uint32_t code = 0;
  TerminalId terminal;
};
// 16. Thread "stop": every shell it ended has exited.
struct ShellsEnded {};
// 17. A terminal's title, foreground process or running state changed.
struct TerminalChanged {
  TerminalId terminal;
};
// 18. A shell answered the probe of a guarded removal.
struct Probed {
  std::any answer;
  TerminalId terminal;
  std::uint64_t question = 0;
};
// 19. The output drain of one shell generation ended.
struct DrainEnded {
  TerminalId terminal;
  std::uint64_t generation = 0;
};
// 20. A harness set-up or install job ended.
struct SetupDone {
  std::string harness;
  std::optional<std::string> reason;
  std::any status;
};
// 21. A command transport failed with a landing to undo.
struct CommandFailed {
  std::any landing;
};
// 22. A path resolution answered a pending folder request.
struct Resolved {
  std::any result;
  std::uint64_t request = 0;
};
// 23. A folder reader read its folder.
struct FolderRead {
  std::any report;
  std::string folder_key;
  std::any state;
  std::uint64_t reader = 0;
  std::uint8_t flags = 0;
};
// 24. A file-worker job is done.
struct FileDone {
  std::any result;
  std::optional<std::int64_t> check;
  std::uint64_t job = 0;
};
// 25. Files of a reader's folder changed.
struct FilesChanged {
  std::string folder_key;
  std::vector<std::string> paths;
  std::uint64_t reader = 0;
  bool overflow = false;
};
// 26. A git status read of a repository.
struct StatusDone {
  std::string repo_key;
  std::uint64_t permit = 0;
  std::shared_ptr<const std::string> frame;
  std::uint8_t state = 2;
  bool flag = false;
};
// 27. The authors of a repository's files.
struct AuthorsRead {
  std::string repo_key;
  std::any authors;
  std::uint64_t read = 0;
  std::int64_t began = 0;  // Unix seconds when the read was asked for
};
// 28. The session changes of a repository.
struct ChangesRead {
  std::string repo_key;
  std::optional<std::string> branch;
  std::any changes;
  std::uint64_t read = 0;
  FolderId folder;
};
// 29. A tool call from agent.sock; the connection thread waits on `reply` until the tool's
// limit, then gives up (the hub starts no call whose caller gave up: `reply.begin()`).
struct Ask {
  ReplySender<ToolAnswer> reply;
  ToolCall call;
  std::vector<std::uint32_t> ancestors;
  std::chrono::steady_clock::time_point read_at;
  // The working folder of each ancestor, read with them ("" when it could not be read).
  std::vector<std::string> cwds;
  // What the connection holds for the call until the hub takes the message (its place among
  // the calls that wait for the hub, its body's share of the read budget); may be empty.
  std::shared_ptr<void> hold;
};
// 30. A mapped hook frame. `reply` is present only when the hook wants the opening note.
struct Hook {
  std::optional<ReplySender<std::optional<std::string>>> reply;
  std::vector<harness::Event> events;
  const harness::Harness* harness = nullptr;
  std::optional<std::string> session;
  std::uint64_t at = 0;  // nanoseconds since 1970
  std::vector<std::uint32_t> ancestors;
  std::optional<std::string> terminal;
  std::map<std::string, std::string> values;  // transport values the adapter filled
  // The start time of each ancestor (clock ticks since boot; 0 when unknown), read with them:
  // an agent's exit watch takes its process only while the pid still names that process.
  std::vector<std::uint64_t> starts;
};
// 31. The process of an agent exited.
struct AgentExited {
  std::int64_t agent = 0;
  std::uint64_t watch = 0;
};
// 32. A complete reply to a language-server request.
struct LspReply {
  std::uint64_t conn = 0;
  control::Reply reply;
};
// 33. A language server's status or diagnostics.
struct LspEvent {
  std::any event;
};
// 34. A job of the projects ended.
struct ProjectsDone {
  std::any result;
  std::uint64_t token = 0;
};
// 35. The repositories a folder reader found below its folder.
struct ReaderReport {
  std::string folder_key;
  std::any found;
  std::string searched;
  std::uint64_t reader = 0;
  std::uint64_t levels = 0;
  std::uint64_t millis = 0;
};
// 36. Work that needs the hub's state to finish; runs on the hub thread.
struct HubJob {
  virtual ~HubJob() = default;
  virtual void run(Hub& hub) = 0;
};
struct RunOnHub {
  std::unique_ptr<HubJob> job;

  // RunOnHub::of([..](Hub& hub) { ... })
  template <class F>
  static RunOnHub of(F f) {
    struct Job final : HubJob {
      explicit Job(F g) : f(std::move(g)) {}
      void run(Hub& hub) override { f(hub); }
      F f;
    };
    return RunOnHub{std::make_unique<Job>(std::move(f))};
  }
};
// 37. A reader's folder changed in a way that folders containing it must learn of.
struct ReaderPaths {
  std::string folder_key;
  std::uint64_t reader = 0;
};
}  // namespace msg

using ToHub =
    std::variant<msg::Connected, msg::Request, msg::Input, msg::Disconnected, msg::PullsDone,
                 msg::AvatarFetched, msg::RemotesRead, msg::NamesFound, msg::IndexListed,
                 msg::ScanEnded, msg::SymbolsDone, msg::TextDone, msg::IndexReady, msg::Stop,
                 msg::ShellExited, msg::ShellsEnded, msg::TerminalChanged, msg::Probed,
                 msg::DrainEnded, msg::SetupDone, msg::CommandFailed, msg::Resolved,
                 msg::FolderRead, msg::FileDone, msg::FilesChanged, msg::StatusDone,
                 msg::AuthorsRead, msg::ChangesRead, msg::Ask, msg::Hook, msg::AgentExited,
                 msg::LspReply, msg::LspEvent, msg::ProjectsDone, msg::ReaderReport,
                 msg::RunOnHub, msg::ReaderPaths>;

inline constexpr std::size_t kMessageKinds = std::variant_size_v<ToHub>;
static_assert(kMessageKinds == 37);

// The index of a variant in ToHub: message_index<msg::FileDone>() == 23.
template <class M, std::size_t I = 0>
constexpr std::size_t message_index() {
  if constexpr (I == kMessageKinds) {
    static_assert(I != kMessageKinds, "not a ToHub variant");
    return I;
  } else if constexpr (std::is_same_v<std::variant_alternative_t<I, ToHub>, M>) {
    return I;
  } else {
    return message_index<M, I + 1>();
  }
}

using HubSender = Sender<ToHub>;
using HubReceiver = Receiver<ToHub>;

}  // namespace brelk::daemon
