// The hook command's pieces: the argument grammar, the clock, the bounded standard-input read,
// the forwarded variables and the bytes it sends.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "cli/hook.hpp"
#include "cli/tests/run.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/hello.hpp"

namespace brelk::hook {
namespace {

using namespace std::chrono;

// The tests follow one hook call from words to bytes. parse turns the arguments into Args,
// read_input collects standard input under a size limit and a deadline, event joins Args with the
// environment into a HookFrame, request writes that frame behind a hello, and read_reply takes the
// answer text out of the frames that come back. The input tests use real pipes, so who closes
// which end, and when, decides their outcome. Request and reply bytes stay in memory.
TEST(HookArgs, Grammar) {
  struct Case {
    std::vector<std::string> args;
    std::optional<Args> want;
  };
  // The wanted Args lists the harness, the optional second word, the --env names, the --answer
  // flag and the --reply text. A repeated --reply keeps the last value, while --env names keep
  // their order and duplicates. An option takes the next word as it stands, so "--reply --answer"
  // stores the text "--answer" and leaves the flag false.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"claude"}, Args{"claude", {}, {}, false, {}}},
      {{"claude", "Stop"}, Args{"claude", "Stop", {}, false, {}}},
      {{"--answer"}, Args{"--answer", {}, {}, false, {}}},  // the first word is always the harness
      {{"codex", "--answer", "--answer"}, Args{"codex", {}, {}, true, {}}},
      {{"c", "--reply", "{}", "--reply", "[1]"}, Args{"c", {}, {}, false, "[1]"}},
      {{"c", "--reply", "--answer"}, Args{"c", {}, {}, false, "--answer"}},
      {{"c", "--env", "A", "w", "--env", "B", "--env", "A"}, Args{"c", "w", {"A", "B", "A"}, false, {}}},
      {{"c", "-"}, Args{"c", "-", {}, false, {}}},
      {{"c", "-x"}, Args{"c", "-x", {}, false, {}}},
      {{"c", "--reply"}, std::nullopt},
      {{"c", "--env"}, std::nullopt},
      {{"c", "--reply", "{}", "--other"}, std::nullopt},  // a wrong option wins over the fallback
      {{"c", "--"}, std::nullopt},
      {{"c", "one", "two"}, std::nullopt},
      {{"c", "-a", "-b"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(parse(c.args), c.want) << what;
  }
}

TEST(HookAt, NanosecondsSaturating) {
  using T = system_clock::time_point;
  EXPECT_EQ(at_of(T{}), 0u);
  // One second before the epoch is -1'000'000'000 ns, which would wrap to a huge number in the
  // unsigned result, so earlier times must clamp to 0.
  EXPECT_EQ(at_of(T{} - 1s), 0u);
  EXPECT_EQ(at_of(T{} + 2s + 5ns), 2'000'000'005u);
  EXPECT_EQ(at_of(T::max()),
            static_cast<std::uint64_t>(duration_cast<nanoseconds>(T::max().time_since_epoch()).count()));
}

// Owns both ends of a pipe; -1 marks an end that is not open, which lets close_w run early and the
// destructor run after it.
struct Pipe {
  int r = -1;
  int w = -1;
  Pipe() {
    int fds[2];
    // With O_CLOEXEC a program started meanwhile does not inherit the write end, which would keep
    // the reader from seeing the end of input.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    close_w();
  }
  void close_w() {
    if (w >= 0) ::close(w);
    // Forgetting the number stops a second close from hitting an unrelated descriptor that has
    // since reused it.
    w = -1;
  }
};

// Writes `size` bytes into a pipe from a thread, then closes it; the thread's end is the
// proof that the reader read everything.
Result<std::string> feed(std::size_t size, bool close_after = true) {
  Pipe p;
  // Writing needs its own thread because a pipe buffers a limited amount: a large write blocks
  // until read_input, on the calling thread, drains it.
  std::thread writer([&] {
    std::string block(size, ' ');
    std::string_view rest = block;
    while (!rest.empty()) {
      // A write may take only part of the block, so the rest is offered again until nothing is
      // left.
      const ssize_t put = ::write(p.w, rest.data(), rest.size());
      if (put <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(put));
    }
    if (close_after) p.close_w();
  });
  auto got = read_input(p.r, steady_clock::now() + 3s);
  if (!close_after) p.close_w();
  // The thread refers to p, so it must finish before p is destroyed. The read end is still open
  // here, so a writer with bytes left would block rather than fail, and this join would hang.
  writer.join();
  return got;
}

TEST(HookInput, SizeLimitReadsToTheEnd) {
  // The limit is inclusive: exactly kMaxInput bytes are accepted and one more is refused.
  auto exact = feed(kMaxInput);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), kMaxInput);
  auto over = feed(kMaxInput + 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, "too-large");
  // Far more than the limit is still read to its end, so the writer above was never stuck.
  auto much = feed(4 * kMaxInput);
  ASSERT_FALSE(much);
  EXPECT_EQ(much.error().kind, "too-large");
  // An input that ends without a byte is an empty string, not an error.
  auto empty = feed(0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST(HookInput, AnInputLeftOpenEndsAtTheDeadline) {
  Pipe p;
  // Two bytes fit the pipe's buffer, so no writer thread is needed. The write end stays open, so
  // even a complete "{}" counts as unfinished and is reported as a timeout.
  ASSERT_EQ(::write(p.w, "{}", 2), 2);
  auto got = read_input(p.r, steady_clock::now() + 50ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, "timed-out");
  int closed = -1;
  {
    Pipe gone;
    // The number outlives its Pipe: both ends are closed at the end of this block, so the read
    // below gets a descriptor that is no longer open.
    closed = gone.r;
  }
  auto none = read_input(closed, steady_clock::now() + 1s);  // no standard input at all
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, "io");
}

TEST(HookEvent, ForwardedVariablesAndTerminal) {
  clitest::EnvGuard env;
  env.set("BH_MAX", std::string(4096, 'x'));
  env.set("BH_OVER", std::string(4097, 'x'));
  env.set("BH_EMPTY", "");
  env.set("BH_BAD", "\xff\xfe");
  env.set("BH_A", "a");
  env.set("BRELK_TERMINAL_ID", "");
  Args args;
  args.harness = "claude";
  args.env = {"BH_MAX", "BH_OVER", "BH_EMPTY", "BH_BAD", "BH_UNSET", "BH_A", "BH_A"};
  // Seven names plus nine fillers make 16, the number of names looked at. The fillers yield no
  // pair but still use up places, so the limit counts names, not forwarded pairs.
  for (int i = 0; i < 9; ++i) args.env.push_back("BH_FILL");
  args.env.push_back("BH_A");  // the 17th name is not looked at
  HookFrame f = event(args, json::Value::object(), 7);
  // 4096 bytes pass and 4097 do not; empty, unset and non-UTF-8 values are dropped without failing
  // the event, and a name given twice is forwarded twice.
  EXPECT_EQ(f.env, (EnvPairs{{"BH_MAX", std::string(4096, 'x')}, {"BH_A", "a"}, {"BH_A", "a"}}));
  // An empty terminal variable counts as absent.
  EXPECT_EQ(f.terminal, std::nullopt);
  EXPECT_EQ(f.parent, static_cast<std::uint32_t>(::getppid()));
  EXPECT_EQ(f.at, 7u);

  env.set("BRELK_TERMINAL_ID", "t-1");
  EXPECT_EQ(event(args, nullptr, 0).terminal, "t-1");
}

TEST(HookRequest, HelloThenTheSortedFrame) {
  auto input = json::parse(R"({"z":{"b":1,"a":[{"y":2,"x":3}]},"a":"\u00e9"})");
  ASSERT_TRUE(input);
  HookFrame f;
  f.harness = "claude";
  f.input = *input;
  f.parent = 12;
  f.at = 99;
  auto bytes = request(f);
  ASSERT_TRUE(bytes);
  StringSource src(*bytes);
  // Both reads advance the same source, so the hello has to be taken off before the control frame
  // can be read.
  auto hello = read_frame_limited(src, kMaxHello);
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, Hello::agent().to_frame());
  auto frame = read_frame_limited(src, kMaxBody);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind, Kind::Control);
  EXPECT_EQ(frame->body,
            "{\"at\":99,\"harness\":\"claude\",\"input\":{\"a\":\"\xC3\xA9\",\"z\":{\"a\":[{\"x\":3,"
            "\"y\":2}],\"b\":1}},\"parent\":12,\"req\":\"hook.event\"}");
  EXPECT_EQ(src.position(), bytes->size());

