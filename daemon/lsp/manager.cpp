/*
 * Keeps the running language servers by folder and canonical language, and starts, asks and stops
 * them. ensure() looks up the language, resolves the root's environment, finds the binary and
 * spawns the process; request() and notify() then copy the process pointer under the lock and talk
 * to it outside. Each start takes a new generation number, which HubSink checks before it reports,
 * so the output of a replaced server is dropped. Entries are moved or copied out of the maps
 * first, so that spawns, shutdowns and events run with no lock held.
 */
#include "daemon/lsp/manager.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "daemon/lsp/frame.hpp"
#include "daemon/lsp/registry.hpp"
#include "platform/log.hpp"

namespace brelk::lsp {

using Pair = std::pair<FolderId, std::string>;

// The document table and its mutex sit behind shared pointers so that open_docs() can hand them
// out and they outlive the map entry. A new start gets a fresh, empty table, since the new server
// has no documents open.
struct RunningServer {
  std::string language;
  std::string server;
  std::string root_canonical;
  std::string root;
  std::shared_ptr<LspProcess> process;
  ProjectId project;
  FolderId folder;
  std::uint64_t generation = 0;
  // The documents the agent tool opened on this server: URI -> (version, text).
  std::shared_ptr<std::mutex> docs_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, std::pair<std::int64_t, std::string>>> docs =
      std::make_shared<std::map<std::string, std::pair<std::int64_t, std::string>>>();
};

struct LspManager::State {
  EventFn events;
  std::mutex diagnostics_mutex;
  std::map<std::tuple<ProjectId, FolderId, std::string>, LspDiagnostics> diagnostics;
  std::mutex servers_mutex;
  std::map<Pair, RunningServer> servers;
  std::map<Pair, std::uint64_t> current;  // the generation that holds each pair (servers lock)
  std::uint64_t next_generation = 1;       // servers lock
  std::mutex statuses_mutex;
  std::map<Pair, LspServerStatus> statuses;
  std::mutex envs_mutex;
  std::map<std::string, env::Env> envs;
  // Roots being resolved right now; later callers for the same root wait on the future instead of
  // resolving again.
  std::map<std::string, std::shared_future<env::Env>> resolving;
  std::vector<std::string> trusted;  // envs lock; the folders whose flake may give the environment
  std::uint64_t trust_changes = 0;   // envs lock; a resolve of older trust is not kept

  // True from the moment ensure() takes the number, before the server is in `servers`, so
  // diagnostics published while it is still starting are accepted.
  bool holds(const Pair& pair, std::uint64_t generation) {
    std::lock_guard lock(servers_mutex);
    auto it = current.find(pair);
    return it != current.end() && it->second == generation;
  }
  // The end of a server is news only for the registered one; a start that failed says so itself.
  bool registered(const Pair& pair, std::uint64_t generation) {
    std::lock_guard lock(servers_mutex);
    auto it = servers.find(pair);
    return it != servers.end() && it->second.generation == generation;
  }
  // The event function may be empty; calling an empty std::function would throw.
  void send(LspEvent e) {
    if (events) events(std::move(e));
  }
};

namespace {

// The weak pointer keeps a sink from holding the State alive. Once the State is gone, lock() gives
// null and both callbacks do nothing.
class HubSink final : public ServerSink {
 public:
  HubSink(std::weak_ptr<LspManager::State> state, std::string root, std::string language, std::string server,
          ProjectId project, FolderId folder, std::uint64_t generation)
      : state_(std::move(state)), root_(std::move(root)), language_(std::move(language)),
        server_(std::move(server)), project_(project), folder_(std::move(folder)), generation_(generation) {}

  void on_diagnostics(const std::string& uri, std::vector<json::Value> list) override {
    auto state = state_.lock();
    if (!state || !state->holds({folder_, language_}, generation_)) return;
    auto path = uri_to_relative_path(uri, root_);
    if (!path) return;
    LspDiagnostics d{project_, folder_, *path, std::move(list)};
    {
      std::lock_guard lock(state->diagnostics_mutex);
      auto key = std::make_tuple(project_, folder_, *path);
      // An empty list is how a server clears a file. The entry goes, so the map holds only files
      // with diagnostics, but the event is still sent so that listeners clear theirs.
      if (d.diagnostics.empty()) {
        state->diagnostics.erase(key);
      } else {
        state->diagnostics[key] = d;
      }
    }
    state->send(std::move(d));
  }

  void on_exit(std::optional<std::string> reason) override {
    auto state = state_.lock();
    // The entry stays in `servers` after an exit; the next ensure() finds the process ended and
    // replaces it.
    if (!state || !state->registered({folder_, language_}, generation_)) return;
    LspServerStatus s{project_, folder_, language_, server_,
                      reason ? LspState::failed : LspState::stopped, std::nullopt, reason};
    state->send(std::move(s));
  }

