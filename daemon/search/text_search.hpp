#pragma once
// "files.text_search" on the hub: the request checked, the pattern and mask compiled, the
// folders of the named projects (and the repositories found below them) grouped into keys in
// scan order, each key's file list asked of its file index, the keys' cursors started on the
// scan pool strictly in that order, then the unsaved buffers that no list covers; exactly one
// reply per request (the result, the deadline's, an invalid query or mask, an error, or the
// cancelled reply when the connection asks again). Hub thread only.
//
//   files_text_search(hub, sh, conn, id, request)   answers the request (at once or later).
//   text_listed(hub, sh, m)      a key's file list came (IndexListed).
//   files_reply(hub, sh, conn, entry, deadline)   builds, logs and sends the reply.
//   plug_text_search(plugs, sh)  the request, its scan's end (TextDone) and its deadline answer.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/search/file_scan.hpp"
#include "daemon/search/search_hub.hpp"

namespace brelk::daemon::search_hub {

struct KeyState {
  enum class State { listed, waiting, started, skipped };
  std::string key;
  Target target;
  std::vector<search::file_scan::Owner> owners;
  std::shared_ptr<const std::vector<std::string>> files;
  State state = State::skipped;
};

struct FilesPayload {
  std::vector<KeyState> keys;
  std::size_t next = 0;  // the first key not yet passed
  std::optional<search::ScanHandle> handle;
  std::shared_ptr<search::file_scan::Shared> shared;
  struct FolderAt {
    std::string root;
    ProjectId project;
    std::uint32_t project_at = 0;
    std::uint32_t folder_at = 0;
  };
  std::map<FolderId, FolderAt> folders;
  std::vector<ProjectId> projects;
  Clock::time_point start;
  std::set<std::string> partial_keys;
  std::set<std::string> indexed_keys;
  bool lone_started = false;
  bool partial = false;
  bool capped = false;
};

void files_text_search(Hub& hub, SearchHub& sh, std::uint64_t conn, std::uint64_t id, const search::TextSearch& request);
void text_listed(Hub& hub, SearchHub& sh, msg::IndexListed& m);
void files_reply(Hub& hub, SearchHub& sh, std::uint64_t conn, search::OpenEntry entry, bool deadline);
void plug_text_search(Plugs& plugs, const std::shared_ptr<SearchHub>& sh);

}  // namespace brelk::daemon::search_hub
