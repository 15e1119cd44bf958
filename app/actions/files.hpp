#pragma once
// The file actions of the window: every relative path is checked before anything is sent, and
// a failure is a FileError {"code","reason"} with the daemon's code in the window's words.
//
//   ask(request)     5 s; write(request) 10 s, where a write whose outcome is not known (no
//                    answer in time, or the connection ended after it was sent) is "unknown".
//   list, read, read_image, close, viewed_set, viewed_list, watch, diff, search, text_search,
//   write_file, stage, unstage   one request each (close and watch answer null, whatever the
//                    daemon replied).
//   absolute(project, folder, path)   the full path of a file of a folder the list has, or
//                    not-found (no such folder, or it is missing) / not-readable.
//   reveal(...)      the file in the file manager (not waited for).
//   copy_path(...)   its full path on the clipboard.
//   copy_text(shell, text)   the text on the clipboard (on the main thread, waited for at most
//                    5 s); needs no daemon.
#include <string>
#include <string_view>

#include "app/actions/actions.hpp"
#include "app/link/link.hpp"
#include "app/shell/shell.hpp"
#include "protocol/control_files.hpp"
#include "protocol/search.hpp"

namespace brelk::app::actions {

inline constexpr auto kWriteAsk = std::chrono::seconds(10);
inline constexpr std::size_t kLongestFileQuery = 256;
inline constexpr std::size_t kMostChecked = 100;

using FileResult = std::expected<json::Value, FileError>;

struct Files {
  Shell& shell;
  const link::Link& link;
  std::chrono::milliseconds write_limit = kWriteAsk;

  FileResult ask(const codec::Request& request, std::chrono::milliseconds limit = kActionAsk) const;
  FileResult write(const codec::Request& request) const;

  FileResult list(const control::req::FilesList& r) const;
  FileResult read(const control::req::OnPath& r) const;
  FileResult read_image(const control::req::OnPath& r) const;
  FileResult close(const control::req::OnPath& r) const;
  FileResult viewed_set(const control::req::FileViewed& r) const;
  FileResult viewed_list(const control::req::ViewedList& r) const;
  FileResult watch(const control::req::GitWatch& r) const;
  FileResult diff(const control::req::GitDiff& r) const;
  FileResult search(const control::req::FilesSearch& r) const;
  FileResult text_search(const search::TextSearch& r) const;
  FileResult write_file(const control::req::FilesWrite& r) const;
  FileResult stage(const control::req::GitPaths& r) const;
  FileResult unstage(const control::req::GitPaths& r) const;

  std::expected<std::string, FileError> absolute(ProjectId project, const FolderId& folder, std::string_view path) const;
  FileResult reveal(const control::req::OnPath& r) const;
  FileResult copy_path(const control::req::OnPath& r) const;
};

FileResult copy_text(Shell& shell, std::string text);

}  // namespace brelk::app::actions
