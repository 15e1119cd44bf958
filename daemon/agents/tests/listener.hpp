#pragma once
// A Unix socket listener for transport tests: it records the bytes of each connection it
// accepts (until the peer closes), on a thread of its own. With `accepting` false it listens
// with the smallest backlog, fills it with one connection of its own and never accepts, as a
// hung harness would.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.hpp"

namespace brelk::daemon::agents::testing {

class Listener {
 public:
  Listener(std::filesystem::path path, bool accepting = true) : path_(std::move(path)) {
    fd_ = Fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_.get(), accepting ? 16 : 0);
    if (!accepting) {
      filler_ = Fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
      ::connect(filler_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~Listener() { stop(); }
  // Stops accepting and removes the socket file: later sends find a dead path.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    fd_.reset();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  // The connections closed so far, waiting at most 2 s for `n` of them.
  std::vector<std::string> received(std::size_t n) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (done_.size() >= n) return done_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex_);
    return done_;
  }

 private:
  // A connection already made when the stop comes is still taken: a test that stops the
  // listener right after a send must find that send, however late this thread wakes.
  void serve() {
    for (;;) {
      const bool stopping = stop_;
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, stopping ? 0 : 20) <= 0) {
        if (stopping) return;
        continue;
      }
      Fd c{::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
      if (!c) continue;
      std::string bytes;
      char buf[4096];
      for (;;) {
        auto n = ::read(c.get(), buf, sizeof buf);
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
      }
      std::lock_guard lock(mutex_);
      done_.push_back(std::move(bytes));
    }
  }

  std::filesystem::path path_;
  Fd fd_, filler_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> done_;
};

}  // namespace brelk::daemon::agents::testing
