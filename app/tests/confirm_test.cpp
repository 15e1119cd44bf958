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
      {Command::restart, same, std::nullopt},
      {Command::stop_hung, hung, "Stop the background process that does not answer?"},
      {Command::stop_hung, same, std::nullopt},
      {Command::stop_other, refused, "Stop the other copy's background process?"},
      {Command::stop_other, hung, std::nullopt},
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
  EXPECT_FALSE(alert_for(Command::restart, std::nullopt));
  EXPECT_EQ(quit_and_stop_alert().button, "Stop and Quit");
}

TEST_F(LinkTest, AConfirmedStopAsksFirstAndDoesNotApplyInOtherStates) {
  start();
  FakeShell shell;
  shell.add_window("main");
  auto set_state = [&](State state) {
    std::lock_guard lock(link_->shared()->mutex);
    link_->shared()->inner.state = std::move(state);
  };
  set_state(State{st::Connected{BuildAge::same}});
  auto refused = confirmed(shell, *link_, Command::restart);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kDoesNotApply);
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

}  // namespace
}  // namespace brelk::app::link
