/*
 * Sends the window's file, search and git calls to the daemon over the link and turns failures
 * into a FileError: a word for the code, and the reason. A call with a single path runs it through
 * relative first, so a refused path costs no request. Lookups go through ask; saving and staging
 * go through write, which tells a refused change from one whose outcome is unknown. Revealing and
 * copying a path resolve it through absolute, from a fresh project list, and then use the shell.
 * Files holds the shell and the link by reference, so both must outlive it.
 */
#include "app/actions/files.hpp"

#include <fmt/format.h>

#include "app/actions/action_code.hpp"
#include "platform/utf8.hpp"
#include "protocol/control_project.hpp"
#include "protocol/files.hpp"
#include "protocol/folder.hpp"
#include "protocol/project.hpp"
#include "protocol/record_impl.hpp"
#include "protocol/text.hpp"

namespace brelk::app::actions {

namespace {

using Name = control::Name;

FileError file_error(ActionCode code, std::string reason) {
  return FileError{std::string(action_word(code)), std::move(reason)};
}

// The path as the folder's own: empty only where the operation names the folder itself.
std::expected<void, FileError> relative(std::string_view path, files::Empty empty) {
  // The refusal quotes the path and adds the checker's own text, so the page can show which path
  // was meant when a request carries several.
  auto checked = files::check_relative(path, empty);
  if (checked) return {};
  return std::unexpected(file_error(ActionCode::error, fmt::format("the path {} is refused: {}", text::quoted(path),
                                                                   checked.error().text())));
}

}  // namespace

// The daemon's value is handed on as it came, without reading its shape. Only the failure is
// rewritten, with its code mapped to the window's words.
FileResult Files::ask(const codec::Request& request, std::chrono::milliseconds limit) const {
  auto reply = link.ask(request, limit);
  if (!reply) return std::unexpected(file_error(action_code_of(reply.error().code), reply.error().reason));
  return std::move(*reply);
}

// Uses write_limit instead of the limit of ask. The caller must be able to tell "not done" from
// "perhaps done", since repeating a change that did happen is not the same as retrying one that
// was refused.
FileResult Files::write(const codec::Request& request) const {
  auto reply = link.ask(request, write_limit);
  if (reply) return std::move(*reply);
  const auto& e = reply.error();
  // No answer, an answer that does not read, or a connection that ended once the request was
  // out: the write may have happened. A connection that failed while it was written carries the
  // system's error, and then nothing was sent.
  if (e.reply_unread ||
      (e.code == control::ErrorCode::error && (e.reason == link::kNoAnswer || e.reason == link::kClosed))) {
    return std::unexpected(file_error(ActionCode::unknown, e.reason));
  }
  // Here the failure is definite, so its own code is kept. A plain error whose reason is neither
  // kNoAnswer nor kClosed also ends here.
  return std::unexpected(file_error(action_code_of(e.code), e.reason));
}

FileResult Files::list(const control::req::FilesList& r) const {
  if (auto ok = relative(r.path, files::Empty::allowed); !ok) return std::unexpected(ok.error());
  return ask(codec::Request::of<Name::FilesList>(r));
}

FileResult Files::read(const control::req::OnPath& r) const {
  if (auto ok = relative(r.path, files::Empty::refused); !ok) return std::unexpected(ok.error());
  return ask(codec::Request::of<Name::FileRead>(r));
}

FileResult Files::read_image(const control::req::OnPath& r) const {
  if (auto ok = relative(r.path, files::Empty::refused); !ok) return std::unexpected(ok.error());
  return ask(codec::Request::of<Name::FileReadImage>(r));
}

FileResult Files::close(const control::req::OnPath& r) const {
  if (auto ok = relative(r.path, files::Empty::allowed); !ok) return std::unexpected(ok.error());
  auto done = ask(codec::Request::of<Name::FilesClose>(r));
  if (!done) return done;
  return nullptr;
}

FileResult Files::viewed_set(const control::req::FileViewed& r) const {
  if (auto ok = relative(r.path, files::Empty::refused); !ok) return std::unexpected(ok.error());
  return ask(codec::Request::of<Name::FileViewed>(r));
}

FileResult Files::viewed_list(const control::req::ViewedList& r) const {
  return ask(codec::Request::of<Name::ViewedList>(r));
}

FileResult Files::watch(const control::req::GitWatch& r) const {
  auto done = ask(codec::Request::of<Name::GitWatch>(r));
  if (!done) return done;
  return nullptr;
}

FileResult Files::diff(const control::req::GitDiff& r) const {
  if (auto ok = relative(r.path, files::Empty::refused); !ok) return std::unexpected(ok.error());
  // The second path is optional. When it is present it has to name a file too: an empty one is
  // refused, not treated as absent.
  if (r.old) {
    if (auto ok = relative(*r.old, files::Empty::refused); !ok) return std::unexpected(ok.error());
  }
  return ask(codec::Request::of<Name::GitDiff>(r));
}

FileResult Files::search(const control::req::FilesSearch& r) const {
  // The limit counts bytes, not characters: 256 bytes pass and 257 are refused, so a query in a
  // non-Latin script reaches it with fewer letters.
  if (r.query.size() > kLongestFileQuery) return std::unexpected(file_error(ActionCode::error, "the query is too long"));
  if (r.check.size() > kMostChecked) {
    return std::unexpected(file_error(ActionCode::error, "the check holds too many files"));
  }
  // One refused path fails the whole search, and nothing is sent for the others.
  for (const auto& c : r.check) {
    if (auto ok = relative(c.path, files::Empty::refused); !ok) return std::unexpected(ok.error());
  }
  return ask(codec::Request::of<Name::FilesSearch>(r));
}

FileResult Files::text_search(const search::TextSearch& r) const {
  // The record's own check covers the paths of `only` and `buffers`, with the bare reasons.
  if (auto ok = r.check(); !ok) return std::unexpected(file_error(ActionCode::error, ok.error()));
  // A text search gets 6 s in place of the default limit of ask.
  return ask(codec::Request::of<Name::FilesTextSearch>(r), std::chrono::seconds(6));
}

FileResult Files::write_file(const control::req::FilesWrite& r) const {
  if (auto ok = relative(r.path, files::Empty::refused); !ok) return std::unexpected(ok.error());
  // A cheap look at the raw sizes comes first, so a text that is plainly too large is refused
  // before a request is built from it. The request as built is then checked by write_fits, and
  // only one that passes both goes out.
  if (r.path.size() + r.text.size() > kFrameTextLimit) {
    return std::unexpected(file_error(ActionCode::too_large, std::string(kTooLargeToSend)));
  }
  auto request = codec::Request::of<Name::FilesWrite>(r);
  if (auto fits = write_fits(request); !fits) return std::unexpected(fits.error());
  return write(request);
}

FileResult Files::stage(const control::req::GitPaths& r) const { return write(codec::Request::of<Name::GitStage>(r)); }

FileResult Files::unstage(const control::req::GitPaths& r) const {
  return write(codec::Request::of<Name::GitUnstage>(r));
}

std::expected<std::string, FileError> Files::absolute(ProjectId project, const FolderId& folder,
                                                      std::string_view path) const {
  // The list is asked for on each call, so the folder's place and state are current and nothing is
  // cached between calls.
  auto reply = ask(codec::Request::of<Name::ProjectList>(control::req::ProjectList{}));
  if (!reply) return std::unexpected(reply.error());
  auto list = record::from_value<ProjectList>(*reply, codec::kReplyValue);
  if (!list) {
    return std::unexpected(file_error(ActionCode::error, "the list of the projects does not read: " + list.error().message));
  }
  for (const auto& p : list->projects) {
    if (p.id != project) continue;
    for (const auto& f : p.folders) {
      if (f.id != folder) continue;
      // The state is checked before the path is joined, so a missing or unreadable folder gives
      // its own failure instead of a path that leads nowhere.
      if (std::holds_alternative<folder_state::Missing>(f.state.value)) {
        return std::unexpected(file_error(ActionCode::not_found, fmt::format("the folder {} is missing", folder.text())));
      }
      if (std::holds_alternative<folder_state::NotReadable>(f.state.value)) {
        return std::unexpected(
            file_error(ActionCode::not_readable, fmt::format("Brelk cannot read the folder {}", folder.text())));
      }
      if (path.empty()) return f.path;
      // The slash is added only when the folder does not end in one: "/home/a" with "src/x" gives
      // "/home/a/src/x", and "/" with "etc" gives "/etc", not "//etc".
      return f.path + (f.path.ends_with('/') ? "" : "/") + std::string(path);
    }
  }
  return std::unexpected(
      file_error(ActionCode::not_found, fmt::format("the project {} has no folder {}", project.text(), folder.text())));
}

FileResult Files::reveal(const control::req::OnPath& r) const {
  if (auto ok = relative(r.path, files::Empty::allowed); !ok) return std::unexpected(ok.error());
  auto full = absolute(r.project, r.folder, r.path);
  if (!full) return std::unexpected(full.error());
  // Unlike Projects::reveal, this takes the result of reveal_now, so a failure it reports reaches
  // the page.
  if (auto shown = reveal_now(shell, *full); !shown) return std::unexpected(file_error(ActionCode::error, shown.error()));
  return nullptr;
}

FileResult Files::copy_path(const control::req::OnPath& r) const {
  if (auto ok = relative(r.path, files::Empty::allowed); !ok) return std::unexpected(ok.error());
  auto full = absolute(r.project, r.folder, r.path);
  if (!full) return std::unexpected(full.error());
  // The check covers the joined path: the folder part comes from the project list, so checking
  // r.path alone would not cover it.
  if (!utf8::valid(*full)) return std::unexpected(file_error(ActionCode::error, "the path is not UTF-8"));
  return copy_text(shell, std::move(*full));
}

FileResult copy_text(Shell& shell, std::string text) {
  // The clipboard reports no failure of its own: only a main thread that does not answer.
  if (auto copied = shell.clipboard(std::move(text)); !copied) {
    return std::unexpected(file_error(ActionCode::error, copied.error().message));
  }
  return nullptr;
}

}  // namespace brelk::app::actions