  // The body limit counts the whole written body.
  HookFrame big;
  big.harness = "c";
  // The skeleton is the body with an empty input. Each 'x' needs no escape and adds one byte, so
  // kMaxFrame - skeleton of them fill the body to exactly kMaxFrame.
  const std::size_t skeleton = std::string(R"({"at":0,"harness":"c","input":"","req":"hook.event"})").size();
  big.input = std::string(kMaxFrame - skeleton, 'x');
  auto fits = request(big);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 2 * kHeaderBytes + Hello::agent().to_body().size() + kMaxFrame);
  big.input = std::string(kMaxFrame - skeleton + 1, 'x');
  EXPECT_FALSE(request(big));
}

TEST(HookReply, FramesAndTexts) {
  const Frame hello = Hello::agent().to_frame();
  struct Case {
    std::vector<Frame> frames;
    std::optional<std::string> want;
  };
  // Only a hello followed by a control frame whose "reply" is a string gives a text. A null reply,
  // a wrong type or kind, an oversized frame and an early end all give the same empty result.
  const Case cases[] = {
      {{hello, Frame{R"({"reply":"{\"ok\":1}"})", Kind::Control}}, R"({"ok":1})"},
      {{hello, Frame{R"({"reply":null})", Kind::Control}}, std::nullopt},
      {{hello, Frame{R"({"reply":5})", Kind::Control}}, std::nullopt},
      {{hello, Frame{R"(["reply"])", Kind::Control}}, std::nullopt},
      {{hello, Frame{"not json", Kind::Control}}, std::nullopt},
      {{hello, Frame{R"({"reply":"x"})", Kind::Hello}}, std::nullopt},
      {{Frame{R"({"reply":"x"})", Kind::Control}, Frame{R"({"reply":"x"})", Kind::Control}}, std::nullopt},
      {{Frame{std::string(kMaxHello + 1, ' '), Kind::Hello}}, std::nullopt},
      {{hello, Frame{"{\"reply\":\"" + std::string(kMaxReply, 'x') + "\"}", Kind::Control}}, std::nullopt},
      {{hello}, std::nullopt},
  };
  for (const Case& c : cases) {
    StringSink sink;
    for (const Frame& f : c.frames) ASSERT_TRUE(write_frame(sink, f));
    StringSource src(sink.bytes);
    EXPECT_EQ(read_reply(src), c.want) << sink.bytes.substr(0, 80);
  }
}

}  // namespace
}  // namespace brelk::hook
