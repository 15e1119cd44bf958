// Login-shell lookups against the stand-in shell: the exact command texts it is given, answers
// found behind start-file noise, names refused before any shell runs, values refused, a shell
// that never answers; the answer framing, the gh path check, the cleaning of command output and
// the environment of outside commands.
#include "daemon/agents/login.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "daemon/agents/clean.hpp"
#include "daemon/agents/tests/fake_shell.hpp"

namespace brelk::agents::login {
namespace {

using namespace std::chrono_literals;
using testing::fake_env;
using testing::kFakeBash;
using testing::kFakeZsh;
using testing::ShellRun;
using testing::runs;
using testing::Temp;
using Steady = std::chrono::steady_clock;

// The words of one run of `command` through the fake.
ShellRun asked(const std::string& command) { return {"-l", "-i", "-c", command}; }

// The shell's log holds one record per run, so comparing the whole list at the end also proves
// that each of the four lookups starts exactly one shell, in this order.
TEST(Login, LookupsGiveTheShellTheseTexts) {
  Temp tmp;
  auto env = fake_env(tmp, {{"CODEX_HOME", "/home/u/.codex"}, {"A", "/a"}, {"B", "/b/c"}});
  EXPECT_EQ(login_lookup(kFakeBash, tmp.path, env, "CODEX_HOME"), "/home/u/.codex");
  // UNSET_ONE expands to an empty field that keeps its place, so the fields still pair with the
  // names. The empty value is then left out of the result.
  EXPECT_EQ(login_lookup_many(kFakeZsh, tmp.path, env, {"A", "B", "UNSET_ONE"}),
            (Values{{"A", "/a"}, {"B", "/b/c"}}));
  EXPECT_EQ(login_path(kFakeBash, tmp.path, env, "sh"), "/usr/bin/sh");
  EXPECT_EQ(login_search_path(kFakeBash, tmp.path, env), "/usr/bin:/bin");
  // The shell's printf turns \036 into the byte 0x1e around the answer and \037 into 0x1f between
  // fields. The word builtin passes over a function called printf from a start file, and ${NAME-}
  // gives an empty text for an unset name.
  EXPECT_EQ(runs(tmp.log()),
            (std::vector<ShellRun>{
                asked("builtin printf '\\036%s\\036' \"${CODEX_HOME-}\""),
                asked("builtin printf '\\036%s\\037%s\\037%s\\036' \"${A-}\" \"${B-}\" \"${UNSET_ONE-}\""),
                asked("builtin printf '\\036%s\\036' \"$(command -v sh 2>/dev/null)\""),
                asked("builtin printf '\\036%s\\036' \"${PATH-}\""),
            }));
}

TEST(Login, NoiseBeforeTheAnswerIsIgnored) {
  Temp tmp;
  auto env = fake_env(tmp, {{"FAKE_SHELL_MODE", "noisy"}, {"A", "/a"}, {"B", "/b"}});
  EXPECT_EQ(login_lookup(kFakeBash, tmp.path, env, "A"), "/a");
  EXPECT_EQ(login_lookup_many(kFakeBash, tmp.path, env, {"A", "B"}), (Values{{"A", "/a"}, {"B", "/b"}}));
  // An empty path means that the shell answered and knows no such command. A refused name gives
  // nullopt instead.
  EXPECT_EQ(login_path(kFakeBash, tmp.path, env, "no-such-command-here"), "");
}

// The name becomes part of the command text, so a character outside a plain name could change what
// the shell runs. That is why the check has to come before the text is built.
TEST(Login, BadNamesAreRefusedBeforeAnyShellRuns) {
  Temp tmp;
  auto env = fake_env(tmp, {{"A", "/a"}});
  EXPECT_EQ(login_lookup(kFakeBash, tmp.path, env, "A-B"), std::unexpected(LookupFailure::Unusable));
  EXPECT_EQ(login_lookup(kFakeBash, tmp.path, env, ""), std::unexpected(LookupFailure::Unusable));
  EXPECT_EQ(login_path(kFakeBash, tmp.path, env, "gh; rm -rf x"), std::nullopt);
  EXPECT_EQ(login_path(kFakeBash, tmp.path, env, "$(id)"), std::nullopt);
  // With no usable name left the result is an empty map and not nullopt, which stands for a shell
  // that gave no answer.
  EXPECT_EQ(login_lookup_many(kFakeBash, tmp.path, env, {"", "X}\"", "a b"}), Values{});
  EXPECT_TRUE(runs(tmp.log()).empty());
  // One good name left of several: the single lookup asks for it alone.
  EXPECT_EQ(login_lookup_many(kFakeBash, tmp.path, env, {"bad-name", "A"}), (Values{{"A", "/a"}}));
  // The text has the single-value form without \037, and the refused name appears nowhere in it.
  EXPECT_EQ(runs(tmp.log()), std::vector<ShellRun>{asked("builtin printf '\\036%s\\036' \"${A-}\"")});
}

TEST(Login, ValuesThatCannotBeUsed) {
  Temp tmp;
  // LONG is 1 + 1024 = 1025 bytes and is refused, MAX is 1 + 1023 = 1024 and passes. C1 ends in
  // U+0085, a control character that takes two bytes in UTF-8, so a check for bytes below 0x20
  // alone would miss it.
  auto env = fake_env(tmp, {{"LF", "/a\nb"}, {"C1", "/a\xC2\x85"}, {"REL", "bin"}, {"EMPTY", ""},
                            {"LONG", "/" + std::string(1024, 'x')}, {"MAX", "/" + std::string(1023, 'x')},
                            {"OK", "/ok"}, {"PATH_REL", "x"}});
  for (const char* name : {"LF", "C1", "REL", "EMPTY", "LONG", "UNSET"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(login_lookup(kFakeBash, tmp.path, env, name), std::unexpected(LookupFailure::Unusable));
  }
  EXPECT_EQ(login_lookup(kFakeBash, tmp.path, env, "MAX"), "/" + std::string(1023, 'x'));
  // An unusable value costs only its own entry; the others from the same answer are kept.
  EXPECT_EQ(login_lookup_many(kFakeBash, tmp.path, env, {"LF", "C1", "REL", "EMPTY", "LONG", "OK"}),
            (Values{{"OK", "/ok"}}));

  // A relative PATH is no search path.
  auto relative = fake_env(tmp);
  // The first entry, bin, is relative, and the two absolute ones after it do not save the value.
  relative[0].second = "bin:/usr/bin:/bin";
  EXPECT_EQ(login_search_path(kFakeBash, tmp.path, relative), std::nullopt);
}

TEST(Login, AShellThatGivesNoAnswer) {
  Temp tmp;
  // It never answers: the limit ends it, whatever it does with SIGTERM.
  for (const char* mode : {"silent", "stubborn"}) {
    SCOPED_TRACE(mode);
    auto env = fake_env(tmp, {{"FAKE_SHELL_MODE", mode}});
    const auto began = Steady::now();
    EXPECT_EQ(run_login_until(kFakeBash, tmp.path, env, "true", 300ms, framed), std::nullopt);
    EXPECT_LT(Steady::now() - began, 10s);
  }
  // It ends without a separator, or is not there at all.
  auto env = fake_env(tmp, {{"A", "/a"}, {"B", "/b"}});
  // A shell that ends by itself gives back its raw output, newline included, even though framed
  // was never satisfied. Only reaching the limit gives nullopt.
  EXPECT_EQ(run_login_until(kFakeBash, tmp.path, env, "echo plain", 5s, framed), "plain\n");
  // NoAnswer is kept apart from Unusable, so a caller can tell a shell that failed from a value
  // that was refused.
  EXPECT_EQ(login_lookup(tmp.path / "zsh", tmp.path, env, "A"), std::unexpected(LookupFailure::NoAnswer));
  EXPECT_EQ(login_lookup_many(tmp.path / "zsh", tmp.path, env, {"A", "B"}), std::nullopt);
}

TEST(Login, AnAnswerOfTheWrongShapeIsNoAnswer) {
  // A shell whose printf gives one field too few: the fields cannot be paired with the names.
  Temp tmp;
  const auto shell = tmp.path / "bash";
  // The script ignores the command it is given and prints one field for two names. The whole
  // answer is dropped, since nothing shows which name /only belongs to.
  std::ofstream(shell) << "#!/bin/sh\nprintf '\\036/only\\036'\n";
  std::filesystem::permissions(shell, std::filesystem::perms(0755));
  EXPECT_EQ(login_lookup_many(shell, tmp.path, fake_env(tmp), {"A", "B"}), std::nullopt);
}

TEST(Login, BetweenSeparators) {
  struct Case {
    std::string bytes;
    std::optional<std::string> want;
  };
  // The closing separator may be missing, and two separators with nothing between them give an
  // empty text, not nullopt. Control characters, DEL and the two-byte C1 range refuse the answer,
  // but a byte that is not UTF-8 is replaced by U+FFFD. The literals are split where a following
  // letter would be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"noise\x1e/a\x1e" "after", "/a"},
      {"\x1e/a", "/a"},
      {"\x1e\x1e", ""},
      {"no separator", std::nullopt},
      {"", std::nullopt},
      {"\x1e/a\nb\x1e", std::nullopt},
      {"\x1e/a\tb\x1e", std::nullopt},
      {"\x1e/a\xC2\x9F\x1e", std::nullopt},
      {"\x1e\x7f\x1e", std::nullopt},
      {"\x1e/\xFF\x1e", "/\xEF\xBF\xBD"},
      {"\x1e/caf\xC3\xA9\x1e", "/caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(between_separators(c.bytes), c.want);
  }
}

TEST(Login, GhPathCheck) {
  Temp tmp;
  namespace fs = std::filesystem;
  // The mode is set with chmod after the file is written, because the mode given at creation would
  // pass through the umask and could lose the very write bits under test.
  auto file = [&](const std::string& name, unsigned mode) {
    auto p = tmp.path / name;
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), mode);
    return p.string();
  };
  const auto good = file("gh", 0755);
  fs::create_symlink(good, tmp.path / "link");
  // A link is judged by its target: this one leads to a file its group can write and is refused,
  // while the one to gh passes.
  fs::create_symlink(file("gh-open", 0775), tmp.path / "link-open");
  fs::create_directory(tmp.path / "dir");
  ::chmod((tmp.path / "dir").c_str(), 0755);
  struct Case {
    std::string path;
    bool want;
  };
  // The write bit for group (0775) or others (0757) refuses a file, as does a missing execute bit
  // (0644). The NUL is added as a counted string, since a plain literal would end before it.
  const std::vector<Case> cases = {
      {good, true},
      {file("gh-own", 0700), true},
      {file("gh-group", 0775), false},
      {file("gh-others", 0757), false},
      {file("gh-plain", 0644), false},
      {(tmp.path / "link").string(), true},
      {(tmp.path / "link-open").string(), false},
      {(tmp.path / "dir").string(), false},
      {(tmp.path / "missing").string(), false},
      {"gh", false},
      {"./gh", false},
      {std::string(good) + std::string(1, '\0'), false},
      {"/" + std::string(1024, 'a'), false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(check_gh_path(c.path), c.want);
  }
}

TEST(Login, CleaningOfCommandOutput) {
  struct Case {
    std::string in;
    std::string text;  // clean_text of `in`
    std::string cleaned;  // clean of `in`
  };
  // The text and cleaned columns differ only where the result begins with U+FFFD: clean drops one
  // such character, so two bad bytes leave one. Direction marks such as U+202E vanish without a
  // replacement, and wide and no-break spaces are trimmed at the ends like plain ones.
  const std::vector<Case> cases = {
      {"  a\tb\nc  \n", "a\tb\nc", "a\tb\nc"},
      {"\x1b[31mred\x1b[0m\r\n", "[31mred[0m", "[31mred[0m"},
      {"a\xC2\x85" "b\x7f" "c\x01", "abc", "abc"},
      {"\xE2\x80\xAE" "evil\xE2\x81\xA6" "x\xD8\x9C", "evilx", "evilx"},
      // One truncated character is one replacement, and the leading one is dropped.
      {"\xE2\x82" "ok", "\xEF\xBF\xBD" "ok", "ok"},
      {"\xFF\xFF" "ok", "\xEF\xBF\xBD\xEF\xBF\xBD" "ok", "\xEF\xBF\xBD" "ok"},
      {"x\xFF", "x\xEF\xBF\xBD", "x\xEF\xBF\xBD"},
      {"\xE3\x80\x80 wide space \xC2\xA0", "wide space", "wide space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_text(c.in), c.text);
    EXPECT_EQ(clean(c.in), c.cleaned);
    EXPECT_EQ(clean_stdout(c.in), c.cleaned);
  }
  // The bound counts characters, after the dropped ones; clean_stdout has none.
  std::string long_text;
  // Each round adds a two-byte character and a control byte that is dropped. Counting dropped
  // characters would leave 1024 of the former instead of 2048, and counting bytes would also cut
  // too early. Without a bound, 3000 characters of two bytes make 6000.
  for (int i = 0; i < 3000; ++i) long_text += "\xC3\xA9\x01";
  std::string bound;
  for (int i = 0; i < 2048; ++i) bound += "\xC3\xA9";
  EXPECT_EQ(clean(long_text), bound);
  EXPECT_EQ(clean_stdout(long_text).size(), 6000u);
}

TEST(Login, CommandEnvironment) {
  Temp tmp;
  ::setenv("BRELK_TERMINAL_ID", "0123456789abcdef0123456789abcdef", 1);
  ::setenv("TERM", "dumb", 1);
  ::setenv("BRELK_TEST_KEPT", "yes", 1);
  auto env = command_env(tmp.path);
  ::unsetenv("BRELK_TERMINAL_ID");
  ::unsetenv("BRELK_TEST_KEPT");
  // The environment is a list of pairs and could hold a name twice. value() stops at the first
  // match, so the count is needed to show that TERM was replaced and not added again.
  auto count = [&](const std::string& name) {
    return std::count_if(env.begin(), env.end(), [&](const auto& p) { return p.first == name; });
  };
  auto value = [&](const std::string& name) -> std::optional<std::string> {
    for (const auto& [k, v] : env)
      if (k == name) return v;
    return std::nullopt;
  };
  EXPECT_EQ(count("BRELK_TERMINAL_ID"), 0);
  EXPECT_EQ(count("TERM"), 1);
  EXPECT_EQ(value("TERM"), "xterm-256color");
  EXPECT_EQ(value("TERM_PROGRAM_VERSION"), "0.5.0");
  EXPECT_EQ(value("PWD"), tmp.path.string());
  EXPECT_EQ(value("HOME"), std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt);
  // The daemon's own variables stay out, as they stay out of every terminal shell.
  EXPECT_EQ(count("BRELK_TEST_KEPT"), 0);
}

}  // namespace
}  // namespace brelk::agents::login
