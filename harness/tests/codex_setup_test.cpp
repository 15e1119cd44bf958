// Codex setup and the trust check against fixture home folders, with a runner that records the
// words and input it is given and answers as `codex` would.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "harness/codex.hpp"
#include "harness/registry.hpp"
#include "harness/setup.hpp"
#include "harness/tests/test_home.hpp"

using namespace brelk::harness;
using codex::Codex;
namespace fs = std::filesystem;
using namespace brelk::harness::fixture;

namespace {

using Answer = std::expected<Output, std::string>;
using Words = std::vector<std::string>;

// Joins the words with single spaces to make the key for stored answers, so {"codex", "mcp"}
// becomes "codex mcp". Word boundaries are lost here, which is why tests check boundaries on the
// recorded calls.
std::string key(const Words& w) {
  std::string k;
  for (const auto& x : w) k += (k.empty() ? "" : " ") + x;
  return k;
}

// Stands in for running programs: each command is recorded, then answered from a table keyed by
// its words. The run methods are const, so the record is mutable and guarded by a mutex.
class FakeRunner final : public Runner {
 public:
  struct Call {
    Words words;
    std::optional<std::string> input;
    // True when the command came through run_until, which is how tests recognize the app-server
    // run.
    bool until = false;
  };
  // Tests write to this map directly, without the lock, so an answer has to be in place before the
  // command runs.
  std::map<std::string, Answer> answers;
  // While set, each command fails with this text, even one that has a stored answer.
  std::optional<std::string> cannot_run;

  Answer run(const Words& words, const std::optional<std::string>& input) const override {
    return answer({words, input, false});
  }
  // Like the daemon's runner: the program is ended as soon as the stop test accepts what it
  // wrote so far, so later output is never seen.
  Answer run_until(const Words& words, const std::optional<std::string>& input,
                   const std::function<bool(std::string_view)>& stop) const override {
    // This is a copy, so cutting the output below leaves the stored answer whole for the next run.
    Answer a = answer({words, input, true});
    if (!a) return a;
    std::string& out = a->out;
    // Offers the output one line longer each time. The stop test gets everything so far, not just
    // the new line: for "a\nb\n" it sees "a\n" and then "a\nb\n".
    for (std::size_t at = 0; at < out.size();) {
      std::size_t lf = out.find('\n', at);
      // A last line without a line feed is still offered, up to the end of the output.
      std::size_t end = lf == std::string::npos ? out.size() : lf + 1;
      if (stop(std::string_view(out).substr(0, end))) {
        out.resize(end);
        a->status.reset();  // killed
        break;
      }
      at = end;
    }
    return a;
  }
  // Returns a copy made under the lock, so the caller can walk it while further commands are
  // recorded.
  std::vector<Call> calls() const {
    std::lock_guard lock(m_);
    return calls_;
  }
  // Gives only the command lines, in the order they ran. It reads through calls() and takes no
  // lock itself, since locking this mutex twice in one thread is not allowed.
  std::vector<Words> words() const {
    std::vector<Words> out;
    for (const auto& c : calls()) out.push_back(c.words);
    return out;
  }
  // Clears the record but keeps the answers, so a test can check the commands of its next step
  // alone.
  void forget() {
    std::lock_guard lock(m_);
    calls_.clear();
  }

 private:
  Answer answer(Call call) const {
    std::lock_guard lock(m_);
    // The key must be made before the next line moves the call away.
    std::string k = key(call.words);
    calls_.push_back(std::move(call));
    // Checked after recording, so a command that could not run still shows up in calls().
    if (cannot_run) return std::unexpected(*cannot_run);
    auto it = answers.find(k);
    // A command without a stored answer fails with status 1. A new fixture therefore behaves as if
    // no brelk server were registered, with no setup needed.
    if (it == answers.end()) return Output{"", "unknown command\n", 1};
    return it->second;
  }
  mutable std::mutex m_;
  mutable std::vector<Call> calls_;
};

// The command of the trust check. It serves both as the key for the prepared answer and as the
// words expected in the record.
const Words kServer = {"codex", "app-server", "--listen", "stdio://"};

// Gives each test a host inside a temporary folder, a fake runner, and helpers that prepare hooks,
// skill link and server entry. The adapter is the shared one, so what differs between tests lives
// in the host and the runner.
struct CodexSetup : ::testing::Test {
  TempDir t;
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  Host host;
  const Codex& adapter = static_cast<const Codex&>(*codex::adapter());

