// The manager and the agents' queries over fake servers on a PATH of their own: one server per
// folder and language across aliases, missing and failed starts, restarts and their events, no
// stale event from a server that is no longer registered, a dead server started again, the
// compact answers, the open/change sequence of a document, and refused paths.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "daemon/lsp/frame.hpp"
#include "daemon/lsp/manager.hpp"

namespace brelk::lsp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives LspManager against a fake server program that install puts on a private PATH, with a
// temporary tree for each test. The manager's events are collected by a callback, while the fakes
// write the frames they receive and their process ids to files, so a test can compare what the
// caller got, what was announced and what the server was sent. Effects that come from another
// thread or process are polled for with a bound, or awaited with a ping.
const FolderId kFolder = *FolderId::from_str("f0000000000000000000000000000001");
const ProjectId kProject{7};

struct Manager : ::testing::Test {
  fs::path dir, bin, root;
  // Guards `events`, which the manager's callback fills while the test thread copies from it.
  std::mutex mutex;
  std::vector<LspEvent> events;
  std::unique_ptr<LspManager> m;
  // Counts the environment resolutions; atomic because two threads may call ensure at once.
  std::atomic<int> resolved{0};
  // Milliseconds each resolution is held up. It is a plain int, so set it before starting any
  // thread that calls ensure.
  int resolve_pause = 0;

  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // as in the daemon
    char tmpl[] = "/tmp/lsp-manager-XXXXXX";
    dir = ::mkdtemp(tmpl);
    bin = dir / "bin";
    root = dir / "root";
    fs::create_directories(bin);
    fs::create_directories(root);
    ManagerOptions options;
    // A server that stops answering fails its test after this time and does not hang the run.
    options.request_limit = 5s;
    // Beside the root, not in it: the refusal test reaches it through a link.
    options.data_dir = dir / "data";
    // Only the fakes: nothing installed on the machine is found.
    options.resolve = [this](const fs::path&) {
      ++resolved;
      std::this_thread::sleep_for(std::chrono::milliseconds(resolve_pause));
      // The servers get this environment, with nothing but `bin` on PATH, so their scripts must
      // name other programs by absolute path, as in /bin/cat.
      return env::Env{{"PATH", bin.native()}};
    };
    m = std::make_unique<LspManager>(
        [this](LspEvent e) {
          std::lock_guard lock(mutex);
          events.push_back(std::move(e));
        },
        options);
  }
  void TearDown() override {
    // The manager goes first: its callback uses `events` and `mutex`, and its servers write into
    // `dir`.
    m.reset();
    fs::remove_all(dir);
  }
  // The fake installed as `program`, with its own record file.
  void install(const std::string& program, const std::string& args = "") {
    // `args` is pasted into a shell script, so its quotes and $(...) are read by the shell when
    // the server starts. The frames file belongs to one program, the pid file is shared by all of
    // them. "$@" passes on the arguments the manager gives.
    std::ofstream(bin / program) << "#!/bin/sh\nexec " << BRELK_FAKE_LSP << " --record " << (dir / (program + ".frames")).native()
                                 << " --pid-file " << (dir / "pids").native() << " " << args << " \"$@\"\n";
    fs::permissions(bin / program, fs::perms::owner_all);
  }
  // Read as binary, because the frame lengths count bytes. A program that was not started has no
  // file and gives an empty text.
  std::string recorded(const std::string& program) {
    std::ifstream in(dir / (program + ".frames"), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The bodies of the recorded frames whose method is `method`.
  std::vector<json::Value> sent(const std::string& program, const std::string& method) {
    std::vector<json::Value> out;
    const std::string all = recorded(program);
    std::size_t at = 0;
    // "Content-Length: " has 16 characters, and the blank line's "\r\n\r\n" has 4. For
    // "Content-Length: 5\r\n\r\n[1,2]" `head` is 0 and `at` is 17, so the length is the one
    // character at 16, the body starts at 21 and the next search at 26. Stepping over the body
    // keeps its text from being taken for a header.
    while ((at = all.find("\r\n\r\n", at)) != std::string::npos) {
      const auto head = all.rfind("Content-Length: ", at);
      const std::size_t n = std::stoul(all.substr(head + 16, at - head - 16));
      auto v = json::Value::parse(all.substr(at + 4, n));
      // A response has no method and compares as "", so it is skipped.
      if (v.value("method", "") == method) out.push_back(v);
      at += 4 + n;
    }
    return out;
  }
  // In the order written. The ids of servers that have ended stay in the list, so its size counts
  // starts and not live processes.
  std::vector<pid_t> pids() {
    std::ifstream in(dir / "pids");
    std::vector<pid_t> out;
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
  }
  // Returns a copy made under the lock, so the test can go through it while more events arrive.
  std::vector<LspServerStatus> status_events() {
    std::lock_guard lock(mutex);
    std::vector<LspServerStatus> out;
    for (const auto& e : events) {
      if (auto* s = std::get_if<LspServerStatus>(&e)) out.push_back(*s);
    }
    return out;
  }
  std::vector<LspDiagnostics> diagnostic_events() {
    std::lock_guard lock(mutex);
    std::vector<LspDiagnostics> out;
    for (const auto& e : events) {
      if (auto* d = std::get_if<LspDiagnostics>(&e)) out.push_back(*d);
    }
    return out;
  }
  // Compares the text as it is, without folding aliases: ask for "rust", not "rs". Null when no
  // such server is running.
  std::shared_ptr<LspProcess> process_of(const std::string& language) {
    for (auto& a : m->running({kProject})) {
      if (a.language == language) return a.process;
    }
    return nullptr;
  }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  }
};

