// The outbox's limit, its coalescing and its writer over a real socket pair.
#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

#include "daemon/core/outbox.hpp"

namespace brelk::daemon {
namespace {

using namespace std::chrono_literals;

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
  box.set_socket(Fd(pair[0]));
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
  auto big = std::make_shared<const std::string>(kControlLimit + 1, 'o');
  EXPECT_TRUE(box.push(out::Output{TerminalId{}, 0, big}));
  EXPECT_TRUE(box.push(out::Output{TerminalId{}, 0, big}));
  EXPECT_EQ(box.queued(), 2 * big->size());
  EXPECT_TRUE(box.push_frame(frame_of(10)));
  EXPECT_FALSE(box.closed());
}

TEST(Outbox, StatusKeepsOnlyTheNewestPerFolderAndRepository) {
  Outbox box;
  box.push_status(folder(1), std::nullopt, Frame{"a", Kind::Control});
  box.push_status(folder(1), std::string("r"), Frame{"b", Kind::Control});
  box.push_frame(Frame{"other", Kind::Control});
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
  for (const auto& c : cases) {
    Outbox box;
    box.push_changed(1, folder(1), c.first);
    box.push_changed(2, folder(1), c.second);
    ASSERT_EQ(box.size(), 1u);
    auto item = box.try_take();
    auto& changed = std::get<out::Changed>(*item);
    EXPECT_EQ(changed.paths, c.merged);
    EXPECT_EQ(changed.project, 2);
  }
  Outbox apart;
  apart.push_changed(1, folder(1), {"a"});
  apart.push_status(folder(1), std::nullopt, Frame{"s", Kind::Control});
  apart.push_changed(1, folder(2), {"a"});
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
  EXPECT_FALSE(box->wait_done(std::chrono::steady_clock::now() + 10ms));
  box->push_frame(Frame{"one", Kind::Control});
  std::thread writer([box, fd = pair[0]] { run_writer(box, Fd(fd)); });
  box->push_frame(Frame{"two", Kind::Hello});
  box->close();
  EXPECT_TRUE(box->wait_done(std::chrono::steady_clock::now() + 5s));
  writer.join();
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

}  // namespace
}  // namespace brelk::daemon
