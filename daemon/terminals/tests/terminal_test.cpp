// The terminal object on real pseudo-terminals: exactly-once replay, lagging windows, exits,
// generations, probes and the end of a shell.
#include "daemon/terminals/terminal.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

#include "daemon/terminals/shared.hpp"
#include "terminal/tests/pty_helpers.hpp"

namespace brelk::daemon::terminals {
namespace {

namespace tm = brelk::terminal;
using tm::testing::TempDir;
using namespace std::chrono_literals;

// Runs real shells on pseudo-terminals and checks what windows and the owner are told. Output
// enters a Terminal, which numbers its bytes by stream offset, keeps them in the scrollback and
// passes them to the attached sinks; FakeSink and FakeOwner record what arrives. Shell output and
// reports come in while the test thread waits, so the fakes lock a mutex and tests poll with
// eventually, which looks every 5 ms and once more after its limit. A test that adopts a shell
// ends it with close_shell or stop, and joins the handle close_shell returns.
template <class F>
bool eventually(F&& ok, std::chrono::milliseconds limit = 10s) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return ok();
}

// Collects the callbacks of a Terminal under one mutex, so a test can read them while the shell's
// output is still being handled.
struct FakeOwner : Owner {
  std::mutex m;
  std::vector<ShellExit> exits;
  std::vector<std::string> lines;
  std::vector<std::pair<std::uint64_t, tm::Probed>> probes;
  std::vector<std::uint64_t> drains;
  int changes = 0;
  void shell_exited(const TerminalId&, ShellExit e) override {
    std::lock_guard l(m);
    exits.push_back(std::move(e));
  }
  void log(std::string_view line) override {
    std::lock_guard l(m);
    lines.emplace_back(line);
  }
  void changed(const TerminalId&) override {
    std::lock_guard l(m);
    ++changes;
  }
  void probed(const TerminalId&, std::uint64_t token, tm::Probed answer) override {
    std::lock_guard l(m);
    probes.emplace_back(token, answer);
  }
  void drain_ended(const TerminalId&, std::uint64_t g) override {
    std::lock_guard l(m);
    drains.push_back(g);
  }
  // Runs f under the lock and returns its result by value, so a list read this way is a copy that
  // stays valid after the lock is gone. The mutex is not recursive: f must not call a callback of
  // this owner.
  template <class F>
  auto with(F&& f) {
    std::lock_guard l(m);
    return f();
  }
};

// A window: keeps what it was sent as one stream, reading replays at once like the writer does.
struct FakeSink : Sink {
  mutable std::mutex m;
  std::vector<Item> items;
  std::string stream;
  // The stream offset expected next. A replay chunk or output that starts elsewhere is a gap or a
  // repeat and clears positions_ok for good.
  std::uint64_t at = 0;
  bool positions_ok = true;
  // What queued() reports. Setting it makes a window look behind without a real backlog.
  std::size_t pretend_queued = 0;
  int resets = 0;
  std::size_t queued() const override { return pretend_queued; }
  bool push(Item item) override {
    std::lock_guard l(m);
    if (auto* s = std::get_if<item::StreamStart>(&item)) {
      // A whole stream replaces what the window had; otherwise the text is kept and the new bytes
      // are appended from the given offset.
      if (s->whole) stream.clear();
      at = s->from;
    } else if (auto* r = std::get_if<item::Replay>(&item)) {
      // The replay is read while the lock is held, so output pushed meanwhile waits and cannot
      // land in the middle of it.
      auto read = r->replay.read_chunks(65'536, [&](std::uint64_t pos, std::string_view bytes) {
        if (pos != at) positions_ok = false;
        stream.append(bytes);
        at += bytes.size();
        return Result<void>{};
      });
      if (!read) positions_ok = false;
      return true;  // the then-step would send SIGWINCH; not needed here
    } else if (auto* o = std::get_if<item::Output>(&item)) {
      if (o->position != at) positions_ok = false;
      stream.append(*o->data);
      at += o->data->size();
    } else if (std::get_if<item::Reset>(&item)) {
      ++resets;
    }
    // The branches above use pointers into item, so the move has to come last. Replays return
    // earlier and are not in this list.
    items.push_back(std::move(item));
    return true;
  }
  std::string text() const {
    std::lock_guard l(m);
    return stream;
  }
};

TerminalId some_id(char c) { return TerminalId::from_str(std::string(32, c)).value(); }