 private:
  std::weak_ptr<LspManager::State> state_;
  std::string root_;
  std::string language_;
  std::string server_;
  ProjectId project_;
  FolderId folder_;
  std::uint64_t generation_;
};

// An unknown language keeps its own text, so the lookup simply finds no server and the error can
// name what was asked.
std::string folded(const std::string& language) {
  auto c = registry::canonical_language(language);
  return c ? std::string(*c) : language;
}

LspServerStatus ready_of(const RunningServer& r) {
  return LspServerStatus{r.project, r.folder, r.language, r.server, LspState::ready,
                         r.process->capabilities(), std::nullopt};
}

}  // namespace

LspManager::LspManager(EventFn events, ManagerOptions options)
    : state_(std::make_shared<State>()), options_(std::move(options)) {
  state_->events = std::move(events);
}

LspManager::~LspManager() { stop_all(); }

// The first caller for a root resolves it and the others share its result, so parallel starts in
// one folder do not repeat the slow work.
env::Env LspManager::environment(const std::filesystem::path& root) {
  std::promise<env::Env> promise;
  std::shared_future<env::Env> waiting;
  {
    std::lock_guard lock(state_->envs_mutex);
    if (auto it = state_->envs.find(root.native()); it != state_->envs.end()) return it->second;
    if (auto it = state_->resolving.find(root.native()); it != state_->resolving.end()) {
      waiting = it->second;
    } else {
      state_->resolving[root.native()] = promise.get_future().share();
    }
  }
  // The wait must be outside the lock, because the resolving thread needs envs_mutex to store its
  // result.
  if (waiting.valid()) return waiting.get();
  std::vector<std::string> trusted;
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(state_->envs_mutex);
    // The list and its counter are read under one lock, so the counter tells later whether this
    // very list is still the current one.
    trusted = state_->trusted;
    changes = state_->trust_changes;
  }
  env::Env result =
      options_.resolve ? options_.resolve(root) : env::resolve_root_env(root, trusted, options_.tool_limit);
  {
    std::lock_guard lock(state_->envs_mutex);
    // If the counter was 3 at the start and set_trusted() made it 4 meanwhile, this caller and its
    // waiters still get the result, but it is not cached and the next start resolves again.
    if (changes == state_->trust_changes) state_->envs[root.native()] = result;
    state_->resolving.erase(root.native());
  }
  promise.set_value(result);
  return result;
}

void LspManager::set_trusted(std::vector<std::string> folders) {
  std::lock_guard lock(state_->envs_mutex);
  // An equal list keeps the cached environments. The comparison includes order, so a reordered
  // list counts as a change.
  if (folders == state_->trusted) return;
  state_->trusted = std::move(folders);
  ++state_->trust_changes;
  // The next start of a server asks for its root's environment again.
  state_->envs.clear();
}

