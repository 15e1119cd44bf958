#include "terminal/input.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "terminal/pty.hpp"
#include "terminal/tests/pty_helpers.hpp"

namespace brelk::terminal {
namespace {

TEST(InputQueue, LimitIsExactAndPiecesAreWhole) {
  InputQueue q;
  EXPECT_TRUE(q.push(std::string(InputQueue::kLimit - 1, 'a')));
  EXPECT_FALSE(q.push("bc"));  // would pass the limit: refused whole, never cut
  EXPECT_TRUE(q.push("b"));    // brings it exactly to the limit
  EXPECT_EQ(q.queued(), InputQueue::kLimit);
  EXPECT_FALSE(q.push("c"));
  EXPECT_EQ(q.pop()->size(), InputQueue::kLimit - 1);
  EXPECT_EQ(*q.pop(), "b");
  EXPECT_EQ(q.queued(), 0u);
}

TEST(InputQueue, CloseWakesABlockedWaiterAndRefusesLaterPushes) {
  InputQueue q;
  std::optional<std::string> got = "unset";
  std::thread waiter([&] { got = q.pop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  q.close();
  waiter.join();
  EXPECT_FALSE(got);
  EXPECT_FALSE(q.push("x"));
  EXPECT_FALSE(q.pop());
}

std::string read_all(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

// A keystroke is written at once only while nothing waits and the input thread holds no piece;
// otherwise it goes behind, so the order of the bytes never changes.
TEST(PushOrWrite, WritesAtOnceOnlyWhenNothingIsAhead) {
  struct Case {
    const char* name;
    std::vector<std::string> ahead;  // pieces queued with push before
    bool popped;                     // the input thread took the first of them and writes it
    std::string piece;
    InputQueue::Taken taken;
    std::string written;  // what the terminal got at once
    bool enter;
  };
  const std::vector<Case> cases = {
      {"idle", {}, false, "x", InputQueue::Taken::Written, "x", false},
      {"idle with Enter", {}, false, "ls\r", InputQueue::Taken::Written, "ls\r", true},
      {"a piece waits", {"a"}, false, "b\r", InputQueue::Taken::Queued, "", false},
      {"the input thread writes", {"a"}, true, "b", InputQueue::Taken::Queued, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = wake::pipe();
    ASSERT_TRUE(p);
    InputQueue q;
    for (const auto& a : c.ahead) ASSERT_TRUE(q.push(a));
    if (c.popped) ASSERT_TRUE(q.pop());
    bool enter = true;
    EXPECT_EQ(q.push_or_write(c.piece, p->write.get(), enter), c.taken);
    EXPECT_EQ(enter, c.enter);
    EXPECT_EQ(read_all(p->read.get()), c.written);
    if (c.taken == InputQueue::Taken::Queued) {
      // The piece waits behind the others, whole.
      std::string rest;
      for (std::size_t i = c.popped ? 1 : 0; i < c.ahead.size(); ++i) rest += *q.pop();
      rest += *q.pop();
      std::string expect;
      for (std::size_t i = c.popped ? 1 : 0; i < c.ahead.size(); ++i) expect += c.ahead[i];
      EXPECT_EQ(rest, expect + c.piece);
    }
    EXPECT_EQ(q.queued(), 0u);
  }
}

// A terminal with little room takes the front of a paste; the rest waits for the input thread,
// and a later keystroke goes behind it.
TEST(PushOrWrite, AFullTerminalQueuesTheRestInOrder) {
  auto p = wake::pipe();
  ASSERT_TRUE(p);
  // An empty pipe of one page takes that page of the paste; a pipe with a few bytes of room
  // left would refuse the whole write and leave the taken front untested.
  ASSERT_GT(::fcntl(p->write.get(), F_SETPIPE_SZ, 4096), 0);
  std::string paste;
  for (int i = 0; i < 8000; ++i) paste.push_back(static_cast<char>('a' + i % 26));
  paste += "\r";
  InputQueue q;
  bool enter = true;
  EXPECT_EQ(q.push_or_write(paste, p->write.get(), enter), InputQueue::Taken::Queued);
  EXPECT_FALSE(enter);  // the carriage return is in the part that waits
  EXPECT_EQ(q.push_or_write("z", p->write.get(), enter), InputQueue::Taken::Queued);
  std::string front = read_all(p->read.get());
  EXPECT_FALSE(front.empty());
  EXPECT_LT(front.size(), paste.size());
  EXPECT_EQ(q.queued(), paste.size() - front.size() + 1);
  std::string rest = *q.pop();
  rest += *q.pop();
  EXPECT_EQ(front + rest, paste + "z");
}

// A piece is taken whole or refused whole: over the limit, or once closed, nothing is written.
TEST(PushOrWrite, RefusedPiecesWriteNothing) {
  auto p = wake::pipe();
  ASSERT_TRUE(p);
  InputQueue q(64);
  bool enter = true;
  EXPECT_EQ(q.push_or_write(std::string(65, 'y'), p->write.get(), enter), InputQueue::Taken::Refused);
  EXPECT_FALSE(enter);
  EXPECT_EQ(q.push_or_write(std::string(64, 'y'), -1, enter), InputQueue::Taken::Queued);
  EXPECT_EQ(q.push_or_write("y", p->write.get(), enter), InputQueue::Taken::Refused);
  q.close();
  EXPECT_EQ(q.push_or_write("x", p->write.get(), enter), InputQueue::Taken::Refused);
  EXPECT_EQ(read_all(p->read.get()), "");
}

int pipe_bytes(int fd) {
  char buf[64];
  int total = 0;
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) total += static_cast<int>(n);
  return total;
}

TEST(Wake, OneByteWaitsPerBatch) {
  auto p = wake::pipe();
  ASSERT_TRUE(p);
  EXPECT_TRUE(::fcntl(p->read.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(p->write.get(), F_GETFL) & O_NONBLOCK);
  Wake w;
  w.reset(std::move(p->write));
  w.probe(1);
  w.probe(2);
  w.press(Wake::Clock::now());
  w.want_attach();
  EXPECT_EQ(pipe_bytes(p->read.get()), 1);
  auto taken = w.take();
  EXPECT_EQ(taken.probes, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(taken.pressed);
  EXPECT_TRUE(taken.attach);
  EXPECT_FALSE(w.pending());
  // An Enter time alone wakes once; a probe after it does not write again.
  w.press(Wake::Clock::now());
  w.probe(3);
  EXPECT_EQ(pipe_bytes(p->read.get()), 1);
  w.take();
  w.end();
  EXPECT_EQ(pipe_bytes(p->read.get()), 1);
}

TEST(RunInput, CarriageReturnCallsOnEnterOncePerPiece) {
  auto p = wake::pipe();
  ASSERT_TRUE(p);
  InputQueue q;
  int enters = 0;
  q.push("ls");
  q.push("\r");
  q.push("a\rb\r");
  q.push("x");
  std::thread t([&] { run_input(std::move(p->write), q, [&] { ++enters; }); });
  std::string got;
  while (got.size() < 8) {
    char buf[16];
    ssize_t n = ::read(p->read.get(), buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  q.close();
  t.join();
  EXPECT_EQ(got, "ls\ra\rb\rx");
  EXPECT_EQ(enters, 2);
}

// A program in raw mode that is busy while 1 MiB (and a keystroke after it) is written: every
// byte arrives, whether the master is blocking or not.
class LargePaste : public ::testing::TestWithParam<bool> {};

TEST_P(LargePaste, ArrivesWhole) {
  testing::TempDir dir;
  auto out = dir.path / "got";
  const std::size_t total = 1'048'576 + 5;
  pty::ShellSpec spec;
  spec.shell = "/bin/sh";
  spec.args = {"/bin/sh", "-c",
               "stty raw -echo -iexten; echo ready; sleep 0.5; head -c " + std::to_string(total) +
                   " > '" + out.string() + "'; echo done"};
  spec.cwd = "/";
  spec.env = {{"PATH", "/usr/bin:/bin"}};
  auto s = pty::spawn(spec);
  ASSERT_TRUE(s) << s->shell;
  ASSERT_NE(testing::read_master(s->master_fd(), std::chrono::seconds(5), "ready").find("ready"),
            std::string::npos);
  if (GetParam()) {
    int flags = ::fcntl(s->fd.get(), F_GETFL);
    ::fcntl(s->fd.get(), F_SETFL, flags | O_NONBLOCK);
  }
  std::string expected;
  expected.reserve(total);
  for (std::size_t i = 0; i < 1'048'576; ++i) expected.push_back(static_cast<char>(i * 7 % 251));
  expected += "after";
  InputQueue q;
  for (std::size_t at = 0; at < 1'048'576; at += 65'536) {
    ASSERT_TRUE(q.push(expected.substr(at, 65'536)));
  }
  std::thread input([&] { run_input(std::move(s->fd), q, {}); });
  // The keystroke after the paste, once there is room in the queue again.
  while (!q.push("after")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string shown = testing::read_master(s->master_fd(), std::chrono::seconds(20), "done");
  q.close();
  input.join();
  s->child.wait();
  std::ifstream in(out, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  EXPECT_NE(shown.find("done"), std::string::npos);
  ASSERT_EQ(buf.str().size(), total);
  EXPECT_TRUE(buf.str() == expected);
}

INSTANTIATE_TEST_SUITE_P(MasterMode, LargePaste, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NonBlocking" : "Blocking"; });

}  // namespace
}  // namespace brelk::terminal
