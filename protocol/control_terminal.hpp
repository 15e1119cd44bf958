#pragma once
// Terminal requests of ui.sock and the records that describe terminals to the window.
//
// Bodies (plug_terminal plugs them): "terminal.list" has no keys; "terminal.open" names a
// project, a folder (plain text: the daemon checks that it reads as a folder id, so that the
// reply can quote it) and an optional start folder "at"; the others name a terminal, with a
// size for "terminal.resize", a replay offset for "terminal.attach" and "confirm" (default
// false, null refused) for "terminal.close".
//
// Records: TerminalInfo (a terminal as the window sees it) with EndCause, StartFailure and
// Running; OpenedTerminal (reply of open and new-shell); Asked, Asks and RemoveAsks (the
// confirmation question of an operation that would end running commands).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/control.hpp"
#include "protocol/ids.hpp"
#include "protocol/private.hpp"
#include "protocol/record.hpp"

namespace brelk::control {

namespace req {

struct TerminalList {
  static constexpr std::string_view record_name = "TerminalList";
  static auto fields() { return std::tuple{}; }
};

struct TerminalOpen {
  ProjectId project;
  std::string folder;             // read as text; the daemon checks it as a FolderId
  std::optional<std::string> at;  // start folder relative to the folder's root; none: the root

  static constexpr std::string_view record_name = "TerminalOpen";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &TerminalOpen::project),
                      field("folder", &TerminalOpen::folder),
                      field("at", &TerminalOpen::at, opt_omit)};
  }
};

struct TerminalAttach {
  TerminalId terminal;
  std::optional<std::uint64_t> offset;  // the offset up to which the window holds the output

  static constexpr std::string_view record_name = "TerminalAttach";
  static auto fields() {
    using namespace record;
    return std::tuple{field("terminal", &TerminalAttach::terminal),
                      field("offset", &TerminalAttach::offset, opt_null)};
  }
};

struct TerminalResize {
  TerminalId terminal;
  std::uint16_t cols = 0;  // 0 reads; the daemon refuses it
  std::uint16_t rows = 0;

  static constexpr std::string_view record_name = "TerminalResize";
  static auto fields() {
    using namespace record;
    return std::tuple{field("terminal", &TerminalResize::terminal),
                      field("cols", &TerminalResize::cols), field("rows", &TerminalResize::rows)};
  }
};

struct TerminalClose {
  TerminalId terminal;
  bool confirm = false;  // the user already agreed to end what runs

  static constexpr std::string_view record_name = "TerminalClose";
  static auto fields() {
    using namespace record;
    return std::tuple{field("terminal", &TerminalClose::terminal),
                      field("confirm", &TerminalClose::confirm, def(false))};
  }
};

// The requests whose only key is the terminal; one type per request name.
template <Name N>
struct OnTerminal {
  TerminalId terminal;

  static constexpr std::string_view record_name = "TerminalRef";
  static auto fields() {
    using namespace record;
    return std::tuple{field("terminal", &OnTerminal::terminal)};
  }
};

using TerminalDetach = OnTerminal<Name::TerminalDetach>;
using TerminalNewShell = OnTerminal<Name::TerminalNewShell>;
using TerminalClear = OnTerminal<Name::TerminalClear>;
using TerminalSeen = OnTerminal<Name::TerminalSeen>;

}  // namespace req

void plug_terminal(Table& table);

// Why the last shell of a terminal ended. Stored records written by a later build may hold
// other words: they read as `other`.
enum class EndCause { shell_exited, daemon_stopped, shell_could_not_start, other };
inline auto describe(EndCause) {
  return record::words<EndCause>("EndCause", {{EndCause::shell_exited, "shell-exited"},
                                              {EndCause::daemon_stopped, "daemon-stopped"},
                                              {EndCause::shell_could_not_start,
                                               "shell-could-not-start"},
                                              {EndCause::other, "other"}})
      .fallback(EndCause::other);
}

// Why a shell could not start; unknown words read as `other`.
enum class StartFailure { not_found, not_executable, spawn_failed, other };
inline auto describe(StartFailure) {
  return record::words<StartFailure>("StartFailure",
                                     {{StartFailure::not_found, "not-found"},
                                      {StartFailure::not_executable, "not-executable"},
                                      {StartFailure::spawn_failed, "spawn-failed"},
                                      {StartFailure::other, "other"}})
      .fallback(StartFailure::other);
}

// The command in the foreground of a terminal.
struct Running {
  std::optional<std::string> name;  // the program
  std::optional<Private> line;      // the command line: the user's words

  static constexpr std::string_view record_name = "Running";
  static constexpr bool no_array_form = true;  // an object on every road
  static auto fields() {
    using namespace record;
    return std::tuple{field("name", &Running::name, opt_null),
                      field("line", &Running::line, opt_null)};
  }
  bool operator==(const Running&) const = default;
};

// Writes an empty text as null (the shell's name: "null when none or empty").
struct EmptyAsNull {
  void write(json::Ordered& out, const std::string& v) const {
    if (v.empty()) {
      out = nullptr;
    } else {
      out = v;
    }
  }
  bool read(const json::Value& in, std::string& out, record::Reader& r) const {
    return record::Codec<std::string>::read(in, out, r);
  }
};