LspServerStatus LspManager::ensure(ProjectId project, const FolderId& folder, const std::filesystem::path& root,
                                   const std::string& language) {
  auto entry = registry::lookup(language);
  // This status is only returned, neither stored nor sent, because there is no canonical language
  // to file it under.
  if (!entry) {
    return LspServerStatus{project, folder, language, "", LspState::missing, std::nullopt,
                           fmt::format("no built-in language server for `{}`", language)};
  }
  const std::string lang(entry->language);
  const Pair pair{folder, lang};
  std::shared_ptr<LspProcess> dead;
  {
    std::lock_guard lock(state_->servers_mutex);
    if (auto it = state_->servers.find(pair); it != state_->servers.end()) {
      if (!it->second.process->ended()) return ready_of(it->second);
      // Moved out under the lock so that shutdown() can run after it is released.
      dead = std::move(it->second.process);  // its reader ended: start it again
      state_->servers.erase(it);
    }
  }
  if (dead) dead->shutdown();
  const env::Env env = environment(root);
  auto found = registry::find_binary(entry->candidates, env);
  // Each outcome without a running server goes through here: it is stored for statuses() first,
  // then sent once the lock is released.
  auto store_status = [&](LspServerStatus s) {
    {
      std::lock_guard lock(state_->statuses_mutex);
      state_->statuses[pair] = s;
    }
    state_->send(s);
    return s;
  };
  if (!found) {
    // Candidates a and b give "a / b not found in PATH".
    std::string names;
    for (const auto& c : entry->candidates) names += (names.empty() ? "" : " / ") + c.program;
    return store_status(LspServerStatus{project, folder, lang, entry->candidates.front().program,
                                        LspState::missing, std::nullopt,
                                        fmt::format("{} not found in PATH", names)});
  }
  std::error_code ec;
  // The error_code form does not throw; when the path cannot be resolved, the root as given stands
  // in.
  auto canonical = std::filesystem::canonical(root, ec);
  const std::string root_canonical = ec ? root.native() : canonical.native();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_->servers_mutex);
    // The number is taken before the spawn because the sink must carry it. From here on an older
    // holder of the pair has its diagnostics dropped.
    generation = state_->next_generation++;
    state_->current[pair] = generation;
  }
  auto sink = std::make_shared<HubSink>(state_, root.native(), lang, found->candidate.program, project, folder,
                                        generation);
  auto process = LspProcess::spawn(found->path.native(), found->candidate.args, root, env, sink,
                                   LspProcess::Options{options_.request_limit});
  if (!process) {
    {
      std::lock_guard lock(state_->servers_mutex);
      // Gives up only its own claim: if this start has 7 and a later one already took 8, the 8
      // stays.
      if (auto it = state_->current.find(pair); it != state_->current.end() && it->second == generation) {
        state_->current.erase(it);
      }
    }
    return store_status(LspServerStatus{project, folder, lang, found->candidate.program, LspState::failed,
                                        std::nullopt, process.error()});
  }
  {
    std::lock_guard lock(state_->statuses_mutex);
    // A successful start drops an old missing or failed status, which restart() would otherwise
    // report as a second stop for the same pair.
    state_->statuses.erase(pair);
  }
  RunningServer running{lang, found->candidate.program, root_canonical, root.native(), *process,
                        project, folder, generation};
  // Built before `running` is moved into the map below.
  LspServerStatus status = ready_of(running);
  std::shared_ptr<LspProcess> replaced;
  {
    std::lock_guard lock(state_->servers_mutex);
    // No lock is held during the spawn, so another start of this pair may have registered first.
    // Its pointer is moved out to be released after the lock.
    if (auto it = state_->servers.find(pair); it != state_->servers.end()) replaced = std::move(it->second.process);
    state_->servers[pair] = std::move(running);
    state_->current[pair] = generation;
  }
  replaced.reset();
  state_->send(status);
  return status;
}

Answer LspManager::request(const FolderId& folder, const std::string& language, const std::string& method,
                           json::Value params) {
  const std::string lang = folded(language);
  std::shared_ptr<LspProcess> process;
  {
    std::lock_guard lock(state_->servers_mutex);
    // The copied pointer keeps the process object alive for the whole request even if restart()
    // removes the entry, and other pairs are not blocked meanwhile.
    if (auto it = state_->servers.find({folder, lang}); it != state_->servers.end()) process = it->second.process;
  }
  if (!process) return std::unexpected(fmt::format("no running language server for `{}`", lang));
  return process->request(method, std::move(params));
}

std::expected<void, std::string> LspManager::notify(const FolderId& folder, const std::string& language,
                                                    const std::string& method, json::Value params) {
  const std::string lang = folded(language);
  std::shared_ptr<LspProcess> process;
  {
    std::lock_guard lock(state_->servers_mutex);
    if (auto it = state_->servers.find({folder, lang}); it != state_->servers.end()) process = it->second.process;
  }
  // Without a server a notification counts as sent, while request() gives an error, because only a
  // request has an answer to wait for.
  if (!process) return {};
  return process->notify(method, std::move(params));
}

