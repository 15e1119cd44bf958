// files.text_search through the real daemon on real project folders: hits with their excerpts,
// ranges and context lines; the size and binary rules; a file that starts with a byte-order
// mark; the cap reached across two files; an `only` list in its order; two projects sharing a
// folder; unsaved buffers standing in for a file, for a file no index lists, and one of a
// project outside the search; the empty query; an invalid pattern; a second search cancelling
// the first; the summary log line.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <string>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Reads every file below `root` once: a file's first read changes its access time, which the
// folder watcher reports as a change (and may make the index list the folder again).
void read_all(const fs::path& root) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    char c;
    in.read(&c, 1);
  }
}

struct TextSearch : ProjectTest {
  json::Value ask(json::Value b) { return w->ask("files.text_search", std::move(b)); }
  json::Value query(const std::string& q, std::optional<std::uint32_t> cap = std::nullopt) {
    json::Value b = json::Value::object();
    b["query"] = q;
    b["projects"] = json::Value::array({project});
    if (cap) b["cap"] = *cap;
    return ask(b);
  }
  // Asks until the folder's index has listed every file (the reply is no longer partial).
  json::Value settled(json::Value b) {
    json::Value r;
    for (int k = 0; k < 100; ++k) {
      r = ask(b);
      if (!r.contains("ok") || !r["ok"]["partial"].get<bool>()) return r;
      std::this_thread::sleep_for(50ms);
    }
    return r;
  }
  static std::vector<std::string> paths(const json::Value& r) {
    std::vector<std::string> out;
    for (const auto& f : r.at("ok").at("files")) out.push_back(f.at("path").get<std::string>());
    return out;
  }
};

TEST_F(TextSearch, HitsRulesCapOnlyBuffersAndRefusals) {
  const auto root = work.path / "proj";
  write(root / "src/a.txt", "one\ntwo\nthe needle here\nthree\nfour\n");
  write(root / "src/b.txt", "needle needle\n");
  write(root / "bom.txt", "\xEF\xBB\xBFneedle first\n");
  write(root / "big.txt", std::string(5'000'001, 'x'));
  write(root / "bin.dat", std::string("needle\0", 7) + "needle\n");
  read_all(root);
  open(root, "no-git");

  json::Value b = json::Value::object();
  b["query"] = "needle";
  b["projects"] = json::Value::array({project});
  const auto r = settled(b);
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(paths(r), (std::vector<std::string>{"bom.txt", "src/a.txt", "src/b.txt"})) << r.dump();
  EXPECT_EQ(r["ok"]["large"], 1);
  EXPECT_EQ(r["ok"]["more"], false);
  EXPECT_EQ(r["ok"]["stopped"], false);
  EXPECT_EQ(r["ok"]["cancelled"], false);
  const auto& bom = r["ok"]["files"][0];
  EXPECT_EQ(bom["hits"][0]["ranges"], json::Value::array({json::Value::array({0, 6})}));
  EXPECT_EQ(bom["project"], project);
  EXPECT_EQ(bom["folder"], folder);
  const auto& a = r["ok"]["files"][1];
  EXPECT_EQ(a["hits"][0]["line"], 3);
  EXPECT_EQ(a["hits"][0]["text"], "the needle here");
  EXPECT_EQ(a["hits"][0]["ranges"], json::Value::array({json::Value::array({4, 10})}));
  // Two lines of context before and after.
  std::vector<int> lines;
  for (const auto& c : a["context"]) lines.push_back(c["line"].get<int>());
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(r["ok"]["files"][2]["hits"][0]["ranges"].size(), 2u);
  EXPECT_TRUE(daemon->wait_log("text search of files ends: end, 3 hits, 1 large, 0 unreadable, 0 in the cloud,"))
      << daemon->log();

  // The cap across two files: the first whole, then one hit of the next, and more.
  json::Value two_hits = b;
  two_hits["cap"] = 2;
  // (The first reads of new files change their access times; the index may list them again.)
  const auto capped = settled(two_hits);
  ASSERT_TRUE(capped.contains("ok")) << capped.dump();
  EXPECT_EQ(paths(capped), (std::vector<std::string>{"bom.txt", "src/a.txt"}));
  EXPECT_EQ(capped["ok"]["more"], true);
  EXPECT_TRUE(daemon->wait_log("text search of files ends: cap, 2 hits,")) << daemon->log();

  // An only list: those files only, in its order.
  json::Value only = json::Value::object();
  only["query"] = "needle";
  only["only"] = json::Value::array();
  for (const auto* p : {"src/b.txt", "src/a.txt"}) {
    json::Value o = json::Value::object();
    o["project"] = project;
    o["folder"] = folder;
    o["path"] = p;
    only["only"].push_back(o);
  }
  EXPECT_EQ(paths(ask(only)), (std::vector<std::string>{"src/b.txt", "src/a.txt"}));

  // Buffers: one stands in for a listed file, one for a file that does not exist; a buffer of
  // a project outside the search is left out.
  json::Value second = json::Value::object();
  second["path"] = (work.path / "other").string();
  fs::create_directories(work.path / "other");
  auto opened = w->ask("project.open", second);
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  const auto other = opened["ok"]["opened"]["id"];
  const auto other_folder = opened["ok"]["opened"]["folders"][0]["id"];
  auto buffer = [](const json::Value& p, const json::Value& f, const std::string& path, const std::string& text) {
    json::Value v = json::Value::object();
    v["project"] = p;
    v["folder"] = f;
    v["path"] = path;
    v["text"] = text;
    return v;
  };
  json::Value bufs = b;
  bufs["buffers"] = json::Value::array({buffer(project, folder, "src/b.txt", "no match now\n"),
                                        buffer(project, folder, "new.txt", "x\nunsaved needle\n"),
                                        buffer(other, other_folder, "o.txt", "needle\n")});
  const auto with = settled(bufs);
  ASSERT_TRUE(with.contains("ok")) << with.dump();
  EXPECT_EQ(paths(with), (std::vector<std::string>{"bom.txt", "new.txt", "src/a.txt"})) << with.dump();
  for (const auto& f : with["ok"]["files"]) {
    EXPECT_EQ(f.value("buffer", false), f["path"] == "new.txt") << f.dump();
  }

  // The empty query, an invalid pattern, an unknown project.
  EXPECT_EQ(query("")["ok"]["files"], json::Value::array());
  json::Value bad = b;
  bad["query"] = "(needle";
  bad["regex"] = true;
  const auto invalid = ask(bad);
  ASSERT_TRUE(invalid.contains("ok")) << invalid.dump();
  EXPECT_EQ(invalid["ok"]["invalid"]["field"], "query");
  EXPECT_TRUE(invalid["ok"]["invalid"].contains("at")) << invalid.dump();
  json::Value unknown = b;
  unknown["projects"] = json::Value::array({999});
  EXPECT_EQ(ask(unknown).value("code", ""), "not-found");
}

