/*
 * Converts a terminal's live state into the info sent to windows and the record kept on disk,
 * makes ids for new terminals, and picks the stored terminals whose project or folder is gone.
 * Entry::info() and Entry::record() both read the running shell's state at the moment of the call,
 * so neither result follows later changes. The remaining functions keep no state between calls;
 * new_id draws on random_hex until a candidate passes its checks.
 */
#include "daemon/terminals/registry.hpp"

#include <sys/random.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "protocol/record_impl.hpp"
#include "terminal/scrollback.hpp"

namespace brelk::daemon::terminals {

Result<TerminalRecord> TerminalRecord::from_text(std::string_view text) {
  return record::from_text<TerminalRecord>(text);
}

std::string TerminalRecord::to_text() const { return record::to_text(*this); }

// A kind without a case of its own falls out of the switch and is reported as `other`.
control::StartFailure failure_of(terminal::pty::StartKind kind) {
  switch (kind) {
    case terminal::pty::StartKind::NotFound: return control::StartFailure::not_found;
    case terminal::pty::StartKind::NotExecutable: return control::StartFailure::not_executable;
    case terminal::pty::StartKind::SpawnFailed: return control::StartFailure::spawn_failed;
  }
  return control::StartFailure::other;
}

// The title state supplies the shell name, marks, command and status; none of these go into
// record(). Command lines are wrapped in Private before they enter the info.
control::TerminalInfo Entry::info() const {
  control::TerminalInfo i;
  i.id = terminal.id();
  i.folder = folder;
  i.running = terminal.running();
  i.cause = cause;
  i.reason = reason;
  i.path = path;
  i.opened_at = opened_at;
  i.next_offset = terminal.next_offset();
  i.project = project;
  i.folder_id = folder_id;
  auto title = terminal.title();
  auto view = title.view();
  i.shell = title.base;
  i.marks = view.marks_seen;
  if (view.running) {
    control::Running r;
    r.name = view.running->name;
    if (view.running->command) r.line = Private(*view.running->command);
    i.command = r;
  }
  i.status = view.status;
  i.unseen = view.unseen_status;
  if (view.last_command) i.last_command = Private(*view.last_command);
  i.mac_restarted = mac_restarted;
  i.at = at;
  i.sizes = terminal.sizes();
  return i;
}

// The id is not part of the record, since the record's key "terminal:{id}" carries it.
TerminalRecord Entry::record() const {
  TerminalRecord r;
  r.folder = folder;
  r.running = terminal.running();
  r.cause = cause;
  r.reason = reason;
  r.path = path;
  r.opened_at = opened_at;
  r.next_offset = terminal.next_offset();
  r.seq = seq;
  r.project = project;
  r.folder_id = folder_id;
  r.mac_restarted = mac_restarted;
  r.booted_at = booted_at;
  r.shell_pid = terminal.shell_pid();
  r.tty = terminal.tty();
  r.at = at;
  return r;
}

// Without an error, reason and path are cleared, so that an earlier failed start does not show up
// beside a later, unrelated cause.
void Entry::ended(control::EndCause why, const terminal::pty::StartError* error) {
  cause = why;
  if (error) {
    reason = failure_of(error->kind);
    path = error->shell.string();
  } else {
    reason.reset();
    path.reset();
  }
}

std::uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::expected<std::string, std::string> random_hex() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    // getrandom may return fewer bytes than asked, so the loop goes on behind those already
    // filled.
    got += static_cast<std::size_t>(n);
  }
  std::string text;
  // Two digits per byte, zero-padded: 10 becomes "0a", and 16 bytes always give 32 characters.
  for (unsigned char b : bytes) text += fmt::format("{:02x}", b);
  return text;
}

// Fails only when the random source does; a rejected candidate just leads to another draw. The id
// is not reserved here, so the caller must register it before `taken` can see it.
std::expected<TerminalId, std::string> new_id(const std::function<bool(const TerminalId&)>& taken,
                                              const std::filesystem::path& scrollback) {
  for (;;) {
    auto hex = random_hex();
    if (!hex) return std::unexpected(hex.error());
    auto id = TerminalId::from_str(*hex);
    if (!id) continue;
    if (taken && taken(*id)) continue;
    std::vector<std::string> notes;  // a folder that does not list holds no such file
    // An id with segments left on disk is passed over, even when no entry holds it.
    if (!terminal::segment_files(scrollback, *hex, notes).empty()) continue;
    return *id;
  }
}

bool mac_restarted(std::optional<std::uint64_t> boot, std::optional<std::uint64_t> booted_at) {
  if (!boot || !booted_at) return false;
  // Subtracts the smaller from the larger, as an unsigned difference would wrap. With a boot time
  // of 1000, a stored 940 differs by 60 and counts as the same boot; 939 counts as a restart.
  std::uint64_t diff = *boot > *booted_at ? *boot - *booted_at : *booted_at - *boot;
  return diff > 60;
}

TerminalRepair repair_terminals(const std::vector<Held>& held,
                                const std::optional<std::set<std::int64_t>>& projects,
                                const std::set<FolderId>& folders) {
  TerminalRepair repair;
  // No project list means nothing can be judged, so nothing is deleted. An empty set is different:
  // every terminal would then be listed.
  if (!projects) return repair;
  for (const auto& h : held) {
    std::string reason;
    if (!h.project) {
      reason = "has no project";
    } else if (!projects->contains(h.project->value)) {
      reason = fmt::format("names the project {}, which does not exist", h.project->value);
    } else if (!h.folder) {
      reason = "has no folder";
    } else if (!folders.contains(*h.folder)) {
      reason = fmt::format("names the folder {}, which does not exist", h.folder->text());
    } else {
      continue;
    }
    // Only the first failed check is named. The deletion itself is left to the caller, who gets
    // one note per listed terminal.
    repair.notes.push_back(fmt::format(
        "the terminal {} {}, so the daemon deletes it and its scrollback", h.terminal.text(), reason));
    repair.deleted.push_back(h.terminal);
  }
  return repair;
}

}  // namespace brelk::daemon::terminals
