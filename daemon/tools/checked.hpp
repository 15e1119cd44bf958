#pragma once
// The arguments of a tool call after their check: one record per tool, every text owned.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/tools/pull_url.hpp"

namespace brelk::daemon::tools {

// The 13 tools, in the order that the refusal of an unknown name lists them.
inline constexpr std::array<std::string_view, 13> kToolNames{
    "list_threads",     "get_threads",  "create_threads",      "update_threads",
    "create_comments",  "merge_threads", "publish_threads",    "attach_pull_request",
    "attach_folder",    "attach_spec",  "claim_tasks",         "record_recap",
    "lsp"};

// A thread or comment as an agent names it: the row number of a well-formed id of the wanted
// kind, or the text itself when it is no id at all (it then finds nothing, item by item).
struct Ref {
  std::variant<std::int64_t, std::string> value;
  bool operator==(const Ref&) const = default;
};

// Who wrote a comment, as the agent gives it; name and model are trimmed.
struct Identity {
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> model;
  std::optional<std::string> harness;  // claude, codex, opencode or agy
  bool operator==(const Identity&) const = default;
};

enum class Turn { agent, developer, reviewer };
enum class StateFilter { open, fixed, resolved, outdated };
enum class LspAction { diagnostics, definition, references, hover, symbols };

struct ListThreads {
  std::optional<std::string> path;
  std::optional<Turn> turn;
  bool yours = false;
  std::optional<std::vector<StateFilter>> states;  // as given, none twice
  std::optional<std::string> since;
  bool operator==(const ListThreads&) const = default;
};

struct GetThreads {
  std::vector<Ref> ids;  // 1 to 20, none twice
  std::optional<Ref> after_comment;
  bool operator==(const GetThreads&) const = default;
};

// Items carry their own identity, or a copy of the call's.
struct NewThread {
  std::string path;
  std::uint64_t start_line = 0;
  std::optional<std::uint64_t> end_line;
  std::string start_text;
  std::string body;
  std::optional<Identity> identity;
  bool operator==(const NewThread&) const = default;
};
struct CreateThreads {
  std::vector<NewThread> threads;
  bool operator==(const CreateThreads&) const = default;
};

// The only state an agent sets is "fixed".
struct MarkFixed {
  Ref thread;
  std::optional<std::string> body;
  std::optional<Identity> identity;
  bool operator==(const MarkFixed&) const = default;
};
struct UpdateThreads {
  std::vector<MarkFixed> threads;
  bool operator==(const UpdateThreads&) const = default;
};

struct NewComment {
  Ref thread;
  std::string body;
  std::optional<Identity> identity;
  bool operator==(const NewComment&) const = default;
};
struct CreateComments {
  std::vector<NewComment> comments;
  bool operator==(const CreateComments&) const = default;
};

struct MergeGroup {
  Ref primary;
  std::vector<Ref> threads;  // 1 to 20, none twice
  std::optional<std::string> title;  // trimmed
  bool operator==(const MergeGroup&) const = default;
};
struct MergeThreads {
  std::vector<MergeGroup> groups;
  bool operator==(const MergeThreads&) const = default;
};

struct PublishThreads {
  bool operator==(const PublishThreads&) const = default;
};

struct AttachPullRequest {
  PullUrl url;
  std::optional<std::string> folder;
  bool operator==(const AttachPullRequest&) const = default;
};

struct AttachFolder {
  std::string folder;  // absolute, with no "." or ".." part
  bool operator==(const AttachFolder&) const = default;
};

struct AttachSpec {
  std::string path;
  bool operator==(const AttachSpec&) const = default;
};

struct ClaimTaskItem {
  std::string plan;
  std::string task;
  bool operator==(const ClaimTaskItem&) const = default;
};
struct ClaimTasks {
  std::vector<ClaimTaskItem> tasks;
  bool operator==(const ClaimTasks&) const = default;
};

// Empty texts pass; the recap decides about them.
struct RecordRecap {
  std::string about;
  std::optional<std::string> spec;
  std::string done;
  std::string left;
  std::string next;
  bool operator==(const RecordRecap&) const = default;
};

struct Lsp {
  LspAction action = LspAction::diagnostics;
  std::optional<std::string> path;
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
  std::optional<std::string> query;
  bool operator==(const Lsp&) const = default;
};

using Checked = std::variant<ListThreads, GetThreads, CreateThreads, UpdateThreads, CreateComments,
                             MergeThreads, PublishThreads, AttachPullRequest, AttachFolder,
                             AttachSpec, ClaimTasks, RecordRecap, Lsp>;

}  // namespace brelk::daemon::tools
