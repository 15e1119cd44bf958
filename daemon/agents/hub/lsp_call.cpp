/*
 * Answers a tool call in two stages. The calling side collects the project's folders and resolves
 * the path to one folder and a relative rest, refusing at once what does not resolve. The rest of
 * the work, which may block on the disk or a language server, is packed with its own copies of the
 * data and queued on a bounded pool. The pool's state is shared with its detached threads, so it
 * outlives the pool object while a call still runs.
 */
#include "daemon/agents/hub/lsp_call.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "daemon/agents/hub/scope.hpp"
#include "daemon/agents/hub/state.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/sinks.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "protocol/files.hpp"

namespace brelk::daemon::agents {
namespace {

std::string action_word(tools::LspAction a) {
  switch (a) {
    case tools::LspAction::diagnostics: return "diagnostics";
    case tools::LspAction::definition: return "definition";
    case tools::LspAction::references: return "references";
    case tools::LspAction::hover: return "hover";
    case tools::LspAction::symbols: return "symbols";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new action lacks its word.
  return "diagnostics";
}

// Lists the project's folders beside the path as the caller wrote it, so the agent can see which
// paths would be accepted.
std::string outside(std::string_view given, std::string_view project, const std::vector<LspFolder>& folders) {
  std::vector<std::string> paths;
  for (const auto& f : folders) paths.push_back(f.path);
  return tools::ToolError("I1")
      .text("path", std::string(given))
      .text("project", std::string(project))
      .list("folders", paths)
      .render();
}

// A path that cannot be resolved, such as a missing one, comes back unchanged. With a null buffer
// realpath allocates the result, which has to be freed here.
std::string real_or_given(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out(real);
  std::free(real);
  return out;
}

}  // namespace

std::expected<LspTarget, std::string> lsp_target(std::string_view project, const std::vector<LspFolder>& folders,
                                                 const StartFolder& start, const std::optional<std::string>& path) {
  if (folders.empty()) return std::unexpected(std::string(kNoFolder));
  if (!path) return LspTarget{folders.front().id, folders.front().path, std::nullopt};
  std::string absolute = *path;
  if (!path->starts_with('/')) {
    // With folder /p/a and start folder /p/a/src, "x.c" becomes /p/a/src/x.c; with start folder
    // /tmp it becomes /p/a/x.c.
    bool in_project = !start.real.empty() && std::any_of(folders.begin(), folders.end(), [&](const LspFolder& f) {
      return scope::lies_above(f.path, start.real);
    });
    absolute = (in_project ? start.real : folders.front().path) + "/" + *path;
  }
  auto normal = scope::normalize(absolute);
  if (!normal) return std::unexpected(outside(*path, project, folders));
  // The deepest folder holding the path, so that a nested folder's own server answers.
  const LspFolder* best = nullptr;
  for (const auto& f : folders) {
    if (scope::lies_above(f.path, *normal) && (!best || f.path.size() > best->path.size())) best = &f;
  }
  if (!best) return std::unexpected(outside(*path, project, folders));
  // Folder "/p/" is cut to "/p", so "/p/lib/a.c" leaves "/lib/a.c" and then "lib/a.c". A lone "/"
  // is kept as it is. The min keeps substr in range, which throws when its start lies past the
  // end.
  std::string root = best->path;
  if (root.size() >= 2) {
    while (!root.empty() && root.back() == '/') root.pop_back();
  }
  std::string rel = normal->substr(std::min(root.size(), normal->size()));
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  // The path names the folder itself, so the question is about the folder, as it is without a
  // path.
  if (rel.empty()) return LspTarget{best->id, best->path, std::nullopt};
  if (auto ok = files::check_relative(rel, files::Empty::refused); !ok) {
    return std::unexpected(outside(*path, project, folders));
  }
  return LspTarget{best->id, best->path, rel};
}

// None means that the call may go on. It reads the disk, which is why lsp_tool_call leaves it to
// the pool's thread.
std::optional<std::string> lsp_private(const std::vector<LspFolder>& folders, const LspTarget& target,
                                       std::string_view given, const std::string& home) {
  const auto held = std::find_if(folders.begin(), folders.end(), [&](const LspFolder& f) { return f.id == target.folder; });
  if (held == folders.end() || held->home) return std::nullopt;
  for (const auto& f : folders) {
    // A folder inside one the developer opened is covered by that choice.
    if (f.home && scope::lies_above(f.path, held->path)) return std::nullopt;
  }
  const std::string real = real_or_given(held->path);
  // Home is resolved like the folder, so that a home reached through a symbolic link still
  // compares with the folder's real path.
  auto why = projects::private_folder(home.empty() ? home : real_or_given(home), real);
  if (!why) return std::nullopt;
  return tools::ToolError("E59")
      .text("path", std::string(given))
      .text("folder", held->path)
      .text("reason", std::move(*why))
      .render();
}

// The mutex guards the queue, the counts and the closed mark. The limits and the idle span are set
// before the first thread starts and do not change after that.
struct LspPool::Inner {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> waiting;
  std::size_t threads = 0;  // started and not ended
  std::size_t busy = 0;     // answering a call
  std::size_t max_threads = 0;
  std::size_t max_waiting = 0;
  std::chrono::steady_clock::duration idle{};
  bool closed = false;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      // A thread without a call for the idle span ends; the count drops under the lock that
      // take() holds, so a call queued after it starts a new thread.
      if (!wake.wait_for(lock, idle, [&] { return closed || !waiting.empty(); })) break;
      if (closed) break;
      auto call = std::move(waiting.front());
      waiting.pop_front();
      // Raised under the same lock as the pop, so busy plus waiting stays the same while a call
      // changes hands and take() counts it once.
      ++busy;
      lock.unlock();
      // Runs without the lock, so other calls can be queued and taken meanwhile. A call must not
      // throw, or busy would never be lowered.
      call();
      call = nullptr;  // its reply goes before the next call is taken
      lock.lock();
      --busy;
    }
    --threads;
  }
};