  CodexSetup() {
    fixture::place(host, t.path);
    host.runner = runner;
    // configure refuses to work without this folder; NoHomeFolder removes it again to show that.
    fs::create_directories(host.home / ".codex");
    fs::create_directories(setup::skill_source(host));
  }
  fs::path hooks() const { return host.home / ".codex" / "hooks.json"; }
  fs::path link() const { return host.home / ".codex" / "skills" / "brelk"; }
  std::string tool() const { return host.tool.string(); }
  Words get() const { return {"codex", "mcp", "get", "brelk"}; }
  // Answers are found by the full command, so these words must equal what the adapter runs. A
  // changed argument would get the "unknown command" answer instead.
  Words add() const { return {"codex", "mcp", "add", "brelk", "--", tool(), "mcp", "codex"}; }
  Words remove() const { return {"codex", "mcp", "remove", "brelk"}; }
  void entry_is(std::string out) { runner->answers[key(get())] = Output{std::move(out), "", 0}; }
  // Writes the output of a current entry: the command is exactly the tool path and the arguments
  // are "mcp codex". The other lines are there only as ordinary surroundings.
  void entry_current() {
    entry_is("brelk\n  enabled: true\n  transport: stdio\n  command: " + tool() +
             "\n  args: mcp codex\n  cwd: -\n  env: -\n");
  }
  // The app server lists these handlers for the hooks of Brelk and of the user.
  void server_lists(const std::string& handlers, std::string before = "") {
    // Prepares three answer lines after any text in before: the reply to id 1, the hook list under
    // id 2, and a second id 2 line. run_until cuts the output after the first line the stop test
    // accepts, so the last line must never reach the parser.
    runner->answers[key(kServer)] =
        Output{before + R"({"id":1,"result":{"userAgent":"codex/1"}})" "\n" +
                   R"({"id":2,"result":{"data":[{"cwd":"/","hooks":[)" + handlers + "]}]}}\n" +
                   R"({"id":2,"result":"a later line that must not be read"})" "\n",
               "", 0};
  }
  // Describes one of Brelk's own hooks as the app server would list it. The command is taken from
  // the hook file, so it matches what configure writes; changing source or type makes an entry
  // that the trust check must pass over.
  std::string handler(const std::string& event, const std::string& trust,
                      const std::string& source = "user", const std::string& type = "command") {
    HookFile file = Codex::hook_file(host);
    for (const auto& e : file.events)
      if (e.event == event)
        return R"({"eventName":")" + event + R"(","source":")" + source + R"(","handlerType":")" + type +
               R"(","command":)" + quote(file.command(e)) + R"(,"trustStatus":")" + trust + "\"}";
    // An event that is not in the hook file gives an empty string, so a misspelled name would
    // quietly produce an empty hook list.
    return "";
  }
  // Reaches the finished state through the setup functions and a prepared entry, not through
  // configure, so no command is recorded on the way.
  void set_up_everything() {
    ASSERT_EQ(setup::edit_hook_file(host, hooks(), Codex::hook_file(host), false, "codex"), true);
    ASSERT_EQ(setup::link_skill(host, link()), std::nullopt);
    entry_current();
  }
  // Lays the prepared home over the host's, replacing files of the same name, which gives the test
  // a hooks.json with a user's own hooks in it.
  void use_fixture() {
    fs::copy(fs::path(BRELK_SOURCE_DIR) / "harness/tests/fixtures/codex/home", host.home,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
};

TEST_F(CodexSetup, Identity) {
  const About& a = adapter.about();
  EXPECT_EQ(a.key, "codex");
  EXPECT_EQ(a.display_name, "OpenAI Codex CLI");
  EXPECT_EQ(a.short_name, "Codex CLI");
  EXPECT_EQ(a.switch_sources, (std::vector<Source>{Source::Resume, Source::Clear, Source::Fork}));
  EXPECT_FALSE(a.resume_to_deliver);
  EXPECT_EQ(a.interactive(Event{}), std::nullopt);
  EXPECT_NE(a.icon.find("<title>Codex CLI (OpenAI)</title>"), std::string::npos);
  EXPECT_TRUE(a.icon.ends_with("</svg>\n"));
  EXPECT_TRUE(adapter.forward_env().empty());
  EXPECT_EQ(adapter.login_variables(), Words{"CODEX_HOME"});
  auto looked_up = registry::lookup("codex");
  ASSERT_TRUE(looked_up);
  // Compares addresses: the registry must hand out the very same adapter object, not an equal one.
  EXPECT_EQ(*looked_up, &adapter);
}

TEST_F(CodexSetup, FreshHomeConfiguredKeepingTheUsersHooks) {
  use_fixture();
  // Kept in parsed form, so the comparison after unconfigure is about content and not about
  // spacing.
  auto original = Json::parse(read(hooks()));
  ASSERT_TRUE(original);
  EXPECT_EQ(adapter.status(host), Status::not_set_up());
  // Nothing is set up: the app server is not asked.
  EXPECT_EQ(runner->words(), std::vector<Words>{get()});

  runner->forget();
  runner->answers[key(add())] = Output{"Added global MCP server 'brelk'.\n", "", 0};
  ASSERT_EQ(adapter.configure(host), std::nullopt);
  // The entry is read first, and add follows because the read found none.
  EXPECT_EQ(runner->words(), (std::vector<Words>{get(), add()}));

  auto doc = Json::parse(read(hooks()));
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc->get("note")->as_string(), "mine");
  EXPECT_NE(read(hooks()).find("say finished"), std::string::npos);
  const Json* all = doc->get("hooks");
  ASSERT_TRUE(all);
  HookFile file = Codex::hook_file(host);
  ASSERT_EQ(file.events.size(), 10u);
  for (const auto& e : file.events) {
    const Json* groups = all->get(e.event);
    ASSERT_TRUE(groups && groups->as_array()) << e.event;
    // Brelk's group is looked for at the end of each event's list, so groups of the user must stay
    // in front of it.
    const Json& ours = groups->as_array()->back();
    const Json& h = (*ours.get("hooks")->as_array())[0];
    // The tool path is wrapped in single quotes within the command, and only the SessionStart
    // command carries --answer.
    std::string expected = "'" + tool() + "' hook codex" + (e.event == "SessionStart" ? " --answer" : "");
    EXPECT_EQ(*h.get("command")->as_string(), expected);
    // Interrupt and SessionEnd get a timeout of 3, the other eight events get 5.
    bool short_one = e.event == "Interrupt" || e.event == "SessionEnd";
    EXPECT_EQ(*h.get("timeout")->as_unsigned(), short_one ? 3u : 5u) << e.event;
  }
  EXPECT_EQ(fs::read_symlink(link()), setup::skill_source(host));

  // The fake runner does not act on the add command, so the entry it would have created is put in
  // place by hand.
  entry_current();
  server_lists(handler("Stop", "trusted") + "," + handler("SessionStart", "trusted"));
  EXPECT_EQ(adapter.status(host), Status::ready());

  runner->answers[key(remove())] = Output{"Removed global MCP server 'brelk'.\n", "", 0};
  runner->forget();
  ASSERT_EQ(adapter.unconfigure(host), std::nullopt);
  // Removal also reads the entry first and runs remove only because the entry is Brelk's own.
  EXPECT_EQ(runner->words(), (std::vector<Words>{get(), remove()}));
  auto restored = Json::parse(read(hooks()));
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, *original);
  // symlink_status does not follow the link, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
}

