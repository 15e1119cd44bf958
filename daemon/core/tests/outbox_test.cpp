// The outbox's limit, its coalescing and its writer over a real socket pair.
#include <fcntl.h>
#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

#include "daemon/core/outbox.hpp"

namespace brelk::daemon {
namespace {

using namespace std::chrono_literals;

// One byte value fills the whole id, so ids made from different values differ in every byte.
FolderId folder(std::uint8_t b) {
  FolderId f;
  f.bytes.fill(b);
  return f;
}

Frame frame_of(std::size_t body) { return Frame{std::string(body, 'x'), Kind::Control}; }

TEST(Outbox, ControlFramesUpToTheLimitPassAndOneMoreCloses) {
  Outbox box;
  // Two frames whose estimates (body + 5) add up to exactly 64 MiB.
  const std::size_t half = kControlLimit / 2 - kHeaderBytes;
  EXPECT_TRUE(box.push_frame(frame_of(half)));
  EXPECT_TRUE(box.push_frame(frame_of(half)));
  EXPECT_EQ(box.bytes(), kControlLimit);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Fd keep(pair[1]);
  // The box gets its socket before the push that closes it, so that the shutdown can be seen from
  // the other end, which `keep` holds open.
  box.set_socket(Fd(pair[0]));
  // Even an empty body costs its 5 header bytes: 64 MiB + 5 is over the limit. The refused push
  // also empties the queue, as the zero size and bytes below show.
  EXPECT_FALSE(box.push_frame(frame_of(0)));
  EXPECT_TRUE(box.closed());
  EXPECT_EQ(box.size(), 0u);
  EXPECT_EQ(box.bytes(), 0u);
  char c;
  EXPECT_EQ(::read(keep.get(), &c, 1), 0);  // the connection was shut down
  EXPECT_FALSE(box.push_frame(frame_of(1)));
}

TEST(Outbox, TerminalOutputNeverCountsTowardTheLimit) {
  Outbox box;
  // Both outputs share this one string, so the test allocates it once although queued() counts its
  // size twice.
  auto big = std::make_shared<const std::string>(kControlLimit + 1, 'o');
  EXPECT_TRUE(box.push(out::Output{TerminalId{}, 0, big}));
  EXPECT_TRUE(box.push(out::Output{TerminalId{}, 0, big}));
  EXPECT_EQ(box.queued(), 2 * big->size());
  // More than 128 MiB of output waits by now, yet a control frame still passes, because the limit
  // looks at control bytes alone.
  EXPECT_TRUE(box.push_frame(frame_of(10)));
  EXPECT_FALSE(box.closed());
}

TEST(Outbox, StatusKeepsOnlyTheNewestPerFolderAndRepository) {
  Outbox box;
  box.push_status(folder(1), std::nullopt, Frame{"a", Kind::Control});
  box.push_status(folder(1), std::string("r"), Frame{"b", Kind::Control});
  box.push_frame(Frame{"other", Kind::Control});
  // The key is the folder with the optional repository, so this replaces "a" but not "b". The new
  // frame goes to the end instead of taking the old place: a, b, other becomes b, other, c.
  box.push_status(folder(1), std::nullopt, Frame{"c", Kind::Control});
  box.push_status(folder(2), std::nullopt, Frame{"d", Kind::Control});
  std::vector<std::string> order;
  while (auto item = box.try_take()) {
    if (auto* s = std::get_if<out::Status>(&*item)) order.push_back(s->frame.body);
    if (auto* f = std::get_if<out::FrameItem>(&*item)) order.push_back(f->frame.body);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"b", "other", "c", "d"}));
  EXPECT_EQ(box.bytes(), 0u);
}

TEST(Outbox, ChangedPathsMerge) {
  std::vector<std::string> many;
  // 1025 paths are one more than a merged list may hold; the first 1024 of them still fit.
  for (int i = 0; i < 1025; ++i) many.push_back("p" + std::to_string(i));
  std::vector<std::string> exactly(many.begin(), many.begin() + 1024);
  struct Case {
    std::vector<std::string> first, second, merged;
  } cases[] = {
      {{"a", "b"}, {"b", "c"}, {"a", "b", "c"}},
      {{"a", ""}, {"b"}, {""}},
      {{"a"}, {"", "b"}, {""}},
      {exactly, {}, exactly},
      {exactly, {"new"}, {""}},
      {{}, many, {""}},
  };
  // A list with the single path "" replaces the details once either side holds "" or the merged
  // list would pass 1024 paths: 1024 + 1 gives {""}, while 1024 + 0 stays as it is. A path found
  // in both lists is kept once, so a,b and b,c give a,b,c.
  for (const auto& c : cases) {
    Outbox box;
    box.push_changed(1, folder(1), c.first);
    box.push_changed(2, folder(1), c.second);
    ASSERT_EQ(box.size(), 1u);
    auto item = box.try_take();
    auto& changed = std::get<out::Changed>(*item);
    EXPECT_EQ(changed.paths, c.merged);
    // The later push decides the project number, even when its path list is empty.
    EXPECT_EQ(changed.project, 2);
  }
  Outbox apart;
  apart.push_changed(1, folder(1), {"a"});
  apart.push_status(folder(1), std::nullopt, Frame{"s", Kind::Control});
  apart.push_changed(1, folder(2), {"a"});
  // Neither a status for the same folder nor a change in another folder merges with the waiting
  // change.
  EXPECT_EQ(apart.size(), 3u);
}