std::vector<LspState> states(const std::vector<LspServerStatus>& list) {
  std::vector<LspState> out;
  for (const auto& s : list) out.push_back(s.state);
  return out;
}

// Signal 0 sends nothing and just asks whether the process exists. A zombie still does, so its
// state letter is read as well.
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  // The stat line reads like "42 (name) Z 1", and the name may itself hold blanks and parentheses,
  // hence the last ")". The state letter is two characters after it. If the file vanished since
  // the kill, the text is empty and the answer is false; the caller's next round gets it right.
  auto close = all.rfind(')');
  return close != std::string::npos && all.size() > close + 2 && all[close + 2] == 'Z';
}

TEST_F(Manager, UnknownAndMissingLanguages) {
  // A language outside the registry leaves no trace: the caller gets a status, but nothing is
  // listed or announced.
  auto unknown = m->ensure(kProject, kFolder, root, "cobol");
  EXPECT_EQ(unknown.state, LspState::missing);
  EXPECT_EQ(unknown.language, "cobol");
  EXPECT_EQ(unknown.server, "");
  EXPECT_EQ(unknown.reason, std::optional<std::string>("no built-in language server for `cobol`"));
  EXPECT_TRUE(m->statuses(kProject).empty());
  EXPECT_TRUE(status_events().empty());

  // A known language without a program is listed and announced. It goes by its canonical name and
  // its first candidate, while the reason names all three.
  auto missing = m->ensure(kProject, kFolder, root, "Python");
  EXPECT_EQ(missing.state, LspState::missing);
  EXPECT_EQ(missing.language, "python");
  EXPECT_EQ(missing.server, "pyright-langserver");
  EXPECT_EQ(missing.reason,
            std::optional<std::string>("pyright-langserver / basedpyright-langserver / ruff not found in PATH"));
  EXPECT_EQ(m->statuses(kProject), std::vector<LspServerStatus>{missing});
  EXPECT_EQ(status_events(), std::vector<LspServerStatus>{missing});

  // The program turns up: the next ensure starts it, and only the ready status is listed.
  install("ruff", "--capabilities '{\"x\":1}'");
  // Another alias of the same language, so this replaces the missing entry and does not add a
  // second one. ruff is the last of the three candidates and the only one installed.
  auto ready = m->ensure(kProject, kFolder, root, "py");
  EXPECT_EQ(ready.state, LspState::ready);
  EXPECT_EQ(ready.server, "ruff");
  EXPECT_EQ(ready.capabilities, std::optional<json::Value>(json::Value::parse(R"({"x":1})")));
  EXPECT_EQ(m->statuses(kProject), std::vector<LspServerStatus>{ready});
  EXPECT_EQ(sent("ruff", "initialize").size(), 1u);
}

