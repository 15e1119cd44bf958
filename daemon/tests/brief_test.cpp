// The brief through the real daemon: the project checks of "project.touch" and "brief.get", a
// brief of a fresh repository, a rewritten history since the stored snapshot, READMEs that are
// no plain file, the touch time written at SIGTERM and the "brief.changed" notices of watched
// projects.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/brief.hpp"
#include "protocol/frame.hpp"
#include "protocol/ids.hpp"
#include "protocol/json.hpp"
#include "protocol/record.hpp"

namespace brelk::e2e {
namespace {

// Drives one daemon through a window and reads its briefs back as typed records, while the tests
// change the repository, the README or the stored marks under it. State that a test needs from the
// past is written straight into state.db, with window and daemon both stopped; a daemon started
// again on the same home then reads it. texts() flattens a brief into pairs of section and text,
// and has() searches those pairs, which is what most content checks rest on. Ages are whole
// seconds of the wall clock, the unit of the times stored in brief_mark.
std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct BriefTest : ProjectTest {
  // Takes JSON rather than a number, so a test can pass the project's own id or one that doesn't
  // exist.
  json::Value on(const json::Value& p) {
    json::Value b = json::Value::object();
    b["project"] = p;
    return b;
  }
  // The brief of the project, read by its record as the window reads it.
  brief::Brief get(const json::Value& p) {
    auto r = w->ask("brief.get", on(p), 15s);
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    // An error reply has no "ok" and becomes null here, which fails to read as a brief; the caller
    // then gets an empty one and the test goes on to report its other checks.
    auto read = record::from_value<brief::Brief>(r.value("ok", json::Value()));
    EXPECT_TRUE(read) << r.dump();
    return read ? *read : brief::Brief{};
  }
  // The window goes before its daemon and comes back after it, since it connects to the new
  // daemon's socket. The home stays the same, so state.db and the ids in `project` and `folder`
  // carry over. The resets do nothing when a test has already emptied both.
  void restart() {
    w.reset();
    daemon.reset();
    daemon.emplace(install, home.path);
    w.emplace(install, daemon->ui_sock());
  }
  fs::path db() const { return home.path / ".local/share/com.quenor.brelk/state.db"; }
  // Every text of a brief, with the kind of the section it stands in.
  static std::vector<std::pair<std::string, std::string>> texts(const brief::Brief& b) {
    // A section may hold its text as lines, as quotes or as parts with lines of their own; each
    // form is tested for, so a section without one adds nothing for it.
    auto v = record::to_value(b);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : v["sections"]) {
      const std::string kind = s.value("section", "");
      auto take = [&](const json::Value& lines) {
        for (const auto& l : lines) out.emplace_back(kind, l.value("text", ""));
      };
      if (s.contains("lines")) take(s["lines"]);
      // A quote is joined with its source, as in "README.md: Back again.", so a test can look for
      // the file name alone.
      if (s.contains("quotes"))
        for (const auto& q : s["quotes"]) out.emplace_back(kind, q.value("source", "") + ": " + q.value("text", ""));
      if (s.contains("parts"))
        for (const auto& p : s["parts"]) take(p["lines"]);
    }
    return out;
  }
  // The section must match exactly, the text only in part.
  static bool has(const brief::Brief& b, const std::string& section, const std::string& text) {
    for (const auto& [k, t] : texts(b))
      if (k == section && t.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(BriefTest, UnknownAndArchivedProjectsAreRefused) {
  make_repo(work.path / "r");
  open(work.path / "r", "branch");
  for (const char* req : {"project.touch", "brief.get"}) {
    auto r = w->ask(req, on(json::Value(987654)));
    ASSERT_TRUE(r.contains("err")) << r.dump();
    EXPECT_EQ(r.value("code", ""), "not-found");
    EXPECT_EQ(r["err"], "the daemon has no project 987654");
  }
  const std::string id = std::to_string(project.get<std::int64_t>());
  w.reset();
  daemon.reset();
  // The row is changed while no daemon has the database open; the one started next must refuse the
  // project as if it had never existed.
  sql(db(), "UPDATE project SET state = 'archived' WHERE id = " + id);
  daemon.emplace(install, home.path);
  w.emplace(install, daemon->ui_sock());
  for (const char* req : {"project.touch", "brief.get"}) {
    auto r = w->ask(req, on(project));
    ASSERT_TRUE(r.contains("err")) << r.dump();
    EXPECT_EQ(r.value("code", ""), "not-found");
    EXPECT_EQ(r["err"], "the daemon has no project " + id);
  }
}

TEST_F(BriefTest, TouchAndGetOnAFreshRepositoryAndTheTouchStoredAtSigterm) {
  make_repo(work.path / "r");
  open(work.path / "r", "branch");
  // Read before the first touch, the only moment in this test when `away` has no value.
  auto never = get(project);
  EXPECT_EQ(never.band, brief::Band::fresh);
  EXPECT_FALSE(never.away) << "never looked at";
  auto touched = w->ask("project.touch", on(project));
  // A success is an "ok" that is null. contains() is asked first so that an error reply, which has
  // no "ok", can't pass as null.
  ASSERT_TRUE(touched.contains("ok") && touched["ok"].is_null()) << touched.dump();
  const auto at = wall_now();
  auto b = get(project);
  EXPECT_EQ(b.band, brief::Band::fresh);
  ASSERT_TRUE(b.away);
  // Two seconds leave room for the request itself and for a second that turns over between touch
  // and read.
  EXPECT_LE(*b.away, 2);
  EXPECT_EQ(sql(db(), "SELECT count(*) FROM brief_mark"), "0") << "the touch waits in memory";
  daemon->terminate();
  // The exit is awaited before the table is read, because the row is written during the stop.
  ASSERT_EQ(daemon->wait_exit(), 0);
  const auto stored = std::stoll(sql(db(), "SELECT interacted_at FROM brief_mark WHERE project = " +
                                               std::to_string(project.get<std::int64_t>())));
  EXPECT_NEAR(stored, at, 2);
}

TEST_F(BriefTest, ARewrittenHistoryShowsInTheSinceSection) {
  const auto repo = work.path / "r";
  make_repo(repo);
  git_in(repo, "commit -q --allow-empty -m second");
  // Keeps the 40 hex digits of the commit and drops the line end that git prints.
  const std::string old = git_out(repo, "rev-parse HEAD").substr(0, 40);
  open(repo, "branch");
  const std::string id = std::to_string(project.get<std::int64_t>());
  const std::string f = folder;
  w.reset();
  daemon.reset();
  // The snapshot of the last look holds the head of then, a few minutes ago.
  // (The statement goes through the shell inside double quotes.)
  const std::string snap = "{\\\"heads\\\":[{\\\"folder\\\":\\\"" + f + "\\\",\\\"head\\\":\\\"" + old + "\\\"}]}";
  // The look is dated 300 seconds back and its snapshot 240, so the project still counts as fresh.
  sql(db(), "INSERT INTO brief_mark (project, interacted_at, snapped_at, snapshot) VALUES (" + id + ", " +
                std::to_string(wall_now() - 300) + ", " + std::to_string(wall_now() - 240) + ", '" + snap + "')");
  // Built on top of "second", the stored head, so the history only grew and the new commit can be
  // listed by name.
  git_in(repo, "commit -q --allow-empty -m third");
  restart();
  auto ahead = get(project);
  EXPECT_TRUE(has(ahead, "since", "third")) << record::to_value(ahead).dump();
  EXPECT_FALSE(has(ahead, "since", "The history changed"));
  // From "third", HEAD~2 is the commit before "second". The stored head is then no longer behind
  // the branch, and the commit "other" makes a new line of history.
  git_in(repo, "reset -q --hard HEAD~2");
  git_in(repo, "commit -q --allow-empty -m other");
  auto rewritten = get(project);
  EXPECT_EQ(rewritten.band, brief::Band::fresh) << "depth 1";
  EXPECT_TRUE(has(rewritten, "since", "The history changed")) << record::to_value(rewritten).dump();
  // With a rewritten history the section says so instead of listing commits.
  EXPECT_FALSE(has(rewritten, "since", "other"));
}

TEST_F(BriefTest, AReadmeThatIsALinkOrAFifoIsNotQuotedAndNothingHangs) {
  const auto repo = work.path / "r";
  make_repo(repo);
  std::ofstream(work.path / "outside.md") << "Outside text that a link shows.\n";
  open(repo, "branch");
  const std::string id = std::to_string(project.get<std::int64_t>());
  w.reset();
  daemon.reset();
  // Last look three days ago: the brief starts with what the project is.
  sql(db(), "INSERT INTO brief_mark (project, interacted_at) VALUES (" + id + ", " +
                std::to_string(wall_now() - 3 * 86'400) + ")");
  restart();
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // brief is asked for.
  std::ofstream(repo / "README.md") << "A tool that sorts the mail.\n";
  auto plain = get(project);
  // Three days are 259,200 seconds, past the fresh band.
  EXPECT_EQ(plain.band, brief::Band::days);
  EXPECT_TRUE(has(plain, "what-it-is", "README.md: A tool that sorts the mail.")) << record::to_value(plain).dump();

  fs::remove(repo / "README.md");
  fs::create_symlink(work.path / "outside.md", repo / "README.md");
  auto linked = get(project);
  // Quotes carry their source, so the bare file name covers whatever text might have been quoted
  // through the link.
  EXPECT_FALSE(has(linked, "what-it-is", "README.md")) << record::to_value(linked).dump();

  fs::remove(repo / "README.md");
  ASSERT_EQ(::mkfifo((repo / "README.md").c_str(), 0600), 0);
  // Opening a FIFO to read normally blocks until a writer comes. The limit of 5 seconds lies well
  // below the 15 that get() allows for its reply.
  const auto t0 = std::chrono::steady_clock::now();
  auto fifo = get(project);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "a FIFO with no writer does not hold the read";
  EXPECT_FALSE(has(fifo, "what-it-is", "README.md"));
  // The pool thread is free again: the next brief reads in time too.
  fs::remove(repo / "README.md");
  // The FIFO had to be removed first: opening it for writing with no reader would block the test
  // itself.
  std::ofstream(repo / "README.md") << "Back again.\n";
  EXPECT_TRUE(has(get(project), "what-it-is", "README.md: Back again."));
}

TEST_F(BriefTest, AFailedCommandOfAShellTerminalShowsInTheBrief) {
  make_repo(work.path / "r");
  open(work.path / "r", "branch");
  json::Value b = json::Value::object();
  b["project"] = project;
  b["folder"] = folder;
  auto opened = w->ask("terminal.open", b);
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  const auto terminal = *TerminalId::from_str(opened["ok"]["id"].get<std::string>());
  // Gives the shell time to start before the line is typed.
  std::this_thread::sleep_for(1s);
  for (auto& f : term::input_frames(terminal, "ls /no-such-folder-here\n")) ASSERT_TRUE(w->app->send(f));
  bool seen = false;
  // Up to 50 tries 200 ms apart, since the failure reaches the brief only some time after the
  // typing.
  for (int i = 0; i < 50 && !seen; ++i) {
    std::this_thread::sleep_for(200ms);
    seen = has(get(project), "now", "ls /no-such-folder-here");
  }
  EXPECT_TRUE(seen) << record::to_value(get(project)).dump();
}

TEST_F(BriefTest, WatchedProjectsGetAtMostOneChangedNoticeASecond) {
  const auto a = work.path / "a";
  const auto b = work.path / "b";
  make_repo(a);
  make_repo(b);
  open(b, "branch");
  // Project b, opened through the fixture. The request for a below bypasses it, so `project` keeps
  // pointing at b.
  const auto other = project;
  ASSERT_TRUE(w->ask("project.open", [&] {
                 json::Value v = json::Value::object();
                 v["path"] = fs::canonical(a).string();
                 return v;
               }())
                  .contains("ok"));
  json::Value watched;
  for (const auto& e : w->events) (void)e;
  {
    auto list = w->ask("project.list");
    // Only two projects exist here, so the one that isn't b is a.
    for (const auto& p : list["ok"]["projects"])
      if (p["id"] != other) watched = p["id"];
  }
  ASSERT_FALSE(watched.is_null());
  json::Value body = json::Value::object();
  body["project"] = watched;
  body["brief"] = true;
  (void)w->ask("project.watch", body);

  // Branch switches in both projects: each sends "folder.state" to every window.
  std::vector<std::chrono::steady_clock::time_point> seen;
  const auto until = std::chrono::steady_clock::now() + 4s;
  int n = 0;
  while (std::chrono::steady_clock::now() < until) {
    // The counter gives each round an unused branch name (x0, x1, ...); `checkout -b` fails on a
    // name that exists.
    git_in(a, "checkout -q -b x" + std::to_string(n));
    git_in(b, "checkout -q -b x" + std::to_string(n));
    ++n;
    // Takes at most one event a round, and the wait of up to 150 ms also paces the branch
    // switches.
    if (auto e = w->read_one(150ms); e && e->value("ev", "") == "brief.changed") {
      EXPECT_EQ((*e)["project"], watched) << "only the watched project";
      seen.push_back(std::chrono::steady_clock::now());
    }
  }
  // Without at least one notice the upper bound below would prove nothing. That bound is 5 because
  // notices at 0, 1, 2, 3 and 4 seconds all fit the rule.
  ASSERT_GE(seen.size(), 1u);
  // Times of reading, not of sending, so only the count is exact: at most one a second.
  EXPECT_LE(seen.size(), 5u) << "over four seconds of changes";
  // Idle: no notice at all.
  while (w->read_one(1500ms)) {
  }
  // The loop above ends only after 1.5 seconds without an event, so the backlog is drained and a
  // notice read from here on is a new one. Other events may still come.
  const auto quiet = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < quiet) {
    auto e = w->read_one(500ms);
    if (e) EXPECT_NE(e->value("ev", ""), "brief.changed") << e->dump();
  }
}

}  // namespace
}  // namespace brelk::e2e
