/*
 * Carries one accepted socket from the peer check to its end. `admit` screens the process that
 * connected and takes a waiting place; `serve` reads the first frame, gives the place back, and
 * either passes on a stop request or checks the process that sent the hello. Bytes travel from
 * `Vouched` through one `BufferedSource`, with `Deadline` around it for the first frame alone.
 * That one reader must serve the whole connection, since it may already hold bytes that came
 * behind the first frame. After the hello, frames become hub messages, and answers leave through
 * an `Outbox` and its writer thread.
 */
#include "daemon/core/conn.hpp"

#include <sys/socket.h>

#include <cerrno>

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
    // The time left is worked out anew for each read, so a peer that sends a byte now and then
    // gains nothing: with a limit of 5 s, a read begun after 3 s may wait 2 s.
    auto left = time_left(deadline_);
    if (left == Clock::duration::zero()) {
      // The same kind as a read that timed out, so that `serve` logs both as a missing first
      // frame.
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

// Shuts the socket itself, so every duplicate of the descriptor is affected and calls blocked on
// it in other threads return. The descriptor stays open for its owner to close.
void shut(int fd) { ::shutdown(fd, SHUT_RDWR); }

// Reads with the sender of every byte vouched for by the kernel (the kernel never joins the
// bytes of two senders in one read). Until the first frame is read it notes the first sender and
// whether another wrote too (`mixed`); once the window is admitted, bytes from any process but
// the one that sent the hello end the connection.
class Vouched final : public Source {
 public:
  explicit Vouched(int socket) : socket_(socket) {}

  Result<std::size_t> read_some(char* data, std::size_t size) override {
    if (mode_ == Mode::plain) {
      FdSource plain(socket_);
      return plain.read_some(data, size);
    }
    auto got = peer::receive(socket_, data, size);
    if (!got) {
      if (got.error().code == EAGAIN || got.error().code == EWOULDBLOCK) {
        return fail(std::string(io::kWouldBlock), got.error().message());
      }
      return std::unexpected(got.error().to_failure());
    }
    // The end of the stream has no sender, so it returns before the checks below, which would take
    // a missing pid for a stranger's.
    if (got->bytes == 0) return got->bytes;
    if (mode_ == Mode::locked) {
      // `first_` is set by now, because `serve` refuses a hello without a sender before it gets to
      // `lock`. Bytes whose sender has no pid are refused too.
      if (!got->sender.pid || got->sender.pid != first_->pid) {
        return fail("invalid-data", fmt::format("process {} wrote on the window's connection",
                                                debug_pid(got->sender.pid)));
      }
    } else if (!first_) {
      first_ = std::move(got->sender);
    } else if (first_->pid != got->sender.pid) {
      // Noted but not failed here: `serve` accepts a stop request all the same and refuses a hello
      // for it.
      mixed_ = true;
    }
    return got->bytes;
  }
  // Reads go back to plain bytes.
  void stop() {
    mode_ = Mode::plain;
    peer::stop_credentials(socket_);
  }
  // From now on only the sender of the hello may write; the kernel names it by pid alone.
  void lock() {
    mode_ = Mode::locked;
    peer::stop_pidfds(socket_);
  }
  const std::optional<peer::Sender>& sender() const { return first_; }
  bool mixed() const { return mixed_; }

 private:
  enum class Mode { first, locked, plain };
  int socket_;
  Mode mode_ = Mode::first;
  bool mixed_ = false;
  std::optional<peer::Sender> first_;
};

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
  // Answered from this thread through the outbox, without the hub, and the connection goes on.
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
  // Sent before any further frame is read, so that the outbox is announced ahead of the requests
  // to be answered through it.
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
      // Does not end the loop: reading goes on until the stream ends or a frame fails.
      ctx.tx.send(msg::Stop{StopCause::request});
    }
  }
  // Every way out of the loop leads here, so each Connected is paired with one Disconnected.
  ctx.tx.send(msg::Disconnected{n});
}

// Sends neither Connected nor Disconnected, so the hub is never given this connection's outbox.
// Input frames are read and dropped, and a control frame ends the connection.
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
  // Queued before the writer starts and before the hub is handed the outbox, so nothing can be
  // queued ahead of the hello.
  box->push_frame(Hello::current().to_frame());
  // The detached writer may outlive `stream`, which closes when `serve` returns, so it owns a
  // duplicate; a borrowed number could by then belong to another file.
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
  // Also frees a writer blocked on a peer that no longer reads.
  shut(stream);
}

}  // namespace

