// The hook-line helpers on tables: invisible characters, bounds in characters and in bytes at
// UTF-8 boundaries, the daemon's own prompt marks near their byte bound, and the state machine
// over every state and event kind, with and without a subagent id and the aside field.
#include <gtest/gtest.h>

#include "daemon/tools/hook_line.hpp"
#include "protocol/hook.hpp"

namespace brelk::daemon::hookline {
namespace {

// Three bytes in UTF-8 but one character, so 199 characters and this mark together fill a limit of
// 200 characters.
const std::string kEllipsis = "\xE2\x80\xA6";

// Control and invisible format characters go wherever they stand, while white space goes at the
// two ends only: the double space in "mid  dle" survives. Text made up of such characters alone
// gives an empty string, not a failure.
TEST(HookLine, Cleaned) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\tls -la\u200b ", "ls -la"},
      {"\u200b\u200e\x01\x7f\u2066\ufeff", ""},
      {"a\u00adb\u061cc\u180ed\u2028e\u2029f\u2060g\u206fh", "abcdefgh"},
      {"x\U000E0041y", "xy"},          // a tag character
      {"a\u202fb\u205fc", "a\u202fb\u205fc"},  // narrow and medium spaces stay inside
      {"\u00a0 mid  dle \u3000", "mid  dle"},  // Unicode white space trimmed at the ends only
      {"e\xCC\x81", "e\xCC\x81"},            // a combining mark stays
      {"a\xFF" "b", "a\uFFFD" "b"},           // an ill-formed byte reads as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(line::cleaned(c.in), c.want) << c.in;
}

// The result is the first line that still has text after cleaning, and the ellipsis stands for
// what is lost behind it: more lines, as in "a\nb", or characters past the bound of 200. A
// trailing line break loses nothing. With no such line the result is nullopt, not an empty string.
TEST(HookLine, CommandLine) {
  std::string a199(199, 'a'), a200(200, 'a'), a201(201, 'a');
  std::string e200;
  for (int i = 0; i < 200; ++i) e200 += "é";
  std::string e201 = e200 + "é";
  std::string e199;
  for (int i = 0; i < 199; ++i) e199 += "é";
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {"make test\r\n", "make test"},
      {"a\nb", "a" + kEllipsis},
      {"\n \t\r\n\u200b\n", std::nullopt},
      {"", std::nullopt},
      {a200, a200},
      {a201, a199 + kEllipsis},
      {e200, e200},               // characters, not bytes
      {e201, e199 + kEllipsis},
      {"\r\n  first \n\n second", "first" + kEllipsis},
      {"only\r\r\r", "only"},
  };
  for (const auto& c : cases) EXPECT_EQ(line::command_line(c.in), c.want) << c.in;
}

// Tool names are bounded by 64 bytes, and a character that crosses the bound is dropped whole. The
// 100 bytes of two_byte cut evenly after 32 characters; in three the euro sign takes bytes 64 to
// 66, so 63 bytes remain.
TEST(HookLine, ToolName) {
  std::string two_byte;
  for (int i = 0; i < 50; ++i) two_byte += "é";  // 100 bytes
  std::string three = std::string(63, 'x') + "€";  // the euro sign would end at byte 66
  auto name = line::tool_name(two_byte);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->size(), 64u);
  EXPECT_EQ(*name, two_byte.substr(0, 64));
  EXPECT_EQ(line::tool_name(three), std::string(63, 'x'));
  EXPECT_EQ(line::tool_name("  "), std::nullopt);
  EXPECT_EQ(line::tool_name("\tmcp__x\u200b"), "mcp__x");
  // The euro sign takes three bytes: a limit of 3 has room for one of them, so the cut falls back
  // to 2.
  EXPECT_EQ(hook::cut("ab€", 3), "ab");
  EXPECT_EQ(hook::cut("ab€", 5), "ab€");
  EXPECT_EQ(hook::cut("€", 0), "");
}

