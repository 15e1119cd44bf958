// The stops of the daemon that the user confirms first: which state gives which alert, the
// answer, and the small ask wrapper.
#include "app/link/confirm.hpp"

#include "app/shell/fake_shell.hpp"
#include "app/tests/link_fixture.hpp"

namespace brelk::app::link {
namespace {

TEST(Confirm, EachStopHasItsAlertOnlyInItsState) {
  const State older{st::Connected{BuildAge::older}};
  const State same{st::Connected{BuildAge::same}};
  const State hung{st::Hung{77}};
  const State refused{st::Refused{"/opt/other"}};
  struct Case {
    Command command;
    State state;
    std::optional<std::string> title;
  };
  const std::vector<Case> cases{
      {Command::restart, older, "Restart the background process?"},
      {Command::restart, State{st::OtherProtocol{Age::older}}, "Restart the background process?"},
      // The link decides whether a restart or a stop of a hung daemon applies: both ask in any state.
      {Command::restart, same, "Restart the background process?"},
      {Command::stop_hung, hung, "Stop the background process that does not answer?"},
      {Command::stop_hung, State{st::Hung{std::nullopt}}, "Stop the background process that does not answer?"},
      {Command::stop_hung, same, "Stop the background process that does not answer?"},
      {Command::stop_other, refused, "Stop the other copy's background process?"},
      {Command::stop_other, hung, std::nullopt},
      {Command::stop_other, older, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.to_json());
    auto alert = alert_for(c.command, c.state);
    EXPECT_EQ(alert ? std::optional(alert->title) : std::nullopt, c.title);
  }
  auto other = alert_for(Command::stop_other, refused);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->text, "It belongs to the copy of Brelk at /opt/other. Every terminal ends, with the commands that "
                         "run in it. Then this copy starts its own.");
  EXPECT_EQ(other->button, "Stop");
  EXPECT_FALSE(alert_for(Command::stop_other, std::nullopt));
  EXPECT_TRUE(alert_for(Command::restart, std::nullopt));
  EXPECT_EQ(quit_and_stop_alert().button, "Stop and Quit");
}

TEST_F(LinkTest, AConfirmedStopAsksFirstAndTheOtherCopysStopDoesNotApplyInOtherStates) {
  start();
  FakeShell shell;
  shell.add_window("main");
  auto set_state = [&](State state) {
    std::lock_guard lock(link_->shared()->mutex);
    link_->shared()->inner.state = std::move(state);
  };
  set_state(State{st::Connected{BuildAge::same}});
  auto refused = confirmed(shell, *link_, Command::stop_other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kDoesNotApply);
  EXPECT_TRUE(shell.calls().empty()) << "no alert where the stop of the other copy does not apply";
  set_state(State{st::Hung{77}});
  for (bool answer : {false, true}) {
    shell.set_alert_answer(answer);
    EXPECT_TRUE(confirmed(shell, *link_, Command::stop_hung)) << "success whether confirmed or not";
  }
  shell.settle();
  const auto calls = shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "alert Stop the background process that does not answer?"), 2);
  auto silent = ask_daemon(*link_, codec::Request::of<control::Name::TerminalList>(control::req::TerminalList{}));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), kNoConnection);
}

// The stop of another copy's daemon is the first and only frame of a connection of its own; when
// it does not end in time, Try Again sends it once more on a new connection.
TEST_F(LinkTest, TheStopOfTheOtherCopyIsTheFirstFrameOfItsOwnConnection) {
  start();
  ASSERT_TRUE(opened(1));
  ASSERT_GE(wait_frames(1, 1).size(), 1u);
  send(hello::Refusal{"/opt/other/brelk-daemon"}.to_frame());
  ASSERT_TRUE(events_->wait_for(R"(state {"state":"refused","path":"/opt/other"})"));
  link_->command(Command::stop_other);
  ASSERT_TRUE(events_->wait_for(R"(state {"state":"stopping","stop":"other"})"));
  ASSERT_TRUE(opened(2));
  const auto only_a_stop = [&](int conn) {
    auto got = wait_frames(conn, 1);
    return got.size() == 1 && got[0].kind == Kind::Stop && got[0].body.empty();
  };
  EXPECT_TRUE(only_a_stop(2));
  // The other daemon stays: no answer within 10 s.
  ASSERT_TRUE(events_->wait_for(R"(state {"state":"stopTimeout","stop":"other"})", 20s));
  EXPECT_TRUE(only_a_stop(2)) << "nothing more on that connection";
  link_->command(Command::try_again);
  ASSERT_TRUE(opened(3));
  EXPECT_TRUE(only_a_stop(3));
  // It ends now: the link connects again.
  events_->clear();
  order({{"close", true}});
  EXPECT_TRUE(events_->wait_for(R"(state {"state":"starting"})"));
  EXPECT_TRUE(opened(4));
}

}  // namespace
}  // namespace brelk::app::link
