/*
 * Works out a worktree start before anything is changed on the disk. plan() settles the branch
 * first and gives up if its name is not valid, then derives the folders from the project, the
 * branch and the parent, and then looks in each repository for a start commit and for a reason it
 * cannot take part. A fault of the whole request ends the plan, while a fault of one repository is
 * kept as its refusal and the others go on. The finished plan is then turned into the records that
 * a preview shows.
 */
#include "daemon/projects/start_plan.hpp"

#include <sys/stat.h>

#include "git/branch.hpp"
#include "git/locate.hpp"
#include "git/start.hpp"
#include "git/text.hpp"
#include "platform/utf8.hpp"
#include "protocol/text.hpp"

namespace brelk::daemon::projects::start {

namespace {

using control::ErrorCode;
using control::ReplyError;

// The three limits count bytes, not characters, and a text of exactly that length is still
// allowed.
constexpr std::size_t kLongestBranch = 255;
constexpr std::size_t kLongestName = 512;
constexpr std::size_t kLongestWorktree = 1024;

bool control_char(char32_t c) { return c <= 0x20 || (c >= 0x7F && c <= 0x9F); }

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool exists_here(const std::string& path) {
  // lstat() does not follow a link, so a link whose target is gone still counts as something in
  // the way.
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string dashes(std::string text) {
  for (auto& c : text) {
    if (c == '/') c = '-';
  }
  return text;
}

struct Located {
  std::vector<StartChoice> choices;
  std::optional<std::string> default_commit;
  std::optional<std::string> head_commit;
  bool found = false;
};

Located locate_repo(const std::string& workdir) {
  Located out;
  auto located = git::locate(workdir);
  if (!located) return out;
  out.found = true;
  // The pointer is borrowed from `located` and ends with it, so only texts leave this function.
  auto* repo = located->repo.get();
  if (auto d = git::remote_default(repo)) {
    out.default_commit = git::hex(d->tip);
    out.choices.push_back(StartChoice{StartKind::default_, d->name, *out.default_commit});
  }
  if (auto h = git::start::head_commit(repo)) {
    out.head_commit = *h;
    out.choices.push_back(StartChoice{StartKind::head, "HEAD", *h});
  }
  return out;
}

}  // namespace

std::optional<BranchFault> check_branch(std::string_view b) {
  if (b.empty()) return BranchFault::Empty;
  if (b.size() > kLongestBranch) return BranchFault::TooLong;
  if (b == "HEAD") return BranchFault::Head;
  // Steps by whole characters, so that a later byte of a longer character is not taken for a
  // control character in U+0080-U+009F.
  for (std::size_t at = 0; at < b.size();) {
    const auto d = utf8::decode(b, at);
    if (control_char(d.value)) return BranchFault::Control;
    at += d.length;
  }
  if (b.find_first_of("*:?[\\^~") != std::string_view::npos) return BranchFault::Other;
  for (auto bad : {"..", "@{", "//"}) {
    if (b.find(bad) != std::string_view::npos) return BranchFault::Other;
  }
  if (b == "@" || b.front() == '/' || b.front() == '-' || b.back() == '.' || b.back() == '/') {
    return BranchFault::Other;
  }
  std::size_t start = 0;
  // The last component ends at b.size() and puts `start` one past it, which ends the loop. "a/.b"
  // gives "a" and then ".b", which is refused.
  while (start <= b.size()) {
    auto end = b.find('/', start);
    if (end == std::string_view::npos) end = b.size();
    const auto part = b.substr(start, end - start);
    if (part.starts_with('.') || part.ends_with(".lock")) return BranchFault::Other;
    start = end + 1;
  }
  return std::nullopt;
}

ReplyError branch_failure(std::string_view branch) {
  return ReplyError(text::quoted(branch) + " is not a valid branch name", ErrorCode::invalid);
}

std::string_view trim_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = utf8::decode(text, begin);
    if (!white_space(d.value)) break;
    begin += d.length;
  }
  // `end` moves only past characters that are not white space, so inner blanks stay: "  a b " has
  // `begin` 2 and `end` 5 and gives "a b".
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const auto d = utf8::decode(text, at);
    at += d.length;
    if (!white_space(d.value)) end = at;
  }
  return text.substr(begin, end - begin);
}

