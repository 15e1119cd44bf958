#include "daemon/core/conn.hpp"

#include <sys/socket.h>

#include "daemon/core/socket.hpp"
#include "platform/log.hpp"
#include "platform/peer.hpp"
#include "platform/thread.hpp"
#include "protocol/json.hpp"
#include "protocol/text.hpp"

namespace brelk::daemon::conn {

namespace {

// Reads through the buffered reader with the first frame's deadline applied to every read.
class Deadline final : public Source {
 public:
  Deadline(Source& inner, int socket, std::uint64_t n, Clock::time_point deadline)
      : inner_(inner), socket_(socket), n_(n), deadline_(deadline) {}

  Result<std::size_t> read_some(char* data, std::size_t size) override {
    auto left = time_left(deadline_);
    if (left == Clock::duration::zero()) {
      return fail(std::string(io::kWouldBlock), "the limit of the first frame passed");
    }
    if (auto set = set_read_timeout(socket_, left); !set) {
      log::linef("connection {}: cannot set the limit of the first frame: {}", n_,
                 set.error().message());
    }
    return inner_.read_some(data, size);
  }

 private:
  Source& inner_;
  int socket_;
  std::uint64_t n_;
  Clock::time_point deadline_;
};

void shut(int fd) { ::shutdown(fd, SHUT_RDWR); }

std::string debug_path(const std::optional<std::filesystem::path>& path) {
  if (!path) return "None";
  return "Some(" + text::quoted(path->native()) + ")";
}

// A control frame of protocol 1: false when the frame is not valid and the connection ends.
bool on_control(const ConnContext& ctx, std::uint64_t n, Outbox& box, const std::string& body) {
  auto intake = control::take(body, *ctx.requests);
  if (intake.request) {
    ctx.tx.send(msg::Request{n, std::move(*intake.request)});
    return true;
  }
  if (intake.reply) {
    (void)box.push_frame(intake.reply->to_frame());
    return true;
  }
  log::linef("connection {}: a control frame is not valid, so the daemon closes the connection",
             n);
  return false;
}

void read_protocol_one(const ConnContext& ctx, std::uint64_t n, Source& reader,
                       const std::shared_ptr<Outbox>& box) {
  ctx.tx.send(msg::Connected{n, box});
  for (;;) {
    auto frame = read_frame_limited(reader, kMaxBody);
    if (!frame) {
      if (frame.error().kind != io::kUnexpectedEof) {
        log::linef("connection {}: closed: {}", n, frame.error().message);
      }
      break;
    }
    if (frame->kind == Kind::Input) {
      ctx.tx.send(msg::Input{n, std::move(frame->body)});
    } else if (frame->kind == Kind::Control) {
      if (!on_control(ctx, n, *box, frame->body)) break;
    } else if (frame->kind == Kind::Stop) {
      ctx.tx.send(msg::Stop{StopCause::request});
    }
  }
  ctx.tx.send(msg::Disconnected{n});
}

void read_other_protocol(const ConnContext& ctx, std::uint64_t n, Source& reader,
                         std::uint32_t protocol) {
  log::linef("connection {}: protocol {} and not 1: only the stop request counts", n, protocol);
  for (;;) {
    auto frame = read_frame_limited(reader, kMaxBody);
    if (!frame) break;
    if (frame->kind == Kind::Stop) {
      ctx.tx.send(msg::Stop{StopCause::request});
    } else if (frame->kind == Kind::Control) {
      log::linef("connection {}: a request of another protocol, so the daemon closes the "
                 "connection",
                 n);
      break;
    }
  }
}

void after_hello(int stream, Source& reader, std::uint64_t n, const ConnContext& ctx,
                 const Hello& peer) {
  auto box = std::make_shared<Outbox>();
  if (auto closer = dup_cloexec(stream)) box->set_socket(std::move(*closer));
  box->push_frame(Hello::current().to_frame());
  auto writer_fd = dup_cloexec(stream);
  if (!writer_fd) {
    shut(stream);
    return;
  }
  auto writer = thread::spawn(
      fmt::format("conn-{}-writer", n),
      [box, fd = std::make_shared<Fd>(std::move(*writer_fd))]() mutable {
        run_writer(box, std::move(*fd));
      });
  if (!writer) {
    box->close();
    shut(stream);
    return;
  }
  writer->detach();
  if (peer.protocol == kProtocolVersion) {
    read_protocol_one(ctx, n, reader, box);
  } else {
    read_other_protocol(ctx, n, reader, peer.protocol);
  }
  box->close();
  shut(stream);
}

}  // namespace

std::string debug_pid(const std::optional<std::uint32_t>& pid) {
  return pid ? fmt::format("Some({})", *pid) : std::string("None");
}

void serve(const std::shared_ptr<const ConnContext>& ctx, Fd stream, std::uint64_t n) {
  const int fd = stream.get();
  auto peer = peer::peer_of(fd);
  if (!peer) {
    log::linef("connection {}: the peer check failed: {}", n, peer.error().message());
    shut(fd);
    return;
  }
  if (peer->uid != ctx->uid) {
    log::linef("connection {}: refused a peer with the user id {} (process {})", n, peer->uid,
               debug_pid(peer->pid));
    shut(fd);
    return;
  }
  auto read_fd = dup_cloexec(fd);
  if (!read_fd) {
    shut(fd);
    return;
  }
  FdSource raw(read_fd->get());
  BufferedSource reader(raw);
  Frame first;
  {
    Deadline limited(reader, read_fd->get(), n, Clock::now() + kFirstFrameWait);
    auto got = read_frame_limited(limited, kHelloLimit);
    if (!got) {
      log::linef("connection {}: no first frame: {}", n, got.error().message);
      shut(fd);
      return;
    }
    first = std::move(*got);
  }
  clear_read_timeout(read_fd->get());

  if (first.kind == Kind::Stop) {
    log::linef("connection {}: the stop request (process {})", n, debug_pid(peer->pid));
    ctx->tx.send(msg::Stop{StopCause::request});
    while (read_frame_limited(reader, kMaxBody)) {
    }
    return;
  }
  if (first.kind != Kind::Hello) {
    log::linef("connection {}: the first frame is {}, not a hello", n, kind_name(first.kind));
    shut(fd);
    return;
  }
  auto hello = Hello::from_body(first.body);
  if (!hello) {
    log::linef("connection {}: the hello does not read: {}", n, hello.error().message);
    shut(fd);
    return;
  }
  if (!peer::is_window_app(peer->binary, ctx->daemon_binary)) {
    log::linef("connection {}: refused the binary {} (process {})", n, debug_path(peer->binary),
               debug_pid(peer->pid));
    FdSink sink(fd);
    (void)write_frame(sink, hello::Refusal{ctx->daemon_binary.native()}.to_frame());
    shut(fd);
    return;
  }
  after_hello(fd, reader, n, *ctx, *hello);
}

}  // namespace brelk::daemon::conn
