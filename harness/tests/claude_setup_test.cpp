// Claude Code setup against fixture home folders, with a runner that records the words it is
// given and answers as `claude` would.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "harness/claude.hpp"
#include "harness/registry.hpp"
#include "harness/setup.hpp"
#include "harness/tests/test_home.hpp"

using namespace brelk::harness;
using claude::Claude;
namespace fs = std::filesystem;
using namespace brelk::harness::fixture;

namespace {

using Answer = std::expected<Output, std::string>;

// Each command is looked up in answers and put on record, so a test can check which commands ran
// and in what order. The mutex covers the record, but tests write answers and cannot_run without
// it, so change those two only while no command is running.
class FakeRunner final : public Runner {
 public:
  // Canned answers by the words joined with blanks; anything else exits 1.
  std::map<std::string, Answer> answers;
  // Set: no command can be run at all.
  std::optional<std::string> cannot_run;

  Answer run(const std::vector<std::string>& words,
             const std::optional<std::string>& input) const override {
    std::lock_guard lock(m_);
    // The call is recorded before cannot_run is looked at, so an attempt that fails to start still
    // shows up in calls().
    calls_.push_back(words);
    (void)input;
    if (cannot_run) return std::unexpected(*cannot_run);
    std::string key;
    // Joining with blanks loses the word borders: {"a b"} and {"a", "b"} give the same key.
    // ClaudeSetup::key must join in the same way, or its answers would not be found.
    for (const auto& w : words) key += (key.empty() ? "" : " ") + w;
    auto it = answers.find(key);
    // Tests lean on this default: as long as no answer is set for `claude mcp get brelk`, the
    // adapter takes the entry to be missing.
    if (it == answers.end()) return Output{"", "unknown command\n", 1};
    return it->second;
  }
  Answer run_until(const std::vector<std::string>& words, const std::optional<std::string>& input,
                   const std::function<bool(std::string_view)>&) const override {
    // The predicate is not consulted. The whole canned answer comes back at once, and the call
    // lands in the same record.
    return run(words, input);
  }
  std::vector<std::vector<std::string>> calls() const {
    std::lock_guard lock(m_);
    return calls_;
  }
  // Only the record is emptied; answers and cannot_run stay as they are for the next step of a
  // test.
  void forget() {
    std::lock_guard lock(m_);
    calls_.clear();
  }

 private:
  mutable std::mutex m_;
  mutable std::vector<std::vector<std::string>> calls_;
};

using Words = std::vector<std::string>;

// Each test gets its own temporary home and host, while the adapter is one object shared by all of
// them. The host holds the same runner that the test keeps, so answers set in the middle of a test
// reach the adapter's next call.
struct ClaudeSetup : ::testing::Test {
  TempDir t;
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  Host host;
  // The cast is unchecked and holds only as long as adapter() returns a Claude.
  const Claude& adapter = static_cast<const Claude&>(*claude::adapter());

