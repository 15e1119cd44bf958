// The server process against the fake server: the first frames byte for byte, ids, server
// requests, diagnostics, a server that dies, one that never answers, one that stops reading,
// and the end of the whole process group.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "daemon/lsp/frame.hpp"
#include "daemon/lsp/process.hpp"

namespace brelk::lsp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what the server process reports. The callbacks may run on another thread than the test,
// so the fields are guarded by the mutex and each change wakes the waiters.
struct Sink : ServerSink {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::vector<json::Value>>> diagnostics;
  // The outer optional tells whether on_exit was called, the inner one whether it gave a reason.
  // An end without a reason is therefore still seen as an end.
  std::optional<std::optional<std::string>> exit;

  void on_diagnostics(const std::string& uri, std::vector<json::Value> list) override {
    std::lock_guard lock(mutex);
    diagnostics.emplace_back(uri, std::move(list));
    cv.notify_all();
  }
  void on_exit(std::optional<std::string> reason) override {
    std::lock_guard lock(mutex);
    exit = std::move(reason);
    cv.notify_all();
  }
  // The condition runs with the mutex held, so it must read the fields directly and never lock
  // again. The result is false if it still does not hold after 10 seconds.
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, done);
  }
};

struct Transport : ::testing::Test {
  fs::path dir;
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  // With SIGPIPE ignored, writing to a dead server returns an error instead of killing the test
  // program.
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // as in the daemon
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/lsp-transport-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string recorded() const {
    std::ifstream in(dir / "frames", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Starts the fake server with the recording and pid files placed before the test's own
  // arguments. The limit bounds the wait for an answer, including the one to initialize, so tests
  // that expect a timeout pass a short one.
  std::expected<std::shared_ptr<LspProcess>, std::string> start(std::vector<std::string> args,
                                                                 std::chrono::milliseconds limit = 10s) {
    args.insert(args.begin(), {"--record", (dir / "frames").native(), "--pid-file", (dir / "pids").native()});
    return LspProcess::spawn(BRELK_FAKE_LSP, args, dir, {{"PATH", "/usr/bin:/bin"}}, sink, {limit});
  }
  std::vector<pid_t> pids() const {
    std::ifstream in(dir / "pids");
    std::vector<pid_t> out;
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
  }
};

// The length counts bytes of the body, not characters.
std::string frame(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

// Signal 0 only probes for the process. A zombie still answers that probe, so its state is read
// from /proc and Z counts as gone too.
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  // The program name in parentheses may itself hold spaces or brackets, so the search runs from
  // the end. In "12 (a) b) Z 1" the last bracket is followed by a space and then the state letter.
  auto close = all.rfind(')');
  return close != std::string::npos && all.size() > close + 2 && all[close + 2] == 'Z';
}

TEST_F(Transport, FirstFramesByteForByte) {
  auto p = start({"--capabilities", R"({"hoverProvider":true})"});
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ((*p)->capabilities(), json::Value::parse(R"({"hoverProvider":true})"));
  // Waiting for this answer also means the server has read the earlier frames, so the recording
  // can be compared afterwards.
  auto hover = (*p)->request("textDocument/hover", json::Value::object());
  ASSERT_TRUE(hover);
  const std::string uri = path_to_file_uri(dir);
  const std::string caps =
      R"({"textDocument":{"codeAction":{"codeActionLiteralSupport":{"codeActionKind":{"valueSet":["quickfix","refactor","source"]}}},)"
      R"("completion":{"completionItem":{"documentationFormat":["markdown","plaintext"],"snippetSupport":false}},)"
      R"("definition":{"linkSupport":true},"documentSymbol":{"hierarchicalDocumentSymbolSupport":true},)"
      R"("formatting":{},"hover":{"contentFormat":["markdown","plaintext"]},"inlayHint":{},)"
      R"("publishDiagnostics":{"relatedInformation":true},"references":{},"rename":{"prepareSupport":true},)"
      R"("signatureHelp":{"signatureInformation":{"documentationFormat":["markdown","plaintext"]}},)"
      R"("synchronization":{"didSave":true,"dynamicRegistration":false}},)"
      R"("workspace":{"configuration":true,"symbol":{},"workspaceFolders":true}})";
  // The expected text has its keys in alphabetical order and carries this test's own process id.
  // The directory name can be pasted in unescaped because it holds nothing that JSON would escape.
  const std::string init = R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":)" + caps +
                           R"(,"processId":)" + std::to_string(::getpid()) + R"(,"rootPath":")" + dir.native() +
                           R"(","rootUri":")" + uri + R"(","workspaceFolders":[{"name":")" +
                           dir.filename().native() + R"(","uri":")" + uri + R"("}]}})";
  // The initialized notification carries no id and uses none up: initialize has 1 and the hover
  // request gets 2.
  const std::string want = frame(init) + frame(R"({"jsonrpc":"2.0","method":"initialized","params":{}})") +
                           frame(R"({"id":2,"jsonrpc":"2.0","method":"textDocument/hover","params":{}})");
  // Comparing the whole recording also catches an extra or reordered frame.
  EXPECT_EQ(recorded(), want);
}

