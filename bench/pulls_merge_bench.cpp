// The merge of a detail's GitHub threads into the thread tables: 100 review threads of 50
// comments, each on its own file of 50,000 lines in a real folder, into a real state.db. The
// folder's file worker places the threads on the files first (each file read once); the merge
// then runs on the hub thread and blocks it. The first merge inserts every row; the second finds
// all of them unchanged. Bound: 200 ms for either on the hub thread. Shown beside it: the file
// worker's placing, against reading the 100 files and nothing more.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/measure.hpp"
#include "daemon/pulls/hub/merge.hpp"
#include "daemon/review/hub/anchor_read.hpp"
#include "store/store.hpp"
#include "store/tables_projects.hpp"
#include "store/tables_pulls.hpp"

namespace brelk::bench {
namespace {

namespace fs = std::filesystem;
using namespace brelk::pulls::detail;

constexpr int kThreads = 100;
constexpr int kComments = 50;
constexpr int kLines = 50000;

FolderId folder_id() { return *FolderId::from_str("000102030405060708090a0b0c0d0e0f"); }

void write_files(const fs::path& root) {
  for (int f = 0; f < kThreads; ++f) {
    fs::create_directories(root / ("src/dir" + std::to_string(f)));
    std::ofstream out(root / ("src/dir" + std::to_string(f) + "/file.cpp"));
    for (int n = 1; n <= kLines; ++n) out << "  int value_" << f << "_" << n << " = compute(" << n << ");\n";
  }
}

Detail detail_of() {
  Detail d;
  d.threads_complete = d.comments_complete = d.reviews_complete = true;
  for (int i = 0; i < kThreads; ++i) {
    RemoteThread t;
    t.id = "PRRT_" + std::to_string(i);
    t.path = "src/dir" + std::to_string(i) + "/file.cpp";
    const std::uint32_t line = 20000 + static_cast<std::uint32_t>(i);
    t.line = line;
    t.start_line = line - 2;
    t.hunk = "@@ -1,3 +1,3 @@\n";
    for (std::uint32_t n = line - 2; n <= line; ++n) {
      // The checkout's lines sit 100 lines below GitHub's: placement finds them by their text.
      *t.hunk += "+  int value_" + std::to_string(i) + "_" + std::to_string(n + 100) + " = compute(" +
                 std::to_string(n + 100) + ");\n";
    }
    t.total = kComments;
    for (int k = 0; k < kComments; ++k) {
      RemoteComment c;
      c.id = "PRRC_" + std::to_string(i * 100 + k);
      c.author.login = "user-" + std::to_string(k % 7);
      c.body = "A comment of some length about this line, number " + std::to_string(k) + ".";
      c.created = 1700000000000ull + static_cast<std::uint64_t>(k) * 1000;
      t.comments.push_back(std::move(c));
    }
    d.threads.push_back(std::move(t));
  }
  return d;
}

}  // namespace
}  // namespace brelk::bench

int main() {
  using namespace brelk;
  using namespace brelk::bench;
  std::string tmpl = (fs::temp_directory_path() / "brelk-merge-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir(tmpl);
  const fs::path root = dir / "checkout";
  write_files(root);
  auto opened = store::Store::open(store::HeldLock::folder_only(dir));
  if (!opened) {
    std::printf("state.db does not open: %s\n", opened.error().error.text().c_str());
    return 1;
  }
  store::Store& st = opened->store;
  store::PullRow pull;
  {
    store::TableTx tx(st);
    store::NewProject p;
    p.name = "bench";
    p.made_at = 1;
    store::NewFolder f;
    f.id = folder_id();
    f.role = store::FolderRole::Home;
    f.path = root.string();
    f.linked_at = 1;
    p.folders.push_back(f);
    auto made = store::insert_project(tx, p);
    store::NewPull n;
    n.project = made ? made->project.id : 0;
    n.folder = folder_id();
    n.key = "octo/demo#7";
    n.url = "https://github.com/octo/demo/pull/7";
    n.source = "you";
    n.added_at = 1;
    auto r = store::attach_checked(tx, n, 100);
    if (!made || !r || !r->row || !tx.commit()) {
      std::printf("the bench project did not store\n");
      return 1;
    }
    pull = *r->row;
  }
  const Detail detail = detail_of();
  // On the file worker: the places of every thread, each file read once.
  auto place = [&] {
    return place_all(place_items(detail, ""), [&](const std::string& path) -> std::optional<review::Lines> {
      auto lines = daemon::threads::anchor::read_lines(root, path);
      if (!lines) return std::nullopt;
      return std::move(lines->lines);
    });
  };
  auto read_only_files = [&] {
    for (int f = 0; f < kThreads; ++f) {
      keep(daemon::threads::anchor::read_lines(root, "src/dir" + std::to_string(f) + "/file.cpp"));
    }
  };
  Places places;
  const double placing = seconds([&] { places = place(); });
  const double reading = seconds(read_only_files);
  std::size_t moved = 0;
  // Thread i starts on GitHub's line 19998 + i, which the checkout holds 100 lines lower.
  for (std::size_t i = 0; i < places.size(); ++i) moved += places[i].line == 20098 + i ? 1 : 0;
  if (moved != kThreads) {
    std::printf("the placing did not find the threads' lines (%zu)\n", moved);
    return 1;
  }
  shown("place 100 threads on the worker vs file reads", placing * 1e3, reading * 1e3, "ms", "files");
  // On the hub thread: the merge with the places.
  auto merge_once = [&](bool& ok, std::size_t& touched) {
    store::TableTx tx(st);
    auto c = merge_tx(tx, pull, detail, std::string("user-0"), "", places, 1700000000);
    ok = c.has_value() && tx.commit().has_value();
    touched = c ? c->touched.size() : 0;
  };
  bool ok = false;
  std::size_t touched = 0;
  const double first = seconds([&] { merge_once(ok, touched); });
  if (!ok || touched != kThreads) {
    std::printf("the first merge did not insert the threads (%zu)\n", touched);
    return 1;
  }
  bound("merge 100x50 threads on the hub, first read", first * 1e3, "ms", 200);
  const Pair again = side_by_side(5, [&] { merge_once(ok, touched); }, [&] { keep(place()); });
  if (!ok || touched != 0) {
    std::printf("a repeated merge changed %zu threads\n", touched);
    return 1;
  }
  shown("merge 100x50 threads, unchanged vs placing", again.ours * 1e3, again.ref * 1e3, "ms", "placing");
  bound("merge 100x50 threads on the hub, unchanged", again.ours * 1e3, "ms", 200);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
