// The kernel's word on who is at the other end of a Unix socket, against real sockets and real
// processes: its inode, and whether a process holds it as a descriptor of its own making.
#include "platform/peer.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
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

namespace brelk {
namespace {

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A peer that sends descriptors along with its bytes: the bytes and the sender come through,
// the descriptors never stay in the reader's table.
TEST(Peer, ReceiveNamesTheSenderAndDropsSentDescriptors) {
  Pair p;
  ASSERT_TRUE(peer::pass_credentials(p.a.get()));
  const std::size_t before = open_descriptors();
  for (int round = 0; round < 50; ++round) {
    int fds[3] = {0, 1, 2};
    char byte = 'x';
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    ASSERT_EQ(::sendmsg(p.b.get(), &m, 0), 1);
    char got = 0;
    auto r = peer::receive(p.a.get(), &got, 1);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->bytes, 1u);
    EXPECT_EQ(got, 'x');
    EXPECT_EQ(r->sender.pid, static_cast<std::uint32_t>(::getpid()));
  }
  EXPECT_LE(open_descriptors(), before + 1);  // at most the last read's pidfd, now dropped
}

}  // namespace
}  // namespace brelk
