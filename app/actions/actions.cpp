/*
 * Runs small window actions over the daemon link and the desktop shell, and maps protocol events
 * to the page's events. A bad path is refused before the link is used. Work for the main thread is
 * posted as a job: pick_folder blocks until its job answers, while reveal_later returns at once
 * and leaves its failures to stderr.
 */
#include "app/actions/actions.hpp"

#include <cstdio>
#include <future>
#include <limits>

#include <fmt/format.h>

#include "protocol/control_agent.hpp"
#include "protocol/files.hpp"
#include "protocol/text.hpp"

namespace brelk::app::actions {

namespace {

using codec::ThreadError;

// The page gets this record and not the event itself, so the payload carries the project id alone.
struct HoldsPayload {
  ProjectId project;
  static constexpr std::string_view record_name = "HoldsChanged";
  static auto fields() { return std::tuple{record::field("project", &HoldsPayload::project)}; }
};

}  // namespace

link::AskResult thread_create(const link::Link& link, const control::req::ThreadCreate& thread) {
  if (auto checked = files::check_relative(thread.path, files::Empty::refused); !checked) {
    return std::unexpected(ThreadError::own("the path " + text::quoted(thread.path) + " is refused: " +
                                            std::string(checked.error().text())));
  }
  return link.ask(codec::Request::of<control::Name::ThreadCreate>(thread), kActionAsk);
}

std::expected<void, ThreadError> copy_id(Shell& shell, const link::Link& link, std::uint64_t agent) {
  auto reply = link.ask(codec::Request::of<control::Name::AgentConversation>(control::req::AgentConversation{agent}),
                        kActionAsk);
  if (!reply) return std::unexpected(reply.error());
  // A reply that is not an object gets the end iterator here, and the test below asks is_object
  // first. A missing, null or non-string conversation ends in the same failure.
  const auto found = reply->is_object() ? reply->find("conversation") : reply->end();
  if (!reply->is_object() || found == reply->end() || !found->is_string()) {
    return std::unexpected(ThreadError::own(std::string(kNoConversation)));
  }
  if (auto copied = shell.clipboard(found->get<std::string>()); !copied) {
    return std::unexpected(ThreadError::own(copied.error().message));
  }
  return {};
}

std::expected<void, FileError> write_fits(const codec::Request& request) {
  std::string text;
  try {
    // The largest id has 20 digits, so the text measured here is at least as long as with any
    // other id.
    text = request.to_text(std::numeric_limits<std::uint64_t>::max());
  } catch (const std::exception& e) {
    return std::unexpected(FileError{"error", e.what()});
  }
  // The limit itself still fits: 16,773,120 bytes pass and 16,773,121 are refused.
  if (text.size() > kFrameTextLimit) return std::unexpected(FileError{"too-large", std::string(kTooLargeToSend)});
  return {};
}

std::expected<void, ThreadError> specs_lines_fits(const codec::Request& request) {
  if (auto fits = write_fits(request); !fits) return std::unexpected(ThreadError::own(fits.error().reason));
  return {};
}

std::expected<std::optional<std::string>, std::string> pick_folder(Shell& shell, std::optional<std::string> start) {
  // The promise moves into the job and from there into the picker's callback. If either is
  // destroyed unanswered, get() throws instead of waiting for ever. There is no time limit, so a
  // call on the main thread would wait for a job that this same thread has to run.
  std::promise<std::optional<std::string>> promise;
  auto future = promise.get_future();
  auto posted = shell.post_main([&shell, start = std::move(start), p = std::move(promise)]() mutable {
    shell.pick(std::move(start), [p = std::move(p)](std::optional<std::string> folder) mutable {
      p.set_value(std::move(folder));
    });
  });
  if (!posted) {
    std::fputs(fmt::format("brelk: cannot run a job on the main thread: {}\n", posted.error().message).c_str(), stderr);
    return std::unexpected(std::string(kPanelDidNotOpen));
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string(kPanelDidNotOpen));  // the job was dropped unanswered
  }
}

void reveal_later(Shell& shell, std::string path, RevealOf of) {
  // The path is copied because the caller does not wait for the job. The shell is held by
  // reference and must outlive it.
  auto posted = shell.post_main([&shell, path, of] {
    auto shown = shell.reveal(path);
    if (shown) return;
    if (shown.error().kind == kNoFileUrl) {
      std::fputs((of == RevealOf::folder
                      ? fmt::format("brelk: the path {} has no file URL, so the file manager shows nothing\n", path)
                      : fmt::format("brelk: the file manager shows nothing: the path {} has no file URL\n", path))
                     .c_str(),
                 stderr);
      return;
    }
    std::fputs(fmt::format("brelk: {}\n", shown.error().message).c_str(), stderr);
  });
  if (!posted) {
    std::fputs(fmt::format("brelk: cannot run a job on the main thread: {}\n", posted.error().message).c_str(), stderr);
  }
}

std::expected<void, std::string> reveal_now(Shell& shell, const std::string& path) {
  auto shown = shell.reveal(path);
  if (shown) return {};
  // Only this kind of failure counts as success; the others are printed and also returned.
  if (shown.error().kind == kNoFileUrl) {
    std::fputs(fmt::format("brelk: the file manager shows nothing: the path {} has no file URL\n", path).c_str(), stderr);
    return {};
  }
  std::fputs(fmt::format("brelk: {}\n", shown.error().message).c_str(), stderr);
  return std::unexpected(shown.error().message);
}

std::optional<WindowEvent> spec_window_event(const control::Event& event) {
  if (const auto* e = std::get_if<control::ev::SpecsChanged>(&event.value)) {
    return WindowEvent{"specs-changed", record::to_text(*e)};
  }
  if (const auto* e = std::get_if<control::ev::SpecsWaits>(&event.value)) {
    return WindowEvent{"specs-waits", record::to_text(*e)};
  }
  if (const auto* e = std::get_if<control::ev::SpecFileChanged>(&event.value)) {
    return WindowEvent{"spec-file-changed", record::to_text(*e)};
  }
  return std::nullopt;
}

std::optional<WindowEvent> task_window_event(const control::Event& event) {
  if (const auto* e = std::get_if<control::ev::HoldsChanged>(&event.value)) {
    return WindowEvent{"holds-changed", record::to_text(HoldsPayload{e->project})};
  }
  return std::nullopt;
}

}  // namespace brelk::app::actions
