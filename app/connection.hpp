#pragma once
// The link as the window sees it until the event bridge comes: the link's state goes to every
// window as "brelk:connection", a stop that timed out brings the main window forward, a quit
// ends the app; and the commands of the link (connection_get and the confirmed stops).
#include <functional>
#include <memory>
#include <mutex>

#include "app/link/link.hpp"
#include "app/shell/router.hpp"
#include "app/shell/shell.hpp"

namespace brelk::app {

class LinkEvents final : public link::Events {
 public:
  // `forward` and `quit` run on the main thread.
  LinkEvents(Shell& shell, std::function<void()> forward, std::function<void()> quit)
      : shell_(shell), forward_(std::move(forward)), quit_(std::move(quit)) {}

  void state(const link::State& state) override;
  void show_window() override;
  void quit() override;
  void list_flags(bool, bool) override {}
  void panes_flag(bool) override {}
  void stages_flag(bool) override {}
  void projects_unknown() override {}

 private:
  Shell& shell_;
  std::function<void()> forward_;
  std::function<void()> quit_;
};

// `link` is set once the link has started; until then connection_get answers no state, the
// confirmed stops do not apply and the commands that ask the daemon fail as without a connection.
// Also the commands of the link's small actions: thread_create, agent_copy_id, spec_write,
// specs_lines, harness_list and install_state, install_add, install_undo, install_record.
void add_link_commands(Router& router, Shell& shell, const std::shared_ptr<std::optional<link::Link>>& link);

}  // namespace brelk::app