TEST_F(CodexSetup, NoHomeFolder) {
  fs::remove_all(host.home / ".codex");
  EXPECT_EQ(adapter.configure(host), "Codex has no home folder. Start Codex once.");
  // The missing folder is noticed before any command runs, and configure does not create it.
  EXPECT_TRUE(runner->calls().empty());
  EXPECT_FALSE(fs::exists(host.home / ".codex"));
  // Undoing a setup that was never made counts as success: the entry is read, found missing, and
  // no remove is run.
  EXPECT_EQ(adapter.unconfigure(host), std::nullopt);
  EXPECT_EQ(runner->words(), std::vector<Words>{get()});
  EXPECT_FALSE(fs::exists(host.home / ".codex"));
}

TEST_F(CodexSetup, EntryStates) {
  struct Case {
    std::string out;
    codex::Entry entry;
  };
  // A current entry may have tabs, carriage returns and runs of spaces around its words. With
  // Brelk's command but other or no arguments it is Older. A different command, extra words after
  // the tool path, or a url in place of a command makes it Foreign.
  const std::vector<Case> cases = {
      {"brelk\n  command: " + tool() + "\n  args: mcp codex\n", codex::Entry::Current},
      {"brelk\r\n\t command:   " + tool() + "  \r\n args:\tmcp   codex \r\n", codex::Entry::Current},
      {"brelk\n  command: " + tool() + "\n  args: mcp\n", codex::Entry::Older},
      {"brelk\n  command: " + tool() + "\n", codex::Entry::Older},
      {"brelk\n  command: " + tool() + " --verbose\n  args: mcp codex\n", codex::Entry::Foreign},
      {"brelk\n  command: /usr/bin/other\n  args: mcp codex\n", codex::Entry::Foreign},
      {"brelk\n  url: https://example.test/mcp\n", codex::Entry::Foreign},
      // Only the first command line counts.
      {"command: /usr/bin/other\ncommand: " + tool() + "\nargs: codex\n", codex::Entry::Foreign},
  };
  for (const auto& c : cases) {
    entry_is(c.out);
    EXPECT_EQ(Codex::entry(host), c.entry) << c.out;
  }
  // A failing get command means the entry is missing, whereas a command that cannot be started at
  // all, as below, is a state of its own.
  runner->answers[key(get())] = Output{"", "Error: No MCP server named 'brelk' found.\n", 1};
  EXPECT_EQ(Codex::entry(host), codex::Entry::Missing);
  runner->cannot_run = "codex: not found";
  EXPECT_EQ(Codex::entry(host), codex::Entry::Unrunnable);
}

