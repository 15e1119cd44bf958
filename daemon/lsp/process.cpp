/*
 * Starts a language server as a child process and carries JSON-RPC messages over its pipes. A
 * caller puts a callback in the shared pending table under a fresh id and then writes the frame;
 * the detached reader thread takes each incoming message, replies to the server's own requests,
 * passes diagnostics to the sink and hands an answer to the callback found by its id. The table
 * and the server's input have separate locks, and callbacks run and die with the table unlocked.
 * When the output ends, the reader fails what is still pending and tells the sink, while killing
 * and reaping stay with the process object.
 */
#include "daemon/lsp/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fmt/format.h>

#include "daemon/lsp/frame.hpp"
#include "platform/fork_child.hpp"
#include "platform/log.hpp"
#include "platform/sys_error.hpp"
#include "platform/thread.hpp"
#include "platform/utf8.hpp"

namespace brelk::lsp {

namespace {

std::string errno_text(int e) { return SysError{e, {}}.message(); }

// The answer slot of one waiting request. The callback holds a Guard; when every copy of the
// callback is gone without being called (forgotten), the guard closes the slot.
struct OneShot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Answer> answer;
  // Set once no answer can come any more. An answer stored earlier still counts, because the
  // waiter looks at `answer` first.
  bool closed = false;
};
struct Guard {
  std::shared_ptr<OneShot> slot;
  ~Guard() {
    std::lock_guard lock(slot->mutex);
    slot->closed = true;
    slot->cv.notify_all();
  }
};

json::Value object_path(std::initializer_list<std::pair<std::string, json::Value>> members) {
  json::Value out = json::Value::object();
  for (const auto& [k, v] : members) out[k] = v;
  return out;
}

// Takes the same input lock as the callers' writes, so a reply cannot land in the middle of
// another frame.
void reply_to_server(Wire& wire, const json::Value& id, json::Value result) {
  json::Value reply = json::Value::object();
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  reply["result"] = std::move(result);
  std::lock_guard lock(wire.in_mutex);
  (void)write_frame(wire.in_fd, reply);
}

// Owns `out_fd` and closes it at the end. `reason` stays empty when the stream simply ends, so the
// sink can tell that from a read error.
void reader_loop(int out_fd, std::shared_ptr<Wire> wire, std::shared_ptr<ServerSink> sink) {
  FrameReader reader(out_fd);
  std::optional<std::string> reason;
  for (;;) {
    auto got = read_frame(reader);
    if (!got) {
      reason = fmt::format("LSP read error: {}", got.error());
      break;
    }
    if (!*got) break;
    // An exception that left this thread would end the whole daemon, so a bad message costs only
    // itself and the loop goes on.
    try {
      handle_incoming(**got, *wire, *sink);
    } catch (const std::exception& e) {
      log::linef("lsp-reader: a message was not handled: {}", e.what());
    }
  }
  ::close(out_fd);
  // Set before the waiters are failed, so a caller woken by the failure already sees ended()
  // return true.
  wire->ended.store(true);
  fail_all(*wire, reason ? *reason : std::string("language server closed stdout"));
  sink->on_exit(reason);
}

}  // namespace

Wire::~Wire() {
  if (in_fd >= 0) ::close(in_fd);
}

// What is announced here shapes what the server sends back: "configuration" invites the
// workspace/configuration requests that handle_incoming answers, and "linkSupport" lets a
// definition come back as links instead of plain locations. Announce a feature only together with
// the code that copes with its messages.
json::Value initialize_capabilities() {
  const json::Value formats = json::Value::array({"markdown", "plaintext"});
  json::Value td = json::Value::object();
  td["documentSymbol"] = object_path({{"hierarchicalDocumentSymbolSupport", true}});
  td["synchronization"] = object_path({{"didSave", true}, {"dynamicRegistration", false}});
  td["hover"] = object_path({{"contentFormat", formats}});
  td["completion"] = object_path(
      {{"completionItem", object_path({{"snippetSupport", false}, {"documentationFormat", formats}})}});
  td["signatureHelp"] =
      object_path({{"signatureInformation", object_path({{"documentationFormat", formats}})}});
  td["definition"] = object_path({{"linkSupport", true}});
  td["references"] = json::Value::object();
  td["formatting"] = json::Value::object();
  td["rename"] = object_path({{"prepareSupport", true}});
  td["codeAction"] = object_path({{"codeActionLiteralSupport",
                                   object_path({{"codeActionKind",
                                                 object_path({{"valueSet", json::Value::array(
                                                                               {"quickfix", "refactor", "source"})}})}})}});
  td["inlayHint"] = json::Value::object();
  td["publishDiagnostics"] = object_path({{"relatedInformation", true}});
  json::Value ws = object_path(
      {{"workspaceFolders", true}, {"configuration", true}, {"symbol", json::Value::object()}});
  return object_path({{"textDocument", td}, {"workspace", ws}});
}

