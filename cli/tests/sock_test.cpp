// Bounded connects and deadline-bound reads and writes on real Unix sockets.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "cli/sock.hpp"
#include "cli/tests/run.hpp"

namespace brelk::sock {
namespace {

using namespace std::chrono_literals;
using clitest::Home;

Fd listen_on(const std::string& path, int backlog) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd.get(), backlog), 0);
  return fd;
}

TEST(Connect, OutcomesAndBounds) {
  Home home;
  const std::string missing = (home.path / "none.sock").string();
  auto none = connect(missing, 100ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ENOENT);

  const std::string stale = (home.path / "stale.sock").string();
  listen_on(stale, 1).reset();  // the file stays, nobody listens
  auto refused = connect(stale, 100ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ECONNREFUSED);

  const std::string live = (home.path / "live.sock").string();
  Fd listener = listen_on(live, 0);
  auto first = connect(live, 100ms);  // takes the one place of the backlog
  ASSERT_TRUE(first) << first.error().message();
  // A full backlog makes the next connect wait, but never past its bound.
  const auto start = Clock::now();
  auto full = connect(live, 100ms);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, ETIMEDOUT);
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 2s);  // a blocking connect would hang here

  // Once the daemon accepts, the place is free again and the socket blocks as usual.
  Fd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  auto again = connect(live, 100ms);
  ASSERT_TRUE(again) << again.error().message();

  EXPECT_EQ(connect(std::string(200, 'x'), 100ms).error().code, ENAMETOOLONG);
}

struct Pair {
  Fd a;
  Fd b;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a.reset(fds[0]);
    b.reset(fds[1]);
  }
};

TEST(Timed, DeadlineBoundsAWholeFrame) {
  Pair p;
  // Half a frame arrives, then nothing: the frame read ends at the deadline, mid-body.
  ASSERT_EQ(::write(p.b.get(), "\0\0\0\x10\x02" "abc", 8), 8);
  Timed reader(p.a.get(), Clock::now() + 150ms, "deadline");
  const auto start = Clock::now();
  auto frame = read_frame_limited(reader, kMaxBody);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(), (Failure{std::string(kTimedOut), "deadline"}));
  EXPECT_LT(Clock::now() - start, 2s);

  // With no time left the read is not made: the bytes that wait stay unread.
  ASSERT_EQ(::write(p.b.get(), "x", 1), 1);
  Timed late(p.a.get(), Clock::now() - 1ms, "the reply did not come in time");
  char c = 0;
  auto none = late.read_some(&c, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "the reply did not come in time");
  Timed now(p.a.get(), Clock::now() + 1s, "deadline");
  auto one = now.read_some(&c, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(c, 'x');
}

TEST(Timed, APeerThatWentAwayIsAnErrorValue) {
  // SIGPIPE keeps its default here: a write that raised it would end the test program.
  ::signal(SIGPIPE, SIG_DFL);
  {
    Pair p;
    p.b.reset();
    Timed w(p.a.get(), Clock::now() + 1s, "deadline");
    const std::string_view bytes = "hello";
    auto put = w.write_some(std::span<const std::string_view>(&bytes, 1));
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().kind, kEnded);
    EXPECT_TRUE(ended(put.error()));
  }
  {
    Pair p;
    ASSERT_EQ(::write(p.b.get(), "\0\0", 2), 2);
    p.b.reset();
    Timed r(p.a.get(), Clock::now() + 1s, "deadline");
    auto frame = read_frame_limited(r, kMaxBody);
    ASSERT_FALSE(frame);
    EXPECT_TRUE(ended(frame.error())) << frame.error().kind;
  }
  {
    // A reader that never reads: the writes fill the socket and stop at the deadline.
    Pair p;
    Timed w(p.a.get(), Clock::now() + 200ms, "deadline");
    const std::string big(8 << 20, 'x');
    auto put = write_frame(w, Frame{big, Kind::Control});
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().kind, kTimedOut);
  }
}

}  // namespace
}  // namespace brelk::sock
