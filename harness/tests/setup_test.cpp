/*
 * Exercises the shared building blocks for changing a user's settings: hook files, backups, atomic
 * writes and skill links. An edit reads the file, copies the old content into the install folder
 * and only then replaces the file, so a failure at any earlier step must leave the user's bytes
 * alone. The tests check returned values together with side effects such as file modes,
 * modification times and leftover files. Removing the hooks should give back the original text
 * exactly.
 */
#include "harness/setup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "harness/tests/test_home.hpp"

using namespace brelk::harness;
namespace fs = std::filesystem;
using namespace brelk::harness::fixture;

namespace {

// A missing folder counts as zero entries. Without that check the directory iterator would throw,
// and tests use this to show that no backup was made.
std::size_t count(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The settings path is only computed, so each test starts without the file and writes the content
// it needs. The hooks are tied to host.tool, which is how Brelk's own entries are told apart from
// the user's.
struct SetupFiles : ::testing::Test {
  TempDir t;
  Host host;
  HookFile hooks;
  fs::path settings;
  SetupFiles() {
    fixture::place(host, t.path);
    hooks = HookFile{host.tool, "claude", {}, {{"Stop", {}, 5}, {"SessionStart", {"start"}, 5}}};
    settings = host.home / ".claude" / "settings.json";
  }
  fs::path install() const { return host.data / "install"; }
};

// The user's file, already in the form that the daemon writes.
const char* kUserSettings = R"({
  "model": "opus",
  "hooks": {
    "Stop": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "notify-send done"
          }
        ]
      }
    ]
  }
}

)";

}  // namespace

TEST_F(SetupFiles, HookFileConfiguredFoundAndUnconfiguredToTheOriginalBytes) {
  write(settings, kUserSettings);
  ASSERT_EQ(setup::hook_file_state(settings, hooks), HookState::Absent);
  // The fourth argument selects the direction: false adds the hooks and true removes them. The
  // result is true when the file was changed, false when there was nothing to do, and an error
  // otherwise.
  ASSERT_EQ(setup::edit_hook_file(host, settings, hooks, false, "claude"), true);
  EXPECT_EQ(setup::hook_file_state(settings, hooks), HookState::Present);
  std::string configured = read(settings);
  // The blank line at the end of the user's file must outlive the edit, or the later comparison
  // with the original text would fail.
  EXPECT_TRUE(configured.ends_with("}\n\n"));
  EXPECT_NE(configured.find("notify-send done"), std::string::npos);
  EXPECT_EQ(count(install()), 1u);
  EXPECT_EQ(mode_of(install()), 0700u);

  // Configuring again changes nothing: no write, no backup.
  auto before = fs::last_write_time(settings);
  ASSERT_EQ(setup::edit_hook_file(host, settings, hooks, false, "claude"), false);
  EXPECT_EQ(fs::last_write_time(settings), before);
  EXPECT_EQ(count(install()), 1u);

  // The daemon moved: its hooks are Older until configure takes them over.
  Host moved = host;
  // Only the tool path changes, while home and data stay the same. The state is relative to the
  // asking tool: after the takeover the moved hooks are Present, and the original ones are Older
  // in turn.
  moved.tool = t.path / "elsewhere" / "bin" / "brelk";
  HookFile moved_hooks = hooks;
  moved_hooks.tool = moved.tool;
  EXPECT_EQ(setup::hook_file_state(settings, moved_hooks), HookState::Older);
  ASSERT_EQ(setup::edit_hook_file(moved, settings, moved_hooks, false, "claude"), true);
  EXPECT_EQ(setup::hook_file_state(settings, moved_hooks), HookState::Present);
  EXPECT_EQ(setup::hook_file_state(settings, hooks), HookState::Older);

  ASSERT_EQ(setup::edit_hook_file(moved, settings, moved_hooks, true, "claude"), true);
  // Two configures and one removal lead back to the starting text, so the takeover must have
  // replaced the earlier entries rather than added a second set.
  EXPECT_EQ(read(settings), kUserSettings);
  EXPECT_EQ(setup::hook_file_state(settings, moved_hooks), HookState::Absent);
}

