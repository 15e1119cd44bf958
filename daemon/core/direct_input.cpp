#include "daemon/core/direct_input.hpp"

#include <mutex>

namespace brelk::daemon {

void DirectInput::put(const TerminalId& id, Take take) {
  std::unique_lock lock(mutex_);
  terminals_.insert_or_assign(id, std::move(take));
}

void DirectInput::drop(const TerminalId& id) {
  std::unique_lock lock(mutex_);
  terminals_.erase(id);
}

std::optional<InputTaken> DirectInput::write(const TerminalId& id, std::string& bytes) const {
  // Held through the write: a drop waits for it, as the hub's own handling of an input would
  // have come before the terminal went.
  std::shared_lock lock(mutex_);
  auto it = terminals_.find(id);
  if (it == terminals_.end()) return std::nullopt;
  return it->second(std::move(bytes));
}

std::size_t DirectInput::size() const {
  std::shared_lock lock(mutex_);
  return terminals_.size();
}

}  // namespace brelk::daemon
