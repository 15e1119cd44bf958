// Harness set-up runs: a fake adapter whose configure fails or throws, and the install requests on
// a hub (unknown harness, busy, no home, install.record starting one state check).
#include <stdlib.h>

#include "daemon/agents/hub/setup.hpp"
#include "daemon/agents/kept.hpp"
#include "daemon/agents/plug.hpp"
#include "daemon/agents/tests/rig.hpp"
#include "protocol/control_install.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;
using control::Name;
using control::SetupStatus;

// Only the status, the configure step and the undo step behave in a way the tests look at; the
// other overrides return empty values to satisfy the interface.
struct FakeAdapter final : harness::Harness {
  harness::About about_{"fake", "Fake", "Fake", "", {}, {}, &harness::types::no_signal};
  // An empty return means success and a text means failure; a test may also put in a function that
  // throws.
  std::function<harness::SetupFailure()> on_configure = [] { return std::nullopt; };
  harness::Status state = harness::Status::not_set_up();
  // Mutable because `status` is const, yet has to note which tool path the host gave it.
  mutable std::filesystem::path tool_seen;

  const harness::About& about() const override { return about_; }
  harness::Status status(const harness::Host& host) const override {
    tool_seen = host.tool;
    return state;
  }
  harness::SetupFailure configure(const harness::Host&) const override { return on_configure(); }
  // The control character is there on purpose: the outcome is expected without it.
  harness::SetupFailure unconfigure(const harness::Host&) const override { return "cannot\x01 undo"; }
  std::vector<std::string> forward_env() const override { return {}; }
  std::vector<harness::Event> map(const harness::Raw&, harness::Context&) const override { return {}; }
  std::optional<std::string> opening_note_reply(const harness::Json&, std::string_view) const override { return {}; }
  harness::Command start(const harness::Launch&) const override { return {}; }
  std::optional<harness::Command> resume(const harness::ConversationId&) const override { return {}; }
  std::optional<harness::Command> fork(const harness::ConversationId&) const override { return {}; }
  harness::Transport send(const harness::ConversationId&, const harness::Context&, std::string_view) const override {
    return harness::Refusal{"no"};
  }
  std::optional<std::vector<harness::Message>> read_conversation(const harness::ConversationId&, bool, std::size_t,
                                                                 const harness::Overrides&) const override {
    return {};
  }
  std::optional<harness::ConversationId> caller(const harness::Json&, const harness::Env&) const override { return {}; }
  std::vector<std::string> login_variables() const override { return {}; }
};

// The plan keeps a pointer to the adapter, so the adapter must outlive the run.
Plan plan_for(const FakeAdapter& a, SetupAction action) {
  Plan p;
  p.home = "/tmp";
  p.data = "/data";
  p.shell = "/bin/sh";
  p.harness = &a;
  p.action = action;
  return p;
}

// The status is asked after the action, even when the action failed, and the action's own failure
// text becomes the reason. Control characters are dropped from the reason: `file\x07 is` turns
// into `file is`.
TEST(Setup, TheOutcomeOfARun) {
  FakeAdapter a;
  a.on_configure = [] { return std::string("the settings file\x07 is locked"); };
  auto out = perform(plan_for(a, SetupAction::add));
  EXPECT_EQ(out.harness, "fake");
  EXPECT_EQ(out.status, SetupStatus::not_configured);
  EXPECT_EQ(out.reason, "the settings file is locked");  // the reason even with another status
  // The tool path is made from the plan's data folder: `/data` gives `/data/bin/brelk`.
  EXPECT_EQ(a.tool_seen, std::filesystem::path("/data/bin/brelk"));
  EXPECT_EQ(::brelk::agents::login::kept::get("fake"), ::brelk::agents::login::Values{});

  // With a plain state check there is no action to fail, so the reason comes from the status
  // itself.
  a.state = harness::Status::trouble("the hook\x01 points elsewhere");
  out = perform(plan_for(a, SetupAction::state));
  EXPECT_EQ(out.status, SetupStatus::needs_attention);
  EXPECT_EQ(out.reason, "the hook points elsewhere");

  a.state = harness::Status::ready();
  out = perform(plan_for(a, SetupAction::state));
  EXPECT_EQ(out.status, SetupStatus::configured);
  EXPECT_EQ(out.reason, std::nullopt);
  // The adapter still reports ready here, but the failed undo supplies a reason all the same.
  EXPECT_EQ(perform(plan_for(a, SetupAction::undo)).reason, "cannot undo");
}