TEST_F(Transport, AnswersErrorsAndIdTypes) {
  auto p = start({"--echo", "echo", "--error", "bad=it broke", "--string-id", "stringly", "--answer",
                  "cfg=[1,2]"},
                 500ms);
  ASSERT_TRUE(p) << p.error();
  json::Value params = json::Value::object();
  // A character of two bytes in UTF-8 makes a length counted in characters come out wrong in
  // either direction.
  params["x"] = "ü";
  EXPECT_EQ((*p)->request("echo", params), Answer(params));
  EXPECT_EQ((*p)->request("cfg", nullptr), Answer(json::Value::parse("[1,2]")));
  EXPECT_EQ((*p)->request("bad", nullptr), Answer(std::unexpected(std::string("it broke"))));
  // An answer whose id is a string matches nothing: the request runs out of time.
  EXPECT_EQ((*p)->request("stringly", nullptr),
            Answer(std::unexpected(std::string("LSP request `stringly` timed out"))));
}

TEST_F(Transport, ServerRequestsAnsweredAndDiagnosticsReported) {
  // The configuration request with three items is owed three nulls, the one without items an empty
  // list, and the registration a plain null. The raw frame has no diagnostics member and must
  // still be reported, with an empty list.
  auto p = start({"--server-request", R"(workspace/configuration={"items":[{},{},{}]})", "--server-request",
                  R"(client/registerCapability={"registrations":[]})", "--server-request",
                  R"(workspace/configuration={})", "--publish",
                  R"(file:///x/a.rs=[{"message":"m"}])", "--raw",
                  R"(Content-Length: 94\r\n\r\n{"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file:///x/b.rs"}})"
                  "" });
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE(sink->wait([&] { return sink->diagnostics.size() >= 2; }));
  ASSERT_TRUE((*p)->request("ping", nullptr));  // the replies were written before this answer came
  const std::string rec = recorded();
  // The server's ids are strings, and the reply has to repeat them unchanged.
  EXPECT_NE(rec.find(frame(R"({"id":"s1","jsonrpc":"2.0","result":[null,null,null]})")), std::string::npos) << rec;
  EXPECT_NE(rec.find(frame(R"({"id":"s1","jsonrpc":"2.0","result":null})")), std::string::npos) << rec;
  EXPECT_NE(rec.find(frame(R"({"id":"s1","jsonrpc":"2.0","result":[]})")), std::string::npos) << rec;
  std::lock_guard lock(sink->mutex);
  ASSERT_GE(sink->diagnostics.size(), 1u);
  EXPECT_EQ(sink->diagnostics[0].first, "file:///x/a.rs");
  EXPECT_EQ(sink->diagnostics[0].second, std::vector<json::Value>{json::Value::parse(R"({"message":"m"})")});
  EXPECT_EQ(sink->diagnostics[1].first, "file:///x/b.rs");
  EXPECT_TRUE(sink->diagnostics[1].second.empty());
}

TEST_F(Transport, KilledServerFailsTheWaitingRequest) {
  // The limit is far longer than the 200 ms before the kill, so the error must come from the
  // closed output and not from a timeout.
  auto p = start({"--no-answer", "slow"}, 3s);
  ASSERT_TRUE(p) << p.error();
  // The request blocks this thread, so the kill has to come from another one.
  std::thread killer([&] {
    std::this_thread::sleep_for(200ms);
    ::kill((*p)->pid(), SIGKILL);
  });
  EXPECT_EQ((*p)->request("slow", nullptr),
            Answer(std::unexpected(std::string("language server closed stdout"))));
  killer.join();
  ASSERT_TRUE(sink->wait([&] { return sink->exit.has_value(); }));
  // Output that just ends gives no reason, unlike the refused frame in
  // OversizedFrameEndsTheReader.
  EXPECT_EQ(*sink->exit, std::nullopt);
  EXPECT_TRUE((*p)->ended());
  // Later requests fail at once on the closed pipe, once the server is gone.
  for (int k = 0; k < 200 && !gone((*p)->pid()); ++k) std::this_thread::sleep_for(10ms);
  auto later = (*p)->request("x", nullptr);
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().starts_with("LSP write failed: ")) << later.error();
}

