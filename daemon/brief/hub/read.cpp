// The slow half of a brief, run on a plan pool thread: git reads of each folder, the README of
// the first folder and the first and last words of agent conversations. It sees only the copies
// in its job, never hub state.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2.h>

#include "daemon/agents/kept.hpp"
#include "daemon/brief/hub/brief_hub.hpp"
#include "git/branch.hpp"
#include "git/handles.hpp"
#include "git/locate.hpp"
#include "git/start.hpp"
#include "harness/registry.hpp"
#include "platform/fd.hpp"
#include "protocol/text.hpp"

namespace brelk::daemon::brief_hub {

namespace {

// These bound the git work for one folder. The last two differ on purpose: if 35 commits were
// walked, the list keeps 20 of them while the total still says 35.
constexpr std::uint64_t kAheadLimit = 1'000;
constexpr std::uint64_t kAncestorLimit = 5'000;
constexpr std::size_t kWalkLimit = 200;
constexpr std::size_t kCommitsKept = 20;

// Commits reachable from HEAD and not from the upstream of HEAD's branch, at most 1,000.
std::uint64_t ahead_of(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) != 0) return 0;
  // Each raw handle gets its owner as soon as the call succeeds, so the early returns below free
  // it.
  git::Ref head(raw);
  // A detached HEAD is no branch and has no upstream. It counts as 0 ahead, as does a branch
  // without an upstream.
  if (!git_reference_is_branch(raw)) return 0;
  git_reference* up_raw = nullptr;
  if (git_branch_upstream(&up_raw, raw) != 0) return 0;
  git::Ref up(up_raw);
  const git_oid* local = git_reference_target(raw);
  const git_oid* remote = git_reference_target(up_raw);
  // A symbolic reference has no direct target, and git_reference_target then gives null.
  if (!local || !remote) return 0;
  git_revwalk* w = nullptr;
  if (git_revwalk_new(&w, repo) != 0) return 0;
  git::Revwalk walk(w);
  // Pushing the local tip and hiding the remote one leaves the commits only the local side has. If
  // HEAD is three commits past its upstream, the walk yields three.
  if (git_revwalk_push(w, local) != 0 || git_revwalk_hide(w, remote) != 0) return 0;
  std::uint64_t n = 0;
  git_oid id;
  while (n < kAheadLimit && git_revwalk_next(&id, w) == 0) ++n;
  return n;
}

// The text of the first or last message from the wanted side, or nothing when that side has not
// spoken.
std::optional<std::string> said_of(const std::vector<harness::Message>& list, bool agent, bool last) {
  if (last) {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (it->agent == agent) return it->text;
  } else {
    for (const auto& m : list)
      if (m.agent == agent) return m.text;
  }
  return std::nullopt;
}

WordsRead words_of(const WordsEntry& e, const std::filesystem::path& shell) {
  // The agent is set before any check, so an early return still yields an entry that can be
  // matched to its agent.
  WordsRead out{e.agent, std::nullopt, std::nullopt};
  auto adapter = harness::registry::lookup(e.harness);
  // The stored id must fit the harness's own pattern before it is used to read a conversation.
  if (!adapter || !harness::accepts((*adapter)->about().id_pattern, e.conversation)) return out;
  auto id = harness::ConversationId::make(e.conversation);
  if (!id) return out;
  const auto login = ::brelk::agents::login::login_of(**adapter, shell);
  // The two reads are independent: if one fails, only its own field stays empty.
  if (auto first = (*adapter)->read_conversation(*id, false, 2, login)) out.asked = said_of(*first, false, false);
  if (auto last = (*adapter)->read_conversation(*id, true, 2, login)) out.said = said_of(*last, true, true);
  return out;
}

}  // namespace

// Fills in what can be read and leaves the rest at its default, so a path that is no repository
// gives an empty result and not an error. since is set only when an old head is known and differs
// from the present one.
FolderRead read_folder(const std::string& path, const std::optional<std::string>& old_head) {
  FolderRead out;
  auto located = git::locate(path);
  if (!located) return out;
  git_repository* repo = located->repo.get();
  out.head = git::start::head_commit(repo);
  if (auto h = git::head(repo); h && !h->detached) out.branch = h->name;
  out.ahead = ahead_of(repo);
  if (old_head && out.head && *old_head != *out.head) {
    in::Commits since;
    // After a rebase or a reset the old head may no longer lie behind the new one. There is then
    // no plain list of new commits, and the result is marked broken instead.
    bool ok = git::branch::is_ancestor(repo, *out.head, *old_head, kAncestorLimit);
    if (ok) {
      auto walked = git::branch::walk(located->git_dir, old_head, *out.head, kWalkLimit);
      if (walked) {
        for (const auto& c : walked->commits) {
          if (since.list.size() == kCommitsKept) break;
          since.list.push_back(in::CommitIn{c.id.substr(0, 7), c.subject});
        }
        // The total counts every commit walked, not just those listed, and is itself bounded by
        // kWalkLimit.
        since.total = walked->commits.size();
        since.more = walked->more;
      } else {
        ok = false;
      }
    }
    if (!ok) {
      since = in::Commits{};
      since.broken = true;
    }
    out.since = std::move(since);
  }
  return out;
}

std::optional<std::string> read_readme(const std::filesystem::path& folder) {
  // The README is opened relative to this descriptor, so the folder whose device is compared below
  // is the one the file is read from, even if the path is replaced in between.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  struct stat ds {};
  if (::fstat(dir.get(), &ds) != 0) return std::nullopt;
  // No link is followed and a FIFO or device is opened without waiting for a writer, so a
  // README that is no plain file never holds a pool thread.
  Fd file(::openat(dir.get(), "README.md", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::nullopt;
  struct stat fs {};
  // Checked on the open file, not on its path. A README on another device than its folder, such as
  // one mounted over it, counts as absent.
  if (::fstat(file.get(), &fs) != 0 || !S_ISREG(fs.st_mode) || fs.st_dev != ds.st_dev) return std::nullopt;
  std::string bytes(kReadmeLimit, '\0');
  std::size_t got = 0;
  // read may return fewer bytes than asked, so it repeats until the buffer is full, the file ends
  // or an error stops it; what was read by then is kept.
  while (got < bytes.size()) {
    ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // The cut at kReadmeLimit can fall inside a multi-byte character, so the bytes are converted
  // before they are used as text.
  return ::brelk::text::lossy_utf8(bytes);
}

Read read_job(const ReadJob& job) {
  Read out;
  for (const auto& f : job.folders) {
    std::optional<std::string> old;
    if (job.previous) {
      // Heads are matched by folder key, not by path. A folder the previous snapshot did not hold
      // gets no old head, and so no since.
      for (const auto& h : job.previous->heads)
        if (h.folder == f.key) old = h.head;
    }
    out.folders.push_back(read_folder(f.path, old));
  }
  if (!job.folders.empty() && job.first_folder_ok) out.readme = read_readme(job.folders.front().path);
  for (const auto& w : job.words) out.words.push_back(words_of(w, job.shell));
  return out;
}

}  // namespace brelk::daemon::brief_hub
