/*
 * Turns git's list of worktrees into offers a user can open or dismiss. read_list is the step that
 * reaches the disk and yields plain Tree values; derive_offers then filters them by lock, known
 * folders and dismissed keys. The key made from path and branch ties the steps together: it is
 * what gets stored on a dismissal, and its hash is the id that windows send back. No state is kept
 * here, so the caller holds the lists and the dismissed keys and passes them in.
 */
#include "daemon/projects/offers.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "daemon/projects/projects_hub.hpp"
#include "git/adopt.hpp"
#include "git/locate.hpp"
#include "git/worktree_list.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::projects::offers {

namespace fs = std::filesystem;

namespace {

// The C0 range, DEL and the C1 range, compared as code points and not as bytes.
bool control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// "/a/b/" gives "b"; a path of slashes alone gives an empty text.
std::string last_part(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string name_of(const Tree& t) {
  const std::string from = t.branch ? *t.branch : last_part(t.path);
  std::string out;
  // Counts decoded characters, not bytes, so a cut never splits a UTF-8 sequence. Dropped control
  // characters do not use up the limit, and a name made only of them comes out empty.
  std::size_t kept = 0;
  for (std::size_t at = 0; at < from.size() && kept < kLongestName;) {
    const auto d = utf8::decode(from, at);
    if (!control_char(d.value)) {
      out.append(from, at, d.length);
      ++kept;
    }
    at += d.length;
  }
  return out;
}

}  // namespace

bool inside(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (!path.starts_with(folder)) return false;
  if (path.size() == folder.size()) return true;
  // The prefix must end at a component border: "/a/b/c" lies in "/a/b", but "/a/bc" does not,
  // since a "c" follows the prefix. The root is its own case because its slash is already part of
  // the prefix.
  return folder == "/" || path[folder.size()] == '/';
}

Listed read_list(const std::string& repository, const std::optional<std::string>& workdir,
                 const std::shared_ptr<const git::Protected>& locations) {
  Listed out;
  // The listing reads the administration of every worktree, which lives in the common folder.
  fs::path common = repository;
  std::optional<fs::path> work;
  if (workdir) work = fs::path(*workdir);
  // When git cannot locate the repository, the paths given by the caller are used as they are.
  if (auto located = git::locate(workdir ? fs::path(*workdir) : fs::path(repository))) {
    common = located->common_dir;
    if (!located->workdir.empty()) work = located->workdir;
  }
  const auto listed = git::worktrees(common, work);
  for (const auto* w : listed.all()) {
    if (!w->path || !utf8::valid(w->path->string())) {
      ++out.left_out;
      continue;
    }
    Tree t;
    t.path = w->path->string();
    t.real = t.path;
    // If the path does not resolve, or resolves to something that is not UTF-8, `real` stays equal
    // to `path`, so later comparisons have a value to work with.
    if (auto real = git::guarded_real(*w->path, locations); real && utf8::valid(real->string())) {
      t.real = real->string();
    }
    if (w->head.kind == git::WorktreeHead::Kind::Branch) t.branch = w->head.text;
    t.locked = w->locked;
    out.trees.push_back(std::move(t));
  }
  return out;
}

// The branch is part of the key, so a dismissed worktree that later switches to another branch is
// offered again.
std::string key_of(const Tree& tree) { return tree.path + "\n" + (tree.branch ? *tree.branch : "detached"); }

std::string offer_id(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (int k = 0; k < 10; ++k) {
    buffer = (buffer << 8) | digest[k];
    bits += 8;
    // Each byte adds 8 bits and each character takes 5 from the top. Five bytes emit 1, 2, 1, 2
    // and 2 characters, leaving 3, 1, 4, 2 and 0 bits. At most 12 bits are pending, so what is
    // shifted out of the 32-bit buffer was already used.
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  return out;  // 80 bits: 16 characters, nothing left over
}

std::vector<OfferOf> derive_offers(const std::vector<Tree>& entries, const std::vector<std::string>& folders,
                                   const std::vector<std::string>& dismissed) {
  std::vector<OfferOf> out;
  for (const auto& t : entries) {
    if (t.locked) continue;
    // Both spellings are compared, so a worktree reached through a symbolic link is still
    // recognised as a folder some project holds.
    if (std::find(folders.begin(), folders.end(), t.path) != folders.end() ||
        std::find(folders.begin(), folders.end(), t.real) != folders.end()) {
      continue;
    }
    auto key = key_of(t);
    if (std::find(dismissed.begin(), dismissed.end(), key) != dismissed.end()) continue;
    OfferOf o;
    o.offer = ::brelk::Offer{offer_id(key), t.path, t.branch};
    o.name = name_of(t);
    o.key = std::move(key);
    out.push_back(std::move(o));
  }
  return out;
}

void push_dismissed(std::vector<std::string>& keys, const std::string& key) {
  // Removing the key first moves a repeated dismissal to the end, where it is the last to be
  // dropped. With 256 keys held, a new one pushes out the first.
  std::erase(keys, key);
  keys.push_back(key);
  if (keys.size() > kMostDismissed) keys.erase(keys.begin(), keys.end() - kMostDismissed);
}

std::string body(const std::vector<std::string>& keys) {
  json::Ordered out = json::Ordered::array();
  for (const auto& k : keys) out.push_back(k);
  return json::dump(out);
}

std::expected<std::vector<std::string>, std::string> parse_body(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error().message);
  if (!value->is_array()) return std::unexpected(std::string("the record is not a JSON array"));
  std::vector<std::string> out;
  for (const auto& v : *value) {
    // One entry of another type rejects the whole record; no partial list is returned.
    if (!v.is_string()) return std::unexpected(std::string("an entry is not a text"));
    out.push_back(v.get<std::string>());
  }
  return out;
}

control::ReplyError commit_failure(const CommitError& e) {
  log::linef("a project change was not written: {}", e.text());
  return reply_error(e);
}

}  // namespace brelk::daemon::projects::offers
