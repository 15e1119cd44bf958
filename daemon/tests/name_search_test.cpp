// files.search through the real daemon on a real project folder: the first search answers from
// an index still listing and the window hears files.indexed once it has finished; a repository
// found below the folder is listed once, under the folder, with its path; check files the
// index lost come back under "gone"; the refusals with their texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x\n";
}

struct NameSearch : ProjectTest {
  json::Value search(const std::string& query, json::Value check = json::Value::array()) {
    json::Value b = json::Value::object();
    b["project"] = project;
    b["query"] = query;
    if (!check.empty()) b["check"] = check;
    return w->ask("files.search", b);
  }
  // The paths of a reply's files, best first.
  static std::vector<std::string> paths(const json::Value& reply) {
    std::vector<std::string> out;
    for (const auto& f : reply.at("ok").at("files")) out.push_back(f.at("path").get<std::string>());
    return out;
  }
  bool indexed(std::chrono::milliseconds limit = 10s) {
    return w->event("files.indexed", [&](const json::Value& e) { return e.at("project") == project; }, limit)
        .has_value();
  }
  // Opens `plain` and waits until its one found repository shows.
  void open_with_found(const fs::path& plain, const std::string& repo) {
    open(plain, "no-git");
    ASSERT_TRUE(w->event("folder.state", [&](const json::Value& e) {
      if (e.value("folder", "") != folder || !e.at("state").contains("found")) return false;
      const auto& r = e.at("state").at("found").at("repositories");
      return r.size() == 1 && r[0].at("path") == repo;
    })) << daemon->log();
  }
};

TEST_F(NameSearch, FirstAnswerIsPartialThenIndexedAndAFoundRepositoryIsListedOnce) {
  const auto plain = work.path / "plain";
  for (const auto* p : {"src/main.rs", "docs/guide.md", "a/b/c/domain.txt", ".cache/main.tmp"}) touch(plain / p);
  make_repo(plain / "inner", {"main.c"});
  open_with_found(plain, "inner");

  const auto first = search("main");
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(first["ok"]["partial"], true);
  ASSERT_TRUE(indexed()) << daemon->log();

  const auto done = search("main");
  ASSERT_TRUE(done.contains("ok")) << done.dump();
  EXPECT_EQ(done["ok"]["partial"], false);
  EXPECT_EQ(done["ok"]["slow"], json::Value::array());
  const auto got = paths(done);
  // The two names that begin with the query first; the file of the found repository once,
  // under the folder's id with its path; nothing of the dot folder.
  ASSERT_GE(got.size(), 2u) << done.dump();
  EXPECT_EQ(std::set<std::string>(got.begin(), got.begin() + 2), (std::set<std::string>{"inner/main.c", "src/main.rs"}));
  EXPECT_EQ(std::count(got.begin(), got.end(), ".cache/main.tmp"), 0) << done.dump();
  EXPECT_EQ(std::count(got.begin(), got.end(), "a/b/c/domain.txt"), 1) << done.dump();
  EXPECT_EQ(std::count(got.begin(), got.end(), "inner/main.c"), 1) << done.dump();
  EXPECT_EQ(std::count(got.begin(), got.end(), "main.c"), 0) << done.dump();
  for (const auto& f : done["ok"]["files"]) EXPECT_EQ(f.at("folder"), folder);
  for (const auto& p : got) EXPECT_EQ(p.find(".git/"), std::string::npos) << p;
  EXPECT_EQ(done["ok"]["total"], got.size());

  // A file made later is found through the change notices.
  touch(plain / "src/mainline.rs");
  bool seen = false;
  for (int k = 0; k < 100 && !seen; ++k) {
    const auto again = search("mainline");
    const auto now = paths(again);
    seen = !now.empty() && now[0] == "src/mainline.rs";
    if (!seen) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(seen) << daemon->log();
  // A blank query lists files.
  EXPECT_FALSE(paths(search("   ")).empty());
}

TEST_F(NameSearch, CheckFilesThatTheIndexLostAreGone) {
  const auto plain = work.path / "plain";
  touch(plain / "keep.txt");
  touch(plain / "sub/old.txt");
  open(plain, "no-git");
  (void)search("");
  ASSERT_TRUE(indexed()) << daemon->log();
  fs::remove(plain / "sub/old.txt");
  json::Value check = json::Value::array();
  for (const auto* p : {"keep.txt", "sub/old.txt"}) check.push_back(json::Value::array({folder, p}));
  bool gone = false;
  for (int k = 0; k < 100 && !gone; ++k) {
    const auto r = search("txt", check);
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    const auto& g = r["ok"]["gone"];
    gone = g.size() == 1 && g[0].at("folder") == folder && g[0].at("path") == "sub/old.txt";
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone) << daemon->log();
}

TEST_F(NameSearch, Refusals) {
  const auto plain = work.path / "plain";
  touch(plain / "a.txt");
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 10'000; ++i) touch(plain / ("big" + std::to_string(k)) / ("f" + std::to_string(i)));
  }
  open(plain, "no-git");

  // Two searches of the project sent at once while its index lists its large levels (it answers
  // between levels): the second is refused until the first has its reply.
  ASSERT_TRUE(search("").contains("ok"));
  json::Value q = json::Value::object();
  q["project"] = project;
  q["query"] = "f1";
  q["req"] = "files.search";
  q["id"] = 9001;
  const json::Value one = q;
  q["id"] = 9002;
  auto replies = both_replies(*w, one, q);
  ASSERT_TRUE(replies);
  const auto first = &replies->first;
  const auto second = &replies->second;
  EXPECT_TRUE(first->contains("ok")) << first->dump();
  EXPECT_EQ(second->value("err", ""), "a search of this project is in flight: send the query after its reply")
      << second->dump();

  EXPECT_TRUE(search(std::string(256, 'a')).contains("ok"));
  const auto long_query = search(std::string(257, 'a'));
  EXPECT_EQ(long_query.value("err", ""), "the query is longer than 256 bytes") << long_query.dump();
  EXPECT_EQ(search("a\tb").value("err", ""), "the query holds a control character");
  EXPECT_EQ(search("a\xc2\x85").value("err", ""), "the query holds a control character");

  json::Value hundred = json::Value::array();
  for (int i = 0; i < 100; ++i) hundred.push_back(json::Value::array({folder, "f" + std::to_string(i)}));
  EXPECT_TRUE(search("a", hundred).contains("ok"));
  hundred.push_back(json::Value::array({folder, "one-more"}));
  EXPECT_EQ(search("a", hundred).value("err", ""), "the check holds more than 100 files");

  json::Value b = json::Value::object();
  b["project"] = 999;
  b["query"] = "a";
  const auto unknown = w->ask("files.search", b);
  EXPECT_EQ(unknown.value("err", ""), "the daemon has no project 999") << unknown.dump();
  EXPECT_EQ(unknown.value("code", ""), "not-found");
}

}  // namespace
}  // namespace brelk::e2e