// Sorts a message by its fields: "method" with "id" is a request from the server, "method" alone a
// notification, "id" alone an answer to one of ours. Anything that fits none of these, or has the
// wrong types, is dropped without an error.
void handle_incoming(const json::Value& message, Wire& wire, ServerSink& sink) {
  if (!message.is_object()) return;
  if (message.contains("method")) {
    const auto& m = message["method"];
    const std::string method = m.is_string() ? m.get<std::string>() : std::string();
    if (message.contains("id")) {
      // Each server request gets a reply, since the server may wait for it. Null is the default;
      // workspace/configuration needs one entry per asked item, so three items give [null, null,
      // null].
      json::Value result = nullptr;
      if (method == "workspace/configuration") {
        result = json::Value::array();
        const json::Value* params = message.contains("params") ? &message["params"] : nullptr;
        if (params && params->is_object() && params->contains("items") && (*params)["items"].is_array()) {
          for (std::size_t i = 0; i < (*params)["items"].size(); ++i) result.push_back(nullptr);
        }
      }
      reply_to_server(wire, message["id"], std::move(result));
      return;
    }
    if (method != "textDocument/publishDiagnostics" || !message.contains("params")) return;
    const auto& params = message["params"];
    if (!params.is_object() || !params.contains("uri") || !params["uri"].is_string()) return;
    std::string uri = params["uri"].get<std::string>();
    if (uri.empty()) return;
    // A missing or malformed "diagnostics" leaves the list empty, and the sink is still called for
    // that uri.
    std::vector<json::Value> list;
    if (params.contains("diagnostics") && params["diagnostics"].is_array()) {
      for (const auto& d : params["diagnostics"]) list.push_back(d);
    }
    sink.on_diagnostics(uri, std::move(list));
    return;
  }
  if (!message.contains("id")) return;
  const auto& idv = message["id"];
  std::int64_t id = 0;
  if (idv.is_number_unsigned()) {
    // A larger value would turn negative in the cast and could not be an id handed out here, as
    // those count up from 1.
    if (idv.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return;
    id = static_cast<std::int64_t>(idv.get<std::uint64_t>());
  } else if (idv.is_number_integer()) {
    id = idv.get<std::int64_t>();
  } else {
    return;
  }
  // The callback is taken out under the lock but called after it is released, so it may use the
  // table itself. As the entry is gone by then, a second answer with the same id finds nothing and
  // is ignored.
  Callback callback;
  {
    std::lock_guard lock(wire.pending_mutex);
    auto it = wire.pending.find(id);
    if (it == wire.pending.end()) return;
    callback = std::move(it->second);
    wire.pending.erase(it);
  }
  // An "error" wins over a "result" when both are present; an answer with neither counts as a null
  // result.
  if (message.contains("error")) {
    const auto& e = message["error"];
    std::string text = "LSP error";
    if (e.is_object() && e.contains("message") && e["message"].is_string()) text = e["message"].get<std::string>();
    callback(std::unexpected(text));
  } else {
    callback(message.contains("result") ? message["result"] : json::Value(nullptr));
  }
}

// Swaps the table empty under the lock and calls the callbacks outside it. Each entry is called
// once here, because an answer or a forget that came first has already removed its own.
void fail_all(Wire& wire, const std::string& text) {
  std::map<std::int64_t, Callback> all;
  {
    std::lock_guard lock(wire.pending_mutex);
    all.swap(wire.pending);
  }
  for (auto& [id, cb] : all) cb(std::unexpected(text));
}

std::expected<std::shared_ptr<LspProcess>, std::string> LspProcess::spawn(
    const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& root,
    const Env& env, std::shared_ptr<ServerSink> sink, Options options) {
  // Argument and environment strings are laid out before the fork: in a process with several
  // threads the child may only make async-signal-safe calls until execve, which rules out
  // allocating. `argv` and `envp` point into these strings, so neither vector may change after the
  // pointers are taken.
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string cwd = root.native();

  int in_pipe[2], out_pipe[2], report[2];
  // Close-on-exec keeps the pipe ends out of other programs the daemon starts. A stray copy of a
  // write end would keep the reader of that pipe from ever seeing its end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string("language server stdin unavailable"));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return std::unexpected(std::string("language server stdout unavailable"));
  }
  // Tells a failed start from a good one. A successful execve closes the child's write end without
  // a word, while a failing step passes it to die with its number: 1 for the folder, 2 for the
  // standard streams, 3 for execve.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    // Kept at once, since the close calls below may overwrite errno.
    int e = errno;
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
    return std::unexpected(fmt::format("failed to spawn {}: {}", program, errno_text(e)));
  }
  // Signals stay blocked across the fork so that none of the daemon's handlers runs in the child
  // before reset_signals; the parent puts its old mask back right after.
  sigset_t old;
  fork_child::block_all(old);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (::chdir(cwd.c_str()) != 0) fork_child::die(report[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    // The copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive execve while the
    // originals close. The server's error output is discarded.
    if (::dup2(in_pipe[0], 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || null < 0 || ::dup2(null, 2) < 0) {
      fork_child::die(report[1], 2);
    }
    fork_child::reset_signals();
    fork_child::keep_std_and(report[1]);
    ::execve(argv[0], argv.data(), envp.data());
    fork_child::die(report[1], 3);
  }
  int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(report[1]);
  if (pid < 0) {
    for (int fd : {in_pipe[1], out_pipe[0], report[0]}) ::close(fd);
    return std::unexpected(fmt::format("failed to spawn {}: {}", program, errno_text(fork_errno)));
  }
  ::setpgid(pid, pid);  // either side may win the race; both set the same group
  // Relies on the parent's own write end being closed above: a pipe gives end-of-file only when no
  // writer is left.
  auto failed = fork_child::read_report(report[0]);
  ::close(report[0]);
  // From here on the object owns the child, so each error return below kills and reaps it through
  // the destructor. `reaped_` starts as true and turns false only now that there is a real pid.
  std::shared_ptr<LspProcess> process(new LspProcess());
  process->pid_ = pid;
  process->reaped_ = false;
  process->limit_ = options.limit;
  process->wire_ = std::make_shared<Wire>();
  // The Wire now owns this end and closes it when its last holder, the process or the reader, lets
  // go.
  process->wire_->in_fd = in_pipe[1];
  if (failed) {
    ::close(out_pipe[0]);
    return std::unexpected(fmt::format("failed to spawn {}: {}", program, errno_text(failed->second)));
  }
  // Started before the handshake, because the answer to "initialize" arrives through this thread.
  // The read end belongs to the reader once it runs; if it does not start, it is closed here.
  auto started = thread::spawn("lsp-reader", [fd = out_pipe[0], wire = process->wire_, sink]() mutable {
    reader_loop(fd, std::move(wire), std::move(sink));
  });
  if (!started) {
    ::close(out_pipe[0]);
    return std::unexpected(fmt::format("failed to start LSP reader thread: {}", started.error().message()));
  }
  started->detach();

  const std::string uri = path_to_file_uri(root);
  std::string name = "workspace";
  // A root such as "/" or "/a/b/" has no last component and keeps the name "workspace", as does
  // one whose name is not UTF-8 and so cannot go into JSON.
  if (root.has_filename() && utf8::valid(root.filename().native())) name = root.filename().native();
  json::Value folder = json::Value::object();
  folder["uri"] = uri;
  folder["name"] = name;
  json::Value params = json::Value::object();
  params["processId"] = static_cast<std::int64_t>(::getpid());
  params["rootUri"] = uri;
  params["rootPath"] = utf8::lossy(root.native());
  params["workspaceFolders"] = json::Value::array({folder});
  params["capabilities"] = initialize_capabilities();
  auto init = process->request("initialize", std::move(params));
  if (!init) return std::unexpected(init.error());
  // Stays null when the server's answer names no capabilities.
  if (init->is_object() && init->contains("capabilities")) process->capabilities_ = (*init)["capabilities"];
  if (auto sent = process->notify("initialized", json::Value::object()); !sent) {
    return std::unexpected(sent.error());
  }
  return process;
}

LspProcess::~LspProcess() { kill_and_reap(); }

bool LspProcess::ended() {
  if (wire_->ended.load()) return true;
  std::lock_guard lock(child_mutex_);
  if (reaped_) return true;
  // Looked at without reaping: the unreaped leader keeps its group id for the kill.
  siginfo_t info{};
  // With WNOHANG, waitid also returns 0 when the child is still running; `si_pid` then stays 0, so
  // only the comparison shows a real exit.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

// May be called repeatedly: after the first reap the pid can belong to a stranger, and `reaped_`
// prevents another kill. Holding the lock keeps ended() from looking at the child halfway through.
void LspProcess::kill_and_reap() {
  std::lock_guard lock(child_mutex_);
  if (reaped_) return;
  // The group dies while the leader is still unreaped, so its id cannot have been reused.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

// Expects the callback to be registered under `id` already. On a failed write it removes that
// entry, so the caller learns of the failure from the return value.
std::expected<std::int64_t, std::string> LspProcess::write_request(std::int64_t id, const std::string& method,
                                                                   json::Value params) {
  json::Value msg = json::Value::object();
  msg["id"] = id;
  msg["jsonrpc"] = "2.0";
  msg["method"] = method;
  msg["params"] = std::move(params);
  std::expected<void, std::string> wrote;
  {
    std::lock_guard lock(wire_->in_mutex);
    wrote = write_frame(wire_->in_fd, msg);
  }
  if (!wrote) {
    forget(id);
    return std::unexpected(fmt::format("LSP write failed: {}", wrote.error()));
  }
  return id;
}

// Blocks the calling thread until the callback fills the slot, the slot closes or the limit
// passes. Must not run on the reader thread, which is the one that delivers the answer.
Answer LspProcess::request(const std::string& method, json::Value params) {
  const std::int64_t id = next_id_.fetch_add(1);
  auto slot = std::make_shared<OneShot>();
  {
    // After this block only the table's callback holds the guard. A copy kept in this function
    // would stop the slot from closing when the request is forgotten.
    auto guard = std::make_shared<Guard>(slot);
    std::lock_guard lock(wire_->pending_mutex);
    // Registered before the frame is written, as the answer may reach the reader before
    // write_request returns.
    wire_->pending[id] = [slot, guard](Answer a) {
      std::lock_guard l(slot->mutex);
      if (!slot->answer) slot->answer = std::move(a);
      slot->cv.notify_all();
    };
  }
  if (auto wrote = write_request(id, method, std::move(params)); !wrote) return std::unexpected(wrote.error());
  std::unique_lock lock(slot->mutex);
  slot->cv.wait_for(lock, limit_, [&] { return slot->answer.has_value() || slot->closed; });
  if (slot->answer) return std::move(*slot->answer);
  // Must come before forget: dropping the callback runs the Guard's destructor, which locks this
  // same mutex and would deadlock.
  lock.unlock();
  forget(id);
  return std::unexpected(fmt::format("LSP request `{}` timed out", method));
}

// The answer can arrive on `tx` before this returns the id. The callback owns the sender, so
// answering or forgetting the request also releases its hold on the channel.
std::expected<std::int64_t, std::string> LspProcess::send(const std::string& method, json::Value params,
                                                          daemon::Sender<SymMsg> tx, std::size_t index) {
  const std::int64_t id = next_id_.fetch_add(1);
  {
    auto shared_tx = std::make_shared<daemon::Sender<SymMsg>>(std::move(tx));
    std::lock_guard lock(wire_->pending_mutex);
    wire_->pending[id] = [shared_tx, index](Answer a) { shared_tx->send(SymMsg{index, std::move(a)}); };
  }
  return write_request(id, method, std::move(params));
}

std::expected<void, std::string> LspProcess::notify(const std::string& method, json::Value params) {
  json::Value msg = json::Value::object();
  msg["jsonrpc"] = "2.0";
  msg["method"] = method;
  msg["params"] = std::move(params);
  std::lock_guard lock(wire_->in_mutex);
  if (auto wrote = write_frame(wire_->in_fd, msg); !wrote) {
    return std::unexpected(fmt::format("LSP notify failed: {}", wrote.error()));
  }
  return {};
}

void LspProcess::forget(std::int64_t id) {
  Callback dropped;
  {
    std::lock_guard lock(wire_->pending_mutex);
    auto it = wire_->pending.find(id);
    if (it == wire_->pending.end()) return;
    dropped = std::move(it->second);
    wire_->pending.erase(it);
  }
  // `dropped` dies here, outside the lock: a guard it holds may wake a waiter.
}

// Forgets first, so a late answer finds no entry. The notice to the server is best effort, and its
// failure is ignored.
void LspProcess::cancel(std::int64_t id) {
  forget(id);
  json::Value p = json::Value::object();
  p["id"] = id;
  (void)notify("$/cancelRequest", std::move(p));
}

void LspProcess::shutdown() {
  // A writer stuck on a server that does not read holds the lock: then the "exit" is skipped,
  // and the kill below frees that writer. Otherwise the frame is offered without waiting.
  {
    std::unique_lock lock(wire_->in_mutex, std::try_to_lock);
    if (lock.owns_lock()) {
      // The non-blocking flag is changed only while the input lock is held, so no other writer
      // here meets it; the old flags return before the lock is released.
      const int flags = ::fcntl(wire_->in_fd, F_GETFL);
      if (flags >= 0 && ::fcntl(wire_->in_fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        json::Value msg = json::Value::object();
        msg["jsonrpc"] = "2.0";
        msg["method"] = "exit";
        msg["params"] = nullptr;
        (void)write_frame(wire_->in_fd, msg);
        ::fcntl(wire_->in_fd, F_SETFL, flags);
      }
    }
  }
  kill_and_reap();
}

}  // namespace brelk::lsp
