// Terminal output: bytes per second from a program writing 200 MiB into a terminal, against the
// same program writing into a bare pseudo-terminal read by a plain loop.
//
// Ours is the terminal engine's path: terminal::pty::spawn starts the writer, and a drain loop
// reads the master 65,536 bytes at a time and appends every piece to terminal::Scrollback
// segments at its stream position. The daemon's own path (terminal object, output frames to an
// attached window) is not measured here yet: the daemon has no terminal requests so far.
//
// The writer is this program, started with "--write N": N bytes of 64-byte lines, line k made of
// 63 copies of 'a' + k % 26 and a newline. The terminal turns each newline into "\r\n", so the
// stream holds 65 bytes per line; after the run the segments on disk must hold exactly the end
// of that stream.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/measure.hpp"
#include "terminal/pty.hpp"
#include "terminal/scrollback.hpp"

namespace brelk::bench {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kBytes = 200ull << 20;
constexpr std::size_t kRead = 65'536;

int write_lines(std::uint64_t total) {
  std::string block;
  std::uint64_t line = 0;
  std::uint64_t left = total;
  while (left > 0) {
    block.clear();
    while (block.size() < kRead && block.size() < left) {
      block.append(63, static_cast<char>('a' + line % 26));
      block.push_back('\n');
      ++line;
    }
    std::size_t n = std::min<std::uint64_t>(block.size(), left);
    const char* p = block.data();
    while (n > 0) {
      ssize_t w = ::write(1, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 1;
      p += w;
      n -= static_cast<std::size_t>(w);
      left -= static_cast<std::uint64_t>(w);
    }
  }
  return 0;
}

// The byte at a stream position of the writer's output after the terminal's "\r\n".
char expected_at(std::uint64_t position) {
  std::uint64_t line = position / 65, at = position % 65;
  if (at < 63) return static_cast<char>('a' + line % 26);
  return at == 63 ? '\r' : '\n';
}

std::string self() { return fs::read_symlink("/proc/self/exe").native(); }

// Reads until the slave side is closed everywhere; gives the bytes read.
template <class Piece>
std::uint64_t drain(int master, Piece&& piece) {
  std::vector<char> buf(kRead);
  std::uint64_t got = 0;
  for (;;) {
    ssize_t n = ::read(master, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the writer is gone
    piece(std::string_view(buf.data(), static_cast<std::size_t>(n)), got);
    got += static_cast<std::uint64_t>(n);
  }
  return got;
}

// The reference: a bare pseudo-terminal, the writer on its slave side, a plain read loop.
std::uint64_t bare() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 0;
  std::string slave = ::ptsname(master);
  std::string exe = self(), flag = "--write", count = std::to_string(kBytes);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int s = ::open(slave.c_str(), O_RDWR);
    if (s < 0) ::_exit(126);
    ::dup2(s, 0);
    ::dup2(s, 1);
    ::dup2(s, 2);
    if (s > 2) ::close(s);
    char* argv[] = {exe.data(), flag.data(), count.data(), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  std::uint64_t got = drain(master, [](std::string_view, std::uint64_t) {});
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

struct Engine {
  std::uint64_t got = 0;
  bool appended = true;
  std::string fault;
};

Engine engine(const fs::path& folder, const std::string& id) {
  Engine out;
  terminal::pty::ShellSpec spec;
  spec.shell = self();
  spec.args = {spec.shell.native(), "--write", std::to_string(kBytes)};
  spec.cwd = folder;
  spec.env = {{"PATH", "/usr/bin:/bin"}};
  auto spawned = terminal::pty::spawn(spec);
  if (!spawned) {
    out.fault = spawned.error().message;
    return out;
  }
  terminal::Scrollback scrollback(folder, id, terminal::Fault{});
  out.got = drain(spawned->master_fd(), [&](std::string_view piece, std::uint64_t position) {
    if (!scrollback.append(position, piece)) out.appended = false;
  });
  spawned->child.wait();
  if (!out.appended) out.fault = "a scrollback append failed";
  if (out.fault.empty() && scrollback.end() != out.got) out.fault = "the scrollback ends early";
  // The kept segments must hold exactly the end of the stream.
  std::uint64_t next = 0;
  for (const auto& seg : scrollback.segments()) {
    std::ifstream in(seg.path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string body = s.str();
    if (body.size() != terminal::kHeaderSize + seg.length || body.compare(0, 4, "BRSB") != 0 ||
        (next && seg.start != next)) {
      out.fault = "segment " + seg.path.native() + " is not whole";
      break;
    }
    for (std::uint64_t i = 0; i < seg.length && out.fault.empty(); ++i)
      if (body[terminal::kHeaderSize + i] != expected_at(seg.start + i))
        out.fault = "segment " + seg.path.native() + " differs at stream position " +
                    std::to_string(seg.start + i);
    next = seg.end();
  }
  if (out.fault.empty() && scrollback.segments().empty()) out.fault = "no segment was kept";
  scrollback.delete_all();
  return out;
}

}  // namespace
}  // namespace brelk::bench

int main(int argc, char** argv) {
  using namespace brelk::bench;
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0)
    return write_lines(std::strtoull(argv[2], nullptr, 10));
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  char tmpl[] = "/tmp/brelk-bench-pty-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  struct Clean {
    fs::path p;
    ~Clean() { std::error_code ec; fs::remove_all(p, ec); }
  } clean{tmpl};
  const std::string id = "0123456789abcdef0123456789abcdef";
  std::printf("terminal output (200 MiB written; median of %d rounds each, alternating)\n", rounds);
  const double mib = static_cast<double>(kBytes) / (1 << 20);
  std::uint64_t expect = kBytes / 64 * 65;
  std::string fault;
  auto pair = side_by_side(
      rounds,
      [&] {
        auto e = engine(clean.p, id);
        if (!e.fault.empty()) fault = e.fault;
        if (e.got != expect) fault = "the engine read " + std::to_string(e.got) + " bytes";
      },
      [&] {
        auto got = bare();
        if (got != expect) fault = "the bare loop read " + std::to_string(got) + " bytes";
      });
  if (!fault.empty()) {
    std::fprintf(stderr, "terminal output: %s\n", fault.c_str());
    return 1;
  }
  note("scrollback on disk complete: the kept segments hold the stream's last bytes exactly");
  bool ok = figure("engine path (pty, drain, scrollback)", mib / pair.ours, mib / pair.ref, "MiB/s",
                   0.8, true, "bare pty ");
  note("through the daemon (terminal requests, output frames to one attached window): not "
       "measured yet, the daemon has no terminal requests");
  (void)ok;  // a missed target is printed, not an error of the run
  return 0;
}
