// The link's state machine fed scripted inputs at scripted instants.
#include "app/link/machine.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brelk::app::link {
namespace {

using namespace std::chrono_literals;

// "connect", "spawn", "quit", ... for the outputs other than Publish.
std::string word(const Output& o) {
  return std::visit(
      [](const auto& v) -> std::string {
        using O = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<O, out::Publish>) return "state " + v.state.to_json();
        if constexpr (std::is_same_v<O, out::Connect>) return "connect";
        if constexpr (std::is_same_v<O, out::Disconnect>) return "disconnect";
        if constexpr (std::is_same_v<O, out::Spawn>) return "spawn";
        if constexpr (std::is_same_v<O, out::SendStop>) return "send-stop";
        if constexpr (std::is_same_v<O, out::StopOther>) return "stop-other";
        if constexpr (std::is_same_v<O, out::StopHung>) return "stop-hung " + std::to_string(v.pid);
        if constexpr (std::is_same_v<O, out::ShowWindow>) return "show-window";
        if constexpr (std::is_same_v<O, out::Quit>) return "quit";
      },
      o);
}

// A machine with a clock of its own: feed(after, input) moves the clock on, feeds, and gives
// the outputs as words.
struct Script {
  Machine machine{MachineConfig{"/d/logs/daemon.log", "/d", BuildId::of("abc", 1000)}};
  Instant now = Instant{} + 1000s;

  std::vector<std::string> feed(Input input, std::chrono::milliseconds after = 0ms) {
    now += after;
    std::vector<std::string> out;
    for (const auto& o : machine.feed(input, now)) out.push_back(word(o));
    return out;
  }
  // Moves the clock to the next timer and feeds the Tick it causes.
  std::vector<std::string> tick(std::optional<std::uint32_t> lock_pid = std::nullopt) {
    auto at = machine.deadline();
    EXPECT_TRUE(at) << "no timer runs";
    if (at && *at > now) now = *at;
    return feed(in::Tick{lock_pid});
  }
  std::string state() const { return machine.state().to_json(); }
  // The first run: no daemon, one is started and becomes ready, then says hello.
  void connect(std::uint32_t pid = 40, BuildId build = BuildId::of("abc", 1000)) {
    feed(in::Start{});
    start_again(pid, build);
  }
  // A connect that finds no daemon: one is started and becomes ready, then says hello.
  void start_again(std::uint32_t pid, BuildId build = BuildId::of("abc", 1000)) {
    feed(in::ConnectFailed{});
    feed(in::Spawned{pid});
    feed(in::Ready{});
    feed(in::Connected{pid});
    feed(in::Hello{1, pid, build});
  }
};

using W = std::vector<std::string>;

TEST(Machine, TheFirstRunStartsADaemonAndConnects) {
  Script r;
  EXPECT_EQ(r.state(), R"({"state":"connecting"})");
  EXPECT_EQ(r.feed(in::Start{}), W{"connect"});
  EXPECT_EQ(r.feed(in::ConnectFailed{}), (W{R"(state {"state":"starting"})", "spawn"}));
  EXPECT_EQ(r.feed(in::Spawned{40}), W{});
  EXPECT_EQ(r.feed(in::Ready{}), W{"connect"});
  EXPECT_EQ(r.feed(in::Connected{}), W{});
  EXPECT_EQ(r.feed(in::Hello{1, 40, BuildId::of("abc", 1000)}), W{R"(state {"state":"connected","build":"same"})"});
  EXPECT_EQ(r.machine.deadline(), std::nullopt);
}

TEST(Machine, ADaemonThatNeverGetsReadyIsHungAfterFiveSeconds) {
  Script r;
  r.feed(in::Start{});
  r.feed(in::ConnectFailed{});
  r.feed(in::Spawned{40});
  EXPECT_EQ(*r.machine.deadline(), r.now + 5s);
  EXPECT_EQ(r.tick(4242), W{R"(state {"state":"hung","pid":4242})"});
  Script unknown;
  unknown.feed(in::Start{});
  unknown.feed(in::ConnectFailed{});
  EXPECT_EQ(unknown.tick(std::nullopt), W{R"(state {"state":"hung","pid":null})"});
}