struct Fixture : ::testing::Test {
  // The daemon ignores SIGPIPE: a wake byte for a drain that ended must not end the process.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }
  TempDir dir;
  std::shared_ptr<FakeOwner> owner = std::make_shared<FakeOwner>();
  std::shared_ptr<tm::Leader> leader = std::make_shared<tm::ProcLeader>();

  Terminal make(char c = 'a') {
    TerminalId id = some_id(c);
    return Terminal::make(id, tm::Scrollback(dir.path, id.text(), tm::Fault{}), 0, owner);
  }
  tm::pty::Spawned spawn(std::string script = {}) {
    tm::pty::ShellSpec spec;
    spec.shell = "/bin/sh";
    // The first argument is the program's own name. Without a script sh reads commands from the
    // terminal until it is ended; with one it runs the script and exits by itself.
    spec.args = script.empty() ? std::vector<std::string>{"sh"}
                               : std::vector<std::string>{"sh", "-c", script};
    spec.cwd = dir.path;
    spec.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path.string()}, {"PS1", "$ "}};
    auto s = tm::pty::spawn(spec);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns one.
    EXPECT_TRUE(s) << s.error().message;
    return std::move(*s);
  }
};

TEST_F(Fixture, EveryByteReachesAWindowOnceAcrossDetachAndAttach) {
  Terminal t = make();
  auto pid = t.adopt(spawn(), {"sh", std::nullopt}, leader);
  ASSERT_TRUE(pid) << pid.error().error.message;
  auto first = std::make_shared<FakeSink>();
  // Without a known position the window gets the whole stream.
  auto at = t.attach(1, first, std::nullopt);
  ASSERT_TRUE(at);
  EXPECT_TRUE(at->whole);
  // The terminal echoes the typed line, so the test must not match its own input. The echo holds
  // one$((1+1)); one2 can come only from the shell's output.
  ASSERT_EQ(t.input("echo one$((1+1))\n"), InputOutcome::Queued);
  ASSERT_TRUE(eventually([&] { return first->text().find("one2") != std::string::npos; }));
  std::uint64_t held = t.next_offset();
  t.detach(1);
  EXPECT_EQ(t.subs(), 0u);
  ASSERT_EQ(t.input("echo two$((1+2))\n"), InputOutcome::Queued);
  // Output must advance while no window is attached, so that the next attach has missed bytes to
  // replay.
  ASSERT_TRUE(eventually([&] { return t.next_offset() > held + 10; }));
  // A window that holds `held` bytes gets the rest once, then live output.
  auto again = std::make_shared<FakeSink>();
  // The new window names the offset where the first one stopped, and must be sent what follows it
  // and nothing before.
  auto second = t.attach(1, again, first->at);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->whole);
  EXPECT_EQ(second->from, first->at);
  ASSERT_EQ(t.input("echo three$((1+3))\n"), InputOutcome::Queued);
  ASSERT_TRUE(eventually([&] { return again->text().find("three4") != std::string::npos; }));
  // The same connection attached twice is one window.
  EXPECT_EQ(t.subs(), 1u);
  std::string whole = first->text().substr(0, held) + again->text();
  auto all = std::make_shared<FakeSink>();
  ASSERT_TRUE(t.attach(2, all, std::nullopt));
  EXPECT_TRUE(again->positions_ok && first->positions_ok && all->positions_ok);
  // The two partial streams joined must equal the start of a full replay. Only the start is
  // compared, since more output may have come since.
  EXPECT_EQ(all->text().substr(0, whole.size()), whole);
  EXPECT_NE(whole.find("two3"), std::string::npos);
  // Known position equal to the end: an empty replay, not whole.
  auto none = std::make_shared<FakeSink>();
  auto empty = t.attach(3, none, t.next_offset());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->from, empty->end);
  EXPECT_FALSE(empty->whole);
  if (auto h = t.close_shell()) h->join();
}

TEST_F(Fixture, AFullSinkGetsOneResetAndTheOthersKeepTheirOutput) {
  Terminal t = make();
  auto slow = std::make_shared<FakeSink>();
  auto fast = std::make_shared<FakeSink>();
  ASSERT_TRUE(t.attach(1, slow, std::nullopt));
  ASSERT_TRUE(t.attach(2, fast, std::nullopt));
  // The slow window now reports a queue at the limit. The first publish gives it a reset in place
  // of abc, and the second gives it nothing more.
  slow->pretend_queued = kLagLimit;
  // publish feeds output in without a shell and delivers it before it returns, so the checks need
  // no polling.
  t.shared()->publish("abc");
  t.shared()->publish("def");
  EXPECT_EQ(slow->resets, 1);
  EXPECT_EQ(slow->text(), "");
  EXPECT_EQ(fast->text(), "abcdef");
  auto reset = std::get<item::Reset>(slow->items.back());
  EXPECT_EQ(reset.position, 0u);
}

