// The kernel's word on who is at the other end of a Unix socket, against real sockets and real
// processes: its inode, and whether a process holds it as a descriptor of its own making.
#include "platform/peer.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace brelk {
namespace {

struct Pair {
  Fd a, b;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = Fd(fds[0]);
    b = Fd(fds[1]);
  }
};

// A child that keeps `keep` (close-on-exec cleared when `inherit`) and runs sleep; returned once
// its program is sleep.
pid_t sleeper(int keep, bool inherit) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (inherit) ::fcntl(keep, F_SETFD, 0);
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto exe = "/proc/" + std::to_string(pid) + "/exe";
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (std::filesystem::read_symlink(exe, ec).filename() == "sleep") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(Peer, TheOtherEndAndWhoHoldsIt) {
  Pair p;
  auto inode = peer::peer_inode(p.a.get());
  ASSERT_TRUE(inode) << inode.error().message();
  struct stat b {};
  ASSERT_EQ(::fstat(p.b.get(), &b), 0);
  EXPECT_EQ(*inode, static_cast<std::uint64_t>(b.st_ino));

  // This process made both ends itself, close-on-exec.
  EXPECT_EQ(peer::holding(static_cast<std::uint32_t>(::getpid()), *inode), peer::Holding::Own);

  // A program that got the end through its exec, and one that did not get it at all.
  const pid_t inherited = sleeper(p.b.get(), true);
  const pid_t closed = sleeper(p.b.get(), false);
  EXPECT_EQ(peer::holding(static_cast<std::uint32_t>(inherited), *inode), peer::Holding::Inherited);
  EXPECT_EQ(peer::holding(static_cast<std::uint32_t>(closed), *inode), peer::Holding::None);
  end(inherited);
  end(closed);
}

TEST(Peer, ASocketWithoutPeerHasNoOtherEnd) {
  Fd lone(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(lone);
  EXPECT_FALSE(peer::peer_inode(lone.get()));
}

}  // namespace
}  // namespace brelk