TEST_F(TextSearch, TwoProjectsSharingAFolderAndASecondSearchCancellingTheFirst) {
  const auto shared = work.path / "shared";
  write(shared / "s.txt", "needle\n");
  for (int i = 0; i < 3'000; ++i) write(shared / "many" / ("f" + std::to_string(i) + ".txt"), "hay\n");
  fs::create_directories(work.path / "two");
  read_all(shared);
  open(shared, "no-git");
  json::Value b = json::Value::object();
  b["path"] = (work.path / "two").string();
  const auto two = w->ask("project.open", b)["ok"]["opened"]["id"];
  json::Value attach = json::Value::object();
  attach["project"] = two;
  attach["path"] = shared.string();
  ASSERT_TRUE(w->ask("project.attach-folder", attach)["ok"].contains("linked"));

  json::Value q = json::Value::object();
  q["query"] = "needle";
  q["projects"] = json::Value::array({two, project});
  const auto r = settled(q);
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  ASSERT_EQ(r["ok"]["files"].size(), 2u) << r.dump();
  // One FileHits each, in the order of the request's projects.
  EXPECT_EQ(r["ok"]["files"][0]["project"], two);
  EXPECT_EQ(r["ok"]["files"][1]["project"], project);

  // Two searches sent together: the first is answered cancelled, the second normally. A pair
  // that meets a listing started again under it (partial answers, nothing to cancel) goes again
  // once the listing is whole.
  q["query"] = "nothing-matches";
  q["req"] = "files.text_search";
  json::Value one = q;
  q["query"] = "needle";
  std::optional<std::pair<json::Value, json::Value>> replies;
  for (int k = 0, id = 9001; k < 20; ++k, id += 2) {
    json::Value whole = q;
    whole.erase("req");
    whole.erase("id");
    settled(whole);
    one["id"] = id;
    q["id"] = id + 1;
    replies = both_replies(*w, one, q);
    if (!replies || !replies->second.contains("ok") || !replies->first.contains("ok")) break;
    if (replies->first["ok"]["cancelled"] == true && !replies->second["ok"]["partial"].get<bool>()) break;
  }
  ASSERT_TRUE(replies);
  const auto first = &replies->first;
  const auto second = &replies->second;
  EXPECT_EQ((*first)["ok"]["cancelled"], true) << first->dump();
  EXPECT_EQ((*second)["ok"]["cancelled"], false) << second->dump();
  EXPECT_EQ((*second)["ok"]["files"].size(), 2u) << second->dump();
}

}  // namespace
}  // namespace brelk::e2e