TEST_F(SetupFiles, NumbersOutsideTheEditComeBackByteForByte) {
  // Each of these would change if converted to a number and printed again. For example,
  // 18446744073709551616 is one more than the largest unsigned 64-bit value, 1e-400 underflows to
  // zero in a double, and 1E+2 could come back as 100.
  const std::string numbers = R"({
  "big": 123456789012345678901234567890,
  "low": -9223372036854775809,
  "exp": 1E+2,
  "zero": -0,
  "fraction": 0.50,
  "list": [
    1e-400,
    18446744073709551616
  ])";
  write(settings, numbers + "\n}\n\n");
  ASSERT_EQ(setup::edit_hook_file(host, settings, hooks, false, "claude"), true);
  const std::string configured = read(settings);
  // The user's members come first, as they were; the hooks follow them.
  ASSERT_TRUE(configured.starts_with(numbers + ",\n  \"hooks\": {")) << configured;
  ASSERT_EQ(setup::edit_hook_file(host, settings, hooks, true, "claude"), true);
  EXPECT_EQ(read(settings), numbers + "\n}\n\n");
}

TEST_F(SetupFiles, MissingFiles) {
  EXPECT_EQ(setup::hook_file_state(settings, hooks), HookState::Absent);
  // Removing hooks from a missing file has nothing to do, and it must not create the parent folder
  // as a side effect.
  ASSERT_EQ(setup::edit_hook_file(host, settings, hooks, true, "claude"), false);
  EXPECT_FALSE(fs::exists(settings.parent_path()));
  ASSERT_EQ(setup::edit_hook_file(host, settings, hooks, false, "claude"), true);
  // A file that Brelk creates is readable by its owner alone. With no earlier content, no backup
  // is made either.
  EXPECT_EQ(mode_of(settings), 0600u);
  EXPECT_EQ(count(install()), 0u);
  EXPECT_EQ(setup::hook_file_state(settings, hooks), HookState::Present);
  EXPECT_EQ(count(settings.parent_path()), 1u);  // no temporary left behind
}

TEST_F(SetupFiles, LinkedSettingsFileIsEditedAtItsTarget) {
  fs::path real = t.path / "dotfiles" / "claude.json";
  write(real, "{}");
  fs::create_directories(settings.parent_path());
  fs::create_symlink(real, settings);
  fs::permissions(real, fs::perms(0644));
  ASSERT_EQ(setup::edit_hook_file(host, settings, hooks, false, "claude"), true);
  // Renaming a new file over the link would replace it with a plain file and cut it off from its
  // target, so the edit has to resolve the link first.
  EXPECT_TRUE(fs::is_symlink(settings));
  // The mode of an existing file is kept: 0644 here, not the 0600 given to new files.
  EXPECT_EQ(mode_of(real), 0644u);
  EXPECT_NE(read(real).find("SessionStart"), std::string::npos);
}

