#pragma once
// Input that a window connection's reader writes to a terminal itself, without the hop through
// the hub.
//
// A keystroke that the reader hands to the hub waits for the hub thread to wake, and on a busy
// machine a woken thread can wait a whole scheduler slice for a processor; the reader already
// runs, and a terminal takes input from any thread under its own lock without waiting.
//
//   DirectInput::put(id, take)   the hub's terminals list a terminal as they come to know it;
//   DirectInput::drop(id)        and take it out as it goes. Both run on the hub thread.
//   DirectInput::write(id, b)    what the terminal made of `bytes`, or nothing when the terminal
//                                is not listed (the reader then sends the bytes to the hub).
//                                A terminal dropped meanwhile waits for the write to end, so
//                                that no byte reaches a shell whose terminal is gone.
//
//   InFlight                     counts one connection's messages from the send until the hub
//                                has handled them (the counter goes with the message). The
//                                reader writes input itself only while none waits, so that no
//                                input overtakes an earlier input or request of its window.
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "protocol/ids.hpp"

namespace brelk::daemon {

// What the terminals say to input bytes.
enum class InputTaken { Queued, Full, NoShell, Unknown };

class DirectInput {
 public:
  using Take = std::function<InputTaken(std::string bytes)>;

  void put(const TerminalId& id, Take take);
  void drop(const TerminalId& id);
  std::optional<InputTaken> write(const TerminalId& id, std::string& bytes) const;
  std::size_t size() const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<TerminalId, Take> terminals_;
};

class InFlight {
 public:
  InFlight() = default;
  explicit InFlight(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {
    if (count_) count_->fetch_add(1, std::memory_order_relaxed);
  }
  InFlight(InFlight&& other) noexcept : count_(std::move(other.count_)) {}
  InFlight& operator=(InFlight&& other) noexcept {
    if (this != &other) {
      release();
      count_ = std::move(other.count_);
    }
    return *this;
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() { release(); }

 private:
  // What the hub did for the message happens before a reader that sees the count drop to zero
  // writes anything.
  void release() {
    if (count_) std::exchange(count_, nullptr)->fetch_sub(1, std::memory_order_release);
  }
  std::shared_ptr<std::atomic<std::size_t>> count_;
};

}  // namespace brelk::daemon
