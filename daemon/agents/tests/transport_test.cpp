// Message transports against real Unix sockets: the exact frame a listener receives, bounded
// channels at their limit, dead and odd paths, a listener that never accepts, command
// transports that fail with and without a landing, and the bounded hook queue.
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/agents/hub/transport.hpp"
#include "daemon/agents/tests/listener.hpp"
#include "daemon/agents/tests/rig.hpp"
#include "daemon/core/intake.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;

// Declare it before the listeners in a test: locals are destroyed in reverse order, so the folder
// is removed only after the sockets in it are closed.
struct Paths {
  fs::path dir = temp_folder();
  ~Paths() { fs::remove_all(dir); }
  fs::path operator/(const char* name) const { return dir / name; }
};

// Splits at line feeds; the last part is what follows the last line feed.
std::vector<std::string> lines(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto end = bytes.find('\n', start);
    if (end == std::string::npos) {
      out.push_back(bytes.substr(start));
      return out;
    }
    out.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
}

// Sends one frame built from an agent's hook context and one from a hand-made transport with a
// session, compares the bytes, then takes the context away to see the refusals.
TEST(Transport, TheListenerReceivesTwoJsonLinesWithAndWithoutASession) {
  Paths p;
  Listener listener(p / "claude.sock");
  Rig rig(false);
  auto& agent = rig.add(1, 'a');
  agent.conversation = "0f6e3c52-6d0e-4bd6-9b0a-6c8f1f0f3d11";
  // The context is stored under harness and conversation outside the rig, so it would outlive this
  // test; the forget call below removes it. The quote in the token shows that the token is escaped
  // in the frame.
  Contexts::absorb("claude", *agent.conversation,
                   {{"socket", (p / "claude.sock").string()}, {"token", "t\"k"}});
  auto t = transport_of(agent, "hi\nthere");
  ASSERT_TRUE(t);
  ASSERT_TRUE(std::holds_alternative<harness::SocketTransport>(*t));
  EXPECT_FALSE(idle_only(*t));
  EXPECT_EQ(run_transport(*t, "hi\nthere", std::nullopt, rig.ch.first), std::nullopt);

  harness::SocketTransport with{(p / "claude.sock").string(), "tok", "ses_1", std::nullopt};
  EXPECT_EQ(run_transport(with, "ü", std::nullopt, rig.ch.first), std::nullopt);

  auto got = listener.received(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0],
            "{\"type\":\"auth\",\"token\":\"t\\\"k\"}\n"
            "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"hi\\nthere\"}}\n");
  EXPECT_EQ(got[1],
            "{\"type\":\"auth\",\"token\":\"tok\"}\n"
            "{\"type\":\"user\",\"session\":\"ses_1\",\"message\":{\"role\":\"user\",\"content\":\"ü\"}}\n");
  for (auto& g : got) {
    auto parts = lines(g);
    // Two lines that each end in a line feed split into three parts, the last one empty. A raw
    // line feed from "hi\nthere" would make a fourth, so this also proves that the message is
    // escaped.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2], "");
    EXPECT_TRUE(json::parse(parts[0]));
    auto user = json::parse(parts[1]);
    ASSERT_TRUE(user);
    EXPECT_EQ((*user)["type"], "user");
  }
  Contexts::forget("claude", *agent.conversation);
  // No hook context: Claude Code's own refusal; no conversation or an unknown harness: none.
  auto refused = transport_of(agent, "x");
  ASSERT_TRUE(refused && std::holds_alternative<harness::Refusal>(*refused));
  // A refusal is passed to run_transport like a real transport, and its text comes back as the
  // failure.
  EXPECT_EQ(run_transport(*refused, "x", std::nullopt, rig.ch.first),
            std::get<harness::Refusal>(*refused).text);
  agent.conversation.reset();
  EXPECT_FALSE(transport_of(agent, "x"));
  // The conversation is set again so that the missing transport below can come only from the
  // unknown harness.
  agent.conversation = "c";
  agent.harness = "nope";
  EXPECT_FALSE(transport_of(agent, "x"));
}