TEST(Machine, HelloOutcomes) {
  struct Case {
    std::uint32_t protocol;
    BuildId daemon;
    BuildId app;
    std::string want;
  };
  const std::vector<Case> cases = {
      {1, BuildId::of("abc", 1000), BuildId::of("abc", 1000), R"({"state":"connected","build":"same"})"},
      {1, BuildId::of("old", 900), BuildId::of("abc", 1000), R"({"state":"connected","build":"older"})"},
      {1, BuildId::of("new", 1100), BuildId::of("abc", 1000), R"({"state":"connected","build":"newer"})"},
      {1, BuildId::dev(), BuildId::of("abc", 1000), R"({"state":"connected","build":"unknown"})"},
      {1, BuildId::of("abc", 1000), BuildId::dev(), R"({"state":"connected","build":"unknown"})"},
      {2, BuildId::dev(), BuildId::of("abc", 1000), R"({"state":"otherProtocol","age":"newer"})"},
      {0, BuildId::dev(), BuildId::of("abc", 1000), R"({"state":"otherProtocol","age":"older"})"},
      // Build times that differ decide over the protocol numbers.
      {2, BuildId::of("old", 900), BuildId::of("abc", 1000), R"({"state":"otherProtocol","age":"older"})"},
      {0, BuildId::of("new", 1100), BuildId::of("abc", 1000), R"({"state":"otherProtocol","age":"newer"})"},
  };
  for (const auto& c : cases) {
    Machine m{MachineConfig{"/d/logs/daemon.log", "/d", c.app}};
    const Instant now{};
    m.feed(in::Start{}, now);
    m.feed(in::Connected{}, now);
    m.feed(in::Hello{c.protocol, 7, c.daemon}, now);
    EXPECT_EQ(m.state().to_json(), c.want) << c.protocol << " " << c.daemon.text();
  }
}

TEST(Machine, ExitCodesAndRefusals) {
  struct Case {
    int code;
    std::optional<StartRefusal> refusal;
    std::string want_state;
    W want_out;
  };
  const std::vector<Case> cases = {
      {11, std::nullopt, R"({"state":"cannotStart","reason":"socketPathTooLong","path":"/d/run/ui.sock","bytes":0})", {}},
      {11, StartRefusal{StartRefusal::SocketPathTooLong{"/long/run/ui.sock", 140}},
       R"({"state":"cannotStart","reason":"socketPathTooLong","path":"/long/run/ui.sock","bytes":140})", {}},
      {12, std::nullopt, R"({"state":"cannotStart","reason":"newerSchema","found":0,"known":0})", {}},
      {12, StartRefusal{StartRefusal::NewerSchema{7, 6}}, R"({"state":"cannotStart","reason":"newerSchema","found":7,"known":6})", {}},
      {13, std::nullopt, R"({"state":"cannotStart","reason":"stateDoesNotOpen","path":"/d"})", {}},
      {13, StartRefusal{StartRefusal::StateDoesNotOpen{"/d/state.db"}},
       R"({"state":"cannotStart","reason":"stateDoesNotOpen","path":"/d/state.db"})", {}},
      // The daemon ended at once with 0 (another one may have answered meanwhile): connect.
      {0, std::nullopt, R"({"state":"starting"})", W{"connect"}},
      // A crash: counted, then connect again.
      {1, std::nullopt, R"({"state":"starting"})", W{"connect"}},
      {137, std::nullopt, R"({"state":"starting"})", W{"connect"}},
  };
  for (const auto& c : cases) {
    Script r;
    r.feed(in::Start{});
    r.feed(in::ConnectFailed{});
    r.feed(in::Spawned{40});
    auto out = r.feed(in::Exited{40, c.code, c.refusal});
    if (!out.empty() && out.front().starts_with("state ")) out.erase(out.begin());
    EXPECT_EQ(r.state(), c.want_state) << c.code;
    EXPECT_EQ(out, c.want_out) << c.code;
    if (c.code >= 11 && c.code <= 13) {
      // Nothing retries a refusal: no timer runs and a failed connect starts nothing.
      EXPECT_EQ(r.machine.deadline(), std::nullopt) << c.code;
      EXPECT_EQ(r.feed(in::ConnectFailed{}), W{}) << c.code;
    }
  }
}

