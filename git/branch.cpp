/*
 * Answers questions about a repository's branches by walking commits through libgit2 and copying
 * what it finds into plain structs. branch_key, merge_base and branch_commits set HEAD's commit
 * beside the result of default_branch_of, and names_since goes on from merge_base to a tree
 * comparison. run_walk is the bounded walk behind branch_commits and read_history, so it alone
 * decides how their kept, more and capped values are formed; is_ancestor and walk run their own
 * loops with their own limits.
 */
#include "git/branch.hpp"

#include <algorithm>

#include "git/handles.hpp"
#include "git/locate.hpp"
#include "git/start.hpp"
#include "git/text.hpp"

namespace brelk::git {
namespace {

std::unexpected<ReadError> failed(int rc) { return std::unexpected(ReadError::last(rc)); }

// A branch that exists and points directly at a commit.
std::optional<git_oid> direct(git_repository* repo, const char* name, git_branch_t type) {
  git_reference* r = nullptr;
  if (git_branch_lookup(&r, repo, name, type) != 0) return std::nullopt;
  Ref ref(r);
  if (git_reference_type(r) != GIT_REFERENCE_DIRECT) return std::nullopt;
  git_object* o = nullptr;
  // Asking for a commit makes the lookup fail when the id names another kind of object or one the
  // repository lacks.
  if (git_object_lookup(&o, repo, git_reference_target(r), GIT_OBJECT_COMMIT) != 0) return std::nullopt;
  Object keep(o);
  return *git_reference_target(r);
}

BranchCommit convert(git_commit* c) {
  BranchCommit out;
  out.id = hex(*git_commit_id(c));
  out.short_id = out.id.substr(0, 7);
  const char* summary = git_commit_summary(c);
  out.subject = summary ? text(summary, 200) : "";
  const git_signature* a = git_commit_author(c);
  out.author = a && a->name ? text(a->name, 80) : "";
  out.time = static_cast<std::int64_t>(git_commit_time(c));
  return out;
}

struct Walked {
  std::vector<BranchCommit> kept;
  std::uint64_t more = 0;
  bool capped = false;
};

// Walks at most `budget` commits, keeping the first `keep`.
std::expected<Walked, ReadError> run_walk(git_repository* repo, git_revwalk* w, std::size_t keep,
                                          std::size_t budget) {
  Walked out;
  std::size_t walked = 0;
  git_oid id;
  while (true) {
    int rc = git_revwalk_next(&id, w);
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return failed(rc);
    // Checked after another commit has been delivered, so exactly `budget` commits in total isn't
    // capped. With keep 50 and budget 1000, commit 1001 sets capped and more = 950, a lower bound.
    // keep must not exceed budget, or the unsigned subtraction wraps.
    if (walked == budget) {
      out.capped = true;
      out.more = budget - keep;
      return out;
    }
    ++walked;
    if (out.kept.size() < keep) {
      git_commit* c = nullptr;
      if ((rc = git_commit_lookup(&c, repo, &id)) != 0) return failed(rc);
      Commit keep_c(c);
      out.kept.push_back(convert(c));
    }
  }
  // The whole range was walked, so this count is exact: 60 commits with keep 50 give 10, and 30
  // give 0.
  out.more = walked > keep ? walked - keep : 0;
  return out;
}

}  // namespace

// Tries origin/HEAD, origin/main, origin/master, local main and local master in that order. A
// failed lookup counts as a miss, not as an error.
std::optional<DefaultBranch> default_branch_of(git_repository* repo) {
  register_once();
  git_reference* r = nullptr;
  if (git_reference_lookup(&r, repo, "refs/remotes/origin/HEAD") == 0) {
    Ref ref(r);
    if (git_reference_type(r) == GIT_REFERENCE_SYMBOLIC) {
      std::string target = git_reference_symbolic_target(r);
      git_oid id;
      // Resolving the target shows that origin/HEAD doesn't dangle; otherwise the fixed names
      // below are tried. From refs/remotes/origin/main, dropping 13 characters gives origin/main,
      // and dropping origin/ gives main.
      if (git_reference_name_to_id(&id, repo, target.c_str()) == 0 && target.size() > 12 &&
          target.starts_with("refs/remotes/")) {
        DefaultBranch d;
        d.name = target.substr(13);
        d.short_name = d.name.starts_with("origin/") ? d.name.substr(7) : d.name;
        d.tip = id;
        d.remote = true;
        return d;
      }
    }
  }
  for (const char* n : {"main", "master"}) {
    std::string name = std::string("origin/") + n;
    if (auto id = direct(repo, name.c_str(), GIT_BRANCH_REMOTE)) return DefaultBranch{name, n, *id, true};
  }
  for (const char* n : {"main", "master"})
    if (auto id = direct(repo, n, GIT_BRANCH_LOCAL)) return DefaultBranch{n, n, *id, false};
  return std::nullopt;
}

// Unlike default_branch_of, this considers the HEAD of other remotes and has no fallback to main
// or master. It settles on one remote first, so if that HEAD dangles the answer is nothing, even
// when another remote's would resolve.
std::optional<DefaultBranch> remote_default(git_repository* repo) {
  register_once();
  git_reference_iterator* it = nullptr;
  if (git_reference_iterator_glob_new(&it, repo, "refs/remotes/*/HEAD") != 0) return std::nullopt;
  RefIter iter(it);
  std::vector<std::string> remotes;
  const char* name = nullptr;
  while (git_reference_next_name(&name, it) == 0) {
    std::string_view n = name;
    if (!valid_utf8(n) || !n.starts_with("refs/remotes/") || !n.ends_with("/HEAD")) continue;
    // Skips refs with no remote name between prefix and suffix, such as the 17 characters of
    // refs/remotes/HEAD, and keeps the length below from wrapping.
    if (n.size() <= 13 + 5) continue;
    remotes.emplace_back(n.substr(13, n.size() - 13 - 5));
  }
  if (remotes.empty()) return std::nullopt;
  // Sorting makes the fallback independent of iteration order: with upstream and fork but no
  // origin, fork is chosen.
  std::sort(remotes.begin(), remotes.end());
  std::string chosen = std::find(remotes.begin(), remotes.end(), "origin") != remotes.end() ? "origin" : remotes[0];
  git_reference* r = nullptr;
  if (git_reference_lookup(&r, repo, ("refs/remotes/" + chosen + "/HEAD").c_str()) != 0) return std::nullopt;
  Ref ref(r);
  if (git_reference_type(r) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
  std::string target = git_reference_symbolic_target(r);
  git_oid id;
  if (git_reference_name_to_id(&id, repo, target.c_str()) != 0 || !target.starts_with("refs/remotes/"))
    return std::nullopt;
  DefaultBranch d;
  d.name = target.substr(13);
  std::string pre = chosen + "/";
  d.short_name = d.name.starts_with(pre) ? d.name.substr(pre.size()) : d.name;
  d.tip = id;
  d.remote = true;
  return d;
}

namespace branch {

BranchKey branch_key(git_repository* repo) {
  register_once();
  BranchKey key;
  auto d = default_branch_of(repo);
  if (auto h = head(repo); h && !h->detached) key.branch = h->name;
  key.head = start::head_commit(repo);
  if (d) {
    key.default_tip = hex(d->tip);
    key.default_name = d->name;
  }
  return key;
}

std::expected<MergeBase, ReadError> merge_base(git_repository* repo) {
  register_once();
  auto h = start::head_commit(repo);
  if (!h) return MergeBase{MergeBase::Kind::NoHead, {}, {}};
  auto d = default_branch_of(repo);
  if (!d) return MergeBase{MergeBase::Kind::NoDefault, {}, {}};
  git_oid head_id, base;
  if (int rc = git_oid_fromstr(&head_id, h->c_str()); rc != 0) return failed(rc);
  int rc = git_merge_base(&base, repo, &head_id, &d->tip);
  if (rc == 0) return MergeBase{MergeBase::Kind::Found, d->name, hex(base)};
  if (rc == GIT_ENOTFOUND) return MergeBase{MergeBase::Kind::Unrelated, d->name, {}};
  return failed(rc);
}

// Writes the history fields only after the walk has succeeded, so a failure leaves `into` as it
// was. Nothing is hidden, so `start` itself is included.
std::expected<void, ReadError> read_history(git_repository* repo, const git_oid& start, BranchRead& into) {
  git_revwalk* w = nullptr;
  int rc;
  if ((rc = git_revwalk_new(&w, repo)) != 0) return failed(rc);
  Revwalk walk(w);
  if ((rc = git_revwalk_sorting(w, GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME)) != 0) return failed(rc);
  if ((rc = git_revwalk_push(w, &start)) != 0) return failed(rc);
  auto got = run_walk(repo, w, 20, 1000);
  if (!got) return std::unexpected(got.error());
  into.history = std::move(got->kept);
  into.history_more = got->more;
  into.history_capped = got->capped;
  return {};
}

std::expected<BranchRead, ReadError> branch_commits(git_repository* repo) {
  register_once();
  BranchRead out;
  auto h = start::head_commit(repo);
  git_oid head_id{};
  if (h) {
    if (int rc = git_oid_fromstr(&head_id, h->c_str()); rc != 0) return failed(rc);
  }
  if (auto hd = head(repo)) {
    if (hd->detached) out.detached = hd->short_id ? hd->short_id->substr(0, 7) : std::string();
    else out.current = hd->name;
  }
  // The branch name or detached id is filled in before this return, so it is still reported when
  // HEAD has no commit; state stays List with no commits.
  if (!h) return out;
  auto d = default_branch_of(repo);
  if (!d) {
    out.state = BranchRead::State::NoDefault;
    return out;
  }
  out.default_name = d->name;
  // On main, a default of origin/main gives Unpushed, while a local main gives OnDefault, where
  // there is nothing to compare against. A detached HEAD has no current name and stays List.
  if (out.current && *out.current == d->short_name)
    out.state = d->remote ? BranchRead::State::Unpushed : BranchRead::State::OnDefault;
  if (out.state == BranchRead::State::List || out.state == BranchRead::State::Unpushed) {
    git_revwalk* w = nullptr;
    int rc;
    if ((rc = git_revwalk_new(&w, repo)) != 0) return failed(rc);
    Revwalk walk(w);
    if ((rc = git_revwalk_sorting(w, GIT_SORT_TIME)) != 0) return failed(rc);
    if ((rc = git_revwalk_push(w, &head_id)) != 0) return failed(rc);
    // Hiding the default tip drops everything reachable from it. If the branch forked at B and
    // added C and D, only C and D come out, even when the default has moved on.
    if ((rc = git_revwalk_hide(w, &d->tip)) != 0) return failed(rc);
    auto got = run_walk(repo, w, 50, 1000);
    if (!got) return std::unexpected(got.error());
    out.commits = std::move(got->kept);
    out.more = got->more;
    out.capped = got->capped;
  }
  if (out.state == BranchRead::State::OnDefault || out.state == BranchRead::State::Unpushed) {
    if (auto r = read_history(repo, head_id, out); !r) return std::unexpected(r.error());
  }
  return out;
}

namespace {

// A spec that parses as the id of an existing commit is taken directly; anything else goes through
// git's revision syntax, so HEAD~2 works too.
std::optional<git_oid> resolve(git_repository* repo, const std::string& spec) {
  git_oid id;
  if (parse_oid(spec, id)) {
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, &id) == 0) {
      git_commit_free(c);
      return id;
    }
  }
  git_object* o = nullptr;
  if (git_revparse_single(&o, repo, spec.c_str()) != 0) return std::nullopt;
  Object keep(o);
  return *git_object_id(o);
}

}  // namespace

// A commit counts as its own ancestor. `from` is the first commit the walk delivers and uses one
// step of the limit: with A, B, C in a line, reaching A from C needs a limit of 3. A limit of 0
// acts as 1.
bool is_ancestor(git_repository* repo, const std::string& from, const std::string& ancestor, std::uint64_t limit) {
  auto f = resolve(repo, from), a = resolve(repo, ancestor);
  if (!f || !a) return false;
  if (git_oid_equal(&*f, &*a)) return true;
  git_revwalk* w = nullptr;
  if (git_revwalk_new(&w, repo) != 0) return false;
  Revwalk walk(w);
  if (git_revwalk_sorting(w, GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME) != 0 || git_revwalk_push(w, &*f) != 0) return false;
  git_oid id;
  for (std::uint64_t seen = 0; seen < std::max<std::uint64_t>(limit, 1); ++seen) {
    if (git_revwalk_next(&id, w) != 0) return false;
    if (git_oid_equal(&id, &*a)) return true;
  }
  return false;
}

std::expected<History, WalkError> walk(const std::filesystem::path& git_dir, const std::optional<std::string>& base,
                                       const std::string& tip, std::size_t limit) {
  register_once();
  git_oid tip_id, base_id;
  if (!parse_oid(tip, tip_id) || (base && !parse_oid(*base, base_id))) return std::unexpected(WalkError{});
  git_repository* raw = nullptr;
  if (git_repository_open_bare(&raw, git_dir.c_str()) != 0) return std::unexpected(WalkError{});
  Repo repo(raw);
  auto error = [](int rc) {
    if (rc == GIT_ENOTFOUND) return std::unexpected(WalkError{});
    // Read at once, because a later libgit2 call can replace the last error.
    Codes c = Codes::of(GitError::last(rc));
    return std::unexpected(WalkError{WalkError::Kind::Git, c.klass + "/" + c.code});
  };
  git_commit* c = nullptr;
  int rc;
  // Both ids are looked up before the walk, so an absent tip or base is reported as NotFound
  // before any history is read.
  if ((rc = git_commit_lookup(&c, raw, &tip_id)) != 0) return error(rc);
  git_commit_free(c);
  if (base) {
    if ((rc = git_commit_lookup(&c, raw, &base_id)) != 0) return error(rc);
    git_commit_free(c);
  }
  git_revwalk* w = nullptr;
  if ((rc = git_revwalk_new(&w, raw)) != 0) return error(rc);
  Revwalk keep(w);
  if ((rc = git_revwalk_sorting(w, GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME)) != 0) return error(rc);
  if ((rc = git_revwalk_push(w, &tip_id)) != 0) return error(rc);
  if (base && (rc = git_revwalk_hide(w, &base_id)) != 0) return error(rc);
  History out;
  git_oid id;
  while ((rc = git_revwalk_next(&id, w)) == 0) {
    // Tested after a commit has been delivered, so more means that at least one lies beyond the
    // limit: with limit 3, three commits leave it false and a fourth sets it.
    if (out.commits.size() == limit) {
      out.more = true;
      return out;
    }
    if ((rc = git_commit_lookup(&c, raw, &id)) != 0) return error(rc);
    Commit commit(c);
    const char* s = git_commit_summary(c);
    const git_signature* a = git_commit_author(c);
    out.commits.push_back(WalkCommit{hex(id), s ? text(s, 200) : "", a && a->name ? text(a->name, 200) : "",
                                     static_cast<std::int64_t>(git_commit_time(c))});
  }
  if (rc != GIT_ITEROVER) return error(rc);
  return out;
}

}  // namespace branch