// The limit is inclusive and counts the whole frame, the auth line and JSON around the message
// included, not just the twelve bytes of text.
TEST(Transport, ABoundedChannelTakesAFrameOfItsLimitAndRefusesOneByteMore) {
  Paths p;
  Listener listener(p / "oc.sock");
  Rig rig(false);
  harness::SocketTransport s{(p / "oc.sock").string(), "tok", "ses", std::nullopt};
  // Measured with the same function and fields as the sending, so the test holds when the frame's
  // wording changes.
  auto size = frame(s, "twelve bytes").size();
  s.limit = size - 1;
  EXPECT_EQ(run_transport(s, "twelve bytes", std::nullopt, rig.ch.first), std::string(kFrameTooLong));
  s.limit = size;
  EXPECT_EQ(run_transport(s, "twelve bytes", std::nullopt, rig.ch.first), std::nullopt);
  // Connections are served in order: had the refused frame connected, it would come first.
  auto got = listener.received(1);
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].size(), size);
}

TEST(Transport, OddPathsEachFailWithTheirOwnText) {
  Paths p;
  Rig rig(false);
  // A success becomes "<sent>", so a path that wrongly works shows up as a readable mismatch.
  auto send = [&](const std::string& path) {
    harness::SocketTransport s{path, "tok", std::nullopt, std::nullopt};
    return run_transport(s, "m", std::nullopt, rig.ch.first).value_or("<sent>");
  };
  // rfind with position 0 is a prefix test; only the prefix is fixed here, while the stale socket
  // below also checks the system's error text.
  EXPECT_EQ(send((p / "none.sock").string()).rfind("dead socket: ", 0), 0u);
  {
    Listener gone(p / "gone.sock");
    gone.stop();
  }
  // A socket file that nobody listens on any more.
  {
    // Bound but never listening. Closing the descriptor leaves the socket file in place, so a
    // later connect finds the file and gets ECONNREFUSED.
    Fd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (p / "stale.sock").c_str());
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  EXPECT_EQ(send((p / "stale.sock").string()), "dead socket: " + std::string(std::strerror(ECONNREFUSED)));
  std::ofstream(p / "plain") << "x";
  EXPECT_EQ(send((p / "plain").string()), kNotSocket);
  // 120 characters for the name alone are more than sun_path holds (108 bytes on Linux), whatever
  // the folder is.
  EXPECT_EQ(send((p.dir / std::string(120, 'x')).string()), kPathTooLong);
  Listener other(p / "other.sock");
  // Giving a file to another user needs privilege on Linux, so without it the test stops at this
  // assertion.
  ASSERT_EQ(::chown((p / "other.sock").c_str(), ::getuid() + 4242, ::getgid()), 0);
  EXPECT_EQ(send((p / "other.sock").string()), kNotOurs);
}

// Only the returned text is compared; no time is measured, so a send without a bound would hang
// here instead of failing.
TEST(Transport, AListenerThatNeverAcceptsGivesUpWithinTheBound) {
  Paths p;
  Listener hung(p / "hung.sock", false);
  Rig rig(false);
  harness::SocketTransport s{(p / "hung.sock").string(), "tok", std::nullopt, std::nullopt};
  EXPECT_EQ(run_transport(s, "m", std::nullopt, rig.ch.first), std::string(kNoAnswer));
}