TEST_F(Manager, OneEnvironmentResolutionPerRootUntilARestart) {
  install("gopls");
  install("rust-analyzer");
  // Long enough for both threads to be inside ensure together; without sharing, the count below
  // would be 2.
  resolve_pause = 200;
  std::thread a([&] { m->ensure(kProject, kFolder, root, "go"); });
  std::thread b([&] { m->ensure(kProject, kFolder, root, "rust"); });
  a.join();
  b.join();
  EXPECT_EQ(resolved.load(), 1);  // the second caller waited for the first one's result
  EXPECT_EQ(m->running({kProject}).size(), 2u);
  // The alias "golang" picks the go server alone. The restart also forgets the root's environment,
  // which is why the next ensure resolves it a second time.
  EXPECT_EQ(m->restart(kProject, kFolder, std::string("golang")), 1u);
  m->ensure(kProject, kFolder, root, "go");
  EXPECT_EQ(resolved.load(), 2);
}

TEST_F(Manager, OneServerAcrossAliasesAndAFailedStart) {
  install("typescript-language-server");
  auto a = m->ensure(kProject, kFolder, root, "ts");
  auto b = m->ensure(kProject, kFolder, root, "TypeScriptReact");
  EXPECT_EQ(a.state, LspState::ready);
  // The second call returns the status of the first start: one process, and no second ready event.
  EXPECT_EQ(a, b);
  EXPECT_EQ(pids().size(), 1u);
  EXPECT_EQ(states(status_events()), std::vector<LspState>{LspState::ready});
  // A request folds its language too, so "javascript" reaches the server started for "ts". The
  // fake's answer is a JSON null, which is a success.
  EXPECT_EQ(m->request(kFolder, "javascript", "ping", nullptr), Answer(nullptr));
  EXPECT_EQ(m->request(kFolder, "go", "ping", nullptr),
            Answer(std::unexpected(std::string("no running language server for `go`"))));
  // With no server to tell, a notification is dropped and still counts as done, unlike the request
  // above.
  EXPECT_TRUE(m->notify(kFolder, "go", "x", nullptr));

  install("gopls", "--exit-on initialize");
  // The fake ends on receiving initialize, so the start fails on the closed output and not on the
  // request limit.
  auto failed = m->ensure(kProject, kFolder, root, "golang");
  EXPECT_EQ(failed.state, LspState::failed);
  EXPECT_EQ(failed.reason, std::optional<std::string>("language server closed stdout"));
  // The failed go server stays listed beside the ready one.
  EXPECT_EQ(m->statuses(kProject).size(), 2u);
}