LspPool::LspPool(std::size_t threads, std::size_t waiting, std::chrono::steady_clock::duration idle)
    : inner_(std::make_shared<Inner>()) {
  inner_->max_threads = threads;
  inner_->max_waiting = waiting;
  inner_->idle = idle;
}

LspPool::~LspPool() {
  // Declared outside the locked block, so the dropped calls and the replies they own are destroyed
  // after the mutex is free. The threads are not joined: a running call may finish after the pool
  // object is gone.
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(inner_->mutex);
    inner_->closed = true;
    dropped.swap(inner_->waiting);
  }
  inner_->wake.notify_all();
}

bool LspPool::take(std::move_only_function<void()> call) {
  std::unique_lock lock(inner_->mutex);
  auto& in = *inner_;
  // With 4 threads and 16 waiting, 20 calls are held and the next is refused.
  if (in.closed || in.busy + in.waiting.size() >= in.max_threads + in.max_waiting) return false;
  // A thread is added only when no idle one is left for this call. With 2 threads and 1 busy call
  // the idle thread takes it; with 1 more waiting, 2 >= 2 starts a third.
  if (in.busy + in.waiting.size() >= in.threads && in.threads < in.max_threads) {
    auto started = thread::spawn("lsp-mcp", [inner = inner_] { inner->run(); });
    if (started) {
      started->detach();
      // The new thread first needs the mutex held here, so it is counted before it can end and
      // lower the count.
      ++in.threads;
    } else {
      log::linef("cannot start a thread of the lsp tool calls: {}", started.error().message());
    }
  }
  // A failed start matters only when no thread is left to serve the queue; otherwise the call
  // waits for a running one.
  if (in.threads == 0) return false;
  in.waiting.push_back(std::move(call));
  lock.unlock();
  in.wake.notify_one();
  return true;
}

void lsp_tool_call(Hub& hub, ToolUse& use, LspQuery query) {
  std::vector<LspFolder> folders;
  if (auto& fh = hub.domains().folders) {
    for (const auto& f : fh->table.folders_of_project(use.scope.project)) {
      folders.push_back({f.id, f.path, f.role == FolderRole::home});
    }
  }
  const auto& args = std::get<tools::Lsp>(use.checked);
  auto target = lsp_target(use.scope.project_name, folders, use.scope.start, args.path);
  if (!target) return use.reply.send(ToolAnswer::result(target.error(), true));
  auto& pool = state(hub).lsp_pool;
  if (!pool) pool = std::make_shared<LspPool>(kLspThreads, kLspWaiting);
  // The reply is shared with the call so that a call the pool refuses can still be answered.
  auto reply = std::make_shared<ReplySender<ToolAnswer>>(std::move(use.reply));
  const char* home = std::getenv("HOME");
  // The call may run after this function has returned, so it owns all it uses and refers to
  // neither the hub nor the tool use.
  const bool taken = pool->take([reply, query = std::move(query), project = use.scope.project,
                                 name = use.scope.project_name, target = std::move(*target),
                                 folders = std::move(folders), home = std::string(home ? home : ""),
                                 given = args.path.value_or(std::string()),
                                 action = action_word(args.action), line = args.line, column = args.column,
                                 text = args.query]() mutable {
    // On the pool's thread: the folder's real path is a read of the disk.
    if (auto refused = lsp_private(folders, target, given.empty() ? target.root : given, home)) {
      return reply->send(ToolAnswer::result(std::move(*refused), true));
    }
    std::expected<json::Value, std::string> got = std::unexpected(std::string("the language server gave no answer"));
    // An exception from the query becomes the error text, so the agent still gets an answer and
    // the pool's thread goes on.
    try {
      got = query(project, target.folder, target.root, action, target.rel, line, column, text);
    } catch (const std::exception& e) {
      got = std::unexpected(std::string(e.what()));
    }
    if (!got) return reply->send(ToolAnswer::result(got.error(), true));
    // An array or a plain value is passed on as it came, since it cannot take a key.
    if (got->is_object()) (*got)["project"] = name;
    // Text from a server may hold invalid UTF-8, on which a strict dump throws; here such bytes
    // are replaced.
    reply->send(ToolAnswer::result(got->dump(-1, ' ', false, json::Value::error_handler_t::replace), false));
  });
  if (!taken) reply->send(ToolAnswer::result(tools::ToolError("E57").render(), true));
}

}  // namespace brelk::daemon::agents