TEST(Transport, ACommandThatExitsNonZeroIsLoggedAndSendsItsLandingBack) {
  Rig rig(false);
  // In "sh -c script x" the word "x" becomes $0, and the message appended after it becomes $1.
  // Exit code 3 therefore proves that the message arrived whole as one argument; any other text
  // would give 9.
  harness::CommandTransport c{{"/bin/sh", "-c", "test \"$1\" = 'the message' && exit 3; exit 9", "x"}, false};
  Landing landing;
  landing.agent = 7;
  landing.threads = {11, 12};
  landing.message = 5;
  // No failure is returned although the command fails: the exit code is known only later and comes
  // back through the hub channel.
  EXPECT_EQ(run_transport(c, "the message", landing, rig.ch.first), std::nullopt);
  auto m = rig.ch.second.recv_for(10s);
  ASSERT_TRUE(m);
  auto* failed = std::get_if<msg::CommandFailed>(&*m);
  ASSERT_TRUE(failed);
  // The landing travels as std::any; the cast to a reference throws if another type was put in.
  auto& back = std::any_cast<CommandFailure&>(failed->landing);
  EXPECT_EQ(back.failure, "the command exited with code 3");
  EXPECT_EQ(back.landing.threads, (std::vector<std::int64_t>{11, 12}));
  EXPECT_EQ(back.landing.message, 5u);
  // Read once without polling, so the log line has to be written before the failure is sent to the
  // hub.
  EXPECT_NE(rig.log().find("a command transport failed: the command exited with code 3"), std::string::npos);

  // Without a landing the failure is only logged.
  harness::CommandTransport four{{"/bin/sh", "-c", "exit 4"}, false};
  EXPECT_EQ(run_transport(four, "m", std::nullopt, rig.ch.first), std::nullopt);
  // With no landing there is no message to wait for, so the log is polled, for at most 500 times
  // 10 ms.
  for (int i = 0; i < 500 && rig.log().find("code 4") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(rig.log().find("a command transport failed: the command exited with code 4"), std::string::npos);
  EXPECT_FALSE(rig.ch.second.try_recv());
  // An empty command is refused at once, in the return value, unlike a failing exit code.
  EXPECT_EQ(run_transport(harness::CommandTransport{{}, false}, "m", std::nullopt, rig.ch.first),
            std::string(kCommandEmpty));
}

// "kill -9 $$" kills the shell itself, which gives an end on a signal instead of an exit code.
TEST(Transport, RunCommandOutcomes) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> want;
  };
  std::vector<Case> cases = {
      {{"/bin/sh", "-c", "exit 0"}, std::nullopt},
      {{"/bin/sh", "-c", "exit 2"}, "the command exited with code 2"},
      {{"/bin/sh", "-c", "kill -9 $$"}, "the command ended on a signal"},
      {{"/nonexistent/program"}, "the command is not there"},
      {{"/bin/sh", "-c", "head -c 5000 /dev/zero"}, "the command wrote too much"},
      {{"/bin/sh", "-c", "sleep 30"}, "the command ran too long"},
      {{}, "the command is empty"},
  };
  for (auto& c : cases) {
    // Short bounds keep the "sleep 30" row from taking its 30 s. The empty argv needs its own
    // branch because back() on an empty vector is undefined.
    EXPECT_EQ(run_command(c.argv, "msg", 300ms, 100ms), c.want) << (c.argv.empty() ? "" : c.argv.back());
  }
}

// The queue's counters are shared by the whole process, so the test resets them before and after;
// leftovers would shift every count below.
TEST(Transport, TheHookQueueDropsPastItsBoundAndLogsAtTheFirstAndEveryThousandthDrop) {
  reset_queue();
  Rig rig(false);
  for (std::uint64_t i = 0; i < kHookQueueBound; ++i) EXPECT_FALSE(enqueue(rig.ch.first, msg::Hook{}));
  EXPECT_EQ(queued(), kHookQueueBound);
  // enqueue returns true for a dropped event. These are drops 1 to 999, of which only the first is
  // logged; the next call is the thousandth and logs again.
  for (int i = 0; i < 999; ++i) EXPECT_TRUE(enqueue(rig.ch.first, msg::Hook{}));
  auto log = rig.log();
  EXPECT_NE(log.find("the hook queue is full: 1 events dropped so far"), std::string::npos);
  EXPECT_EQ(log.find("the hook queue is full: 2 events"), std::string::npos);
  EXPECT_EQ(log.find("999 events dropped"), std::string::npos);
  EXPECT_TRUE(enqueue(rig.ch.first, msg::Hook{}));
  EXPECT_NE(rig.log().find("the hook queue is full: 1000 events dropped so far"), std::string::npos);
  EXPECT_EQ(dropped(), 1000u);
  EXPECT_EQ(queued(), kHookQueueBound);
  // The hub takes one: one more fits.
  ASSERT_TRUE(rig.ch.second.try_recv());
  // Receiving from the channel is followed by taken(), which gives the place back to the queue's
  // count; the receiver has to pair the two.
  taken();
  EXPECT_FALSE(enqueue(rig.ch.first, msg::Hook{}));
  reset_queue();
}

// enqueue reports the loss by returning true, yet dropped() stays 0: that counter is for a full
// queue, not for a hub that has gone. The place taken for the event is returned, so queued() is 0
// as well.
TEST(Transport, AClosedHubChannelDropsTheHookAndTakesItsPlaceBack) {
  reset_queue();
  auto [tx, rx] = channel<ToHub>();
  { auto gone = std::move(rx); }
  EXPECT_TRUE(enqueue(tx, msg::Hook{}));
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(dropped(), 0u);
}

}  // namespace
}  // namespace brelk::daemon::agents
