// A test stand-in for the window app: relays bytes between a Unix socket and stdin/stdout.
//
//   brelk_test_relay <socket path>
//
// End of standard input shuts the socket's sending half; the end of the socket ends the
// program (status 0). Exit status 3: the socket does not connect.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
bool write_all(int fd, const char* data, ssize_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, static_cast<size_t>(n));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= put;
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: brelk_test_relay <socket>\n", stderr);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof(addr.sun_path) - 1);
  if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    std::perror("connect");
    return 3;
  }
  bool input_open = true;
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{s, POLLIN, 0}, {0, static_cast<short>(input_open ? POLLIN : 0), 0}};
    if (::poll(fds, input_open ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[0].revents) {
      ssize_t got = ::read(s, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return 0;
      if (!write_all(1, buffer, got)) return 0;
    }
    if (input_open && fds[1].revents) {
      ssize_t got = ::read(0, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        input_open = false;
        ::shutdown(s, SHUT_WR);
      } else if (!write_all(s, buffer, got)) {
        input_open = false;
      }
    }
  }
}
