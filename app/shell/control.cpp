/*
 * Serves a Unix socket on which clients send one JSON object per line, and passes each object to
 * the handler with a reply function. One thread accepts connections and starts a reader thread for
 * each. These threads are detached and share State by shared pointer, so it outlives the
 * ControlServer for as long as one of them runs. Destroying the server sets the stop flag, which
 * the accepting loop looks at between polls.
 */
#include "app/shell/control.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/fd.hpp"
#include "platform/thread.hpp"

namespace brelk::app {

struct ControlServer::State {
  Fd listener;
  std::string path;
  ControlHandler handler;
  std::atomic<bool> stop{false};
};

namespace {

// Shared by the reader thread and every reply function made for the connection, so it lasts until
// the last of them is gone.
struct Peer {
  Fd fd;
  std::mutex write;
};

void write_line(Peer& peer, const json::Ordered& line) {
  std::string text = json::dump(line);
  text.push_back('\n');
  // Held for the whole line: send may take only part of it, and a reply from another thread would
  // otherwise land in the middle.
  std::lock_guard lock(peer.write);
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    ssize_t put = ::send(peer.fd.get(), data, left, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    data += put;
    left -= static_cast<std::size_t>(put);
  }
}

void serve(const std::shared_ptr<ControlServer::State>& state, std::shared_ptr<Peer> peer) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    ssize_t got = ::recv(peer->fd.get(), chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(got));
    std::size_t end;
    // One read may bring several lines or a piece of one. After {"a":1}, a newline and {"b", the
    // first object is handled and {"b" waits in the buffer for the rest.
    while ((end = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      auto value = json::parse(line);
      ControlReply reply = [peer](const json::Ordered& out) { write_line(*peer, out); };
      if (!value || !value->is_object()) {
        json::Ordered err = json::Ordered::object();
        err["err"] = "the control line does not read: " +
                     (value ? std::string("it is not an object") : value.error().message);
        reply(err);
        continue;
      }
      state->handler(*value, std::move(reply));
    }
  }
}

}  // namespace

SysResult<std::unique_ptr<ControlServer>> ControlServer::start(const std::string& path,
                                                               ControlHandler handler) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its closing zero byte, so a path exactly as long as sun_path is
  // refused too.
  if (path.size() >= sizeof addr.sun_path) return sys_fail(ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  auto state = std::make_shared<State>();
  state->path = path;
  state->handler = std::move(handler);
  state->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->listener) return last_error();
  ::unlink(path.c_str());
  if (::bind(state->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(state->listener.get(), 16) != 0) {
    return last_error();
  }
  auto accepting = thread::spawn("brelk-control", [state] {
    while (!state->stop) {
      pollfd p{state->listener.get(), POLLIN, 0};
      // The timeout of 200 ms lets the loop see the stop flag even when no client connects.
      if (::poll(&p, 1, 200) <= 0) continue;
      int fd = ::accept4(state->listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      auto peer = std::make_shared<Peer>();
      peer->fd.reset(fd);
      auto reading = thread::spawn("brelk-control", [state, peer] { serve(state, peer); });
      if (reading) reading->detach();
    }
  });
  if (!accepting) return std::unexpected(accepting.error());
  accepting->detach();
  return std::unique_ptr<ControlServer>(new ControlServer(state));
}

ControlServer::~ControlServer() {
  state_->stop = true;
  ::unlink(state_->path.c_str());
}

}  // namespace brelk::app
