#pragma once
// Resolving a path that the window sent, off the hub thread: it must be absolute, it is made
// canonical, it must be a folder, and the form the user gave is kept beside the canonical one.
//
//   resolve(path)        the Resolved record or a Refusal; a folder the system forbids us to
//                        look at (EPERM, EACCES) is taken as given, without an identity.
//   as_given(path)       the path without trailing "/" ("/" stays "/").
//   check_folder(path)   a folder (not a link to one) that can be opened and searched.
//   start_folder(start)  the folder a shell starts in: the folder, or its start path below it
//                        reached without links (with a fall-back to the folder when asked).
//   open_start_folder(start)  the same with the folder held open as it was checked: the shell
//                        enters that descriptor, so a folder swapped in after the check is
//                        never the one it starts in.
//   AttachCheck::test    refuses what the caller's `limit` refuses (given the resolved path),
//                        then a folder whose git entry cannot be read as a worktree.
//   spawn(key, path, check, pause, done)  thread "resolve-<key>"; `done` gets exactly one
//                        ResolveDone, from the caller's thread when no thread can start.
//   spawn_shell(key, start, launch, pause, done)  the same thread, which resolves the start
//                        folder and starts the user's shell in it on a new pseudo-terminal
//                        (80x24), with the shell integration when its start files are ready.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "files/folders_table.hpp"
#include "platform/fd.hpp"
#include "git/protected.hpp"
#include "terminal/pty.hpp"

namespace brelk::folders::resolve {

Refusal from_errno(int code);

std::expected<Resolved, Refusal> resolve(std::string_view path);
std::string as_given(std::string_view path);
std::optional<Refusal> check_folder(std::string_view path);

struct Start {
  std::string folder;
  std::optional<std::string> start;  // relative to the folder
  bool fall_back = false;
};
std::expected<std::string, Refusal> start_folder(const Start& start);

struct OpenedFolder {
  std::string path;
  ::brelk::Fd fd;
};
std::expected<OpenedFolder, Refusal> open_start_folder(const Start& start);

struct AttachCheck {
  using Limit = std::function<std::optional<Refusal>(const Resolved&)>;
  std::vector<std::string> paths;  // the project's folders
  std::shared_ptr<const git::Protected> locations;
  Limit limit;                     // none: every folder may be attached
  std::optional<Refusal> test(const Resolved& outcome) const;
};

struct ResolveDone {
  std::uint64_t key = 0;
  std::variant<Resolved, Refusal> result;
};

void spawn(std::uint64_t key, std::string path, std::optional<AttachCheck> check,
           std::optional<std::chrono::milliseconds> pause, std::function<void(ResolveDone)> done);

// What the terminal that asks for a shell brings to its start.
struct ShellLaunch {
  std::optional<std::filesystem::path> shell;  // the shell the user set; else terminal::choose_shell
  std::filesystem::path data;                  // the daemon's data folder (integration files)
  std::string terminal;                        // the terminal's identifier as text
  std::optional<std::string> language;
  std::optional<std::string> nonce;            // given to an integrated shell only
  std::vector<std::string> child_variables;    // names kept out of the shell's environment
};

struct NewShell {
  terminal::pty::Spawned spawned;
  std::string shell_name;
  std::string folder;                // the resolved start folder
  std::optional<std::string> nonce;  // the launch's nonce when the shell runs integrated
};

struct ShellDone {
  std::uint64_t key = 0;
  // A started shell, a refused start folder, or a shell that could not start.
  std::variant<NewShell, Refusal, terminal::pty::StartError> result;
  std::string folder;  // the resolved start folder; empty when it was refused
};

// The body of the shell thread, callable on any thread.
ShellDone start_shell(std::uint64_t key, const Start& start, const ShellLaunch& launch);

void spawn_shell(std::uint64_t key, Start start, ShellLaunch launch, std::optional<std::chrono::milliseconds> pause,
                 std::function<void(ShellDone)> done);

}  // namespace brelk::folders::resolve
