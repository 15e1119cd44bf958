#pragma once
// Worktree offers: the linked worktrees of a project's repositories that no project holds yet,
// offered to the user as projects of their own until opened or dismissed. Pure, except read_list,
// which runs on a "worktrees" thread.
//
//   read_list(repository, workdir, protected)  the repository's worktrees as the git layer lists
//                     them (main first); entries without a path or with one that is not UTF-8 are
//                     left out and counted; each real path is the path resolved by guarded_real
//                     against the protected folders, or the path itself.
//   derive_offers(entries, all folder paths, dismissed keys)  in entry order, skipping locked
//                     ones, those whose path or real path is a folder of any project, and the
//                     dismissed. key = path "\n" (branch or "detached"); name = the branch, or
//                     the path's last component when detached, control characters left out,
//                     at most 80 characters; id = offer_id(key).
//   offer_id(key)     the first 10 bytes of the key's SHA-256 in lower-case RFC 4648 base32
//                     without padding: 16 characters.
//   push_dismissed(keys, key)  the key once, at the end; at most 256, the oldest go first.
//   body(keys) / parse_body(text)  the record "dismissed-offers:<project>": a JSON array of texts.
//   inside(path, folder)  whether a path lies in a folder, whole components compared (the folder
//                     itself included).
//   commit_failure(e) logs "a project change was not written: {}" and gives the answer of a
//                     failed write: "the daemon cannot save: {}" (cannot-save), "the store is
//                     closed", or the store's own text (disk-full for a full disk).
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/hub.hpp"
#include "git/protected.hpp"
#include "protocol/control.hpp"
#include "protocol/project.hpp"

namespace brelk::daemon::projects::offers {

struct Tree {
  std::string path;
  std::string real;
  std::optional<std::string> branch;
  bool locked = false;
  bool operator==(const Tree&) const = default;
};

struct Listed {
  std::vector<Tree> trees;
  std::size_t left_out = 0;  // entries without a readable path
};

struct OfferOf {
  ::brelk::Offer offer;
  std::string key;
  std::string name;
};

inline constexpr std::size_t kMostDismissed = 256;
inline constexpr std::size_t kLongestName = 80;

Listed read_list(const std::string& repository, const std::optional<std::string>& workdir,
                 const std::shared_ptr<const git::Protected>& locations);
std::vector<OfferOf> derive_offers(const std::vector<Tree>& entries, const std::vector<std::string>& folders,
                                   const std::vector<std::string>& dismissed);
std::string key_of(const Tree& tree);
std::string offer_id(std::string_view key);
void push_dismissed(std::vector<std::string>& keys, const std::string& key);
std::string body(const std::vector<std::string>& keys);
std::expected<std::vector<std::string>, std::string> parse_body(std::string_view text);
bool inside(std::string_view path, std::string_view folder);
control::ReplyError commit_failure(const CommitError& e);

}  // namespace brelk::daemon::projects::offers