TEST(Machine, AnotherDaemonHoldingTheDataFolderIsStateInUseAfterFiveSeconds) {
  Script r;
  r.feed(in::Start{});
  r.feed(in::ConnectFailed{});
  r.feed(in::Spawned{40});
  EXPECT_EQ(r.feed(in::Exited{40, 10, std::nullopt}), W{});
  EXPECT_EQ(r.state(), R"({"state":"starting"})");
  // The retry connects; the other daemon does not answer either, so a new one is started.
  EXPECT_EQ(r.tick(), W{"connect"});
  EXPECT_EQ(r.feed(in::ConnectFailed{}), W{"spawn"});
  r.feed(in::Spawned{41});
  r.now += 2s;
  EXPECT_EQ(r.feed(in::Exited{41, 10, std::nullopt}), W{});
  r.now += 2s;
  r.feed(in::Spawned{42});
  EXPECT_EQ(r.feed(in::Exited{42, 10, std::nullopt}, 1500ms), (W{R"(state {"state":"stateInUse"})"}));
  // It goes on retrying while in use, and a daemon that answers at last ends it.
  EXPECT_EQ(r.tick(), W{"connect"});
  r.feed(in::Connected{});
  EXPECT_EQ(r.feed(in::Hello{1, 9, BuildId::of("abc", 1000)}), W{R"(state {"state":"connected","build":"same"})"});
}

TEST(Machine, TheLockWaitEndsInStateInUseOnATick) {
  Script r;
  r.feed(in::Start{});
  r.feed(in::ConnectFailed{});
  r.feed(in::Spawned{40});
  r.feed(in::Exited{40, 10, std::nullopt});
  r.now += 5s;
  // The exit stopped the start timer: five seconds on, the lock wait decides, and the retry
  // that fell due meanwhile connects.
  EXPECT_EQ(r.feed(in::Tick{std::nullopt}), (W{R"(state {"state":"stateInUse"})", "connect"}));
}

TEST(Machine, TheCrashLimit) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::uint32_t, std::chrono::seconds>> losses;  // pid and time since the last
    bool limited;
  };
  const std::vector<Case> cases = {
      {"three daemons within a minute", {{1, 0s}, {2, 20s}, {3, 39s}}, true},
      {"three daemons over 61 seconds", {{1, 0s}, {2, 30s}, {3, 31s}}, false},
      {"one daemon lost three times", {{1, 0s}, {1, 1s}, {1, 1s}}, false},
  };
  for (const auto& c : cases) {
    Script r;
    r.connect(100);  // a daemon this app started; its own losses are not counted
    std::vector<std::string> last;
    for (const auto& [pid, gap] : c.losses) {
      r.now += gap;
      r.feed(in::Connected{});
      r.feed(in::Hello{1, pid, BuildId::of("abc", 1000)});
      last = r.feed(in::Ended{EndCause::none});
    }
    if (c.limited) {
      EXPECT_EQ(last, W{R"(state {"state":"crashLimit","log":"/d/logs/daemon.log"})"}) << c.name;
      EXPECT_EQ(r.machine.deadline(), std::nullopt) << c.name;
      // No reconnect until the retry command.
      EXPECT_EQ(r.feed(in::ConnectFailed{}), W{}) << c.name;
      EXPECT_EQ(r.feed(in::Command{Command::retry}), (W{R"(state {"state":"starting"})", "spawn"})) << c.name;
    } else {
      EXPECT_EQ(last, (W{R"(state {"state":"reconnecting"})", "connect"})) << c.name;
    }
  }
}

TEST(Machine, TheLossOfTheDaemonThisAppStartedIsNotCounted) {
  Script r;
  r.connect(100);
  for (int i = 0; i < 4; ++i) {
    r.now += 1s;
    r.feed(in::Connected{});
    r.feed(in::Hello{1, 100, BuildId::of("abc", 1000)});
    EXPECT_EQ(r.feed(in::Ended{EndCause::none}).back(), "connect");
  }
}

