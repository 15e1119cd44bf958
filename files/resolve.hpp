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
//   AttachCheck::test    refuses a folder whose git entry cannot be read as a worktree.
//   spawn(key, path, check, pause, done)  thread "resolve-<key>"; `done` gets exactly one
//                        ResolveDone, from the caller's thread when no thread can start.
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
#include "git/protected.hpp"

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

struct AttachCheck {
  std::vector<std::string> paths;  // the project's folders
  std::shared_ptr<const git::Protected> locations;
  std::optional<Refusal> test(const Resolved& outcome) const;
};

struct ResolveDone {
  std::uint64_t key = 0;
  std::variant<Resolved, Refusal> result;
};

void spawn(std::uint64_t key, std::string path, std::optional<AttachCheck> check,
           std::optional<std::chrono::milliseconds> pause, std::function<void(ResolveDone)> done);

}  // namespace brelk::folders::resolve