TEST_F(Fixture, ScrollbackFailuresAreLoggedOnceAndOutputGoesOn) {
  TerminalId id = some_id('b');
  auto gone = dir.path / "gone";
  Terminal t = Terminal::make(id, tm::Scrollback(gone, id.text(), tm::Fault{}), 0, owner);
  auto sink = std::make_shared<FakeSink>();
  ASSERT_TRUE(t.attach(1, sink, std::nullopt));
  // The directory does not exist, so both writes fail, yet only the first is logged. The offset
  // still advances by the bytes published, 3 + 3 = 6, and the window gets them.
  t.shared()->publish("one");
  t.shared()->publish("two");
  EXPECT_EQ(t.next_offset(), 6u);
  EXPECT_EQ(sink->text(), "onetwo");
  std::filesystem::create_directories(gone);
  // The first write that succeeds again is logged with its own offset, 6, which makes two lines
  // for three publishes.
  t.shared()->publish("three");
  auto lines = owner->with([&] { return owner->lines; });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("a scrollback write failed at offset 0"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "terminal " + id.text() + ": the scrollback takes writes again at offset 6");
}

// A burst of output (read in large pieces) and the end: every byte reaches the window once, in
// order, and the exit comes after the last of them with its code.
TEST_F(Fixture, AnExitIsReportedWithItsCodeAfterTheLastOutput) {
  Terminal t = make();
  auto sink = std::make_shared<FakeSink>();
  ASSERT_TRUE(t.attach(1, sink, std::nullopt));
  auto pid = t.adopt(spawn("seq 1 40000; echo last words; exit 3"), {"sh", std::nullopt}, leader);
  ASSERT_TRUE(pid);
  // Nothing waits for the output itself: the exit must be reported after the last byte, so the
  // sink is complete once this returns.
  ASSERT_TRUE(eventually([&] { return owner->with([&] { return !owner->exits.empty(); }); }));
  auto exit = owner->with([&] { return owner->exits[0]; });
  EXPECT_EQ(exit.pid, *pid);
  EXPECT_EQ(exit.code, 3u);
  EXPECT_FALSE(exit.signal);
  std::string expected;
  // The terminal turns the newline that seq writes into a carriage return and a newline.
  for (int k = 1; k <= 40'000; ++k) expected += std::to_string(k) + "\r\n";
  expected += "last words\r\n";
  EXPECT_NE(sink->text().find(expected), std::string::npos);
  EXPECT_TRUE(sink->positions_ok);
  EXPECT_EQ(t.next_offset(), sink->at);
  // Read without a further wait, so the end of the drain must be reported no later than the exit,
  // and once, for generation 1.
  EXPECT_EQ(owner->with([&] { return owner->drains; }), std::vector<std::uint64_t>{1});
  EXPECT_EQ(t.shell_pid(), *pid);  // the hub ends it on the exit message
  if (auto h = t.close_shell()) h->join();
  EXPECT_FALSE(t.running());
  EXPECT_EQ(t.input("x"), InputOutcome::NoShell);
  EXPECT_FALSE(t.probe(1));
}

TEST_F(Fixture, ASecondShellTakesTheNextGenerationAndContinuesTheStream) {
  Terminal t = make();
  ASSERT_TRUE(t.adopt(spawn("printf 12345"), {"sh", std::nullopt}, leader));
  // Waits for the drain to end, so that all five bytes are counted before the shell is closed.
  // printf adds no newline, so the offset is exactly 5.
  ASSERT_TRUE(eventually([&] { return owner->with([&] { return owner->drains.size() == 1; }); }));
  if (auto h = t.close_shell()) h->join();
  EXPECT_EQ(t.next_offset(), 5u);
  auto sink = std::make_shared<FakeSink>();
  // Attached between two shells, the window gets 12345 from the scrollback and then abc live from
  // offset 5, with no break in positions.
  ASSERT_TRUE(t.attach(1, sink, std::nullopt));
  ASSERT_TRUE(t.adopt(spawn("printf abc"), {"sh", std::nullopt}, leader));
  EXPECT_EQ(t.generation(), 2u);
  ASSERT_TRUE(eventually([&] { return owner->with([&] { return owner->drains.size() == 2; }); }));
  EXPECT_EQ(sink->text(), "12345abc");
  EXPECT_TRUE(sink->positions_ok);
  if (auto h = t.close_shell()) h->join();
}

TEST_F(Fixture, AProbeOfAnIdleShellAnswersIdle) {
  Terminal t = make();
  ASSERT_TRUE(t.adopt(spawn(), {"sh", std::nullopt}, leader));
  // probe only tells whether the question was put; the answer comes later through the owner, with
  // the same token.
  ASSERT_TRUE(t.probe(7));
  ASSERT_TRUE(eventually([&] { return owner->with([&] { return !owner->probes.empty(); }); }));
  auto [token, answer] = owner->with([&] { return owner->probes[0]; });
  EXPECT_EQ(token, 7u);
  EXPECT_EQ(answer.kind, tm::Probed::Kind::Idle);
  // A program in front of the shell answers as running.
  ASSERT_EQ(t.input("sleep 30\n"), InputOutcome::Queued);
  std::this_thread::sleep_for(200ms);  // the shell must start sleep before the probe looks
  ASSERT_TRUE(t.probe(8));
  ASSERT_TRUE(eventually([&] { return owner->with([&] { return owner->probes.size() == 2; }); }));
  EXPECT_EQ(owner->with([&] { return owner->probes[1].second.kind; }), tm::Probed::Kind::Running);
  auto record = t.stop(tm::pty::StopTiming{200ms, 200ms, 10ms});
  EXPECT_FALSE(record.empty());
  // stop ends the shell before it returns, so unlike after close_shell there is no handle to join.
  EXPECT_FALSE(t.running());
}

TEST_F(Fixture, DeleteWhileTheEndRunsWaitsForTheEnd) {
  Terminal t = make();
  ASSERT_TRUE(t.adopt(spawn(), {"sh", std::nullopt}, leader));
  // Makes sure there is a segment file to delete, whatever the shell has printed so far.
  t.shared()->publish("kept");
  std::vector<std::string> first_notes;
  ASSERT_FALSE(tm::segment_files(dir.path, t.id().text(), first_notes).empty());
  // The shell is given up here, but its end may still be running until the handle is joined. The
  // deletion is asked for in that gap, so the files are checked only after the join.
  auto handle = t.close_shell();
  auto second = t.delete_scrollback();  // no shell any more: deletion waits for the end
  EXPECT_FALSE(second);
  ASSERT_TRUE(handle);
  handle->join();
  std::vector<std::string> notes;
  EXPECT_TRUE(tm::segment_files(dir.path, t.id().text(), notes).empty());
  EXPECT_GE(t.next_offset(), 4u);  // the stream position stays
  EXPECT_EQ(t.subs(), 0u);
}

TEST_F(Fixture, ResizeIsKeptForTheNextShell) {
  Terminal t = make();
  // There is no shell yet, so the size has to be remembered and given to the one adopted next.
  ASSERT_TRUE(t.resize(100, 30));
  ASSERT_TRUE(t.adopt(spawn(), {"sh", std::nullopt}, leader));
  auto sink = std::make_shared<FakeSink>();
  ASSERT_TRUE(t.attach(1, sink, std::nullopt));
  ASSERT_EQ(t.input("stty size\n"), InputOutcome::Queued);
  // stty prints rows before columns, the reverse of the order resize takes them in: resize(100,
  // 30) shows as 30 100.
  EXPECT_TRUE(eventually([&] { return sink->text().find("30 100") != std::string::npos; }))
      << sink->text();
  // Each size is kept with the offset of the output that follows it.
  const auto before = t.next_offset();
  ASSERT_TRUE(t.resize(90, 20));
  ASSERT_EQ(t.input("stty size\n"), InputOutcome::Queued);
  EXPECT_TRUE(eventually([&] { return sink->text().find("20 90") != std::string::npos; }));
  const auto marks = t.sizes();
  ASSERT_EQ(marks.size(), 2u);
  // This size was set before any output, so it is in force from offset 0.
  EXPECT_EQ(marks[0], (control::SizeMark{0, 100, 30}));
  EXPECT_EQ(marks[1].cols, 90u);
  EXPECT_EQ(marks[1].rows, 20u);
  EXPECT_GE(marks[1].offset, before);  // output may come between the read and the resize
  EXPECT_LE(marks[1].offset, t.next_offset());
  t.stop(tm::pty::StopTiming{200ms, 200ms, 10ms});
}

// Keystrokes go straight to the terminal while nothing waits, and through the input thread while
// a paste fills it: a 1 MiB paste into a busy program, with keystrokes typed behind it, arrives
// whole and in order.
TEST_F(Fixture, APasteAndTheKeystrokesAfterItArriveInOrder) {
  const std::size_t paste = 1'048'576;
  auto out = dir.path / "got";
  Terminal t = make();
  // Raw mode without echo hands the bytes on unchanged, and ready is printed only once it is set.
  // During the sleep nobody reads, so the paste backs up. head stops after 1,048,579 bytes, the
  // paste and three keys.
  ASSERT_TRUE(t.adopt(spawn("stty raw -echo -iexten; echo ready; sleep 0.5; head -c " +
                            std::to_string(paste + 3) + " > '" + out.string() + "'; echo done"),
                      {"sh", std::nullopt}, leader));
  auto sink = std::make_shared<FakeSink>();
  ASSERT_TRUE(t.attach(1, sink, std::nullopt));
  ASSERT_TRUE(eventually([&] { return sink->text().find("ready") != std::string::npos; }));
  std::string expected;
  // The values repeat every 251 bytes, which does not divide the piece size of 65,536, so
  // neighbouring pieces differ and a swap would show.
  for (std::size_t i = 0; i < paste; ++i) expected.push_back(static_cast<char>(i * 7 % 251));
  // Sends a piece again while it is refused, for about ten seconds at most. This relies on a
  // refused piece not being taken in part, or bytes would arrive twice. Other failures end it at
  // once.
  auto type = [&](std::string piece) {
    for (int tries = 0; tries < 2000; ++tries) {
      auto taken = t.input(piece);
      if (taken == InputOutcome::Queued) return true;
      if (taken != InputOutcome::Refused) return false;
      std::this_thread::sleep_for(5ms);  // the queue is full until the program reads
    }
    return false;
  };
  for (std::size_t at = 0; at < paste; at += 65'536) ASSERT_TRUE(type(expected.substr(at, 65'536)));
  for (const char* key : {"x", "y", "z"}) ASSERT_TRUE(type(key));
  expected += "xyz";
  // done is printed after head has ended, so the file is complete when it is read below.
  ASSERT_TRUE(eventually([&] { return sink->text().find("done") != std::string::npos; }, 20s));
  std::ifstream in(out, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  ASSERT_EQ(got.str().size(), expected.size());
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of a megabyte each.
  EXPECT_TRUE(got.str() == expected);
  if (auto h = t.close_shell()) h->join();
}

