#pragma once
// Many peers of agent.sock in a separate process (tests/fixtures/agent-sock/peers.py): a process
// tree of its own, as an agent or an attacker beside the test is.
//
//   Peers p(socket, count, bytes, {"--renew"})   starts them; each connection is sent `bytes`
//                          (frames the test wrote with the protocol's writers; empty: silent)
//   p.ready()              waits for the script's "ready" line
//   p.finish(limit)        ends its input and waits for its end: false when it did not end
//                          within `limit` (it is killed then)
//   p.ended(limit)         the same without ending its input: the peers end by themselves
//   p.received(i)          the frames connection i (from 1) received, read by the protocol's
//                          reader; a body that the reader refuses ends the list
//   p.renewed()            how many connections it opened again
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/frame.hpp"

namespace brelk::testing {

class Peers {
 public:
  Peers(const std::filesystem::path& socket, int count, const std::string& bytes,
        std::vector<std::string> flags = {}) {
    char tmpl[] = "/tmp/brelk-peers-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::ofstream(dir_ / "send.bin", std::ios::binary) << bytes;
    std::vector<std::string> args{"/usr/bin/env", "python3", std::string(BRELK_SOURCE_DIR) + "/tests/fixtures/agent-sock/peers.py",
                                  socket.string(), std::to_string(count), (dir_ / "send.bin").string(),
                                  (dir_ / "out").string()};
    for (auto& f : flags) args.push_back(f);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;
  ~Peers() {
    (void)finish(std::chrono::seconds(5));
    if (from_ >= 0) ::close(from_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool ready(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return read_until("ready\n", limit);
  }

  bool finish(std::chrono::milliseconds limit) {
    if (to_ >= 0) {
      ::close(to_);
      to_ = -1;
    }
    return wait_end(limit);
  }

  bool ended(std::chrono::milliseconds limit) { return wait_end(limit); }

  std::vector<Frame> received(int i) const {
    std::ifstream in(dir_ / "out" / ("conn-" + std::to_string(i) + ".bin"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    StringSource source(bytes);
    std::vector<Frame> frames;
    while (auto f = read_frame_limited(source, kMaxBody)) frames.push_back(std::move(*f));
    return frames;
  }

  int renewed() const {
    auto at = output_.find("renewed ");
    return at == std::string::npos ? -1 : std::atoi(output_.c_str() + at + 8);
  }

 private:
  bool wait_end(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return ended_;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        ended_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        (void)read_until("", std::chrono::milliseconds(0));
        return ended_;
      }
      if (std::chrono::steady_clock::now() >= end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return false;
      }
      ::usleep(20'000);
    }
  }

  // Reads the script's output until it holds `text` (or, with "", until it ends).
  bool read_until(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (!text.empty() && output_.find(text) != std::string::npos) return true;
      if (from_ < 0) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return false;
      char buf[4096];
      const ssize_t got = ::read(from_, buf, sizeof buf);
      if (got <= 0) {
        ::close(from_);
        from_ = -1;
        return false;
      }
      output_.append(buf, static_cast<std::size_t>(got));
    }
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool ended_ = false;
  std::string output_;
};

}  // namespace brelk::testing