TEST_F(CodexSetup, OlderEntryIsAddedOverWithoutARemove) {
  set_up_everything();
  entry_is("brelk\n  command: " + tool() + "\n  args: mcp\n");
  EXPECT_EQ(adapter.status(host),
            Status::trouble("The brelk tool server is an older entry. Configure replaces it."));
  // Only add has an answer. A remove would fail here, and it would also show up in the recorded
  // words.
  runner->answers[key(add())] = Output{"", "", 0};
  runner->forget();
  EXPECT_EQ(adapter.configure(host), std::nullopt);
  EXPECT_EQ(runner->words(), (std::vector<Words>{get(), add()}));
}

// Walks through the trouble texts. The later steps leave earlier faults in place, which also fixes
// which fault is reported first.
TEST_F(CodexSetup, StatusTexts) {
  auto skills_text = "The Brelk skill is missing from " + link().parent_path().string() + ".";
  set_up_everything();
  server_lists(handler("Stop", "trusted"));
  EXPECT_EQ(adapter.status(host), Status::ready());

  fs::remove(link());
  // Drops the app-server run of the ready check above, so that the loop below sees only what this
  // status call ran.
  runner->forget();
  EXPECT_EQ(adapter.status(host), Status::trouble(skills_text));
  for (const auto& c : runner->calls()) EXPECT_FALSE(c.until);  // no app-server run

  ASSERT_EQ(setup::link_skill(host, link()), std::nullopt);
  // Without a stored answer the get command fails with status 1, which reads as a missing entry.
  runner->answers.erase(key(get()));
  EXPECT_EQ(adapter.status(host), Status::trouble("The brelk tool server is missing."));
  entry_is("command: /opt/other\n");
  EXPECT_EQ(adapter.status(host), Status::trouble("Another entry named brelk exists."));

  // Passing true takes Brelk's hooks out again. The foreign entry is still there, so the next text
  // shows that missing hooks are reported before it.
  ASSERT_EQ(setup::edit_hook_file(host, hooks(), Codex::hook_file(host), true, "codex"), true);
  EXPECT_EQ(adapter.status(host), Status::trouble("Brelk's hooks are missing from hooks.json."));
  // The hooks are still missing, yet a codex that cannot be run is reported ahead of them.
  runner->cannot_run = "codex: not found";
  EXPECT_EQ(adapter.status(host), Status::trouble("Brelk cannot run codex to read its tool server."));
}

