#include "git/status_worker.hpp"

#include <gtest/gtest.h>

#include "git/tests/fixture.hpp"

namespace brelk::git::statuses {
namespace {
namespace fs = std::filesystem;

std::vector<StatusMessage> run(const StatusJob& job) {
  std::vector<StatusMessage> got;
  read(job, nullptr, [&](StatusMessage m) {
    got.push_back(std::move(m));
    return true;
  });
  return got;
}

TEST(StatusWorker, EncodesAtMost5000EntriesAndCountsAll) {
  std::vector<StatusFile> files(6000);
  for (std::size_t i = 0; i < files.size(); ++i) files[i] = {"f" + std::to_string(i), {}, false, Badge::Untracked, {}, Badge::Untracked};
  auto e = encode_files(files, nullptr);
  EXPECT_EQ(e.total, 6000u);
  EXPECT_NE(e.bytes.find(R"({"path":"f4999")"), std::string::npos);
  EXPECT_EQ(e.bytes.find(R"({"path":"f5000")"), std::string::npos);
  EXPECT_TRUE(e.bytes.ends_with(R"(],"total":6000})"));
  std::vector<StatusFile> odd = {{"new", "old", true, Badge::Renamed, Badge::Renamed, {}},
                                 {"sub", {}, false, Badge::Submodule, {}, Badge::Modified},
                                 {"big.bin", {}, false, Badge::Modified, {}, Badge::Modified},
                                 {"q\"\n\x01", {}, false, Badge::Added, Badge::Added, {}}};
  auto o = encode_files(odd, [](const StatusFile& f) { return f.path == "big.bin"; });
  EXPECT_EQ(o.bytes, R"({"kind":"files","files":[{"path":"new","badge":"R","old":"old","staged":"R","conflict":true},)"
                     R"({"path":"sub","badge":"plain","note":"submodule","unstaged":"M"},)"
                     R"({"path":"big.bin","badge":"plain","note":"lfs","unstaged":"M"},)"
                     R"({"path":"q\"\n\u0001","badge":"A","staged":"A"}],"total":4})");
}

TEST(StatusWorker, EventFrames) {
  EXPECT_EQ(event_frame(7, "00ff", std::nullopt, R"({"kind":"reading"})"),
            R"({"ev":"git.status","project":7,"folder":"00ff","status":{"kind":"reading"}})");
  EXPECT_EQ(event_frame(7, "00ff", "in\"ner", R"({"kind":"outside"})"),
            R"({"ev":"git.status","project":7,"folder":"00ff","repo":"in\"ner","status":{"kind":"outside"}})");
}

TEST(StatusWorker, ReadsWithChangedPathsAndLossyNames) {
  test::TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  test::sh(r, "echo more >> a.txt && touch $'\\xff.txt'");
  StatusJob job{r.string(), {"f1"}, {}, 4, true, {}};
  auto got = run(job);
  ASSERT_EQ(got.size(), 2u);
  auto& paths = std::get<PathsRead>(got[0]);
  ASSERT_EQ(paths.paths.size(), 1u);
  EXPECT_EQ(paths.paths[0].path, "a.txt");
  EXPECT_TRUE(paths.paths[0].mtime_ns.has_value());
  auto& done = std::get<StatusDone>(got[1]);
  EXPECT_EQ(done.lease, 4u);
  EXPECT_EQ(done.operation, Operation::None);
  EXPECT_NE(done.bytes->find("\"path\":\"\xEF\xBF\xBD.txt\",\"badge\":\"?\",\"lossy\":true"), std::string::npos) << *done.bytes;
}

TEST(StatusWorker, FoldersWithoutAUsableRepository) {
  test::TempDir tmp;
  fs::create_directories(tmp / "plain");
  test::sh(tmp.path, "git init -q --bare bare.git");
  struct Case {
    fs::path key;
    std::optional<std::string> bytes;
    Operation op;
  };
  std::vector<Case> cases = {{tmp / "plain", std::nullopt, Operation::NoRepository},
                             {tmp / "missing", std::nullopt, Operation::NoRepository},
                             {tmp / "bare.git", R"({"kind":"not-supported","reason":"other","detail":""})",
                              Operation::NoRepository}};
  for (auto& c : cases) {
    auto got = run(StatusJob{c.key.string(), {"f"}, {}, 1, true, {}});
    ASSERT_EQ(got.size(), 1u) << c.key;
    auto& d = std::get<StatusDone>(got[0]);
    EXPECT_EQ(d.bytes ? std::optional(*d.bytes) : std::nullopt, c.bytes) << c.key;
    EXPECT_EQ(d.operation, c.op) << c.key;
  }
}

}  // namespace
}  // namespace brelk::git::statuses
