// Terminal records, the Mac-restarted rule, the start repair and the question queue.
#include "daemon/terminals/registry.hpp"

#include <gtest/gtest.h>

#include "daemon/terminals/questions.hpp"
#include "terminal/tests/pty_helpers.hpp"

namespace brelk::daemon::terminals {
namespace {

// Checks the record, repair and question code with plain values, without starting a shell. Records
// are read from text and written back, held terminals are matched against the projects and folders
// that exist, and questions go through a queue that hands out decisions in the order they were
// asked. The queue takes the time as an argument, so a deadline can pass without a sleep. The
// question tests reuse one queue from step to step, so the order of their calls counts.
const std::string kFolderId(32, 'f');

TEST(TerminalRecord, ReadsItsKeysWithTheirRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // These are the four required keys. Four cases leave out one of them each, and the last adds a
  // second folder, which fails although its value differs from the first.
  const std::string base = R"("folder":"/p","running":false,"opened_at":5,"next_offset":9)";
  std::vector<Case> cases = {
      {"{" + base + "}", ""},
      {R"({"running":false,"opened_at":5,"next_offset":9})", "missing field `folder`"},
      {R"({"folder":"/p","opened_at":5,"next_offset":9})", "missing field `running`"},
      {R"({"folder":"/p","running":false,"next_offset":9})", "missing field `opened_at`"},
      {R"({"folder":"/p","running":false,"opened_at":5})", "missing field `next_offset`"},
      {"{" + base + R"(,"folder":"/q"})", "duplicate field `folder`"},
  };
  for (const auto& c : cases) {
    auto r = TerminalRecord::from_text(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      // The base text has neither seq nor mac_restarted, so their absence must read as 0 and
      // false, not as an error.
      EXPECT_EQ(r->seq, 0u);
      EXPECT_FALSE(r->mac_restarted);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    }
  }
  auto crashed = TerminalRecord::from_text("{" + base + R"(,"cause":"crashed","reason":"odd"})");
  ASSERT_TRUE(crashed);
  // A cause or reason text such as these two reads as other, so it does not cost the whole record.
  EXPECT_EQ(crashed->cause, control::EndCause::other);
  EXPECT_EQ(crashed->reason, control::StartFailure::other);
}

TEST(TerminalRecord, WritesFifteenKeysInOrderWithAtLast) {
  TerminalRecord r;
  r.folder = "/p";
  r.opened_at = 5;
  r.next_offset = 9;
  r.project = ProjectId{3};
  // The comparison is exact, so key order counts. Unset values are written as null, except at,
  // which is left out: fourteen keys here, fifteen once at is set below.
  EXPECT_EQ(r.to_text(),
            R"({"folder":"/p","running":false,"cause":null,"reason":null,"path":null,)"
            R"("opened_at":5,"next_offset":9,"seq":0,"project":3,"folder_id":null,)"
            R"("mac_restarted":false,"booted_at":null,"shell_pid":null,"tty":null})");
  r.at = "src";
  r.cause = control::EndCause::shell_exited;
  auto text = r.to_text();
  EXPECT_TRUE(text.ends_with(R"("tty":null,"at":"src"})")) << text;
  auto back = TerminalRecord::from_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at, "src");
  EXPECT_EQ(back->cause, control::EndCause::shell_exited);
  // The array of the fifteen values reads too.
  auto arr = TerminalRecord::from_text(
      R"(["/p",true,null,null,null,1,2,3,null,null,false,null,null,null,"x"])");
  // Array values are taken by position, in the order to_text writes the keys: 1, 2 and 3 land in
  // opened_at, next_offset and seq.
  ASSERT_TRUE(arr) << arr.error().message;
  EXPECT_TRUE(arr->running);
  EXPECT_EQ(arr->seq, 3u);
  EXPECT_EQ(arr->at, "x");
}

TEST(MacRestarted, NeedsBothTimesAndMoreThanSixtySeconds) {
  // The distance counts in both directions and must exceed 60: 1000 to 1060 is no restart, while
  // 61 either way is. With one time missing the answer is false.
  EXPECT_FALSE(mac_restarted(1000, 1060));
  EXPECT_TRUE(mac_restarted(1000, 1061));
  EXPECT_TRUE(mac_restarted(1061, 1000));
  EXPECT_FALSE(mac_restarted(std::nullopt, 1));
  EXPECT_FALSE(mac_restarted(1, std::nullopt));
}

TEST(Repair, DeletesTerminalsWhoseProjectOrFolderWent) {
  auto id = [](char c) { return TerminalId::from_str(std::string(32, c)).value(); };
  auto folder = FolderId::from_str(kFolderId).value();
  auto other = FolderId::from_str(std::string(32, 'e')).value();
  // Terminals 1 to 4 each break one rule: no project, a project that does not exist, no folder, a
  // folder that does not exist. Terminal 5 satisfies them all and must stay.
  std::vector<Held> held = {{id('1'), std::nullopt, folder},
                            {id('2'), ProjectId{9}, folder},
                            {id('3'), ProjectId{1}, std::nullopt},
                            {id('4'), ProjectId{1}, other},
                            {id('5'), ProjectId{1}, folder}};
  auto r = repair_terminals(held, std::set<std::int64_t>{1}, {folder});
  ASSERT_EQ(r.deleted.size(), 4u);
  // The notes follow the order of held, so index 0 belongs to terminal 1.
  EXPECT_EQ(r.notes[0], "the terminal " + std::string(32, '1') +
                            " has no project, so the daemon deletes it and its scrollback");
  EXPECT_NE(r.notes[1].find("names the project 9, which does not exist"), std::string::npos);
  EXPECT_NE(r.notes[2].find("has no folder"), std::string::npos);
  EXPECT_NE(r.notes[3].find("names the folder " + std::string(32, 'e')), std::string::npos);
  // Without a set of projects nothing is deleted, not even terminal 1, which names no project.
  EXPECT_TRUE(repair_terminals(held, std::nullopt, {folder}).deleted.empty());
}

TEST(NewId, AvoidsTakenIdsAndIdsWithSegmentFiles) {
  brelk::terminal::testing::TempDir dir;
  int refused = 0;
  // The predicate calls the first three candidates taken and accepts the fourth. The counter goes
  // up on the accepting call too, hence 4.
  auto id = new_id([&](const TerminalId&) { return refused++ < 3; }, dir.path);
  ASSERT_TRUE(id);
  EXPECT_EQ(refused, 4);
  auto nonce = random_hex();
  ASSERT_TRUE(nonce);
  EXPECT_EQ(nonce->size(), 32u);
}

TEST(Questions, DecideOnAnswersEndsOrTheDeadline) {
  using Q = Questions<int>;
  Q q;
  auto a = TerminalId::from_str(std::string(32, 'a')).value();
  auto b = TerminalId::from_str(std::string(32, 'b')).value();
  auto c = TerminalId::from_str(std::string(32, 'c')).value();
  auto now = Q::Clock::now();
  // c is not running, b already drained its current generation: only a is asked.
  auto [id, asked] = q.ask(1, {{std::nullopt, a, 1, true}, {2, b, 2, true}, {std::nullopt, c, 1, false}}, now);
  EXPECT_EQ(asked, std::vector<TerminalId>{a});
  EXPECT_FALSE(q.ready(now));
  // An answer is matched by question id, so one with a foreign id must leave the question open.
  q.answer(id + 5, a, terminal::Probed{terminal::Probed::Kind::Running, "vim"});  // unknown id
  EXPECT_FALSE(q.ready(now));
  q.answer(id, a, terminal::Probed{terminal::Probed::Kind::Running, "vim"});
  q.ended(a);  // an answer already given stays
  auto d = q.ready(now);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->running.size(), 1u);
  EXPECT_EQ(d->running[0].command, "vim");
  // An exit turns the slot idle; silence until the deadline counts as running without a text.
  auto [id2, _] = q.ask(2, {{std::nullopt, a, 1, true}}, now);
  q.ended(a);
  auto idle = q.ready(now);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->running.empty());
  // The same b is asked this time because no drained generation is given for it. The deadline is
  // one second after the ask: 999 ms is too early, 1000 ms decides.
  q.ask(3, {{std::nullopt, b, 1, true}}, now);
  EXPECT_FALSE(q.ready(now + std::chrono::milliseconds(999)));
  auto late = q.ready(now + std::chrono::seconds(1));
  ASSERT_TRUE(late);
  ASSERT_EQ(late->running.size(), 1u);
  EXPECT_FALSE(late->running[0].command);
  // No asked terminal: decided at once.
  q.ask(4, {}, now);
  EXPECT_TRUE(q.ready(now));
  (void)id2;
}

TEST(Questions, AQuestionBehindAWaitingOneWaitsForIt) {
  using Q = Questions<int>;
  Q q;
  auto a = TerminalId::from_str(std::string(32, 'a')).value();
  auto now = Q::Clock::now();
  q.ask(1, {{std::nullopt, a, 1, true}}, now);  // a close that waits for its shell
  q.ask(2, {}, now);                             // an unlink with nothing to ask: complete
  // Decisions leave from the front, so the complete second question is held back by the open first
  // one.
  EXPECT_FALSE(q.ready(now));
  // The wait runs to the deadline of the question in front, a full second because no time has
  // passed.
  EXPECT_EQ(q.wait(now), std::chrono::seconds(1));
  q.ended(a);
  auto first = q.ready(now);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->asking, 1);
  auto second = q.ready(now);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->asking, 2);
  // Taking a decision removes it, so the queue is now empty and has nothing to give.
  EXPECT_FALSE(q.ready(now));
}

}  // namespace
}  // namespace brelk::daemon::terminals