// Only stops servers; the next ensure() starts them again. The result counts running servers
// alone: two running and one stored as missing send three events but return 2.
std::uint64_t LspManager::restart(ProjectId project, const std::optional<FolderId>& folder,
                                  const std::optional<std::string>& language) {
  const std::optional<std::string> lang = language ? std::optional(folded(*language)) : std::nullopt;
  // An absent folder or language matches all of them. `lang` is folded first because the keys hold
  // canonical names.
  auto matches = [&](const Pair& pair, ProjectId of) {
    return of == project && (!folder || pair.first == *folder) && (!lang || pair.second == *lang);
  };
  std::vector<RunningServer> stopped;
  {
    std::lock_guard lock(state_->servers_mutex);
    for (auto it = state_->servers.begin(); it != state_->servers.end();) {
      if (matches(it->first, it->second.project)) {
        // With both entries gone, the sink's diagnostics and its exit report are dropped, so the
        // stop is reported once, by the loop below.
        state_->current.erase(it->first);
        stopped.push_back(std::move(it->second));
        it = state_->servers.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<LspServerStatus> stored;
  {
    std::lock_guard lock(state_->statuses_mutex);
    for (auto it = state_->statuses.begin(); it != state_->statuses.end();) {
      if (matches(it->first, it->second.project)) {
        stored.push_back(std::move(it->second));
        it = state_->statuses.erase(it);
      } else {
        ++it;
      }
    }
  }
  {
    // A start still under way for a matching stored pair must not report into the new state.
    std::lock_guard lock(state_->servers_mutex);
    for (const auto& s : stored) state_->current.erase({s.folder, s.language});
  }
  {
    std::lock_guard lock(state_->envs_mutex);
    // Clears the environments of all roots, not just the matching ones, so a restart also picks up
    // a changed environment.
    state_->envs.clear();
  }
  {
    std::lock_guard lock(state_->diagnostics_mutex);
    for (auto it = state_->diagnostics.begin(); it != state_->diagnostics.end();) {
      const auto& [p, f, path] = it->first;
      // The key holds no language, so a language filter does not narrow this step.
      if (p == project && (!folder || f == *folder)) {
        it = state_->diagnostics.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : stopped) {
    r.process->shutdown();
    state_->send(LspServerStatus{r.project, r.folder, r.language, r.server, LspState::stopped, std::nullopt,
                                 std::nullopt});
  }
  // These pairs had no running server. They are sent as stopped, without the old reason, so that
  // listeners forget the earlier failure.
  for (auto& s : stored) {
    s.state = LspState::stopped;
    s.reason.reset();
    s.capabilities.reset();
    state_->send(std::move(s));
  }
  return stopped.size();
}

std::vector<LspServerStatus> LspManager::statuses(ProjectId project) {
  std::vector<LspServerStatus> out;
  {
    std::lock_guard lock(state_->servers_mutex);
    for (const auto& [pair, r] : state_->servers) {
      if (r.project == project) out.push_back(ready_of(r));
    }
  }
  // Only the first `running` entries can match a stored pair, since the stored ones are unique
  // among themselves. The two maps are read at different moments, so a pair may be in both; the
  // running one wins.
  const std::size_t running = out.size();
  std::lock_guard lock(state_->statuses_mutex);
  for (const auto& [pair, s] : state_->statuses) {
    if (s.project != project) continue;
    bool listed = false;
    for (std::size_t i = 0; i < running; ++i) listed = listed || (out[i].folder == s.folder && out[i].language == s.language);
    if (!listed) out.push_back(s);
  }
  return out;
}

std::vector<LspDiagnostics> LspManager::diagnostics_of(ProjectId project, const std::optional<FolderId>& folder,
                                                       const std::optional<std::string>& path) {
  std::vector<LspDiagnostics> out;
  {
    std::lock_guard lock(state_->diagnostics_mutex);
    for (const auto& [key, d] : state_->diagnostics) {
      if (d.project != project || (folder && d.folder != *folder) || (path && d.path != *path)) continue;
      out.push_back(d);
    }
  }
  // The map is ordered by project, folder and path, and the stable sort keeps that order for equal
  // paths: the same path in two folders stays in folder order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return out;
}

std::vector<Asked> LspManager::running(const std::vector<ProjectId>& projects) {
  std::vector<Asked> out;
  std::lock_guard lock(state_->servers_mutex);
  for (const auto& [pair, r] : state_->servers) {
    if (std::find(projects.begin(), projects.end(), r.project) == projects.end()) continue;
    // The process pointer is copied, so the caller can ask the server after this lock is released.
    Asked a{r.project, r.folder, r.language, r.process, {r.root_canonical}};
    // A root reached through a symbolic link gives two forms, and a server's answer may use either
    // one.
    if (r.root != r.root_canonical) a.roots.push_back(r.root);
    out.push_back(std::move(a));
  }
  return out;
}

// `language` must already be canonical, as it is not folded here. On false the three outputs are
// left untouched; on true they stay valid after the entry is removed, and `docs` is to be used
// under `docs_mutex`.
bool LspManager::open_docs(const FolderId& folder, const std::string& language,
                           std::shared_ptr<LspProcess>& process, std::shared_ptr<std::mutex>& docs_mutex,
                           std::shared_ptr<std::map<std::string, std::pair<std::int64_t, std::string>>>& docs) {
  std::lock_guard lock(state_->servers_mutex);
  auto it = state_->servers.find({folder, language});
  if (it == state_->servers.end()) return false;
  process = it->second.process;
  docs_mutex = it->second.docs_mutex;
  docs = it->second.docs;
  return true;
}

// Unlike restart(), this sends no stopped events: the emptied maps make the sinks silent too. A
// second call, such as the destructor's after an explicit stop, finds nothing left to shut down.
void LspManager::stop_all() {
  std::map<Pair, RunningServer> all;
  {
    std::lock_guard lock(state_->servers_mutex);
    all.swap(state_->servers);
    state_->current.clear();
  }
  for (auto& [pair, r] : all) r.process->shutdown();
}

}  // namespace brelk::lsp