std::string debug_pid(const std::optional<std::uint32_t>& pid) {
  return pid ? fmt::format("Some({})", *pid) : std::string("None");
}

std::optional<WaitPlace> admit(const ConnContext& ctx, int stream, std::uint64_t n) {
  auto peer = peer::credentials(stream);
  if (!peer) {
    log::linef("connection {}: the peer check failed: {}", n, peer.error().message());
    shut(stream);
    return std::nullopt;
  }
  if (peer->uid != ctx.uid) {
    log::linef("connection {}: refused a peer with the user id {} (process {})", n, peer->uid,
               debug_pid(peer->pid));
    shut(stream);
    return std::nullopt;
  }
  // Only picks the counter and grants nothing else. With a limit of 16 in each, up to 32
  // connections can wait in all. A peer without a pid waits among the other programs.
  const bool app = peer->pid && peer::runs_window_app(*peer->pid, ctx.daemon_binary);
  const auto& waiting = app ? ctx.waiting_app : ctx.waiting;
  if (!waiting->enter(kMaxWaiting)) {
    log::linef("connection {}: {} connections wait for their first frame, so the daemon closes it "
               "(process {})",
               n, kMaxWaiting, debug_pid(peer->pid));
    shut(stream);
    return std::nullopt;
  }
  // Takes over the place that `enter` has already counted; a return between the two would lose
  // that place for good.
  return WaitPlace(waiting);
}

void serve(const std::shared_ptr<const ConnContext>& ctx, Fd stream, std::uint64_t n,
           WaitPlace place) {
  const int fd = stream.get();
  auto read_fd = dup_cloexec(fd);
  if (!read_fd) {
    shut(fd);
    return;
  }
  Vouched raw(read_fd->get());
  BufferedSource reader(raw);
  Frame first;
  {
    Deadline limited(reader, read_fd->get(), n, Clock::now() + kFirstFrameWait);
    auto got = read_frame_limited(limited, kHelloLimit);
    if (!got) {
      // A peer that said nothing in time is logged with its deadline, not the system's text of
      // the read that timed out.
      if (got.error().kind == io::kWouldBlock) {
        log::linef("connection {}: no first frame within {} s", n, kFirstFrameWait.count());
      } else {
        log::linef("connection {}: no first frame: {}", n, got.error().message);
      }
      shut(fd);
      return;
    }
    first = std::move(*got);
  }
  // The timeout belongs to the socket and outlives `limited`. Left in place, a window that stays
  // quiet for the remaining second or two would be cut off.
  clear_read_timeout(read_fd->get());
  // Given back now, or a window would hold its place for as long as it stays open. The returns
  // above rely on the destructor instead.
  place.leave();
  const std::optional<std::uint32_t> sender_pid =
      raw.sender() ? raw.sender()->pid : std::optional<std::uint32_t>();

  if (first.kind == Kind::Stop) {
    raw.stop();
    log::linef("connection {}: the stop request (process {})", n, debug_pid(sender_pid));
    ctx->tx.send(msg::Stop{StopCause::request});
    // Reads and discards until the peer closes or a read fails, so the socket stays open until
    // then. No waiting place is held meanwhile.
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
  // The checks are made on the process that sent the hello, as the kernel names it, not on
  // the one that connected: that one may have handed the socket on and run something else.
  std::optional<std::string> refusal;
  // This test must come first, as the last branch dereferences the sender.
  if (!raw.sender()) {
    refusal = "the system did not name the process that sent the hello";
  } else if (raw.mixed()) {
    refusal = "more than one process wrote the hello";
  } else {
    refusal = peer::window_app_refusal(*raw.sender(), ctx->daemon_binary, fd);
  }
  if (refusal) {
    const auto binary = sender_pid ? peer::binary_of(*sender_pid) : std::nullopt;
    log::linef("connection {}: refused the binary {} (process {})", n, debug_path(binary),
               debug_pid(sender_pid));
    log::linef("connection {}: the sender of the hello: {}", n, *refusal);
    // Written straight to the socket, since no outbox or writer exists yet. A failed write changes
    // nothing, as the connection ends either way.
    FdSink sink(fd);
    (void)write_frame(sink, hello::Refusal{ctx->daemon_binary.native()}.to_frame());
    shut(fd);
    return;
  }
  // Must come before the next read, so that whatever is read from the socket after the hello is
  // held to its sender.
  raw.lock();
  after_hello(fd, reader, n, *ctx, *hello);
}

}  // namespace brelk::daemon::conn