TEST_F(SetupFiles, FilesThatCannotBeRead) {
  const std::string cannot = "Brelk cannot read " + settings.string() + ".";
  // In turn: an array at the top, a comment, invalid UTF-8, and two cases of valid JSON where
  // hooks or an event has the wrong type. Each must be refused without touching the file.
  for (std::string bad : {"[]", "{\"a\": 1 // c\n}", "\xff{}", "{\"hooks\": []}", "{\"hooks\": {\"Stop\": {}}}"}) {
    write(settings, bad);
    EXPECT_EQ(setup::edit_hook_file(host, settings, hooks, false, "claude").error(), cannot) << bad;
    EXPECT_EQ(setup::hook_file_state(settings, hooks).error(), cannot) << bad;
    EXPECT_EQ(read(settings), bad);
  }
  // The length is 2 + (kMaxFile - 1) = kMaxFile + 1, one byte over the limit. The content is
  // otherwise valid JSON, so only its size can cause the refusal.
  write(settings, "{}" + std::string(setup::kMaxFile - 1, ' '));
  EXPECT_EQ(setup::read_json_file(settings).error(), cannot);
  fs::remove(settings);
  fs::create_directories(settings);
  EXPECT_EQ(setup::read_json_file(settings).error(), cannot);
  fs::remove(settings);
  // A dangling link is an error and not a missing file, so the edit does not create anything at
  // the target.
  fs::create_symlink(t.path / "nowhere", settings);
  EXPECT_EQ(setup::edit_hook_file(host, settings, hooks, false, "claude").error(), cannot);
  fs::remove(settings);
  // A blocking open of a FIFO for reading waits for a writer, and there is none. The reader has to
  // turn it down without waiting, or the test would hang.
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  EXPECT_EQ(setup::read_json_file(settings).error(), cannot);
}

TEST_F(SetupFiles, ReadOnlyAndFailedBackups) {
  write(settings, "{}");
  fs::permissions(settings, fs::perms(0444));
  EXPECT_EQ(setup::edit_hook_file(host, settings, hooks, false, "claude").error(),
            settings.string() + " is read-only, so Brelk cannot change it.");
  EXPECT_FALSE(setup::writable("/nix/store/abc-settings/settings.json"));
  EXPECT_TRUE(setup::in_store("/nix/store/x"));
  // The match is on whole path components and needs something below the store: a longer name such
  // as storex and the store folder itself are both outside.
  EXPECT_FALSE(setup::in_store("/nix/storex/x"));
  EXPECT_FALSE(setup::in_store("/nix/store"));

  fs::permissions(settings, fs::perms(0644));
  // A plain file in place of the backup folder makes the copy fail. The edit must then stop,
  // because the user's content would otherwise be replaced with no copy kept.
  write(install(), "a file where the backup folder belongs");
  auto r = setup::edit_hook_file(host, settings, hooks, false, "claude");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Brelk could not copy " + settings.string() + " aside: ")) << r.error();
  EXPECT_EQ(read(settings), "{}");
}

TEST_F(SetupFiles, WriteAtomicLeavesAFileThatChangedAlone) {
  write(settings, "{\"a\": 1}");
  // This snapshot is what write_atomic compares with the file just before replacing it. The write
  // in between stands for another program's change, so the result is false and that change
  // survives.
  setup::ReadResult started = setup::read_file(settings);
  write(settings, "{\"a\": 2}");
  EXPECT_EQ(setup::write_atomic(settings, started, "{}"), false);
  EXPECT_EQ(read(settings), "{\"a\": 2}");
  EXPECT_EQ(count(settings.parent_path()), 1u);
  // A default ReadResult describes a file that was not there. As the file exists now, this also
  // counts as a change and nothing is written.
  setup::ReadResult missing;
  EXPECT_EQ(setup::write_atomic(settings, missing, "{}"), false);
  started = setup::read_file(settings);
  EXPECT_EQ(setup::write_atomic(settings, started, "{}"), true);
  EXPECT_EQ(read(settings), "{}");
}

