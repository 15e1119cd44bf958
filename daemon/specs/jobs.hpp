#pragma once
// Spec reads together with the git state of the working tree that holds them, run off the hub.
//
//   reader::read_key_state(located, git_dir, expected)  the key state of a working tree: HEAD
//                  (a branch name, or "@" and the commit id when detached), the spec key (the
//                  branch; when detached, an expected "@<id>" whose commit HEAD descends from
//                  within 1000 commits; during a rebase the branch named in head-name, only
//                  under refs/heads/), the commit id (none during a rebase) and the rebase flag.
//   reader::peek_key(folder)  the key there: empty outside a working tree, none when its state
//                  gives none.
//   reader::prepare(format, path)  the canonical path of a spec (a change folder that does not
//                  exist yet too) with its archive date and whether it has a task list.
//   ReadJob::run   the key state before and after read::read_spec; a key or commit that moved
//                  in between is left out, so the hub reads again. Stamps of the named files
//                  (no link followed), canonical paths, whether index.lock was there.
//   SectionJob::run  the section of one task found again by its identity.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/plans/identity.hpp"
#include "daemon/plans/sections.hpp"
#include "daemon/specs/read.hpp"
#include "git/locate.hpp"

namespace brelk::specs {

constexpr std::size_t kKeyBytes = 512;
constexpr std::uint64_t kAncestryLimit = 1000;

struct KeyState {
  std::optional<std::string> head;
  std::optional<std::string> key;
  std::optional<std::string> oid;
  bool rebasing = false;
  bool operator==(const KeyState&) const = default;
};

struct ReadOutcome {
  Read read;
  std::vector<std::pair<std::string, std::optional<std::string>>> stamps;  // "<mtime ns>:<size>"
  std::filesystem::path canonical;
  std::optional<std::string> root;
  std::optional<std::string> head;
  std::optional<std::string> key;
  std::optional<std::string> oid;
  std::uint64_t number = 0;
  bool confirm = false;
  bool rebasing = false;
  bool index_locked = false;
};

struct ReadJob {
  std::filesystem::path path;
  std::string name;
  std::filesystem::path root;
  std::vector<std::string> files;
  std::optional<std::string> repo;
  std::optional<std::string> expected;
  std::uint64_t number = 0;
  bool confirm = false;
  SpecFormat format = SpecFormat::openspec;
  // Runs between the spec read and the second key read; for tests that race a commit.
  std::function<void()> between;

  ReadOutcome run() &&;
};

struct SectionOutcome {
  plans::Identity identity;
  std::string text;
  std::uint32_t line = 0;
  bool cut = false;
  bool matched = false;
  bool operator==(const SectionOutcome&) const = default;
};

struct SectionJob {
  std::filesystem::path path;
  plans::Identity identity;
  std::optional<SectionOutcome> run() &&;
};

struct Prepared {
  std::filesystem::path path;
  std::optional<std::string> archived;
  bool has_tasks = false;
  bool operator==(const Prepared&) const = default;
};

namespace reader {

KeyState read_key_state(const git::Located& located, const std::filesystem::path& git_dir,
                        const std::optional<std::string>& expected);
std::optional<std::string> peek_key(const std::optional<std::filesystem::path>& folder);
std::optional<Prepared> prepare(SpecFormat format, const std::filesystem::path& path);

}  // namespace reader

}  // namespace brelk::specs
