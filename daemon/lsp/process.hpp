#pragma once
// One running language server: its child process (in a process group of its own), the writer
// of its standard input, the table of requests that wait for an answer and the "lsp-reader"
// thread that reads its standard output.
//
//   LspProcess::spawn(program, args, root, env, sink)   starts the server with exactly `env`
//       in `root`, and does the "initialize" / "initialized" handshake; the error text when
//       that fails (the child is then killed and reaped).
//   request(method, params)      waits for the answer, at most the request limit (15 s).
//   send(method, params, tx, i)  registers a callback that puts {i, answer} on `tx`; the id.
//   notify(method, params), cancel(id), forget(id)
//   shutdown()                   "exit", then the group killed and the child reaped.
//   ended()                      true once the reader thread stopped or the server exited.
// Dropping the last reference kills the group and reaps the child without the "exit".
// The reader thread holds only the writer, the table and the sink, never the process itself.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/channel.hpp"
#include "protocol/json.hpp"

namespace brelk::lsp {

using Answer = std::expected<json::Value, std::string>;
using Callback = std::function<void(Answer)>;
using Env = std::map<std::string, std::string>;

inline constexpr std::chrono::seconds kRequestLimit{15};

class ServerSink {
 public:
  virtual ~ServerSink() = default;
  virtual void on_diagnostics(const std::string& uri, std::vector<json::Value> diagnostics) = 0;
  virtual void on_exit(std::optional<std::string> reason) = 0;
};

struct SymMsg {
  std::size_t index = 0;
  Answer reply;
};

// What the process and its reader thread share.
struct Wire {
  std::mutex in_mutex;
  int in_fd = -1;
  std::mutex pending_mutex;
  std::map<std::int64_t, Callback> pending;
  std::atomic<bool> ended{false};
  ~Wire();
};

// The reader's handling of one message and of the end (exposed for tests).
void handle_incoming(const json::Value& message, Wire& wire, ServerSink& sink);
void fail_all(Wire& wire, const std::string& text);
json::Value initialize_capabilities();

class LspProcess {
 public:
  struct Options {
    std::chrono::milliseconds limit = kRequestLimit;
  };
  static std::expected<std::shared_ptr<LspProcess>, std::string> spawn(
      const std::string& program, const std::vector<std::string>& args,
      const std::filesystem::path& root, const Env& env, std::shared_ptr<ServerSink> sink,
      Options options);
  static std::expected<std::shared_ptr<LspProcess>, std::string> spawn(
      const std::string& program, const std::vector<std::string>& args,
      const std::filesystem::path& root, const Env& env, std::shared_ptr<ServerSink> sink) {
    return spawn(program, args, root, env, std::move(sink), Options{});
  }
  ~LspProcess();
  LspProcess(const LspProcess&) = delete;
  LspProcess& operator=(const LspProcess&) = delete;

  Answer request(const std::string& method, json::Value params);
  std::expected<std::int64_t, std::string> send(const std::string& method, json::Value params,
                                                daemon::Sender<SymMsg> tx, std::size_t index);
  std::expected<void, std::string> notify(const std::string& method, json::Value params);
  void cancel(std::int64_t id);
  void forget(std::int64_t id);
  void shutdown();

  const json::Value& capabilities() const { return capabilities_; }
  // The reader stopped, or the server itself exited (its children may still hold its output).
  bool ended();
  pid_t pid() const { return pid_; }
  std::atomic<bool>& busy() { return busy_; }

 private:
  LspProcess() = default;
  std::expected<std::int64_t, std::string> write_request(std::int64_t id, const std::string& method,
                                                         json::Value params);
  void kill_and_reap();

  json::Value capabilities_ = nullptr;
  std::shared_ptr<Wire> wire_;
  std::atomic<std::int64_t> next_id_{1};
  std::mutex child_mutex_;
  pid_t pid_ = -1;
  bool reaped_ = true;
  std::atomic<bool> busy_{false};
  std::chrono::milliseconds limit_ = kRequestLimit;
};

}  // namespace brelk::lsp