// The hub counts a set-up as running until it gets `SetupDone`, so an exception must not keep that
// message from being sent.
TEST(Setup, AThrowingAdapterStillEndsTheRun) {
  FakeAdapter a;
  a.on_configure = []() -> harness::SetupFailure { throw std::runtime_error("boom"); };
  auto [tx, rx] = channel<ToHub>();
  run_setup(tx, plan_for(a, SetupAction::add));
  auto m = rx.try_recv();
  ASSERT_TRUE(m);
  auto* done = std::get_if<msg::SetupDone>(&*m);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->harness, "fake");
  // The reason is a fixed text; the exception's own `boom` is not passed on.
  EXPECT_EQ(done->reason, kSetupFailed);
  // The status travels as a `std::any`, and the cast throws if the sender stored another type.
  EXPECT_EQ(std::any_cast<SetupStatus>(done->status), SetupStatus::needs_attention);
  // One run sends exactly one end message.
  EXPECT_FALSE(rx.try_recv());
}

Plugs plugged() {
  Plugs p = Plugs::core();
  plug(p);
  return p;
}

struct SetupRequests : ::testing::Test {
  Rig rig{true, plugged()};
  std::uint64_t next = 1;
  // Hands one request with a fresh id to the hub and returns its reply. Exactly one reply is
  // expected; if there is none, a default one comes back so that the test can go on.
  template <class B>
  control::Reply ask(Name name, B body) {
    control::Request r;
    r.id = next++;
    r.req = control::Req{name, std::move(body)};
    rig.hub->handle(msg::Request{1, std::move(r)});
    auto replies = rig.replies();
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? control::Reply{} : replies.back();
  }
  // Turns a reply into one comparable text: the message with its code in brackets if it has one,
  // or `ok` when it is no error.
  static std::string err(const control::Reply& r) {
    auto* e = std::get_if<control::ReplyError>(&r.result);
    return e ? e->message + (e->code ? " (" + std::string(control::as_str(*e->code)) + ")" : "") : "ok";
  }
};

// Each refusal is met on its own: first an unknown harness, then a run in progress, then no home
// folder.
TEST_F(SetupRequests, RefusalsComeBeforeAnyRun) {
  namespace q = control::req;
  EXPECT_EQ(err(ask(Name::InstallState, q::InstallState{"nope"})), std::string(kUnknownHarness));
  EXPECT_EQ(err(ask(Name::InstallRecord, q::InstallRecord{"nope"})), std::string(kUnknownHarness));
  rig.st().setup_running = true;
  EXPECT_EQ(err(ask(Name::InstallAdd, q::InstallAdd{"claude"})), std::string(kSetupRuns) + " (busy)");
  // Cleared again so that the next request gets past the busy check and reaches the one for the
  // home folder.
  rig.st().setup_running = false;
  const char* home = std::getenv("HOME");
  // Copied before the variable is removed, because the pointer from `getenv` need not stay valid
  // after that.
  std::string kept = home ? home : "";
  ::unsetenv("HOME");
  EXPECT_EQ(err(ask(Name::InstallUndo, q::InstallUndo{"claude"})), std::string(kNoHome));
  // A refused request must not leave the flag set, or later set-ups would be turned away as busy.
  EXPECT_FALSE(rig.st().setup_running);
  if (home) ::setenv("HOME", kept.c_str(), 1);
}

TEST_F(SetupRequests, RecordStartsOneStateCheckAndTheEndTellsEveryWindow) {
  namespace q = control::req;
  ::setenv("HOME", rig.dir.c_str(), 1);
  // The request names no harness, and the reply shows that `claude` is taken.
  auto first = ask(Name::InstallRecord, q::InstallRecord{});
  ASSERT_TRUE(first.is_ok());
  EXPECT_EQ(first.value()->dump(), R"({"harness":"claude","installed":false})");
  EXPECT_TRUE(rig.st().setup_running);
  // The run's end, as the set-up thread sends it.
  auto done = rig.ch.second.recv_for(std::chrono::seconds(40));
  ASSERT_TRUE(done);
  ASSERT_TRUE(std::holds_alternative<msg::SetupDone>(*done));
  EXPECT_TRUE(ask(Name::InstallRecord, q::InstallRecord{"claude"}).is_ok());  // still running: nothing more
  // Nothing else is waiting in the channel: the repeated record did not bring a second end
  // message.
  EXPECT_FALSE(rig.ch.second.try_recv());
  // The flag falls only when the hub handles the end message, not when the thread sends it, which
  // is why the request above still found a run in progress.
  rig.hub->handle(std::move(*done));
  EXPECT_FALSE(rig.st().setup_running);
  auto events = rig.events();
  ASSERT_EQ(events.size(), 1u);
  auto* changed = std::get_if<control::ev::InstallChanged>(&events[0].value);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->harness, "claude");
  // The status the hub keeps is the same one it told the windows; having it is what stops the next
  // record from starting a check.
  EXPECT_EQ(rig.st().setups.at("claude"), changed->status);
  // Now known: a record starts nothing.
  EXPECT_TRUE(ask(Name::InstallRecord, q::InstallRecord{"claude"}).is_ok());
  EXPECT_FALSE(rig.st().setup_running);
}

}  // namespace
}  // namespace brelk::daemon::agents
