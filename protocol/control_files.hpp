#pragma once
// File, git and viewed requests of ui.sock (plug_files plugs them), and the three requests that
// carry a whole search record ("files.text_search", "terminals.search", "lsp.symbols": the
// records of protocol/search.hpp, their keys beside "id" and "req").
//
// Every request that names a folder reads it as a FolderId (a text that is not one does not
// read). Paths read as plain strings, the empty one included: the relative-path rule, and the
// checks of project, folder, presence and readability before it, are the daemon's, which then
// answers with its own texts and codes.
//
//   "after" (files.list), "old" (git.diff), "stamp" (file.viewed): none when missing or null,
//       left out by the window when none.
//   "stamp" (files.write), "project" (git.watch): none when missing or null, always written
//       (null when none).
//   "check" (files.search): empty when missing, left out when empty; null does not read.
//   "against" (git.diff): "head" when missing, left out when "head"; null and any word but the
//       four do not read. (The word "base" is answered before reading, see control.hpp.)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/control.hpp"
#include "protocol/files.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"
#include "protocol/stamp.hpp"

namespace brelk::control {

namespace req {

struct FilesList {
  ProjectId project;
  FolderId folder;
  std::string path;                    // the empty path names the folder's top level
  std::optional<std::uint64_t> after;  // the "next" of the page before; none: the first page

  static constexpr std::string_view record_name = "FilesList";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &FilesList::project), field("folder", &FilesList::folder),
                      field("path", &FilesList::path), field("after", &FilesList::after, opt_omit)};
  }
};

struct FilesSearch {
  ProjectId project;
  std::string query;
  std::vector<files::SearchFile> check;  // files whose loss the reply reports in "gone"

  static constexpr std::string_view record_name = "FilesSearch";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &FilesSearch::project), field("query", &FilesSearch::query),
                      field("check", &FilesSearch::check, def_omit())};
  }
};

// "files.close", "file.read" and "file.read_image".
struct OnPath {
  ProjectId project;
  FolderId folder;
  std::string path;

  static constexpr std::string_view record_name = "OnPath";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &OnPath::project), field("folder", &OnPath::folder),
                      field("path", &OnPath::path)};
  }
};

struct FilesWrite {
  ProjectId project;
  FolderId folder;
  std::string path;
  std::string text;            // the whole new content
  std::optional<Stamp> stamp;  // the version the window read; none: no comparison

  static constexpr std::string_view record_name = "FilesWrite";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &FilesWrite::project), field("folder", &FilesWrite::folder),
                      field("path", &FilesWrite::path),       field("text", &FilesWrite::text),
                      field("stamp", &FilesWrite::stamp, opt_null)};
  }
};

struct FileViewed {
  ProjectId project;
  FolderId folder;
  std::string path;
  bool viewed = false;         // true sets the mark, false clears it
  std::optional<Stamp> stamp;  // the version the user looked at; none: the one on disk

  static constexpr std::string_view record_name = "FileViewed";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &FileViewed::project), field("folder", &FileViewed::folder),
                      field("path", &FileViewed::path),       field("viewed", &FileViewed::viewed),
                      field("stamp", &FileViewed::stamp, opt_omit)};
  }
};

struct ViewedList {
  ProjectId project;
  FolderId folder;

  static constexpr std::string_view record_name = "ViewedList";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ViewedList::project), field("folder", &ViewedList::folder)};
  }
};

struct GitWatch {
  std::optional<ProjectId> project;  // none: the connection stops following

  static constexpr std::string_view record_name = "GitWatch";
  static auto fields() { return std::tuple{record::field("project", &GitWatch::project, record::opt_null)}; }
};

struct GitDiff {
  ProjectId project;
  FolderId folder;
  std::string path;
  std::optional<std::string> old;  // the path before a rename
  files::Against against = files::Against::head;

  static constexpr std::string_view record_name = "GitDiff";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &GitDiff::project), field("folder", &GitDiff::folder),
                      field("path", &GitDiff::path), field("old", &GitDiff::old, opt_omit),
                      field("against", &GitDiff::against, def_omit(files::Against::head))};
  }
};

// "git.stage" and "git.unstage".
struct GitPaths {
  ProjectId project;
  FolderId folder;
  std::vector<std::string> paths;  // the file service judges their count

  static constexpr std::string_view record_name = "GitPaths";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &GitPaths::project), field("folder", &GitPaths::folder),
                      field("paths", &GitPaths::paths)};
  }
};

}  // namespace req

void plug_files(Table& table);

}  // namespace brelk::control