// Its loss is counted at its exit instead, also when it exits with 0 after a connection that
// ended without a stop announced: else such a daemon is started again and again without end.
// A daemon that dies can also take one more connection on its way out, its listener still open
// for a moment: lost before any hello, that connection is the loss of the process that listened
// (the kernel names it), counted once with that daemon's exit. Either way the third such child,
// not the second, reaches the limit.
TEST(Machine, ChildrenLostOneAfterAnotherReachTheLimitAtTheThird) {
  struct Case {
    std::string name;
    int code;
    bool last_connection;  // the dying child's listener takes one more connection
  };
  const std::vector<Case> cases = {
      {"an exit with 0 after an unannounced end", 0, false},
      {"a crash after its listener took one more connection", 1, true},
  };
  for (const auto& c : cases) {
    Script r;
    r.connect(100);
    std::vector<std::string> last;
    for (std::uint32_t pid = 100; pid < 103; ++pid) {
      r.now += 1s;
      EXPECT_EQ(r.feed(in::Ended{EndCause::none}), (W{R"(state {"state":"reconnecting"})", "connect"})) << c.name;
      if (c.last_connection) {
        r.feed(in::Connected{pid});
        EXPECT_EQ(r.feed(in::Ended{EndCause::none}), W{"connect"}) << c.name;
      }
      EXPECT_EQ(r.feed(in::ConnectFailed{}), W{}) << c.name;  // the child still runs
      last = r.feed(in::Exited{pid, c.code, std::nullopt});
      if (pid < 102) {
        EXPECT_EQ(last, W{"connect"}) << c.name << " " << pid;
        r.start_again(pid + 1);
      }
    }
    EXPECT_EQ(last, W{R"(state {"state":"crashLimit","log":"/d/logs/daemon.log"})"}) << c.name;
    EXPECT_EQ(r.machine.deadline(), std::nullopt) << c.name;
  }
}

TEST(Machine, AStopAnnouncedOnRequestThenAnExitWithZeroIsNoLoss) {
  Script s;
  s.connect(100);
  for (int i = 0; i < 4; ++i) {
    s.now += 1s;
    s.feed(in::Ended{EndCause::request});
    EXPECT_EQ(s.feed(in::Exited{100u + i, 0, std::nullopt}).back(), "connect") << i;
    s.feed(in::Spawned{101u + i});
    s.feed(in::Ready{});
    s.feed(in::Connected{});
    s.feed(in::Hello{1, 101u + i, BuildId::of("abc", 1000)});
  }
  EXPECT_EQ(s.state(), R"({"state":"connected","build":"same"})");
}

TEST(Machine, QuitAndStop) {
  Script r;
  r.connect();
  EXPECT_EQ(r.feed(in::Command{Command::quit_and_stop}), (W{R"(state {"state":"stopping","stop":"quit"})", "send-stop"}));
  EXPECT_EQ(r.feed(in::Ended{EndCause::request}), W{"quit"});
  // Without an answer within 10 s: StopTimeout and the window comes forward.
  Script late;
  late.connect();
  late.feed(in::Command{Command::quit_and_stop});
  EXPECT_EQ(*late.machine.deadline(), late.now + 10s);
  EXPECT_EQ(late.tick(), (W{R"(state {"state":"stopTimeout","stop":"quit"})", "show-window"}));
  EXPECT_EQ(late.feed(in::Command{Command::try_again}), (W{R"(state {"state":"stopping","stop":"quit"})", "send-stop"}));
  late.tick();
  EXPECT_EQ(late.feed(in::Command{Command::quit_anyway}), W{"quit"});
  // With no daemon connected, quitting just quits.
  Script alone;
  alone.feed(in::Start{});
  EXPECT_EQ(alone.feed(in::Command{Command::quit_and_stop}), W{"quit"});
}

TEST(Machine, RestartAnOlderDaemon) {
  Script r;
  r.connect(40, BuildId::of("old", 900));
  EXPECT_EQ(r.feed(in::Command{Command::restart}), (W{R"(state {"state":"stopping","stop":"restart"})", "send-stop"}));
  EXPECT_EQ(r.feed(in::Ended{EndCause::request}), (W{R"(state {"state":"starting"})", "spawn"}));
  // A daemon of the same build is not restarted.
  Script same;
  same.connect();
  EXPECT_EQ(same.feed(in::Command{Command::restart}), W{});
}

TEST(Machine, StopTheOtherCopysDaemon) {
  Script r;
  r.feed(in::Start{});
  r.feed(in::Connected{});
  EXPECT_EQ(r.feed(in::Refused{"/opt/other/brelk-daemon"}), W{R"(state {"state":"refused","path":"/opt/other"})"});
  EXPECT_EQ(r.feed(in::Ended{EndCause::none}), W{});  // a refused state stays
  EXPECT_EQ(r.feed(in::Command{Command::stop_other}), (W{R"(state {"state":"stopping","stop":"other"})", "stop-other"}));
  EXPECT_EQ(r.feed(in::StopOtherDone{}), (W{R"(state {"state":"starting"})", "connect"}));
}