TEST(Outbox, ChangedEventBody) {
  out::Changed c{7, folder(0xab), {"a/b", ""}};
  std::string hex;
  for (int i = 0; i < 16; ++i) hex += "ab";
  EXPECT_EQ(changed_body(c),
            R"({"ev":"files.changed","project":7,"folder":")" + hex + R"(","paths":["a/b",""]})");
}

TEST(Outbox, WriterSendsWhatWaitsThenEnds) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Fd peer(pair[1]);
  auto box = std::make_shared<Outbox>();
  // No writer has run yet, so the wait ends at its deadline with false.
  EXPECT_FALSE(box->wait_done(std::chrono::steady_clock::now() + 10ms));
  box->push_frame(Frame{"one", Kind::Control});
  // The lambda carries the plain descriptor number, and the Fd made on the new thread takes
  // ownership of it there.
  std::thread writer([box, fd = pair[0]] { run_writer(box, Fd(fd)); });
  box->push_frame(Frame{"two", Kind::Hello});
  // Closing here refuses later pushes but lets the frames already queued go out, unlike the close
  // at the limit, which drops them.
  box->close();
  EXPECT_TRUE(box->wait_done(std::chrono::steady_clock::now() + 5s));
  writer.join();
  // Reading can start after the writer ended because two such short frames fit in the socket's
  // buffer.
  FdSource source(peer.get());
  auto one = read_frame_limited(source, kMaxBody);
  auto two = read_frame_limited(source, kMaxBody);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->body, "one");
  EXPECT_EQ(two->kind, Kind::Hello);
  EXPECT_FALSE(read_frame_limited(source, kMaxBody));  // then the end of the stream
  EXPECT_TRUE(box->wait_done(std::chrono::steady_clock::now()));
  EXPECT_FALSE(box->push_frame(Frame{"late", Kind::Control}));
}

// Terminal output that goes out at once while the writer idles, the rest of a frame the socket
// took only in part, and what the writer sends, all reach a slow window whole and in order.
TEST(Outbox, OutputSentAtOnceAndByTheWriterKeepsItsOrder) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Fd peer(pair[1]);
  int small = 4096;
  // Small buffers on both ends fill up quickly, so that the socket at times takes only a part of a
  // frame.
  ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  auto box = std::make_shared<Outbox>();
  // The box and the writer each own a descriptor of the same connection, so each can close its own
  // without closing the other's.
  int closer = ::fcntl(pair[0], F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(closer, 0);
  box->set_socket(Fd(closer));
  std::thread writer([box, fd = pair[0]] { run_writer(box, Fd(fd)); });
  // A window that reads a frame, then now and then dawdles.
  std::vector<Frame> frames;
  // Only this thread touches `frames` until reading.join(), so the vector needs no lock.
  std::thread reading([&] {
    FdSource source(peer.get());
    while (auto frame = read_frame_limited(source, kMaxBody)) {
      frames.push_back(std::move(*frame));
      if (frames.size() % 64 == 0) std::this_thread::sleep_for(200us);
    }
    ::shutdown(peer.get(), SHUT_RDWR);  // a stream that no longer reads ends the writer too
  });
  TerminalId id;
  id.bytes.fill(3);
  std::vector<std::string> sent;
  std::uint64_t offset = 0;
  // Sizes repeat by i: 3 gives 1 byte, 4 gives kDirectOutput - 40 and 9 gives kDirectOutput + 100.
  // The test for 9 must come first, since 9 % 5 is 4 as well.
  for (int i = 0; i < 3000; ++i) {
    // Mostly keystroke echoes, now and then a piece near the size sent at once, or above it.
    std::size_t size = i % 10 == 9 ? kDirectOutput + 100 : i % 5 == 4 ? kDirectOutput - 40 : 1 + i % 3;
    std::string data(size, static_cast<char>('a' + i % 26));
    sent.push_back(data);
    EXPECT_TRUE(box->push(out::Output{id, offset, std::make_shared<const std::string>(data)}));
    // Offsets count the bytes of all earlier outputs, so the reading side can detect a lost,
    // doubled or swapped piece.
    offset += size;
    if (i % 3 == 0) std::this_thread::sleep_for(20us);  // the writer goes idle now and then
    if (i % 50 == 0) box->push_frame(Frame{"control " + std::to_string(i), Kind::Control});
  }
  // The box must close before the join: the reading loop ends only at the end of the stream, which
  // comes once the writer has sent the rest.
  box->close();
  reading.join();
  std::uint64_t at = 0;
  std::size_t next = 0;
  int controls = 0;
  for (const auto& frame : frames) {
    if (frame.kind == Kind::Control) {
      // Control frames were pushed at i = 0, 50, 100 and so on. For the second one `controls` is
      // 1, so its body is "control 50", and outputs 0 to 50 make `next` 51.
      EXPECT_EQ(frame.body, "control " + std::to_string(controls * 50));
      // Pushed right after output number controls * 50: no output sent at once jumps it.
      EXPECT_EQ(next, static_cast<std::size_t>(controls * 50 + 1));
      ++controls;
      continue;
    }
    ASSERT_EQ(frame.kind, Kind::Output);
    auto output = term::Output::from_body(frame.body);
    ASSERT_TRUE(output);
    ASSERT_LT(next, sent.size());
    EXPECT_EQ(output->offset, at);
    EXPECT_EQ(output->data, sent[next]);
    at += output->data.size();
    ++next;
  }
  EXPECT_EQ(next, sent.size());
  // The multiples of 50 below 3000 run from 0 to 2950, which makes 60.
  EXPECT_EQ(controls, 60);
  EXPECT_TRUE(box->wait_done(std::chrono::steady_clock::now() + 5s));
  writer.join();
}

}  // namespace
}  // namespace brelk::daemon