TEST_F(Manager, RestartCountsSendsEventsAndLeavesNoStaleOne) {
  install("rust-analyzer", "--child --publish-on-open '[{\"message\":\"m\"}]'");
  install("gopls", "--exit-on initialize");
  ASSERT_EQ(m->ensure(kProject, kFolder, root, "rust").state, LspState::ready);
  ASSERT_EQ(m->ensure(kProject, kFolder, root, "go").state, LspState::failed);
  write("src/a.rs", "fn main() {}\n");
  // The query makes the manager open the file, and the opening makes the fake publish one
  // diagnostic.
  ASSERT_TRUE(m->agent_query(kProject, kFolder, root, "diagnostics", "src/a.rs", {}, {}, {}));
  // Diagnostics arrive on their own after the query, so they are polled for, 200 times 10 ms at
  // most.
  for (int k = 0; k < 200 && m->diagnostics_of(kProject, {}, {}).empty(); ++k) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(m->diagnostics_of(kProject, {}, {}).size(), 1u);
  // Fetched before the restart: afterwards the manager no longer lists the process, and its end
  // could not be watched.
  auto old = process_of("rust");
  ASSERT_TRUE(old);

  // The count is 1 although two servers are forgotten: the go server had failed and was not
  // running. Both still get a stopped event.
  EXPECT_EQ(m->restart(kProject, std::nullopt, std::nullopt), 1u);
  for (int k = 0; k < 200 && !old->ended(); ++k) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(old->ended());
  std::this_thread::sleep_for(50ms);  // room for a stray event, which must not come
  EXPECT_TRUE(m->diagnostics_of(kProject, {}, {}).empty());
  EXPECT_TRUE(m->statuses(kProject).empty());
  auto all = status_events();
  // ready (rust), failed (go), then one stopped for each: the reader's own end is not passed on.
  ASSERT_EQ(states(all), (std::vector<LspState>{LspState::ready, LspState::failed, LspState::stopped,
                                                LspState::stopped}));
  EXPECT_EQ(all[3].reason, std::nullopt);
  // The ids come from the fakes' own file, so this checks the processes themselves and not the
  // manager's view of them.
  for (pid_t pid : pids()) {
    for (int k = 0; k < 100 && !gone(pid); ++k) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone(pid)) << pid;
  }
  // The first restart emptied the list, so there is nothing left to count.
  EXPECT_EQ(m->restart(kProject, std::nullopt, std::nullopt), 0u);
}

TEST_F(Manager, ADeadServerIsStartedAgainAndStopAllIsQuiet) {
  install("gopls", "--child");
  ASSERT_EQ(m->ensure(kProject, kFolder, root, "go").state, LspState::ready);
  auto first = process_of("go");
  ::kill(first->pid(), SIGKILL);
  // The manager learns of the death through its reader, some time after the signal. An ensure
  // before that could still find the old server registered.
  for (int k = 0; k < 200 && !first->ended(); ++k) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(first->ended());
  ASSERT_EQ(m->ensure(kProject, kFolder, root, "go").state, LspState::ready);
  // `first` is still held, so the new process object cannot have been given the same address.
  EXPECT_NE(process_of("go"), first);
  EXPECT_EQ(m->request(kFolder, "go", "ping", nullptr), Answer(nullptr));
  // The server's child still holds its output, so its end may come only with the new start's
  // kill, when it is no longer news: ready first and ready last either way.
  const auto seen = states(status_events());
  EXPECT_EQ(seen.front(), LspState::ready);
  EXPECT_EQ(seen.back(), LspState::ready);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), LspState::ready), 2);
  const auto before = status_events().size();
  // Unlike restart, stopping everything sends no stopped events. The count is taken before it, and
  // the pause after it gives a stray one time to show.
  m->stop_all();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(status_events().size(), before);
  for (pid_t pid : pids()) {
    for (int k = 0; k < 100 && !gone(pid); ++k) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone(pid)) << pid;
  }
}

TEST_F(Manager, DiagnosticsStoredRemovedAndOutsideTheRootDropped) {
  // Four publications in this order: b.go with a message, a.go, a file outside the root, and b.go
  // again with an empty list.
  install("gopls", "--publish file://" + (root / "b.go").native() + "='[{\"message\":\"b\"}]'" +
                       " --publish file://" + (root / "a.go").native() + "='[{\"message\":\"a\"}]'" +
                       " --publish file:///elsewhere/c.go='[{\"message\":\"c\"}]'" +
                       " --publish file://" + (root / "b.go").native() + "='[]'");
  ASSERT_EQ(m->ensure(kProject, kFolder, root, "go").state, LspState::ready);
  for (int k = 0; k < 200 && diagnostic_events().size() < 3; ++k) std::this_thread::sleep_for(10ms);
  // Once the server has answered this, a fourth event would have had its chance to arrive before
  // the count is taken.
  ASSERT_TRUE(m->request(kFolder, "go", "ping", nullptr));
  auto got = diagnostic_events();
  // Three events for four publications: the one outside the root gives none, while the empty list
  // gives one so that listeners can clear the file.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].path, "b.go");
  EXPECT_TRUE(got[2].diagnostics.empty());
  auto stored = m->diagnostics_of(kProject, {}, {});
  // The empty list also removed the stored entry of b.go, which leaves a.go.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].path, "a.go");
}