  ClaudeSetup() {
    // This has to come first, since the folders created below are derived from the host it fills
    // in.
    fixture::place(host, t.path);
    host.runner = runner;
    fs::create_directories(host.home);
    // The skill link points at this folder, so it is made here for every test.
    fs::create_directories(setup::skill_source(host));
  }
  fs::path settings() const { return host.home / ".claude" / "settings.json"; }
  fs::path link() const { return host.home / ".claude" / "skills" / "brelk"; }
  std::string tool() const { return host.tool.string(); }
  Words get() const { return {"claude", "mcp", "get", "brelk"}; }
  // The words after "--" are the command line of the tool server itself. They include the tool
  // path, so a test that changes host.tool must do so before it uses add() as a key.
  Words add() const {
    return {"claude", "mcp", "add", "--scope", "user", "brelk", "--", tool(), "mcp", "claude",
            "--env", "CLAUDE_CODE_SESSION_ID"};
  }
  Words remove() const { return {"claude", "mcp", "remove", "--scope", "user", "brelk"}; }
  // The result must equal the key FakeRunner::run builds. With any difference the canned answer is
  // missed and the command exits 1.
  static std::string key(const Words& w) {
    std::string k;
    for (const auto& x : w) k += (k.empty() ? "" : " ") + x;
    return k;
  }
  // What `claude mcp get brelk` prints for an entry added by Brelk.
  void entry_is(std::string out) { runner->answers[key(get())] = Output{std::move(out), "", 0}; }
  // The command and arguments mirror the words that add() registers, which is what makes status
  // count the entry as current. The tool path is read at the time of the call.
  void entry_current() {
    entry_is("brelk:\n  Scope: User config\n  Type: stdio\n  Command: " + tool() +
             "\n  Args: mcp claude --env CLAUDE_CODE_SESSION_ID\n");
  }
  void use_fixture() {
    fs::copy(fs::path(BRELK_SOURCE_DIR) / "harness/tests/fixtures/claude/home", host.home,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
};

TEST_F(ClaudeSetup, IdentityAndLists) {
  const About& a = adapter.about();
  // The addresses are compared: about() must hand out one lasting object, not a new one for each
  // call.
  EXPECT_EQ(&a, &adapter.about());
  EXPECT_EQ(a.key, "claude");
  EXPECT_EQ(a.display_name, "Claude Code");
  EXPECT_EQ(a.program_names, Words{"claude"});
  EXPECT_EQ(a.switch_sources.size(), 6u);
  EXPECT_TRUE(a.resume_to_deliver);
  EXPECT_TRUE(a.icon.starts_with("<svg") && a.icon.ends_with("</svg>\n"));
  EXPECT_NE(a.icon.find("viewBox=\"0 0 24 24\""), std::string::npos);
  EXPECT_NE(a.icon.find("<title>Claude Code</title>"), std::string::npos);
  EXPECT_EQ(adapter.login_variables(), Words{"CLAUDE_CONFIG_DIR"});
  auto looked_up = registry::lookup("claude");
  ASSERT_TRUE(looked_up);
  // The registry must return this very adapter, not a second instance.
  EXPECT_EQ(*looked_up, &adapter);

  // The answer has three values. "cli" is interactive and "sdk-cli" is not; a missing or unlisted
  // entry point, such as "sdk-ts", gives no answer instead of a guess.
  Event e;
  EXPECT_EQ(a.interactive(e), std::nullopt);
  e.entry_point = "cli";
  EXPECT_EQ(a.interactive(e), true);
  e.entry_point = "sdk-cli";
  EXPECT_EQ(a.interactive(e), false);
  e.entry_point = "sdk-ts";
  EXPECT_EQ(a.interactive(e), std::nullopt);
}

TEST_F(ClaudeSetup, FreshHomeIsConfiguredThenReadyAndAgainChangesNothing) {
  // With no hooks, no entry and no skill, the state is "not set up" and not a problem. Status asks
  // claude once, to read the entry.
  EXPECT_EQ(adapter.status(host), Status::not_set_up());
  EXPECT_EQ(runner->calls(), std::vector<Words>{get()});

  runner->forget();
  runner->answers[key(add())] = Output{"Added stdio MCP server brelk\n", "", 0};
  EXPECT_EQ(adapter.configure(host), std::nullopt);
  // The entry is read before anything is added, so that add runs only when the name is free.
  EXPECT_EQ(runner->calls(), (std::vector<Words>{get(), add()}));

  // Sixteen hooks, each with its timeout; only SessionStart asks for the answer.
  auto doc = Json::parse(read(settings()));
  ASSERT_TRUE(doc);
  HookFile hooks = Claude::hook_file(host);
  ASSERT_EQ(hooks.events.size(), 16u);
  const Json* all = doc->get("hooks");
  ASSERT_TRUE(all && all->as_object());
  // Together with the loop below, this count shows that the file holds exactly the listed events,
  // each with one group.
  EXPECT_EQ(all->as_object()->size(), 16u);
  for (const auto& entry : hooks.events) {
    const Json* group = all->get(entry.event);
    ASSERT_TRUE(group && group->as_array() && group->as_array()->size() == 1) << entry.event;
    const Json& h = (*(*group->as_array())[0].get("hooks")->as_array())[0];
    // The tool path stands in single quotes because the hook command is a shell line, and each
    // variable to forward gets its own --env.
    std::string expected = "'" + tool() + "' hook claude --env CLAUDE_CODE_MESSAGING_SOCKET" +
                           " --env CLAUDE_CODE_MESSAGING_TOKEN --env CLAUDE_CODE_ENTRYPOINT" +
                           (entry.event == "SessionStart" ? " --answer" : "");
    EXPECT_EQ(*h.get("command")->as_string(), expected);
    EXPECT_EQ(*h.get("timeout")->as_unsigned(), 5u);
  }
  // The link's stored target is compared as written, without following it.
  EXPECT_EQ(fs::read_symlink(link()), setup::skill_source(host));

  // The fake does not act on an add. The test has to supply the entry that claude would now print,
  // or status would still find none.
  entry_current();
  EXPECT_EQ(adapter.status(host), Status::ready());

  // Everything is in place: only the entry is read, the file is not written.
  runner->forget();
  std::string before = read(settings());
  // Comparing the text alone would not notice a rewrite with the same content; the time stamp
  // does.
  auto stamp = fs::last_write_time(settings());
  EXPECT_EQ(adapter.configure(host), std::nullopt);
  EXPECT_EQ(runner->calls(), std::vector<Words>{get()});
  EXPECT_EQ(read(settings()), before);
  EXPECT_EQ(fs::last_write_time(settings()), stamp);
}

TEST_F(ClaudeSetup, UsersOwnSettingsAreKeptAndRestored) {
  use_fixture();
  auto original = Json::parse(read(settings()));
  ASSERT_TRUE(original);
  runner->answers[key(add())] = Output{"", "", 0};
  ASSERT_EQ(adapter.configure(host), std::nullopt);

  auto configured = Json::parse(read(settings()));
  ASSERT_TRUE(configured);
  EXPECT_EQ(*configured->get("model"), *original->get("model"));
  EXPECT_EQ(*configured->get("statusLine"), *original->get("statusLine"));
  std::string text = read(settings());
  // These two strings belong to the user and must stand beside Brelk's hooks after the merge.
  EXPECT_NE(text.find("notify-send done"), std::string::npos);
  EXPECT_NE(text.find("~/bin/audit-bash"), std::string::npos);
  // The user's file was put aside before the first change.
  EXPECT_TRUE(fs::exists(host.data / "install"));

  // Unconfigure also reads the entry before it acts, and runs remove only for one it recognises as
  // Brelk's, so the entry has to be in place here.
  entry_current();
  EXPECT_EQ(adapter.status(host), Status::ready());
  runner->answers[key(remove())] = Output{"Removed\n", "", 0};
  runner->forget();
  ASSERT_EQ(adapter.unconfigure(host), std::nullopt);
  EXPECT_EQ(runner->calls(), (std::vector<Words>{get(), remove()}));
  auto restored = Json::parse(read(settings()));
  ASSERT_TRUE(restored);
  // Parsed values are compared, so the layout of the restored file may differ from the user's
  // original but its content may not.
  EXPECT_EQ(*restored, *original);
  // symlink_status does not follow the link, so a link left behind with a missing target would be
  // noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
}

TEST_F(ClaudeSetup, OlderEntryIsReplaced) {
  // An entry made without the session variable.
  entry_is("brelk:\n  Command: " + tool() + "\n  Args: mcp claude\n");
  // Hooks and skill are put in place first so that the old entry is the one thing left to report.
  ASSERT_EQ(setup::edit_hook_file(host, settings(), Claude::hook_file(host), false, "claude"), true);
  ASSERT_EQ(setup::link_skill(host, link()), std::nullopt);
  EXPECT_EQ(adapter.status(host),
            Status::trouble("The brelk tool server is an older entry. Configure replaces it."));
  runner->answers[key(remove())] = Output{"", "", 0};
  runner->answers[key(add())] = Output{"", "", 0};
  runner->forget();
  EXPECT_EQ(adapter.configure(host), std::nullopt);
  // Remove has to come before add because both entries use the same name.
  EXPECT_EQ(runner->calls(), (std::vector<Words>{get(), remove(), add()}));
}

TEST_F(ClaudeSetup, StatusInEachState) {
  HookFile hooks = Claude::hook_file(host);
  // The message names the skills folder, the parent of the link, and not the link itself.
  auto skills_text = "The Brelk skill is missing from " + link().parent_path().string() + ".";
  struct Case {
    const char* name;
    bool hooks;
    std::optional<std::string> entry;  // none: missing
    bool skill;
    bool unrunnable;
    Status expected;
  };
  // Here the arguments follow the command on one line, while entry_current puts them on an Args
  // line; status accepts both forms.
  std::string current = "Command: " + tool() + " mcp claude --env CLAUDE_CODE_SESSION_ID\n";
  // The rows also fix which problem is named when several apply. A claude that cannot run comes
  // before the missing hooks and even before "not set up". "only the skill" lacks both hooks and
  // entry, and the hooks are named.
  std::vector<Case> cases = {
      {"nothing", false, std::nullopt, false, false, Status::not_set_up()},
      {"only the skill", false, std::nullopt, true, false,
       Status::trouble("Brelk's hooks are missing from settings.json.")},
      {"claude missing", false, std::nullopt, false, true,
       Status::trouble("Brelk cannot run claude to read its tool server.")},
      {"no entry", true, std::nullopt, true, false,
       Status::trouble("The brelk tool server is missing.")},
      {"foreign", true, "Command: /usr/bin/other-server\n", true, false,
       Status::trouble("Another entry named brelk exists.")},
      {"no skill", true, current, false, false, Status::trouble(skills_text)},
      {"ready", true, current, true, false, Status::ready()},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Folder, answers and cannot_run are all reset for each row, so no case inherits anything from
    // the one before it.
    fs::remove_all(host.home / ".claude", ec);
    if (c.hooks) ASSERT_EQ(setup::edit_hook_file(host, settings(), hooks, false, "claude"), true);
    if (c.skill) ASSERT_EQ(setup::link_skill(host, link()), std::nullopt);
    runner->answers.clear();
    runner->cannot_run = c.unrunnable ? std::optional<std::string>("claude: not found") : std::nullopt;
    if (c.entry) entry_is(*c.entry);
    EXPECT_EQ(adapter.status(host), c.expected) << c.name;
  }

  // A skill entry that is not Brelk's link counts as missing.
  runner->cannot_run.reset();
  entry_is(current);
  // The last row left hooks, entry and link in order. Swapping the link for a real folder of the
  // same name leaves the skill as the only fault; remove takes away the link and not its target.
  fs::remove(link());
  fs::create_directories(link());
  EXPECT_EQ(adapter.status(host), Status::trouble(skills_text));

  // A settings file that is no JSON object is reported before anything runs.
  std::ofstream(settings(), std::ios::trunc) << "[1, 2]";
  runner->forget();
  // "[1, 2]" is valid JSON, so it is the shape that is refused here and not the syntax. The
  // problem must contain the path so that the user can find the file.
  Status broken = adapter.status(host);
  EXPECT_EQ(broken.state, Status::State::Problem);
  EXPECT_NE(broken.problem.find(settings().string()), std::string::npos);
  EXPECT_TRUE(runner->calls().empty());
}

TEST_F(ClaudeSetup, ForeignEntryIsNeverTouched) {
  entry_is("brelk:\n  Command: npx some-other-server\n");
  EXPECT_EQ(adapter.configure(host), "Another entry named brelk exists.");
  // The foreign entry stops configure before the settings file is written, so nothing is left half
  // done.
  EXPECT_FALSE(fs::exists(settings()));

  ASSERT_EQ(setup::edit_hook_file(host, settings(), Claude::hook_file(host), false, "claude"), true);
  ASSERT_EQ(setup::link_skill(host, link()), std::nullopt);
  runner->forget();
  EXPECT_EQ(adapter.unconfigure(host), std::nullopt);
  // The entry is read and left alone, as no remove follows. Hooks and link are still taken away,
  // and the foreign entry is not reported as an error.
  EXPECT_EQ(runner->calls(), std::vector<Words>{get()});
  EXPECT_EQ(setup::hook_file_state(settings(), Claude::hook_file(host)), HookState::Absent);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
}

TEST_F(ClaudeSetup, ClaudeThatCannotRun) {
  runner->cannot_run = "claude: command not found";
  EXPECT_EQ(adapter.configure(host), "Brelk cannot run claude. Check that it is installed.");
  // Configure tries claude before it touches the disk, so not even the folder is created.
  EXPECT_FALSE(fs::exists(host.home / ".claude"));

  runner->cannot_run.reset();
  ASSERT_EQ(setup::edit_hook_file(host, settings(), Claude::hook_file(host), false, "claude"), true);
  ASSERT_EQ(setup::link_skill(host, link()), std::nullopt);
  runner->cannot_run = "claude: command not found";
  // The two checks below show the order of the steps: the hooks are gone, the failed command then
  // ends the work, and the skill link, which would come after it, is still there.
  EXPECT_EQ(adapter.unconfigure(host), "Brelk cannot run claude. The tool server stays registered.");
  EXPECT_EQ(setup::hook_file_state(settings(), Claude::hook_file(host)), HookState::Absent);
  EXPECT_TRUE(fs::is_symlink(link()));
}

TEST_F(ClaudeSetup, FailedCommandsGiveTheFirstLineOfTheirErrors) {
  // The message is the first line of the error output without its line ending: "Invalid
  // scope\r\nsee --help\n" becomes "Invalid scope".
  runner->answers[key(add())] = Output{"", "Invalid scope\r\nsee --help\n", 1};
  EXPECT_EQ(adapter.configure(host), "claude mcp add failed: Invalid scope");
  // The add comes before the hooks are written, so a failed one leaves no settings file.
  EXPECT_FALSE(fs::exists(settings()));
  // Standard output is not used for the message, even when the error output is empty.
  runner->answers[key(add())] = Output{"something on stdout\n", "", 1};
  EXPECT_EQ(adapter.configure(host), "claude mcp add failed: no message");
  // The command was killed: no exit status counts as failure.
  runner->answers[key(add())] = Output{"", "", std::nullopt};
  EXPECT_EQ(adapter.configure(host), "claude mcp add failed: no message");
  // The runner's own failure text passes unchanged.
  runner->answers[key(add())] = std::unexpected(std::string("the command ran too long"));
  EXPECT_EQ(adapter.configure(host), "the command ran too long");

  // An entry with the right command but no arguments still counts as Brelk's, so unconfigure goes
  // on to remove it.
  entry_is("Command: " + tool() + "\n");
  runner->answers[key(remove())] = Output{"", "No MCP server found\n", 1};
  EXPECT_EQ(adapter.unconfigure(host), "claude mcp remove failed: No MCP server found");
}

TEST_F(ClaudeSetup, ConfigFolderFromTheLoginShell) {
  fs::path elsewhere = t.path / "claude-config";
  // Once the override is set, settings and skill link both go to that folder, and the default one
  // under the home must not appear.
  host.overrides["CLAUDE_CONFIG_DIR"] = elsewhere.string();
  runner->answers[key(add())] = Output{"", "", 0};
  ASSERT_EQ(adapter.configure(host), std::nullopt);
  EXPECT_TRUE(fs::exists(elsewhere / "settings.json"));
  EXPECT_TRUE(fs::is_symlink(elsewhere / "skills" / "brelk"));
  EXPECT_FALSE(fs::exists(host.home / ".claude"));

  // An empty value counts as unset and leads back to .claude under the home.
  host.overrides["CLAUDE_CONFIG_DIR"] = "";
  EXPECT_EQ(Claude::settings(host), settings());
}

TEST_F(ClaudeSetup, HooksOfAnOlderToolPathAreTakenOver) {
  // A daemon that lived at another data folder left its hooks behind.
  Host old = host;
  // Only the tool path differs, so the hooks written next have the same events but commands that
  // do not match the current host.
  old.tool = t.path / "old-data" / "bin" / "brelk";
  ASSERT_EQ(setup::edit_hook_file(old, settings(), Claude::hook_file(old), false, "claude"), true);
  ASSERT_EQ(setup::link_skill(host, link()), std::nullopt);
  entry_current();
  EXPECT_EQ(adapter.status(host), Status::trouble("Brelk's hooks are missing from settings.json."));
  // The entry is already current, so no answer for add is needed. If configure ran add all the
  // same, the fake would exit 1 and this would fail.
  ASSERT_EQ(adapter.configure(host), std::nullopt);
  std::string text = read(settings());
  // The old hooks must be replaced, not kept beside the new ones, or each event would run both
  // tools.
  EXPECT_EQ(text.find(old.tool.string()), std::string::npos);
  EXPECT_EQ(adapter.status(host), Status::ready());
  runner->answers[key(remove())] = Output{"", "", 0};
  ASSERT_EQ(adapter.unconfigure(host), std::nullopt);
  EXPECT_EQ(read(settings()).find("hook claude"), std::string::npos);
}

TEST_F(ClaudeSetup, ToolPathWithAQuote) {
  host.tool = t.path / "it's" / "bin" / "brelk";
  runner->answers[key(add())] = Output{"", "", 0};
  ASSERT_EQ(adapter.configure(host), std::nullopt);
  // The path is escaped twice. The shell form closes the quotes, adds an escaped quote and opens
  // them again: it'\''s. JSON then doubles the backslash, so the file holds it'\\''s, and this
  // literal doubles both once more.
  EXPECT_NE(read(settings()).find("it'\\\\''s"), std::string::npos);
  entry_current();
  EXPECT_EQ(adapter.status(host), Status::ready());
}

TEST_F(ClaudeSetup, UnconfigureWhenNothingIsSetUp) {
  EXPECT_EQ(adapter.unconfigure(host), std::nullopt);
  // The missing entry is found by get, so remove is not run and no error is returned.
  EXPECT_EQ(runner->calls(), std::vector<Words>{get()});
  EXPECT_FALSE(fs::exists(settings()));
}

}  // namespace
