#pragma once
// The echo program of the keystroke figures, run by a benchmark binary started with `--echo`:
// raw mode, every byte read is written back at once (as an editor or an agent's input line does);
// Ctrl-D ends it. It says "echo-on" first, so a benchmark knows when its keys will be echoed.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brelk::bench {

inline int echo_main() {
  termios old{};
  if (::tcgetattr(0, &old) != 0) return 1;
  termios raw = old;
  ::cfmakeraw(&raw);
  ::tcsetattr(0, TCSANOW, &raw);
  const char hello[] = "echo-on\r\n";
  if (::write(1, hello, sizeof hello - 1) < 0) return 1;
  char buf[64];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || std::memchr(buf, 4, static_cast<std::size_t>(n))) break;
    if (::write(1, buf, static_cast<std::size_t>(n)) != n) break;
  }
  ::tcsetattr(0, TCSANOW, &old);
  return 0;
}

}  // namespace brelk::bench
