// What the brief and the project list take from the rest of the daemon, through the real daemon:
// the changed files of the first folder after a write, the reason a spec's proposal gives and a
// task line that says it is blocked, and a repository stopped in a conflicted merge, which holds
// the project up (band "blocked") until the merge is given up.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/brief.hpp"
#include "protocol/ids.hpp"
#include "protocol/project.hpp"
#include "protocol/record.hpp"
#include "store/store.hpp"
#include "store/table_tx.hpp"
#include "store/tables_brief.hpp"
#include "store/tables_specs.hpp"

namespace brelk::e2e {
namespace {

std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One line of a brief as the window reads it: the section it stands in, its text and notes.
struct Shown {
  std::string section;
  std::string text;
  std::vector<std::string> notes;
  json::Value target;
};

struct BriefInputs : ProjectTest {
  brief::Brief get() {
    auto r = w->ask("brief.get", json::Value{{"project", project}}, 15s);
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    auto read = record::from_value<brief::Brief>(r.value("ok", json::Value()));
    EXPECT_TRUE(read) << r.dump();
    return read ? *read : brief::Brief{};
  }
  // Every line and quote of a brief (a quote as "source: text", without notes).
  static std::vector<Shown> shown(const brief::Brief& b) {
    auto v = record::to_value(b);
    std::vector<Shown> out;
    for (const auto& s : v["sections"]) {
      const std::string kind = s.value("section", "");
      auto take = [&](const json::Value& lines) {
        for (const auto& l : lines) {
          Shown one{kind, l.value("text", ""), {}, l.value("target", json::Value())};
          for (const auto& n : l.value("notes", json::Value::array())) one.notes.push_back(n.get<std::string>());
          out.push_back(std::move(one));
        }
      };
      if (s.contains("lines")) take(s["lines"]);
      if (s.contains("quotes"))
        for (const auto& q : s["quotes"]) out.push_back({kind, q.value("source", "") + ": " + q.value("text", ""), {}, {}});
      if (s.contains("parts"))
        for (const auto& p : s["parts"]) take(p["lines"]);
    }
    return out;
  }
  static std::optional<Shown> line(const brief::Brief& b, const std::string& section, const std::string& text) {
    for (auto& s : shown(b))
      if (s.section == section && s.text == text) return s;
    return std::nullopt;
  }
  // The brief once `done` accepts it (polled), else the last one read.
  brief::Brief until(const std::function<bool(const brief::Brief&)>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    brief::Brief b = get();
    while (!done(b) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(200ms);
      b = get();
    }
    return b;
  }
  std::optional<BandState> band() {
    auto r = w->ask("project.list");
    auto l = record::from_value<ProjectList>(r.value("ok", json::Value()));
    EXPECT_TRUE(l) << r.dump();
    if (!l) return std::nullopt;
    for (const auto& b : l->bands)
      if (b.project.value == project.get<std::int64_t>()) return b.state;
    return std::nullopt;
  }
  // The band once it is `want` (polled), else the last one read.
  std::optional<BandState> band_until(BandState want, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto b = band();
    while (b != want && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(200ms);
      b = band();
    }
    return b;
  }
  std::string dump(const brief::Brief& b) { return record::to_value(b).dump(); }
};

TEST_F(BriefInputs, TheChangedFilesOfTheFirstFolderCountAfterAWrite) {
  const auto repo = work.path / "r";
  make_repo(repo);
  open(repo, "branch");
  // A window that shows the brief watches the project.
  auto watched = w->ask("project.watch", json::Value{{"project", project}, {"brief", true}});
  ASSERT_TRUE(watched.contains("ok")) << watched.dump();
  EXPECT_FALSE(line(get(), "now", "main")) << "nothing changed yet: no code line";

  std::ofstream(repo / "b.txt") << "b\n";
  auto one = until([&](const brief::Brief& b) { return line(b, "now", "main").has_value(); });
  auto code = line(one, "now", "main");
  ASSERT_TRUE(code) << dump(one);
  EXPECT_EQ(code->notes, std::vector<std::string>{"1 file"});
  EXPECT_EQ(code->target.value("tab", ""), "files");

  std::ofstream(repo / "a.txt") << "changed\n";
  auto two = until([&](const brief::Brief& b) {
    auto l = line(b, "now", "main");
    return l && l->notes == std::vector<std::string>{"2 files"};
  });
  EXPECT_EQ(line(two, "now", "main")->notes, std::vector<std::string>{"2 files"}) << dump(two);
}

TEST_F(BriefInputs, ASpecsReasonIsQuotedAndItsBlockedTaskHoldsTheProjectUp) {
  const auto repo = work.path / "r";
  make_repo(repo);
  const auto change = repo / "openspec/changes/add-restore";
  fs::create_directories(change);
  std::ofstream(change / "proposal.md") << "# Add session restore\n\n## Why\n"
                                           "Users lose their place when the app restarts. More follows.\n\n"
                                           "## What Changes\n- restore the tabs\n";
  std::ofstream(change / "tasks.md") << "## 1. Work\n- [h] 1.1 wait for the API key\n- [ ] 1.2 restore the tabs\n";
  git_in(repo, "add .");
  git_in(repo, "commit -q -m spec");
  open(repo, "branch");
  const std::int64_t id = project.get<std::int64_t>();
  const auto folder_id = FolderId::from_str(folder);
  ASSERT_TRUE(folder_id);
  // The spec was attached and the project last looked at three days ago, by an earlier run.
  w.reset();
  daemon.reset();
  {
    auto opened = store::Store::open(store::HeldLock::folder_only(home.path / ".local/share/com.quenor.brelk"));
    ASSERT_TRUE(opened);
    store::TableTx tx(opened->store);
    store::NewSpecLink l{id, *folder_id, "openspec", "openspec/changes/add-restore", "work", {}, false, 1};
    auto attached = store::spec_attach(tx, l, 20);
    ASSERT_TRUE(attached && attached->link);
    ASSERT_TRUE(store::brief_touch(tx, id, wall_now() - 3 * 86'400));
    ASSERT_TRUE(tx.commit());
  }
  daemon.emplace(install, home.path);
  w.emplace(install, daemon->ui_sock());

  auto away = until([&](const brief::Brief& b) {
    return line(b, "what-it-is", "proposal.md: Users lose their place when the app restarts.").has_value();
  });
  EXPECT_EQ(away.band, brief::Band::days);
  EXPECT_TRUE(line(away, "what-it-is", "proposal.md: Users lose their place when the app restarts.")) << dump(away);
  EXPECT_EQ(band_until(BandState::blocked), BandState::blocked) << "a task line says it is blocked";

  // Looked at now: the waits part names the task by its title, blocked, aimed at its row.
  ASSERT_TRUE(w->ask("project.touch", json::Value{{"project", project}}).contains("ok"));
  auto now = get();
  EXPECT_EQ(now.band, brief::Band::fresh);
  auto wait = line(now, "now", "wait for the API key");
  ASSERT_TRUE(wait) << dump(now);
  EXPECT_EQ(wait->notes, std::vector<std::string>{"blocked"});
  EXPECT_EQ(wait->target.value("tab", ""), "tasks");
  auto waits = w->ask("specs.waits", json::Value{{"project", project}});
  ASSERT_EQ(waits["ok"]["lines"].size(), 1u) << waits.dump();
  EXPECT_EQ(wait->target.value("item", ""), waits["ok"]["lines"][0].value("row", "-")) << "the task's row";

  // The task no longer blocked: the project is not held up any more.
  std::ofstream(change / "tasks.md") << "## 1. Work\n- [ ] 1.1 wait for the API key\n- [ ] 1.2 restore the tabs\n";
  auto freed = band_until(BandState::quiet);
  EXPECT_NE(freed, BandState::blocked);
}

TEST_F(BriefInputs, AConflictedMergeHoldsTheProjectUpUntilItIsGivenUp) {
  const auto repo = work.path / "r";
  make_repo(repo);
  git_in(repo, "checkout -q -b other");
  std::ofstream(repo / "a.txt") << "theirs\n";
  git_in(repo, "commit -q -am theirs");
  git_in(repo, "checkout -q main");
  std::ofstream(repo / "a.txt") << "ours\n";
  git_in(repo, "commit -q -am ours");
  open(repo, "branch");
  auto watched = w->ask("project.watch", json::Value{{"project", project}});
  ASSERT_TRUE(watched.contains("ok")) << watched.dump();
  EXPECT_NE(band(), BandState::blocked);

  // The merge stops on the conflict in a.txt.
  sh("git -C '" + repo.string() + "' -c user.name=t -c user.email=t@e merge -q other >/dev/null 2>&1 || true");
  ASSERT_TRUE(fs::exists(repo / ".git/MERGE_HEAD"));
  EXPECT_EQ(band_until(BandState::blocked), BandState::blocked) << daemon->log();

  git_in(repo, "merge --abort");
  auto after = band();
  for (int i = 0; i < 100 && after == BandState::blocked; ++i) {
    std::this_thread::sleep_for(200ms);
    after = band();
  }
  EXPECT_NE(after, BandState::blocked);
}

}  // namespace
}  // namespace brelk::e2e
