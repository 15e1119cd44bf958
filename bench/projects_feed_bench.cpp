// The changed-files feed: a status read of a repository with 20,000 changed paths that also
// takes the stamps of the 5,000 author rows' files (as the daemon's status worker asks it to),
// then the feed's entries of those paths with their authors, against the status read of the same
// repository alone. Target: the stamps and the entries add at most 5%.
//
// The repository is made with the git program in a temp folder: one committed file, then 200
// folders of 100 new files each.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench/measure.hpp"
#include "daemon/projects/entries.hpp"
#include "git/locate.hpp"
#include "git/status.hpp"

namespace brelk::bench {
namespace {

namespace fs = std::filesystem;

int main_bench() {
  fs::path root = fs::temp_directory_path() / fmt::format("brelk-feed-bench-{}", ::getpid());
  fs::create_directories(root);
  std::ofstream(root / "README") << "r\n";
  if (std::system(fmt::format("cd {} && git init -q -b main . && git add README && "
                              "git -c user.name=b -c user.email=b@b commit -q -m one",
                              root.string())
                      .c_str()) != 0) {
    std::fprintf(stderr, "git failed\n");
    return 1;
  }
  for (int d = 0; d < 200; ++d) {
    fs::create_directories(root / fmt::format("d{:03}", d));
    for (int f = 0; f < 100; ++f) std::ofstream(root / fmt::format("d{:03}/f{:03}.txt", d, f)) << "x\n";
  }
  auto located = git::locate(root);
  if (!located) {
    std::fprintf(stderr, "no repository\n");
    return 1;
  }
  auto scope = git::Scope::of(*located, root);
  auto first = git::status::status(*located, root, scope);
  if (!first) return 1;
  daemon::projects::feed::ChangesJob job;
  job.root = root.string();
  std::size_t rows = 0;
  for (const auto& f : *first) {
    if (rows == daemon::projects::feed::kAuthorRows) break;
    job.authors[f.path] = {"agent", std::int64_t{7}, std::string("agent name"), std::int64_t{4'000'000'000}};
    ++rows;
  }
  note(fmt::format("{} changed paths, {} author rows", first->size(), rows));
  const auto stamps = daemon::projects::feed::stamp_paths(job);
  const int rounds = 15;
  auto pair = side_by_side(
      rounds,
      [&] {
        auto files = git::status::status(*located, root, scope, stamps);
        keep(daemon::projects::feed::list(job, *files));
      },
      [&] { keep(git::status::status(*located, root, scope)); });
  figure("status read with the feed's entries", pair.ours * 1000, pair.ref * 1000, "ms", 1.05, false,
         "status alone");
  fs::remove_all(root);
  return 0;
}

}  // namespace
}  // namespace brelk::bench

int main() { return brelk::bench::main_bench(); }