// A mark has to be the whole prompt, so text after the tag makes it an ordinary one. An
// agent-message tag without its end counts only from 197 bytes on; open is 21 bytes long, so 176
// more reach that length.
TEST(HookLine, PromptMark) {
  const std::string open = "<agent-message from=\"";
  struct Case {
    std::string in;
    bool want;
  } cases[] = {
      {"<task-notification>", true},
      {"<task-notification>x", false},
      {"<task-notificatioN>", false},
      {open + "Ana\">", true},
      {open + "Ana\">Hello", false},
      {open + "\">", true},
      {open, false},
      {open + std::string(175, 'n'), false},  // 196 bytes, left open
      {open + std::string(176, 'n'), true},   // 197 bytes: a tag cut short
      {"<agent-message from='x'>", false},
      {"hello", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mark::prompt_mark(c.in), c.want) << c.in;
}

// The optional ids are set only on request, so a plain event has neither, and each flag changes a
// single field.
harness::Event ev(harness::What what, bool sub = false, bool aside = false) {
  harness::Event e;
  e.conversation = "c";
  e.what = std::move(what);
  if (sub) e.agent = "sub";
  if (aside) e.parent = "p";
  return e;
}

TEST(HookLine, NextStateOverEveryStateAndKind) {
  namespace w = harness::what;
  using S = AgentState;
  const S states[] = {S::unknown, S::idle, S::working, S::waits, S::done, S::ended};
  // A start keeps a working or waiting conversation as it is and sends the rest to idle, ended
  // included, so it is the one event here that leaves ended.
  auto settle = [](S s) { return s == S::working || s == S::waits ? s : S::idle; };
  // Activity moves any state but ended, so a late tool event cannot bring a finished conversation
  // back.
  auto unless_ended = [](S s, S to) { return s == S::ended ? s : to; };
  auto same = [](S s) { return s; };
  w::Stop stop_tasks;
  // One nonzero count is enough to keep a stop at working; stop_zero below carries a record with
  // no tasks and leads to done like a plain stop.
  stop_tasks.tasks = harness::Tasks{0, 1, 0};
  w::Stop stop_zero;
  stop_zero.tasks = harness::Tasks{};
  w::Stop idle_notice;
  idle_notice.idle = true;
  struct Row {
    const char* what;
    harness::What kind;
    // A prompt, stop or end in a subagent or aside leaves the state alone, while questions,
    // answers and tool activity count from there too.
    std::function<S(S)> main, sub, aside;  // without ids; with a subagent id; with the aside field
  } rows[] = {
      {"start", w::Start{}, settle, settle, settle},
      {"prompt", w::Prompt{}, [&](S s) { return unless_ended(s, S::working); }, same, same},
      {"stop", w::Stop{},
       [](S s) { return s == S::unknown || s == S::working || s == S::waits ? S::done : s; }, same, same},
      {"stop with tasks", stop_tasks,
       [](S s) { return s == S::unknown || s == S::working || s == S::waits ? S::working : s; }, same, same},
      {"stop with no tasks left", stop_zero,
       [](S s) { return s == S::unknown || s == S::working || s == S::waits ? S::done : s; }, same, same},
      {"idle notice", idle_notice, same, same, same},
      {"ask", w::Ask{}, [&](S s) { return unless_ended(s, S::waits); },
       [&](S s) { return unless_ended(s, S::waits); }, [&](S s) { return unless_ended(s, S::waits); }},
      {"answered", w::Answered{}, [&](S s) { return unless_ended(s, S::working); },
       [&](S s) { return unless_ended(s, S::working); }, [&](S s) { return unless_ended(s, S::working); }},
      {"tool start", w::ToolStart{}, [&](S s) { return unless_ended(s, S::working); },
       [&](S s) { return unless_ended(s, S::working); }, [&](S s) { return unless_ended(s, S::working); }},
      {"tool end", w::ToolEnd{}, [&](S s) { return unless_ended(s, S::working); },
       [&](S s) { return unless_ended(s, S::working); }, [&](S s) { return unless_ended(s, S::working); }},
      {"end", w::End{harness::EndReason::Exit}, [](S) { return S::ended; }, same, same},
      {"end of idle", w::End{harness::EndReason::Idle}, [](S) { return S::ended; }, same, same},
      {"end by clear", w::End{harness::EndReason::Clear}, same, same, same},
      {"end for a resume", w::End{harness::EndReason::Resume}, same, same, same},
      {"subagent", w::Subagent::start(), same, same, same},
      {"compact", w::Compact{}, same, same, same},
      {"title", w::Title{"t"}, same, same, same},
      {"update", w::Update{}, same, same, same},
  };
  for (const auto& r : rows) {
    for (S s : states) {
      SCOPED_TRACE(std::string(r.what) + " from " + std::to_string(static_cast<int>(s)));
      EXPECT_EQ(state::next_state(s, ev(r.kind)), r.main(s));
      EXPECT_EQ(state::next_state(s, ev(r.kind, true)), r.sub(s));
      EXPECT_EQ(state::next_state(s, ev(r.kind, false, true)), r.aside(s));
    }
  }
}

}  // namespace
}  // namespace brelk::daemon::hookline