// A shell that answered once and then sat idle: when its output resumes with a burst longer than
// one read, every byte reaches the window once and in order, and the scrollback holds the same
// stream.
TEST_F(Fixture, OutputThatResumesAfterAnIdleSpellArrivesWhole) {
  Terminal t = make();
  auto sink = std::make_shared<FakeSink>();
  ASSERT_TRUE(t.attach(1, sink, std::nullopt));
  ASSERT_TRUE(t.adopt(spawn(), {"sh", std::nullopt}, leader));
  // The shell drops the empty quotes, so its output is one while the echo of the typed line keeps
  // o''ne. The search below therefore finds the output.
  ASSERT_EQ(t.input("echo o''ne\r"), InputOutcome::Queued);
  ASSERT_TRUE(eventually([&] { return sink->text().find("one\r\n") != std::string::npos; }));
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(t.input("seq 1 30000; echo t''wo\r"), InputOutcome::Queued);
  ASSERT_TRUE(eventually([&] { return sink->text().find("two\r\n") != std::string::npos; }, 20s));
  std::string burst;
  for (int k = 1; k <= 30'000; ++k) burst += std::to_string(k) + "\r\n";
  // The burst is 198,894 bytes, about three times 65,536.
  ASSERT_GT(burst.size(), 65'536u);
  const std::string live = sink->text();
  const auto at = live.find("\n1\r\n2\r\n");
  ASSERT_NE(at, std::string::npos);
  // at is the newline before the first number, so the burst starts at at + 1. The 5 is the length
  // of two with its line end.
  EXPECT_EQ(live.compare(at + 1, burst.size() + 5, burst + "two\r\n"), 0);
  EXPECT_TRUE(sink->positions_ok);
  auto again = std::make_shared<FakeSink>();
  ASSERT_TRUE(t.attach(2, again, std::nullopt));
  const std::size_t upto = at + 1 + burst.size() + 5;
  // The second window is filled from the scrollback, so this compares the stored stream with what
  // was delivered live, up to the end of two.
  EXPECT_EQ(again->text().substr(0, upto), live.substr(0, upto));
  if (auto h = t.close_shell()) h->join();
}

}  // namespace
}  // namespace brelk::daemon::terminals