TEST_F(CodexSetup, TrustCheck) {
  set_up_everything();
  const std::string untrusted_text =
      "Codex does not trust Brelk's hooks. Type /hooks in Codex and trust them.";
  struct Case {
    const char* name;
    std::string handlers;
    std::string before;
    Status expected;
  };
  // One untrusted or modified hook is enough for trouble, while "managed" counts as trusted. A
  // hook matters only if source, handler type and command are all Brelk's and a trust status is
  // given. The log lines put near misses before the answer: plain text, a message without id, the
  // id "2" as a string, and 2.0.
  std::vector<Case> cases = {
      {"untrusted", handler("Stop", "trusted") + "," + handler("PreToolUse", "untrusted"), "",
       Status::trouble(untrusted_text)},
      {"modified", handler("SessionStart", "modified"), "", Status::trouble(untrusted_text)},
      {"all trusted", handler("Stop", "trusted") + "," + handler("PreToolUse", "managed"), "",
       Status::ready()},
      {"log lines first", handler("Stop", "untrusted"),
       "WARN starting app server\n{\"method\":\"notice\"}\n{\"id\":\"2\",\"result\":{}}\n{\"id\":2.0}\n",
       Status::trouble(untrusted_text)},
      {"another source", handler("Stop", "untrusted", "project"), "", Status::ready()},
      {"another handler type", handler("Stop", "untrusted", "user", "prompt"), "", Status::ready()},
      {"a user's own hook", R"({"source":"user","handlerType":"command","command":"say hi","trustStatus":"untrusted"})",
       "", Status::ready()},
      {"no trust status", R"({"source":"user","handlerType":"command","command":)" +
                              quote(Codex::hook_file(host).command(Codex::hook_file(host).events[5])) + "}",
       "", Status::ready()},
  };
  for (const auto& c : cases) {
    server_lists(c.handlers, c.before);
    runner->forget();
    EXPECT_EQ(adapter.status(host), c.expected) << c.name;
    auto calls = runner->calls();
    // An assertion and not an expectation, because the lines below index the second call. The
    // first call reads the entry, the second asks the app server.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].until);
    EXPECT_EQ(calls[1].words, kServer);
    // Three messages, one per line. The middle one has no id and so expects no reply; the list
    // request uses id 2, the id the stop test waits for.
    EXPECT_EQ(calls[1].input,
              "{\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"brelk\","
              "\"version\":\"1\"}}}\n{\"method\":\"initialized\"}\n"
              "{\"id\":2,\"method\":\"hooks/list\",\"params\":{\"cwds\":[]}}\n");
  }

  // Answers of another shape give no answer, and the status stays ready.
  for (std::string body : {std::string(R"({"id":2,"result":{}})"),
                           std::string(R"({"id":2,"result":{"data":[{"cwd":"/"}]}})"),
                           std::string(R"({"id":2,"error":{"code":-32601}})")}) {
    runner->answers[key(kServer)] = Output{body + "\n", "", 0};
    EXPECT_EQ(Codex::trust(host), std::nullopt) << body;
    EXPECT_EQ(adapter.status(host), Status::ready()) << body;
  }
  // A run that fails or takes too long leaves the status ready as well: only a clear answer that a
  // hook is not trusted causes trouble.
  runner->answers[key(kServer)] = std::unexpected(std::string("the command ran too long"));
  EXPECT_EQ(adapter.status(host), Status::ready());

  // The stop test passes only the answer's line.
  EXPECT_TRUE(codex::trust::is_answer(R"({"id":2,"result":{}})"));
  EXPECT_FALSE(codex::trust::is_answer(R"({"id":1,"result":{}})"));
  // The id must be the integer 2. The number 2.0, the string "2" and a line cut off before its
  // closing brace are all turned down.
  EXPECT_FALSE(codex::trust::is_answer(R"({"id":2.0})"));
  EXPECT_FALSE(codex::trust::is_answer(R"({"id":"2"})"));
  EXPECT_FALSE(codex::trust::is_answer(R"({"id":2)"));
}