// A size the terminal took at an output offset: the bytes from that offset on were written for
// it, until the next mark.
struct SizeMark {
  std::uint64_t offset = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  static constexpr std::string_view record_name = "SizeMark";
  static constexpr bool no_array_form = true;  // an object on every road
  static auto fields() {
    using namespace record;
    return std::tuple{field("offset", &SizeMark::offset), field("cols", &SizeMark::cols),
                      field("rows", &SizeMark::rows)};
  }
  bool operator==(const SizeMark&) const = default;
};

// The daemon always writes every flag; the window reads a flag that is not there as false (and
// refuses null for it, as the daemon does).
struct TerminalInfo {
  TerminalId id;
  std::string folder;  // the path where the shell starts
  bool running = false;
  std::optional<EndCause> cause;
  std::optional<StartFailure> reason;  // only with cause shell_could_not_start
  std::optional<std::string> path;     // the program that could not start, with `reason`
  std::uint64_t opened_at = 0;         // the terminal service's clock
  std::uint64_t next_offset = 0;
  std::optional<ProjectId> project;
  std::optional<FolderId> folder_id;
  std::optional<std::string> shell;  // none or empty: null
  bool marks = false;                // shell integration is active
  std::optional<Running> command;
  std::optional<std::uint8_t> status;  // exit status of the last command that ended
  bool unseen = false;
  std::optional<Private> last_command;  // left out when none
  bool mac_restarted = false;           // the machine restarted since the shell last ran
  std::optional<std::string> at;        // left out when none
  // The sizes of the kept output in offset order, so that a window replays each byte at the
  // size it was written for; left out when empty.
  std::vector<SizeMark> sizes;

  static constexpr std::string_view record_name = "TerminalInfo";
  static constexpr bool no_array_form = true;  // an object on every road
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &TerminalInfo::id),
                      field("folder", &TerminalInfo::folder),
                      field("running", &TerminalInfo::running),
                      field("cause", &TerminalInfo::cause, opt_null),
                      field("reason", &TerminalInfo::reason, opt_null),
                      field("path", &TerminalInfo::path, opt_null),
                      field("opened_at", &TerminalInfo::opened_at),
                      field("next_offset", &TerminalInfo::next_offset),
                      field("project", &TerminalInfo::project, opt_null),
                      field("folder_id", &TerminalInfo::folder_id, opt_null),
                      field("shell", &TerminalInfo::shell, opt_null, EmptyAsNull{}),
                      field("marks", &TerminalInfo::marks, window_def(false)),
                      field("command", &TerminalInfo::command, opt_null),
                      field("status", &TerminalInfo::status, opt_null),
                      field("unseen", &TerminalInfo::unseen, window_def(false)),
                      field("last_command", &TerminalInfo::last_command, opt_omit),
                      field("mac_restarted", &TerminalInfo::mac_restarted, window_def(false)),
                      field("at", &TerminalInfo::at, opt_omit),
                      field("sizes", &TerminalInfo::sizes, def_omit())};
  }
  bool operator==(const TerminalInfo&) const = default;
};

// The reply of "terminal.open" and "terminal.new-shell".
struct OpenedTerminal {
  TerminalId id;

  static constexpr std::string_view record_name = "OpenedTerminal";
  static constexpr bool no_array_form = true;  // an object on every road
  static auto fields() { return std::tuple{record::field("id", &OpenedTerminal::id)}; }
  bool operator==(const OpenedTerminal&) const = default;
};

// One running command that an operation would end.
struct Asked {
  TerminalId terminal;
  std::optional<Private> command;  // its command line

  static constexpr std::string_view record_name = "Asked";
  static constexpr bool no_array_form = true;  // an object on every road
  static auto fields() {
    using namespace record;
    return std::tuple{field("terminal", &Asked::terminal),
                      field("command", &Asked::command, opt_null)};
  }
  bool operator==(const Asked&) const = default;
};

// The question of a close (or folder unlink) that is not confirmed yet.
struct Asks {
  std::vector<Asked> asks;
  std::uint32_t threads = 0;  // review threads affected; left out when 0

  static constexpr std::string_view record_name = "Asks";
  static constexpr bool no_array_form = true;  // an object on every road
  static auto fields() {
    using namespace record;
    return std::tuple{field("asks", &Asks::asks), field("threads", &Asks::threads, def_omit())};
  }
  bool operator==(const Asks&) const = default;
};

// The question of a project removal.
struct RemoveAsks {
  std::vector<Asked> asks;
  std::uint32_t comments = 0;  // comments the removal would lose
  std::uint32_t threads = 0;   // threads the removal would lose

  static constexpr std::string_view record_name = "RemoveAsks";
  static constexpr bool no_array_form = true;  // an object on every road
  static auto fields() {
    using namespace record;
    return std::tuple{field("asks", &RemoveAsks::asks), field("comments", &RemoveAsks::comments),
                      field("threads", &RemoveAsks::threads)};
  }
  bool operator==(const RemoveAsks&) const = default;
};

}  // namespace brelk::control
