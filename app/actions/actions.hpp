#pragma once
// Small actions of the window that each send one request through the link, the size guard of
// the requests that carry the user's texts, and the mappers of plan and hold events.
//
//   thread_create(link, thread)  a new review thread; a path that is absolute, climbs out of its
//                                folder or is empty is refused before anything is sent.
//   copy_id(shell, link, agent)  the agent's conversation id on the clipboard.
//   write_fits(request)          refuses, before it is sent, a request whose text (written as
//                                the link writes it, with the longest id) passes 16,773,120
//                                bytes: "too-large", "the text is too large to send".
//   specs_lines_fits(request)    the same refusal with the code "error", as specs_lines gives it.
//   pick_folder(shell, start)    the folder picker run on the main thread from a pool worker: the
//                                folder, none when cancelled, or "the open panel did not open: the
//                                main thread did not run it" (a loop that ended also prints
//                                "brelk: cannot run a job on the main thread: <error>").
//   reveal_later(shell, path, of)  the file manager shows the path, later on the main thread.
//   reveal_now(shell, path)        the same for a file, its failure answered.
//   spec_window_event(e), task_window_event(e)   the UI's event name and payload of
//                                "specs.changed", "specs.waits", "spec.file.changed" (specs) and
//                                "holds.changed" (tasks); none for any other event.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "app/codec/codec.hpp"
#include "app/link/link.hpp"
#include "app/shell/shell.hpp"
#include "protocol/control_events.hpp"
#include "protocol/control_thread.hpp"

namespace brelk::app::actions {

using namespace std::chrono_literals;

inline constexpr auto kActionAsk = 5s;
inline constexpr std::size_t kFrameTextLimit = 16'773'120;
inline constexpr std::string_view kTooLargeToSend = "the text is too large to send";
inline constexpr std::string_view kNoConversation = "The harness gave no conversation.";

link::AskResult thread_create(const link::Link& link, const control::req::ThreadCreate& thread);
std::expected<void, codec::ThreadError> copy_id(Shell& shell, const link::Link& link, std::uint64_t agent);

// The failure of a file or spec action: {"code","reason"} with the window's code word.
struct FileError {
  std::string code;
  std::string reason;
  static constexpr std::string_view record_name = "FileError";
  static auto fields() {
    using namespace record;
    return std::tuple{field("code", &FileError::code), field("reason", &FileError::reason)};
  }
  bool operator==(const FileError&) const = default;
};
std::expected<void, FileError> write_fits(const codec::Request& request);
std::expected<void, codec::ThreadError> specs_lines_fits(const codec::Request& request);

inline constexpr std::string_view kPanelDidNotOpen = "the open panel did not open: the main thread did not run it";
std::expected<std::optional<std::string>, std::string> pick_folder(Shell& shell, std::optional<std::string> start);

// Shows a folder or a file selected in the file manager, on the main thread and not waited
// for; a failure is printed as one line.
enum class RevealOf { folder, file };
void reveal_later(Shell& shell, std::string path, RevealOf of);
// Shows a file selected in the file manager, waiting only for the main thread to hand it over
// (never for the file manager): a desktop with neither a file manager nor an app for folders
// fails with its text; a path without a file URL is printed as one line and is no failure.
std::expected<void, std::string> reveal_now(Shell& shell, const std::string& path);

using WindowEvent = std::pair<std::string, std::string>;  // name, JSON payload
std::optional<WindowEvent> spec_window_event(const control::Event& event);
std::optional<WindowEvent> task_window_event(const control::Event& event);

}  // namespace brelk::app::actions
