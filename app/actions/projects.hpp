#pragma once
// The project actions that open a folder: open (pick a folder, open it; the daemon may answer
// that other projects hold it, and the folder is then kept for open_new) and open_new (the held
// folder as a project of its own). Failures are ActionErrors with the daemon's code mapped to
// the window's words and the folder's shown path; a cancelled picker answers null.
#include <mutex>
#include <optional>
#include <string>

#include "app/actions/action_code.hpp"
#include "app/link/link.hpp"
#include "app/shell/shell.hpp"

namespace brelk::app::actions {

inline constexpr std::string_view kNothingHeld = "no folder waits for a new project: open the folder again";

class HeldPath {
 public:
  void set(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return path_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> path_;
};

using ActionResult = std::expected<json::Value, ActionError>;

struct Projects {
  Shell& shell;
  const link::Link& link;
  HeldPath& held;
  std::string home;

  ActionResult open() const;
  ActionResult open_new() const;

 private:
  ActionResult open_path(const std::string& path, bool fresh) const;
};

}  // namespace brelk::app::actions
