#pragma once
// The file reads of review anchors, run on a folder's file worker thread. Every open goes
// through descriptors opened without following links, so that no link leads a read out of the
// folder.
//
//   anchor::read_lines(root, path)      the file's Lines and the path's disk form, or why not
//   anchor::type_beneath(root, path)    what the path names below the folder, links not
//                                       followed; none when it names nothing there
//   anchor::text_bytes(fd)              the bytes of a text file (regular, at most 5,000,000
//                                       bytes, no zero byte in its first 8,000), none otherwise
//   anchor::disk_form(root, fd, path)   the path spelled as the file system spells the open file
//                                       when that differs only by letter case or normalisation
//   anchor::fold(text)                  NFD, full lower case, NFD: the key names are compared by
//   anchor::check(root, path, check)    the placements of a file's thread anchors
//   anchor::place(root, path, line, span, text)   where a new thread lands on its file
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/review/anchor.hpp"
#include "daemon/review/hub/events.hpp"
#include "platform/fd.hpp"
#include "platform/fs.hpp"
#include "platform/sys_error.hpp"

namespace brelk::daemon::threads::anchor {

inline constexpr std::uint64_t kTextLimit = 5'000'000;
inline constexpr std::size_t kTextProbe = 8'000;

struct Anchored {
  review::Lines lines;
  std::string disk_form;
};

namespace unplaced {
struct Link {};
struct Missing {};
struct Failed {
  std::string message;
  std::optional<int> errnum;
};
}  // namespace unplaced
using Unplaced = std::variant<unplaced::Link, unplaced::Missing, unplaced::Failed>;
Unplaced unplaced_of(const SysError& e);
// The thread-creation form of it (a missing file is "gone").
create::Unplaced for_create(const Unplaced& u);

std::expected<Anchored, Unplaced> read_lines(const std::filesystem::path& root, std::string_view path);
std::optional<files::EntryType> type_beneath(const std::filesystem::path& root, std::string_view path);
SysResult<std::optional<std::string>> text_bytes(Fd fd);
std::string disk_form(const std::filesystem::path& root, int fd, std::string_view path);
std::string disk_form_with_root_fd(int root_fd, int fd, std::string_view path);
std::string fold(std::string_view text);

struct CheckWork {
  std::vector<review::ThreadAnchor> anchors;
  std::uint64_t number = 0;
  bool no_snippets = false;  // the folder's root is secret
};
struct Checked {
  std::expected<std::vector<review::Placement>, unplaced::Failed> result;
  std::uint64_t number = 0;
};
Checked check(const std::filesystem::path& root, std::string_view path, const CheckWork& work);

// The placing of a new thread, or why the file takes none.
std::expected<review::CreatedPlace, create::Unplaced> place(const std::filesystem::path& root, std::string_view path,
                                                            std::uint32_t line, std::uint32_t span,
                                                            std::string_view text);

}  // namespace brelk::daemon::threads::anchor