namespace names {

std::expected<std::optional<Names>, ReadError> names_since(git_repository* repo) {
  auto mb = branch::merge_base(repo);
  if (!mb) return std::unexpected(mb.error());
  // An empty optional means there was no merge base to compare with, unlike a Names without
  // entries, where the comparison ran.
  if (mb->kind != MergeBase::Kind::Found) return std::optional<Names>{};
  git_oid base;
  git_oid_fromstr(&base, mb->base.c_str());
  auto n = names_between(repo, base);
  if (!n) return std::unexpected(n.error());
  return std::optional<Names>(std::move(*n));
}

std::expected<Names, ReadError> names_between(git_repository* repo, const git_oid& base) {
  git_commit* c = nullptr;
  int rc;
  if ((rc = git_commit_lookup(&c, repo, &base)) != 0) return failed(rc);
  Commit commit(c);
  git_tree* bt = nullptr;
  if ((rc = git_commit_tree(&bt, c)) != 0) return failed(rc);
  Tree base_tree(bt);
  git_object* ht = nullptr;
  // Only committed trees are compared, so uncommitted edits don't appear. ^{tree} peels HEAD to a
  // tree, which makes the cast below valid.
  if ((rc = git_revparse_single(&ht, repo, "HEAD^{tree}")) != 0) return failed(rc);
  Object head_tree(ht);
  git_diff* d = nullptr;
  if ((rc = git_diff_tree_to_tree(&d, repo, bt, reinterpret_cast<git_tree*>(ht), nullptr)) != 0) return failed(rc);
  Diff diff(d);
  Names out;
  for (std::size_t i = 0; i < git_diff_num_deltas(d); ++i) {
    if (out.names.size() == 5000) {
      out.capped = true;
      break;
    }
    const git_diff_delta* delta = git_diff_get_delta(d, i);
    bool deleted = delta->status == GIT_DELTA_DELETED;
    // Rename detection isn't run, so a moved file gives two entries: the old path as deleted and
    // the new path.
    const char* p = deleted ? delta->old_file.path : delta->new_file.path;
    if (!p || !valid_utf8(p)) continue;
    out.names.push_back(ChangedName{p, deleted});
  }
  return out;
}

}  // namespace names
}  // namespace brelk::git