TEST_F(Manager, AgentAnswersAreCompact) {
  install("rust-analyzer",
          "--answer 'textDocument/hover={\"contents\":[\"one\",{\"language\":\"rust\",\"value\":\"two\"},3]}'"
          " --answer 'textDocument/definition={\"uri\":\"file://" + root.native() + "/src/b.rs\",\"range\":{\"start\":{\"line\":4,\"character\":2}}}'"
          " --answer 'textDocument/references=[{\"targetUri\":\"file:///other/x.rs\",\"targetRange\":{\"start\":{\"line\":0,\"character\":0}}},{\"uri\":\"file:///y\"}]'"
          " --answer 'textDocument/documentSymbol=[{\"name\":\"main\",\"kind\":12,\"range\":{\"start\":{\"line\":9}},\"selectionRange\":{\"start\":{\"line\":2}}},{\"kind\":-1,\"name\":5}]'"
          " --publish-on-open '[{\"severity\":4,\"message\":\"h\",\"range\":{\"start\":{\"line\":1,\"character\":3}}},{\"code\":\"E1\",\"source\":\"rs\"}]'");
  write("src/a.rs", "fn main() {}\n");
  auto hover = m->agent_query(kProject, kFolder, root, "hover", "src/a.rs", 10, 5, {});
  ASSERT_TRUE(hover) << hover.error();
  // The plain string and the object's value are joined by a blank line; the 3 is neither and is
  // left out.
  EXPECT_EQ(hover->dump(), R"({"hover":"one\n\ntwo"})");
  auto hovers = sent("rust-analyzer", "textDocument/hover");
  ASSERT_EQ(hovers.size(), 1u);
  EXPECT_EQ(hovers[0]["params"]["position"].dump(), R"({"character":4,"line":9})");
  // Without a position the query asks about the very start of the file.
  ASSERT_TRUE(m->agent_query(kProject, kFolder, root, "hover", "src/a.rs", {}, {}, {}));
  EXPECT_EQ(sent("rust-analyzer", "textDocument/hover")[1]["params"]["position"].dump(), R"({"character":0,"line":0})");

  EXPECT_EQ(m->agent_query(kProject, kFolder, root, "definition", "src/a.rs", 1, 1, {})->dump(),
            R"({"locations":[{"column":3,"line":5,"path":"src/b.rs"}]})");
  // The link form with targetUri and targetRange is read as well. A file outside the root keeps
  // its URI, and the second entry, which has no range, is dropped.
  EXPECT_EQ(m->agent_query(kProject, kFolder, root, "references", "src/a.rs", 1, 1, {})->dump(),
            R"({"locations":[{"column":1,"line":1,"path":"file:///other/x.rs"}]})");
  EXPECT_EQ(sent("rust-analyzer", "textDocument/references")[0]["params"]["context"].dump(),
            R"({"includeDeclaration":true})");
  EXPECT_EQ(m->agent_query(kProject, kFolder, root, "symbols", "src/a.rs", {}, {}, {})->dump(),
            R"({"symbols":[{"kind":12,"line":3,"name":"main"},{"kind":0,"line":1,"name":""}]})");
  auto diags = m->agent_query(kProject, kFolder, root, "diagnostics", "src/a.rs", {}, {}, {});
  ASSERT_TRUE(diags);
  EXPECT_EQ(diags->dump(),
            R"({"diagnostics":[{"code":null,"column":4,"line":2,"message":"h","path":"src/a.rs","severity":"hint","source":null},)"
            R"({"code":"E1","column":1,"line":1,"message":"","path":"src/a.rs","severity":"error","source":"rs"}]})");
  // The text never changed: one didOpen, no didChange, however many calls.
  EXPECT_EQ(sent("rust-analyzer", "textDocument/didOpen").size(), 1u);
  EXPECT_TRUE(sent("rust-analyzer", "textDocument/didChange").empty());

  // A definition answer of null gives no locations.
  install("gopls");
  write("m.go", "package m\n");
  EXPECT_EQ(m->agent_query(kProject, kFolder, root, "definition", "m.go", 1, 1, {})->dump(), R"({"locations":[]})");
}

TEST_F(Manager, AnEditIsSentAsAChangeWithTheNextVersion) {
  install("rust-analyzer");
  write("a.rs", "one\n");
  ASSERT_TRUE(m->agent_query(kProject, kFolder, root, "hover", "a.rs", {}, {}, {}));
  write("a.rs", "two\n");
  ASSERT_TRUE(m->agent_query(kProject, kFolder, root, "definition", "a.rs", {}, {}, {}));
  // The text is the same as at the query before, so this one must not send a change.
  ASSERT_TRUE(m->agent_query(kProject, kFolder, root, "definition", "a.rs", {}, {}, {}));
  write("a.rs", "three\n");
  ASSERT_TRUE(m->agent_query(kProject, kFolder, root, "hover", "a.rs", {}, {}, {}));
  // Each query returned with the server's answer, so the frames sent ahead of it are already in
  // the record.
  auto opens = sent("rust-analyzer", "textDocument/didOpen");
  ASSERT_EQ(opens.size(), 1u);
  const std::string uri = path_to_file_uri(root / "a.rs");
  EXPECT_EQ(opens[0]["params"].dump(),
            R"({"textDocument":{"languageId":"rust","text":"one\n","uri":")" + uri + R"(","version":1}})");
  auto changes = sent("rust-analyzer", "textDocument/didChange");
  ASSERT_EQ(changes.size(), 2u);
  // A change carries the whole new text and no range, so it does not depend on what the server
  // held before.
  EXPECT_EQ(changes[0]["params"].dump(),
            R"({"contentChanges":[{"text":"two\n"}],"textDocument":{"uri":")" + uri + R"(","version":2}})");
  // Versions go up by one for each change sent, not for each query: 1 at the opening, 2 for "two",
  // 3 for "three".
  EXPECT_EQ(changes[1]["params"]["textDocument"]["version"], 3);
}

TEST_F(Manager, AgentRefusalsAndOrderOfChecks) {
  install("rust-analyzer");
  write("a.rs", "x\n");
  fs::create_directories(dir / "data");
  std::ofstream(dir / "outside.rs") << "secret\n";
  std::ofstream(dir / "data/log.rs") << "secret\n";
  fs::create_symlink(dir / "outside.rs", root / "link.rs");
  fs::create_symlink(dir / "data", root / "data");
  const std::string outside = "the path is outside the folder", link = "the path holds a symbolic link";
  // The explicit length of 9 keeps the part behind the NUL, where a plain literal would end.
  // "sub/../a.rs" is refused although it would lead back into the root. The last two cases cover a
  // link as the file itself and a link as a folder on the way.
  const std::pair<std::string, std::string> refused[] = {
      {"../outside.rs", outside}, {(dir / "outside.rs").native(), outside}, {std::string("a.rs\0x.rs", 9), outside},
      {"sub/../a.rs", outside},   {"link.rs", link},                        {"data/log.rs", link},
  };
  for (const auto& [p, why] : refused) {
    auto got = m->agent_query(kProject, kFolder, root, "definition", p, {}, {}, {});
    ASSERT_FALSE(got) << p;
    EXPECT_EQ(got.error(), "cannot read `" + p + "`: " + why) << p;
  }
  // No refused file reached the server.
  EXPECT_TRUE(sent("rust-analyzer", "textDocument/didOpen").empty());
  // Searches the raw record, so the text would be found in whatever kind of message it was sent.
  EXPECT_TRUE(recorded("rust-analyzer").find("secret") == std::string::npos);

  EXPECT_EQ(m->agent_query(kProject, kFolder, root, "hover", {}, {}, {}, {}).error(), "`path` is required for `hover`");
  // An unknown action without a path gets the same complaint as a known one: the path is checked
  // before the action's name.
  EXPECT_EQ(m->agent_query(kProject, kFolder, root, "rename", {}, {}, {}, {}).error(), "`path` is required for `rename`");
  EXPECT_EQ(m->agent_query(kProject, kFolder, root, "definition", "a.c", {}, {}, {}).error(),
            "no built-in language server for `a.c`");
  // There is no b.go either, yet the error is about the server: starting it comes before reading
  // the file.
  EXPECT_EQ(m->agent_query(kProject, kFolder, root, "hover", "b.go", {}, {}, {}).error(),
            "gopls not found in PATH");
  EXPECT_TRUE(m->agent_query(kProject, kFolder, root, "hover", "nope.rs", {}, {}, {}).error().starts_with(
      "cannot read `nope.rs`: "));
  // An unknown action is found out only after the file was opened.
  EXPECT_EQ(m->agent_query(kProject, kFolder, root, "rename", "a.rs", {}, {}, {}).error(), "unknown lsp action `rename`");
  ASSERT_TRUE(m->request(kFolder, "rust", "ping", nullptr));  // the fake has read all before it
  // The single opening is that of a.rs for "rename"; nope.rs could not be read and was not opened.
  EXPECT_EQ(sent("rust-analyzer", "textDocument/didOpen").size(), 1u);
}

TEST_F(Manager, WorkspaceSymbolsOfEveryServerOfTheFolder) {
  json::Value list = json::Value::array();
  // Two servers give this same list, 120 symbols together, which is more than the 100 an answer
  // holds.
  for (int i = 0; i < 60; ++i) {
    list.push_back(json::Value{{"name", "s" + std::to_string(i)}, {"kind", 12},
                               {"location", {{"uri", "file://" + root.native() + "/x.go"},
                                             {"range", {{"start", {{"line", i}, {"character", 0}}}}}}}});
  }
  std::ofstream(dir / "symbols.json") << list.dump();
  // The list goes through a file because its many double quotes would be hard to get through the
  // script. The shell puts it in place when the server starts.
  install("gopls", "--answer \"workspace/symbol=$(/bin/cat " + (dir / "symbols.json").native() + ")\"");
  install("rust-analyzer", "--error workspace/symbol=no");
  install("nil", "--answer \"workspace/symbol=$(/bin/cat " + (dir / "symbols.json").native() + ")\"");
  // No server is running yet. A workspace search has no file to tell the language by, so it starts
  // none and the answer is empty.
  EXPECT_EQ(m->agent_query(kProject, kFolder, root, "symbols", {}, {}, {}, {})->dump(), R"({"symbols":[]})");
  for (const char* l : {"go", "rust", "nix"}) ASSERT_EQ(m->ensure(kProject, kFolder, root, l).state, LspState::ready);
  // The failing rust server costs the others nothing: their symbols are still returned.
  auto got = m->agent_query(kProject, kFolder, root, "symbols", {}, {}, {}, "s1");
  ASSERT_TRUE(got);
  ASSERT_EQ((*got)["symbols"].size(), 100u);
  EXPECT_EQ((*got)["symbols"][0].dump(), R"({"kind":12,"line":1,"name":"s0","path":"x.go"})");
  EXPECT_EQ(sent("gopls", "workspace/symbol")[0]["params"].dump(), R"({"query":"s1"})");
}

}  // namespace
}  // namespace brelk::lsp
