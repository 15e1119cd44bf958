#include "daemon/agents/hub/setup.hpp"

#include <cstdlib>
#include <memory>

#include "daemon/agents/clean.hpp"
#include "daemon/agents/hub/state.hpp"
#include "daemon/agents/kept.hpp"
#include "daemon/agents/login.hpp"
#include "daemon/agents/login_runner.hpp"
#include "harness/registry.hpp"
#include "platform/thread.hpp"
#include "protocol/control_events.hpp"
#include "terminal/login_shell.hpp"

namespace brelk::daemon::agents {
namespace {

namespace login = ::brelk::agents::login;
using control::ErrorCode;
using control::Reply;
using control::SetupStatus;

// Sends the run's end to the hub however the run ends.
struct Finish {
  HubSender tx;
  std::string harness;
  std::optional<SetupOutcome> outcome;
  ~Finish() {
    if (outcome) {
      tx.send(msg::SetupDone{harness, outcome->reason, std::any(outcome->status)});
    } else {
      tx.send(msg::SetupDone{harness, std::string(kSetupFailed), std::any(SetupStatus::needs_attention)});
    }
  }
};

std::optional<std::filesystem::path> home() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return std::nullopt;
  return std::filesystem::path(h);
}

// Starts a run; the failure reply when none starts.
std::optional<Reply> start(Hub& hub, std::uint64_t id, const harness::Harness& adapter, SetupAction action) {
  auto& st = state(hub);
  if (st.setup_running) return Reply::err(id, std::string(kSetupRuns), ErrorCode::busy);
  auto h = home();
  if (!h) return Reply::err(id, std::string(kNoHome));
  Plan plan;
  plan.home = *h;
  plan.data = hub.data_dir();
  plan.shell = terminal::choose_shell(terminal::shell_variable(), hub.hooks().login_shell);
  plan.env = login::command_env(*h);
  plan.harness = &adapter;
  plan.action = action;
  auto spawned = thread::spawn("setup", [plan = std::move(plan), tx = hub.tx()]() mutable {
    run_setup(std::move(tx), std::move(plan));
  });
  if (!spawned) return Reply::err(id, "cannot start the setup thread: " + spawned.error().message());
  spawned->detach();
  st.setup_running = true;
  return std::nullopt;
}

const harness::Harness* lookup(std::string_view name) {
  auto found = harness::registry::lookup(name);
  return found ? *found : nullptr;
}

template <class B>
void on_harness(Plugs& plugs, control::Name name, SetupAction action) {
  plugs.routes[static_cast<std::size_t>(name)] = [action](Hub& hub, std::uint64_t conn, control::Request& r) {
    auto* b = r.req.get<B>();
    if (!b) return hub.send_to(conn, Reply::err(r.id, "the request has no body"));
    const auto* adapter = lookup(b->harness);
    if (!adapter) return hub.send_to(conn, Reply::err(r.id, std::string(kUnknownHarness)));
    if (auto refused = start(hub, r.id, *adapter, action)) return hub.send_to(conn, *refused);
    hub.send_to(conn, Reply::ok_record(r.id, control::InstallRunning{true}));
  };
}

}  // namespace

void run_setup(HubSender tx, Plan plan) {
  Finish finish{std::move(tx), plan.harness->about().key, std::nullopt};
  thread::run_guarded([&] { finish.outcome = perform(plan); }, true);
}

SetupOutcome perform(const Plan& plan) {
  const harness::Harness& adapter = *plan.harness;
  SetupOutcome out;
  out.harness = adapter.about().key;
  login::Values variables;
  auto names = adapter.login_variables();
  if (!names.empty()) {
    if (auto got = login::login_lookup_many(plan.shell, plan.home, plan.env, names)) {
      login::kept::put(out.harness, *got);
      variables = std::move(*got);
    }
  } else {
    login::kept::put(out.harness, {});
  }
  harness::Host host;
  host.home = plan.home;
  host.data = plan.data;
  host.tool = plan.data / "bin" / "brelk";
  host.name = "brelk";
  host.runner = std::make_shared<login::LoginRunner>(plan.shell, plan.home, plan.env, plan.limit);
  host.overrides = harness::Overrides(variables.begin(), variables.end());
  harness::SetupFailure failed;
  if (plan.action == SetupAction::add) failed = adapter.configure(host);
  if (plan.action == SetupAction::undo) failed = adapter.unconfigure(host);
  auto status = adapter.status(host);
  switch (status.state) {
    case harness::Status::State::Ready: out.status = SetupStatus::configured; break;
    case harness::Status::State::NotSetUp: out.status = SetupStatus::not_configured; break;
    case harness::Status::State::Problem: out.status = SetupStatus::needs_attention; break;
  }
  if (failed) {
    out.reason = login::clean_text(*failed);
  } else if (status.state == harness::Status::State::Problem) {
    out.reason = login::clean_text(status.problem);
  }
  return out;
}

void plug_setup(Plugs& plugs) {
  namespace q = control::req;
  using control::Name;
  on_harness<q::InstallState>(plugs, Name::InstallState, SetupAction::state);
  on_harness<q::InstallAdd>(plugs, Name::InstallAdd, SetupAction::add);
  on_harness<q::InstallUndo>(plugs, Name::InstallUndo, SetupAction::undo);
  plugs.routes[static_cast<std::size_t>(Name::InstallRecord)] = [](Hub& hub, std::uint64_t conn, control::Request& r) {
    auto* b = r.req.get<q::InstallRecord>();
    if (!b) return hub.send_to(conn, Reply::err(r.id, "the request has no body"));
    const std::string name = b->harness ? *b->harness : harness::registry::all().front()->about().key;
    const auto* adapter = lookup(name);
    if (!adapter) return hub.send_to(conn, Reply::err(r.id, std::string(kUnknownHarness)));
    auto& st = state(hub);
    auto known = st.setups.find(name);
    if (known == st.setups.end() && !st.setup_running) (void)start(hub, r.id, *adapter, SetupAction::state);
    const bool installed = known != st.setups.end() && known->second == SetupStatus::configured;
    hub.send_to(conn, Reply::ok_record(r.id, control::InstallRecord{name, installed}));
  };
  plugs.on<msg::SetupDone>([](Hub& hub, msg::SetupDone& m) {
    auto& st = state(hub);
    st.setup_running = false;
    auto* status = std::any_cast<SetupStatus>(&m.status);
    const SetupStatus s = status ? *status : SetupStatus::needs_attention;
    st.setups[m.harness] = s;
    hub.broadcast_quiet(control::Event{control::ev::InstallChanged{m.harness, s, m.reason}});
  });
}

}  // namespace brelk::daemon::agents