TEST_F(CodexSetup, ForeignAndUnrunnable) {
  entry_is("brelk\n  command: npx other-server\n");
  EXPECT_EQ(adapter.configure(host), "Another entry named brelk exists.");
  // The foreign entry stops configure before the hook file is written.
  EXPECT_FALSE(fs::exists(hooks()));

  ASSERT_EQ(setup::edit_hook_file(host, hooks(), Codex::hook_file(host), false, "codex"), true);
  ASSERT_EQ(setup::link_skill(host, link()), std::nullopt);
  runner->forget();
  // Brelk's own hooks and link are cleared away, but the foreign entry stays: the record shows
  // that no remove was run.
  EXPECT_EQ(adapter.unconfigure(host), std::nullopt);
  EXPECT_EQ(runner->words(), std::vector<Words>{get()});
  EXPECT_FALSE(fs::exists(fs::symlink_status(link())));

  ASSERT_EQ(setup::edit_hook_file(host, hooks(), Codex::hook_file(host), false, "codex"), true);
  ASSERT_EQ(setup::link_skill(host, link()), std::nullopt);
  runner->cannot_run = "codex: not found";
  EXPECT_EQ(adapter.configure(host), "Brelk cannot run codex. Check that it is installed.");
  // Unlike configure, unconfigure has already done part of its work when it reports this.
  EXPECT_EQ(adapter.unconfigure(host), "Brelk cannot run codex. The tool server stays registered.");
  // The hooks are gone while the skill link is still there, so the hooks are taken out before the
  // server step and the link only after it succeeds.
  EXPECT_EQ(setup::hook_file_state(hooks(), Codex::hook_file(host)), HookState::Absent);
  EXPECT_TRUE(fs::is_symlink(link()));
}

TEST_F(CodexSetup, FailedCommands) {
  runner->answers[key(add())] = Output{"", "Error: invalid name\nmore\n", 1};
  // Only the first line of the error output goes into the message; "more" is left out.
  EXPECT_EQ(adapter.configure(host), "codex mcp add failed: Error: invalid name");
  // Nothing is written to the hook file unless the add command succeeds.
  EXPECT_FALSE(fs::exists(hooks()));
  // Normal output is not used as the reason, so "out" is ignored and the text says there was no
  // message.
  runner->answers[key(add())] = Output{"out\n", "", 2};
  EXPECT_EQ(adapter.configure(host), "codex mcp add failed: no message");

  set_up_everything();
  runner->answers[key(remove())] = Output{"", "Error: busy\n", 1};
  EXPECT_EQ(adapter.unconfigure(host), "codex mcp remove failed: Error: busy");
  // A failed remove ends unconfigure before the link is deleted, so the link is still in place.
  EXPECT_TRUE(fs::is_symlink(link()));
}

TEST_F(CodexSetup, CodexHomeFromTheLoginShell) {
  fs::path elsewhere = t.path / "codex-home";
  fs::create_directories(elsewhere);
  // The override moves the whole setup: hooks and skill link go to this folder, and the default
  // one gets no hook file.
  host.overrides["CODEX_HOME"] = elsewhere.string();
  runner->answers[key(add())] = Output{"", "", 0};
  ASSERT_EQ(adapter.configure(host), std::nullopt);
  EXPECT_TRUE(fs::exists(elsewhere / "hooks.json"));
  EXPECT_TRUE(fs::is_symlink(elsewhere / "skills" / "brelk"));
  EXPECT_FALSE(fs::exists(hooks()));
  // An empty override counts as none, so the path falls back to .codex in the home folder.
  host.overrides["CODEX_HOME"] = "";
  EXPECT_EQ(Codex::hooks(host), hooks());
}

}  // namespace
