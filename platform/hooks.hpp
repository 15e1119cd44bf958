#pragma once
// Hooks: the daemon's adjustable values and test seams. Hooks::read() gives every value its
// fixed default; nothing is read from the environment or from files, so a shipped daemon
// cannot be steered through them. An absent optional means "use the default that the code
// using the value states". Start-up copies one Hooks into the hub, the agent listener and the
// window connections; other modules call Hooks::read() themselves.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace brelk {

struct Hooks {
  using Span = std::chrono::milliseconds;

  // Start-up.
  std::optional<std::filesystem::path> data_dir;    // default: the standard data folder
  std::optional<std::uint64_t> segment_size;        // default: 5,242,880 bytes of scrollback
  std::optional<std::filesystem::path> window_app;  // default: brelk-app next to the daemon

  // Agent socket and hub.
  std::optional<Span> read_limit;                   // default: 10 seconds
  std::optional<std::filesystem::path> login_shell; // used when SHELL is neither zsh nor bash
  std::optional<Span> anchor_check_delay;
  std::optional<Span> write_retry;                  // default: 10 seconds after the last write
  std::optional<Span> stop_limit;                   // default: 5.5 seconds after a stop began
  std::optional<Span> tool_deadline;                // default: 9 seconds for a parked tool call
  // The wall clock in whole Unix seconds as the brief and recaps read it; default: the system's.
  std::function<std::int64_t()> wall_seconds;
  std::optional<Span> brief_read_limit;             // default: 10 seconds
  std::optional<Span> brief_snap_delay;             // default: 60 seconds after a touch

  // Terminals.
  std::optional<std::uint64_t> boot_time;           // default: the machine's boot time
  std::optional<std::uint8_t> leader;               // default: read both sources
  std::optional<Span> first_prompt_span;            // default: 2 seconds
  std::optional<std::uint64_t> output_limit;        // default: 5,242,880 bytes

  // Folder watching and searching.
  bool stop_watcher = false;
  std::optional<std::size_t> watcher_capacity;
  std::optional<std::size_t> kept_count;            // default: 100
  std::optional<std::size_t> folder_count;          // default: 2000
  Span check_pause{0};
  Span batch_pause{0};
  std::optional<Span> search_pause;
  bool observe_search = false;

  // Pull requests: the time limits of gh runs, the grace between SIGTERM and SIGKILL, the
  // spacing of login lookups while gh is not found, and the folder gh runs in.
  std::optional<Span> gh_status_limit;              // default: 20 seconds (list and view reads)
  std::optional<Span> gh_detail_limit;              // default: 30 seconds
  std::optional<Span> gh_write_limit;               // default: 20 seconds
  std::optional<Span> gh_thread_limit;              // default: 30 seconds (one-thread reads)
  std::optional<Span> gh_grace;                     // default: 2 seconds
  std::optional<Span> gh_login_every;               // default: 300 seconds
  std::optional<std::filesystem::path> gh_work_folder;  // default: "gh" in the data folder

  static Hooks read() { return Hooks{}; }

  std::uint64_t segment_size_or_default() const { return segment_size.value_or(5'242'880); }
};

}  // namespace brelk
