// `brelk mcp` keeps at most 8 MiB of a request line: a line of 64 MiB is read through without
// being kept. Ours: the peak memory of the server fed one 64 MiB line; reference: the same
// server fed one line of exactly 8 MiB, the most it keeps. The two should be about equal.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "bench/measure.hpp"

extern char** environ;

namespace {

// Peak resident memory (KiB) of one run of `brelk mcp claude` given `bytes` of one line.
double peak_kib(std::size_t bytes) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return 0;
  const std::string program = std::string(BRELK_BIN_DIR) + "/brelk";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("mcp"),
                  const_cast<char*>("claude"), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);  // its one log line per request
    ::dup2(null, 2);
    ::execve(argv[0], argv, environ);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::thread reader([fd = out[0]] {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  });
  const std::string block(1 << 20, ' ');
  for (std::size_t done = 0; done < bytes;) {
    const std::size_t n = std::min(block.size(), bytes - done);
    const ssize_t put = ::write(in[1], block.data(), n);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  (void)!::write(in[1], "\n", 1);
  ::close(in[1]);
  reader.join();
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return static_cast<double>(usage.ru_maxrss);
}

}  // namespace

int main() {
  using namespace brelk::bench;
  std::vector<double> ours, ref;
  for (int i = 0; i < 5; ++i) {
    ours.push_back(peak_kib(64u << 20));
    ref.push_back(peak_kib(8u << 20));
  }
  figure("brelk mcp peak memory, one 64 MiB line", median(ours), median(ref), "KiB", 1.25, false,
         "8 MiB line");
  return 0;
}