TEST_F(Transport, SilentAndEarlyExitingServersFailTheStart) {
  // The time limit covers the handshake as well, so a server that says nothing yields an error and
  // no handle.
  auto silent = start({"--silent"}, 300ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "LSP request `initialize` timed out");
  auto leaving = start({"--exit-on", "initialize"});
  ASSERT_FALSE(leaving);
  EXPECT_EQ(leaving.error(), "language server closed stdout");
  // There is no polling here: a failed start must have ended its process by the time it returns.
  for (pid_t pid : pids()) EXPECT_TRUE(gone(pid)) << pid;
  // A program that cannot be run is reported by the spawn itself, with the system's error text,
  // and not as a closed output.
  auto missing = LspProcess::spawn((dir / "nothing").native(), {}, dir, {}, sink);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "failed to spawn " + (dir / "nothing").native() + ": No such file or directory");
}

TEST_F(Transport, OversizedFrameEndsTheReader) {
  // The announced length is 16 * 1024 * 1024 + 1, one byte over the limit. No body follows, so the
  // refusal must come from the header alone.
  auto p = start({"--no-answer", "slow", "--raw", R"(Content-Length: 16777217\r\n\r\n)"});
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE(sink->wait([&] { return sink->exit.has_value(); }));
  EXPECT_EQ(*sink->exit, std::optional<std::string>("LSP read error: LSP message exceeds 16 MiB limit"));
}

TEST_F(Transport, ShutdownEndsTheGroupEvenWhenTheServerStopsReading) {
  // The extra child gives the group a second process, which must end along with the server.
  auto p = start({"--child", "--stop-reading", "stuck"});
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE((*p)->notify("stuck", nullptr));
  // Fill the server's input pipe: this writer blocks, holding the writer's lock.
  std::thread writer([proc = *p] {
    (void)proc->notify("big", json::Value(std::string(4 * 1024 * 1024, 'x')));
  });
  // Gives the writer time to fill the pipe and block before the shutdown starts.
  std::this_thread::sleep_for(200ms);
  (*p)->shutdown();
  // This returns only once the blocked write has ended, so a shutdown that left the server alive
  // would hang the test here.
  writer.join();
  const auto all = pids();
  ASSERT_EQ(all.size(), 2u);
  for (pid_t pid : all) {
    // The end of a process may show a little late, so each one gets up to 100 * 20 ms, or two
    // seconds.
    for (int k = 0; k < 100 && !gone(pid); ++k) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone(pid)) << pid;
  }
}

TEST_F(Transport, DroppingTheLastHandleEndsTheServer) {
  {
    // This is the test's sole handle and shutdown is never called, so leaving the block must end
    // both processes. A handle kept elsewhere would put that off.
    auto p = start({"--child"});
    ASSERT_TRUE(p) << p.error();
  }
  for (pid_t pid : pids()) {
    for (int k = 0; k < 100 && !gone(pid); ++k) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone(pid)) << pid;
  }
}

// Responses matched to their callbacks by integer ids only; an error member of any value fails.
TEST(HandleIncoming, ResponseIds) {
  // No process is needed here: the callbacks are put into the pending table by hand and the
  // messages are fed in directly.
  Wire wire;
  Sink sink;
  std::map<std::int64_t, std::optional<Answer>> got;
  for (std::int64_t id : {1, 2, 3, 7, 9}) {
    wire.pending[id] = [&got, id](Answer a) { got[id] = std::move(a); };
  }
  // The first five match nothing: a string, a fraction type, null, a number too large for a signed
  // 64-bit id, and an id nobody waits for. Then 1 succeeds, 2 and 3 fail, and 9 without a result
  // counts as a null result.
  const std::vector<std::string> messages = {
      R"({"id":"7","result":1})",          R"({"id":7.0,"result":1})", R"({"id":null,"result":1})",
      R"({"id":18446744073709551615,"result":1})", R"({"id":42,"result":1})",
      R"({"id":1,"result":{"a":1}})",      R"({"id":2,"result":1,"error":null})",
      R"({"id":3,"error":{"message":"no"}})", R"({"id":9})",  R"({"id":9,"result":2})"};
  for (const auto& m : messages) handle_incoming(json::Value::parse(m), wire, sink);
  EXPECT_EQ(got[1], std::optional<Answer>(json::Value::parse(R"({"a":1})")));
  // A null error has no message to pass on, so the general text is used even though a result is
  // present.
  EXPECT_EQ(got[2], std::optional<Answer>(std::unexpected(std::string("LSP error"))));
  EXPECT_EQ(got[3], std::optional<Answer>(std::unexpected(std::string("no"))));
  EXPECT_EQ(got[9], std::optional<Answer>(json::Value(nullptr)));  // the first answer only
  // Looking this up with brackets would insert an entry, so count is used.
  EXPECT_EQ(got.count(7), 0u);
  EXPECT_EQ(wire.pending.size(), 1u);  // 7 still waits
  // Whatever still waits gets the given error, and the table is left empty.
  fail_all(wire, "gone");
  EXPECT_EQ(got[7], std::optional<Answer>(std::unexpected(std::string("gone"))));
  EXPECT_TRUE(wire.pending.empty());
}

}  // namespace
}  // namespace brelk::lsp