std::string last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Candidate Planned::wire() const {
  Candidate c;
  c.image = name;
  c.name = last_component(worktree);
  c.kind = "repository";
  c.checked = !refusal;
  c.refusal = refusal;
  c.start = choices;
  for (const auto& choice : choices) {
    // After a fallback `kind` is head, so the preview shows the start that is really used. Without
    // a matching choice `start_from` stays unset.
    if (choice.kind == kind) {
      c.start_from = choice;
      break;
    }
  }
  c.fallback = fallback;
  return c;
}

StartPreview Plan::preview() const {
  StartPreview out;
  out.branch = branch;
  out.directory = directory;
  for (const auto& r : repos) out.candidates.push_back(r.wire());
  return out;
}

std::expected<Plan, ReplyError> plan(const PlanInput& input, const Ask& ask) {
  Plan out;
  if (ask.branch && !ask.branch->empty()) {
    out.branch = *ask.branch;
  } else {
    std::string from_name;
    if (ask.name) {
      from_name = std::string(trim_space(*ask.name));
      for (auto& c : from_name) {
        // check_branch() refuses a blank, so "fix login" becomes "fix-login". A tab inside the
        // name is not replaced and is refused.
        if (c == ' ') c = '-';
      }
    }
    out.branch = from_name.empty() ? "worktree" : from_name;
  }
  if (check_branch(out.branch)) return std::unexpected(branch_failure(out.branch));
  if (input.repos.empty()) return std::unexpected(ReplyError("the project has no repository", ErrorCode::invalid));

  if (ask.name && !ask.name->empty()) {
    out.name = *ask.name;
  } else {
    // The default name is kept within the store's 512 bytes, cut where a character ends.
    out.name = std::string(utf8::cut(input.project_name + "-" + out.branch, kLongestName));
  }
  out.parent = input.parent;
  // The parent "/" becomes empty here, so the slash added below is not doubled. Project "a/b" and
  // branch "feat/x" under "/w/" give "/w/a-b-feat-x".
  std::string_view parent = input.parent;
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  out.directory = std::string(parent) + "/" + dashes(input.project_name) + "-" + dashes(out.branch);

  const bool single = input.repos.size() == 1 && input.repos[0].workdir == input.home;
  // A single repository uses the directory as its worktree, so the check of the worktree path
  // already covers it.
  const bool directory_taken = !single && exists_here(out.directory);
  for (const auto& repo : input.repos) {
    Planned p;
    p.name = repo.name;
    p.worktree = single ? out.directory : out.directory + "/" + dashes(repo.name);
    p.repository = repo.repository;
    p.workdir = repo.workdir;
    p.kind = ask.start;
    auto located = locate_repo(repo.workdir);
    if (located.found) {
      p.choices = located.choices;
      // A start asked from HEAD does not fall back to the default branch; only the other way round
      // is a fallback.
      if (ask.start == StartKind::head) {
        p.commit = located.head_commit;
      } else if (!located.default_commit) {
        p.kind = StartKind::head;
        p.fallback = true;
        p.commit = located.head_commit;
      } else {
        p.commit = located.default_commit;
      }
    }
    if (p.worktree.size() > kLongestWorktree) {
      p.refusal = "The path of the worktree has more than 1,024 bytes.";
    } else if (exists_here(p.worktree)) {
      p.refusal = "The folder of the worktree exists.";
    } else if (directory_taken) {
      p.refusal = "The folder of the project exists.";
    } else if (!p.commit) {
      // Also reached when the repository could not be located, as `commit` is then still empty.
      p.refusal = "The repository has no commit.";
    }
    out.repos.push_back(std::move(p));
  }
  return out;
}

}  // namespace brelk::daemon::projects::start
