#pragma once
// Helpers that set a harness up by editing its own settings files. The files belong to the user:
// they may be links into a dotfiles repository or read-only, and the user or the harness may
// change them at any time. An edit is written only when something changed, only when nobody
// changed the file meanwhile, atomically, and only after a copy of the old file was put aside in
// the data folder's "install" folder. Every failure is one sentence for the user.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "harness/hookfile.hpp"
#include "harness/json.hpp"
#include "harness/types.hpp"

namespace brelk::harness::setup {

// Largest settings file that is read.
inline constexpr std::size_t kMaxFile = 4 * 1024 * 1024;
// Backups kept per label.
inline constexpr std::size_t kBackups = 5;

struct ReadResult {
  enum class Kind { Bytes, Missing, Unreadable };
  Kind kind = Kind::Missing;
  std::string bytes;
};

// Failure: a text for the user.
template <class T>
using Answer = std::expected<T, std::string>;

ReadResult read_file(const std::filesystem::path& path);
// The object, or none when the bytes are not UTF-8, not JSON or not an object.
std::optional<Json> parse(std::string_view bytes);
// A link's canonical final target, else the path itself.
Answer<std::filesystem::path> target_of(const std::filesystem::path& path);
std::string unreadable(const std::filesystem::path& path);
// The object, none for a missing file, or "Brelk cannot read {}.".
Answer<std::optional<Json>> read_json_file(const std::filesystem::path& path);
// A missing file is Absent.
Answer<HookState> hook_file_state(const std::filesystem::path& path, const HookFile& file);

using Edit = std::function<EditAnswer(Json&)>;
// Whether the file changed.
Answer<bool> edit_json_file(const Host& host, const std::filesystem::path& path,
                            bool missing_is_empty, std::string_view label, const Edit& edit);
Answer<bool> edit_hook_file(const Host& host, const std::filesystem::path& path,
                            const HookFile& file, bool remove, std::string_view label);

// True when the file was replaced, false when it was left alone because it changed since the
// read the edit started from. Failure: the system's error text.
Answer<bool> write_atomic(const std::filesystem::path& target, const ReadResult& started,
                          std::string_view bytes);
// Copies the file's current bytes into a new backup and keeps the five newest of the label.
Answer<void> copy_aside(const std::filesystem::path& data, std::string_view label,
                        const std::filesystem::path& path);
bool writable(const std::filesystem::path& path);
bool in_store(const std::filesystem::path& path);

enum class SkillLink { Linked, Absent, Foreign };
std::filesystem::path skill_source(const Host& host);
SkillLink skill_link_state(const std::filesystem::path& link, const std::filesystem::path& source);
SetupFailure link_skill(const Host& host, const std::filesystem::path& link);
// Removes only a link to the daemon's skill; anything else stays.
SetupFailure unlink_skill(const Host& host, const std::filesystem::path& link);

}  // namespace brelk::harness::setup
