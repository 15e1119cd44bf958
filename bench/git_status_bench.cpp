// Git status: the daemon's status read of a repository of 20,000 files with 200 changed, against
// `git status --porcelain=v2` on the same repository.
//
// The repository is made with the git program in a temp folder: 200 folders of 100 files, one
// commit, then 150 files changed, 25 deleted and 25 new. Every file gets an old modification time
// before the commit, so neither side pays for "racily clean" entries.
//
// The daemon's figure is the whole read of a status thread (open or reuse, status, the paths and
// the encoded status sent to the hub) on the repository the thread keeps open between reads.
// Beside it: the first read of a thread, which opens the repository and loads its index, config
// and ignore files (once per followed folder); and the status call alone on an open repository.
//
// For a profile of one kind of read, BRELK_BENCH_ONLY=first (or =kept) makes the program repeat
// that read `rounds` times and print nothing, e.g. under `perf record`.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.hpp"
#include "git/ignore.hpp"
#include "git/stat_warm.hpp"
#include "git/locate.hpp"
#include "git/status.hpp"
#include "git/status_worker.hpp"

extern char** environ;

namespace brelk::bench {
namespace {

namespace fs = std::filesystem;

// Runs a program with its output into `out` (or /dev/null); gives its exit status.
int run(const std::vector<std::string>& args, const fs::path& cwd, std::string* out = nullptr) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(out ? pipe_fds[1] : null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char buf[65536];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0)
    if (out) out->append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool must(const std::vector<std::string>& args, const fs::path& cwd) {
  if (run(args, cwd) == 0) return true;
  std::string line;
  for (const auto& a : args) line += a + " ";
  std::fprintf(stderr, "failed: %s\n", line.c_str());
  return false;
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

bool make_repository(const fs::path& root) {
  fs::create_directories(root);
  if (!must({"git", "init", "-q", "-b", "main", "."}, root)) return false;
  for (int d = 0; d < 200; ++d) {
    fs::path dir = root / ("dir" + std::to_string(d));
    fs::create_directory(dir);
    for (int f = 0; f < 100; ++f)
      write(dir / ("file" + std::to_string(f) + ".txt"),
            "line one of " + std::to_string(d) + "/" + std::to_string(f) + "\nline two\n");
  }
  if (!must({"sh", "-c", "find . -path ./.git -prune -o -type f -print0 | xargs -0 touch -d @1577836800"}, root))
    return false;
  if (!must({"git", "add", "-A"}, root)) return false;
  // 20,000 loose objects would start git's automatic upkeep in the background, packing them
  // while the rounds run.
  if (!must({"git", "config", "gc.auto", "0"}, root) || !must({"git", "config", "maintenance.auto", "false"}, root))
    return false;
  if (!must({"git", "-c", "user.name=bench", "-c", "user.email=bench@example.invalid", "commit",
             "-q", "-m", "files"},
            root))
    return false;
  for (int i = 0; i < 150; ++i)
    write(root / ("dir" + std::to_string(i)) / "file0.txt", "changed " + std::to_string(i) + "\n");
  for (int i = 0; i < 25; ++i) fs::remove(root / ("dir" + std::to_string(i)) / "file1.txt");
  for (int i = 0; i < 25; ++i) write(root / ("dir" + std::to_string(i)) / "new.txt", "new\n");
  // Let git write its refreshed index once, as any earlier status would have.
  return must({"git", "status", "--porcelain=v2"}, root);
}

}  // namespace
}  // namespace brelk::bench

int main(int argc, char** argv) {
  using namespace brelk;
  using namespace brelk::bench;
  int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  char tmpl[] = "/tmp/brelk-bench-git-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = fs::path(tmpl) / "repo";
  struct Clean {
    fs::path p;
    ~Clean() { std::error_code ec; fs::remove_all(p, ec); }
  } clean{tmpl};
  if (!make_repository(root)) return 1;

  std::string porcelain;
  run({"git", "status", "--porcelain=v2"}, root, &porcelain);
  auto located = git::locate(root);
  if (!located) {
    std::fprintf(stderr, "the repository does not open\n");
    return 1;
  }
  auto scope = git::Scope::of(*located, root);
  auto first = git::status::status(*located, root, scope);
  if (!first) {
    std::fprintf(stderr, "the status read failed: %s\n", first.error().message.c_str());
    return 1;
  }
  std::size_t lines = 0;
  for (char c : porcelain) lines += c == '\n';
  std::printf("git status (20,000 files, 200 changed; median of %d rounds each, alternating)\n",
              rounds);
  note("ours lists " + std::to_string(first->size()) + " paths, git " + std::to_string(lines));
  if (first->size() != 200 || lines != 200) {
    std::fprintf(stderr, "both sides must list the 200 changed paths\n");
    return 1;
  }

  const std::vector<std::string> git_cmd{"git", "status", "--porcelain=v2"};
  namespace st = git::statuses;
  const st::StatusJob job{root.string(), {"bench"}, {}, 1, true, 0, {}};
  bool read_ok = true;
  auto thread_read = [&](st::KeptRepository& kept) {
    std::uint64_t total = 0;
    st::read(job, nullptr, [&](st::StatusMessage m) {
      if (auto* d = std::get_if<st::StatusDone>(&m)) total = d->total.value_or(0);
      return true;
    }, kept);
    read_ok = read_ok && total == 200;
  };
  st::KeptRepository kept;
  thread_read(kept);  // the thread's first read opens it
  if (const char* only = std::getenv("BRELK_BENCH_ONLY")) {
    for (int i = 0; i < rounds; ++i) {
      if (std::string(only) == "first") {
        st::KeptRepository first;
        std::thread([&] { thread_read(first); }).join();
      } else {
        thread_read(kept);
      }
    }
    return 0;
  }
  auto warm = side_by_side(rounds, [&] { thread_read(kept); }, [&] { run(git_cmd, root); });
  bool ok = figure("status read, repository kept (the daemon's)", warm.ours * 1e3, warm.ref * 1e3, "ms", 1.0,
                   false, "git      ");
  // A followed folder's first read runs on its status thread, started for it, which then keeps
  // the repository open for the reads after it: each round starts a thread, and its repository's
  // teardown is no part of the read (each stays open until all rounds are done).
  std::vector<st::KeptRepository> opened;
  opened.reserve(static_cast<std::size_t>(rounds));
  auto cold = side_by_side(
      rounds,
      [&] {
        opened.emplace_back();
        std::thread([&] { thread_read(opened.back()); }).join();
      },
      [&] { run(git_cmd, root); });
  opened.clear();
  ok = figure("first read of a thread (open + status read)", cold.ours * 1e3, cold.ref * 1e3, "ms", 1.0, false,
              "git      ") && ok;
  if (!read_ok || kept.opens() != 1) {
    std::fprintf(stderr, "the status thread's read must list the 200 paths on one kept repository\n");
    return 1;
  }
  auto bare = side_by_side(
      rounds, [&] { keep(git::status::status(*located, root, scope)); },
      [&] { run(git_cmd, root); });
  ok = figure("status call alone on an open repository", bare.ours * 1e3, bare.ref * 1e3, "ms", 1.0,
              false, "git      ") && ok;
  // git spreads its lstat pass over threads (core.preloadIndex); libgit2 makes the same stat
  // calls on one thread. The single-threaded git shows how much of the gap that is.
  const std::vector<std::string> git_one{"git", "-c", "core.preloadIndex=false", "status",
                                         "--porcelain=v2"};
  auto single = side_by_side(
      rounds, [&] { keep(git::status::status(*located, root, scope)); },
      [&] { run(git_one, root); });
  figure("status call alone, against git on one thread", single.ours * 1e3, single.ref * 1e3, "ms", 1.0,
         false, "git -c core.preloadIndex=false");
  // Where the time goes: the open (in the first read only), the stat pass that narrows libgit2's
  // walk to the paths that can be listed (in every read; the rest of the status call is that
  // walk, which reads each folder holding a listed path), and the LFS marks of the listed
  // entries (in every read; an attributes lookup per entry and a rule-file check per folder).
  std::vector<double> open_only, lfs_marks, narrowing;
  for (int i = 0; i < rounds; ++i) {
    open_only.push_back(seconds([&] { keep(git::locate(root)); }));
    narrowing.push_back(seconds([&] { keep(git::stat_warm::candidates(*located, "")); }));
    lfs_marks.push_back(seconds([&] {
      git::LfsChecker lfs(located->repo.get(), located->guard);
      for (const auto& f : *first) keep(lfs.is_lfs(f.path));
    }));
  }
  // What a first read pays beyond a kept one, each on a repository just opened: loading the index
  // (20,000 entries, its checksum verified; the stat pass runs meanwhile on the index file as read
  // by the status itself) and comparing the HEAD tree with it (every tree object of the commit
  // read and inflated), which the read skips when the index's tree cache names HEAD's tree.
  std::vector<double> index_load, head_diff;
  bool cache_is_head = false;
  for (int i = 0; i < rounds; ++i) {
    auto fresh = git::locate(root);
    if (!fresh) break;
    git_index* index = nullptr;
    index_load.push_back(seconds([&] {
      if (git_repository_index(&index, fresh->repo.get()) == 0) keep(git_index_entrycount(index));
    }));
    if (index) cache_is_head = git::stat_warm::index_is_head(fresh->repo.get(), index);
    head_diff.push_back(seconds([&] {
      git_object* tree = nullptr;
      git_diff* diff = nullptr;
      if (git_revparse_single(&tree, fresh->repo.get(), "HEAD^{tree}") == 0 &&
          git_diff_tree_to_index(&diff, fresh->repo.get(), reinterpret_cast<git_tree*>(tree), index, nullptr) == 0)
        keep(git_diff_num_deltas(diff));
      git_diff_free(diff);
      git_object_free(tree);
    }));
    git_index_free(index);
  }
  note("of which the open alone: " + std::to_string(median(open_only) * 1e3) + " ms");
  note("first read only: the index load " + std::to_string(median(index_load) * 1e3) +
       " ms, the HEAD tree against the index " + std::to_string(median(head_diff) * 1e3) + " ms (" +
       (cache_is_head ? "skipped: the tree cache names HEAD's tree" : "made: the tree cache does not name HEAD's tree") +
       ")");
  note("of which the stat pass that narrows the walk: " + std::to_string(median(narrowing) * 1e3) + " ms");
  note("of which the LFS marks of the 200 entries: " + std::to_string(median(lfs_marks) * 1e3) + " ms");
  (void)ok;  // a missed target is printed, not an error of the run
  return 0;
}