TEST_F(SetupFiles, BackupsKeepTheFiveNewestOfALabel) {
  // Pruning must count per label, so this file of another label has to remain.
  write(install() / "hooks-codex-1.json", "other label");
  // Seven copies with the contents 0 to 6 leave 2 to 6. The loop can finish within one second, so
  // the pruning needs the right order even among copies made in the same second.
  for (int i = 0; i < 7; ++i) {
    write(settings, "{\"n\": " + std::to_string(i) + "}");
    ASSERT_TRUE(setup::copy_aside(host.data, "claude", settings));
  }
  std::vector<std::string> names, contents;
  for (const auto& e : fs::directory_iterator(install())) {
    std::string name = e.path().filename().string();
    if (name.starts_with("hooks-claude-")) {
      names.push_back(name);
      contents.push_back(read(e.path()));
    }
  }
  ASSERT_EQ(names.size(), 5u);
  // Directory iteration has no defined order, so the contents are sorted before they are compared.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"{\"n\": 2}", "{\"n\": 3}", "{\"n\": 4}",
                                                "{\"n\": 5}", "{\"n\": 6}"}));
  EXPECT_TRUE(fs::exists(install() / "hooks-codex-1.json"));
  for (const auto& e : fs::directory_iterator(install())) {
    if (e.path().filename().string().starts_with("hooks-claude-")) {
      EXPECT_EQ(mode_of(e.path()), 0600u);
    }
  }

  TempDir other;
  write(other.path / "f", "{}");
  auto start = std::chrono::system_clock::now();
  ASSERT_TRUE(setup::copy_aside(other.path / "d", "claude", other.path / "f"));
  ASSERT_TRUE(setup::copy_aside(other.path / "d", "claude", other.path / "f"));
  if (std::chrono::system_clock::now() - start < std::chrono::milliseconds(900)) {
    std::vector<std::string> got;
    for (const auto& e : fs::directory_iterator(other.path / "d" / "install"))
      got.push_back(e.path().filename().string());
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), 2u);
    // Either both in one second ("…-S.json" and "…-S-1.json") or across a second boundary.
    if (got[0].substr(0, got[0].size() - 5) == got[1].substr(0, got[0].size() - 5)) {
      EXPECT_TRUE(got[1].ends_with("-1.json")) << got[1];
    }
  }
}

TEST_F(SetupFiles, SkillLink) {
  fs::path link = host.home / ".claude" / "skills" / "brelk";
  fs::path source = setup::skill_source(host);
  EXPECT_EQ(source, host.data / "skills" / "brelk");
  EXPECT_EQ(setup::skill_link_state(link, source), setup::SkillLink::Absent);
  EXPECT_EQ(setup::link_skill(host, link), std::nullopt);
  EXPECT_EQ(setup::skill_link_state(link, source), setup::SkillLink::Linked);
  EXPECT_EQ(fs::read_symlink(link), source);
  // Linking again succeeds without any change, so configure can be repeated.
  EXPECT_EQ(setup::link_skill(host, link), std::nullopt);
  EXPECT_EQ(setup::unlink_skill(host, link), std::nullopt);
  EXPECT_EQ(setup::skill_link_state(link, source), setup::SkillLink::Absent);

  // The link's name is right but its target is not. Linking refuses with a message, while
  // unlinking reports success and leaves the link, since there is nothing of Brelk's to remove.
  fs::create_directory_symlink(t.path / "someone-elses", link);
  EXPECT_EQ(setup::link_skill(host, link), link.string() + " holds another skill than Brelk's.");
  EXPECT_EQ(setup::unlink_skill(host, link), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(link));
  fs::remove(link);
  // A real folder in place of the link is Foreign as well, and unlinking must not delete it.
  fs::create_directories(link);
  EXPECT_EQ(setup::skill_link_state(link, source), setup::SkillLink::Foreign);
  EXPECT_EQ(setup::unlink_skill(host, link), std::nullopt);
  EXPECT_TRUE(fs::is_directory(link));

  fs::path locked = t.path / "locked";
  fs::create_directories(locked);
  // With mode 0555 the skills folder cannot be created inside. The message names the folder that
  // would hold the link, not the link itself.
  fs::permissions(locked, fs::perms(0555));
  EXPECT_EQ(setup::link_skill(host, locked / "skills" / "brelk"),
            "Brelk cannot write the skill folder " + (locked / "skills").string() + ".");
  EXPECT_EQ(setup::link_skill(host, "/nix/store/x-skills/brelk"),
            "Brelk cannot write the skill folder /nix/store/x-skills.");
}