TEST(Machine, StopTheHungDaemon) {
  Script r;
  r.feed(in::Start{});
  r.feed(in::Connected{});
  r.tick(77);
  EXPECT_EQ(r.state(), R"({"state":"hung","pid":77})");
  EXPECT_EQ(r.feed(in::Command{Command::stop_hung}),
            (W{R"(state {"state":"stopping","stop":"hung"})", "disconnect", "stop-hung 77"}));
  EXPECT_EQ(r.feed(in::HungStopDone{}), (W{R"(state {"state":"starting"})", "spawn"}));
  // Without a known pid the command only connects again.
  Script unknown;
  unknown.feed(in::Start{});
  unknown.feed(in::Connected{});
  unknown.tick(std::nullopt);
  EXPECT_EQ(unknown.feed(in::Command{Command::stop_hung}), W{"connect"});
  // Outside the state hung the action is ignored: a daemon that answers keeps its connection.
  Script answering;
  answering.connect();
  EXPECT_EQ(answering.feed(in::Command{Command::stop_hung}), W{});
}

TEST(Machine, ADaemonStoppedBySigtermIsPolledThenReplaced) {
  Script r;  // a daemon that was running already, so no child of this app ends with it
  r.feed(in::Start{});
  r.feed(in::Connected{});
  r.feed(in::Hello{1, 50, BuildId::of("abc", 1000)});
  EXPECT_EQ(r.feed(in::Ended{EndCause::sigterm}), W{R"(state {"state":"afterShutdown"})"});
  // Polled once a second for five seconds without starting anything.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.tick(), W{"connect"});
    EXPECT_EQ(r.feed(in::ConnectFailed{}), W{});
  }
  EXPECT_EQ(r.tick(), W{"connect"});
  EXPECT_EQ(r.feed(in::ConnectFailed{}), (W{R"(state {"state":"starting"})", "spawn"}));
  // The app's own daemon is reaped after the SIGTERM; the poll is the same.
  Script own;
  own.connect(40);
  own.feed(in::Ended{EndCause::sigterm});
  EXPECT_EQ(own.feed(in::Exited{40, 143, std::nullopt}), W{"connect"});
  EXPECT_EQ(own.feed(in::ConnectFailed{}), W{});
  EXPECT_EQ(own.state(), R"({"state":"afterShutdown"})");
  // A daemon that comes back by itself within the poll ends it too.
  Script back;
  back.connect();
  back.feed(in::Ended{EndCause::sigterm});
  back.tick();
  back.feed(in::Connected{});
  EXPECT_EQ(back.feed(in::Hello{1, 50, BuildId::of("abc", 1000)}), W{R"(state {"state":"connected","build":"same"})"});
}

TEST(Machine, ADaemonThatStopsOnRequestIsReconnected) {
  Script r;
  r.connect();
  EXPECT_EQ(r.feed(in::Ended{EndCause::request}), (W{R"(state {"state":"reconnecting"})", "connect"}));
  // An end while not live changes nothing.
  EXPECT_EQ(r.feed(in::Ended{EndCause::none}), W{});
}

TEST(Machine, ASpawnFailureRetriesUntilTheLimit) {
  Script r;
  r.feed(in::Start{});
  r.feed(in::ConnectFailed{});
  EXPECT_EQ(r.feed(in::SpawnFailed{}), W{});
  EXPECT_EQ(r.tick(), W{"connect"});
  r.feed(in::ConnectFailed{});
  r.feed(in::SpawnFailed{});
  r.tick();
  r.feed(in::ConnectFailed{});
  EXPECT_EQ(r.feed(in::SpawnFailed{}), W{R"(state {"state":"crashLimit","log":"/d/logs/daemon.log"})"});
}

TEST(Crashes, TheWindowAndThePids) {
  Crashes c;
  const Instant t0{};
  EXPECT_FALSE(c.loss(1, t0));
  EXPECT_FALSE(c.loss(2, t0 + 30s));
  EXPECT_TRUE(c.loss(3, t0 + 59s));
  Crashes spread;
  EXPECT_FALSE(spread.loss(1, t0));
  EXPECT_FALSE(spread.loss(2, t0 + 30s));
  EXPECT_FALSE(spread.loss(3, t0 + 61s));
  Crashes unknown;  // losses without a pid are each counted
  EXPECT_FALSE(unknown.loss(std::nullopt, t0));
  EXPECT_FALSE(unknown.loss(std::nullopt, t0));
  EXPECT_TRUE(unknown.loss(std::nullopt, t0));
}

}  // namespace
}  // namespace brelk::app::link
