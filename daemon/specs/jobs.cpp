/*
 * Reads a spec together with the git state around it, so that the two can be trusted to belong
 * together. ReadJob::run takes the key state, reads the spec, takes the key state again, and
 * passes on the key and the commit id where both readings agree. peek_key takes that state once,
 * and prepare settles the path and archive date of a spec. SectionJob::run works without git: it
 * reads the task list afresh and finds its task by identity, not by a remembered row. ReadJob::run
 * moves its file names into the outcome, so a job is spent after one run.
 */
#include "daemon/specs/jobs.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>

#include "daemon/plans/unicode.hpp"
#include "git/branch.hpp"
#include "platform/utf8.hpp"

namespace brelk::specs {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  // lstat does not follow links, so a symbolic link to a folder does not count as one.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<fs::path> real(const fs::path& path) {
  // With a null buffer realpath allocates the result itself, so it has to be released with free.
  std::unique_ptr<char, decltype(&::free)> r(::realpath(path.c_str(), nullptr), &::free);
  if (!r) return std::nullopt;
  return fs::path(r.get());
}

// The branch a rebase works on, from its head-name file.
std::optional<std::string> rebase_key(const fs::path& folder) {
  auto bytes = read::read_file(folder / "head-name", kKeyBytes);
  if (!bytes || bytes->size() > kKeyBytes || !utf8::valid(*bytes)) return std::nullopt;
  std::string_view text = unicode::trim(*bytes);
  // git writes "detached HEAD" there when the rebased HEAD was detached: that names no branch.
  if (!text.starts_with("refs/heads/")) return std::nullopt;
  // Drops the 11 bytes of "refs/heads/": "refs/heads/feature/x" leaves "feature/x".
  text.remove_prefix(11);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

namespace reader {

KeyState read_key_state(const git::Located& located, const fs::path& git_dir, const std::optional<std::string>& expected) {
  KeyState out;
  std::optional<fs::path> rebase;
  if (is_folder(git_dir / "rebase-merge")) rebase = git_dir / "rebase-merge";
  else if (is_folder(git_dir / "rebase-apply")) rebase = git_dir / "rebase-apply";

  auto head = git::head_id(located.repo.get());
  if (head) {
    if (head->detached) {
      if (head->id) out.head = "@" + *head->id;
    } else {
      out.head = head->name;
    }
  }
  if (rebase) {
    out.key = rebase_key(*rebase);
    // Returning here leaves oid empty during a rebase, while head still tells where HEAD stands.
    out.rebasing = true;
    return out;
  }
  if (!head) return out;
  out.oid = head->id;
  if (!head->detached) {
    // A branch name over 512 bytes gives no key, though head and oid are still filled in.
    if (head->name.size() <= kKeyBytes) out.key = head->name;
    return out;
  }
  out.key = out.head;
  // Keeping the expected key lets commits made on a detached HEAD stay under the key they started
  // from. A bare "@" carries no id, hence the size check.
  if (head->id && expected && expected->size() > 1 && expected->starts_with('@') &&
      git::branch::is_ancestor(located.repo.get(), *head->id, expected->substr(1), kAncestryLimit)) {
    out.key = *expected;
  }
  return out;
}

std::optional<std::string> peek_key(const std::optional<fs::path>& folder) {
  if (!folder) return std::string();
  auto located = git::locate(*folder);
  if (!located) return std::string();
  return read_key_state(*located, located->git_dir, std::nullopt).key;
}

std::optional<Prepared> prepare(SpecFormat format, const fs::path& path) {
  auto canonical = read::canonical(path);
  bool fallback = false;
  if (!canonical) {
    if (format == SpecFormat::plain) return std::nullopt;
    // The last component cannot be resolved, so the parent is resolved and the name put back on. A
    // path ending in "/" has no file name and is refused.
    auto parent = real(path.parent_path());
    if (!parent || path.filename().empty()) return std::nullopt;
    canonical = *parent / path.filename();
    fallback = true;
  }
  if (format == SpecFormat::plain) return Prepared{*canonical, std::nullopt, true};
  const Read r = read::read_spec(format, *canonical, utf8::lossy(canonical->filename().native()),
                                 read::root_of(format, *canonical));
  // A path rebuilt from its parent counts if the read places it somewhere, for example in the
  // archive; an absent one is dropped.
  if (fallback && std::holds_alternative<place::Absent>(r.place)) return std::nullopt;
  Prepared out{*canonical, std::nullopt, r.parsed.has_value()};
  if (const auto* a = std::get_if<place::Archived>(&r.place)) out.archived = a->date;
  return out;
}

}  // namespace reader

ReadOutcome ReadJob::run() && {
  ReadOutcome out;
  std::optional<git::Located> located;
  KeyState before;
  if (repo) {
    if (auto l = git::locate(*repo)) {
      located = std::move(*l);
      before = reader::read_key_state(*located, located->git_dir, expected);
    }
  }
  out.read = read::read_spec(format, path, name, root);
  if (between) between();
  if (located) {
    const KeyState after = reader::read_key_state(*located, located->git_dir, expected);
    out.index_locked = exists_no_follow(located->git_dir / "index.lock");
    // Key and commit are compared separately. If a detached HEAD moves from c1 to c2, both
    // descending from the expected "@c0", the key stays "@c0" and only the commit id is left out.
    if (before.key == after.key) out.key = after.key;
    if (before.oid == after.oid) out.oid = after.oid;
    out.rebasing = before.rebasing || after.rebasing;
    out.head = after.head ? after.head : before.head;
  } else {
    // The empty key means "no working tree"; a missing key means the state gave none or changed
    // during the read.
    out.key = std::string();
  }

  std::optional<fs::path> base;
  if (const auto* live = std::get_if<place::Live>(&out.read.place)) base = live->path;
  else if (const auto* archived = std::get_if<place::Archived>(&out.read.place)) base = archived->path;
  // A plain spec is a file, so its stamps are taken beside it, in its folder. The root is its own
  // parent and gives no base.
  if (base && format == SpecFormat::plain) {
    base = base->has_parent_path() && base->parent_path() != *base ? std::optional(base->parent_path()) : std::nullopt;
  }
  for (auto& file : files) {
    // A file that cannot be examined keeps its entry with an empty stamp, so the list still
    // matches the names asked for.
    std::optional<std::string> stamp;
    struct stat st {};
    if (base && ::lstat((*base / file).c_str(), &st) == 0) {
      const Stamp s = Stamp::of(st);
      stamp = s.mtime + ":" + std::to_string(s.size);
    }
    out.stamps.emplace_back(std::move(file), std::move(stamp));
  }

  out.canonical = real(path).value_or(path);
  if (repo) {
    const fs::path folder = located && !located->workdir.empty() ? located->workdir : fs::path(*repo);
    out.root = utf8::lossy(real(folder).value_or(folder).native());
  }
  out.number = number;
  out.confirm = confirm;
  return out;
}

std::optional<SectionOutcome> SectionJob::run() && {
  auto bytes = read::read_file(path, read::kTasksBytes);
  if (!bytes || bytes->size() > read::kTasksBytes) return std::nullopt;
  const plans::Parsed parsed = plans::parse(*bytes);
  if (parsed.problem) return std::nullopt;
  std::string store;
  // The result is a view, and store is the buffer handed over to back it, so store must live as
  // long as text is used.
  const std::string_view text = plans::text_of(*bytes, store);
  const auto ids = plans::identities_of(parsed.tasks);
  const auto found = plans::reconcile({identity}, ids);
  SectionOutcome out{identity, {}, 0, false, false};
  // Without a match the outcome still carries the identity asked for, with matched false. No
  // outcome at all means the list could not be read or parsed.
  if (!found.empty() && found[0] && *found[0] < ids.size()) {
    const std::size_t row = *found[0];
    out.identity = ids[row];
    out.matched = true;
    if (auto section = plans::section_of(text, parsed, row)) {
      out.text = std::move(section->text);
      out.line = section->line;
      out.cut = section->cut;
    }
  }
  return out;
}

}  // namespace brelk::specs
