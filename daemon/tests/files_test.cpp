// The file service through the real daemon on real folders: level listings in pages, text,
// binary, image and too-large reads, writes against stamps, links and paths outside the
// folder, change notices, viewed marks, diff and staging of a repository file, and the
// clean-up of an interrupted write's temporary at the next start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

bool has_path(const json::Value& e, const std::string& p) {
  for (const auto& x : e.at("paths"))
    if (x == p) return true;
  return false;
}

struct Files : ProjectTest {
  json::Value write(const std::string& path, const std::string& text, const json::Value& stamp) {
    auto b = body(path);
    b["text"] = text;
    b["stamp"] = stamp;
    return w->ask("files.write", b);
  }
};

std::string code_of(const json::Value& reply) {
  if (!reply.contains("err")) return "ok";
  return reply.value("code", "error");
}

TEST_F(Files, ListsALargeLevelInPages) {
  fs::create_directories(work.path / "big/sub");
  for (int i = 0; i < 10'050; ++i) std::ofstream(work.path / "big" / ("f" + std::to_string(i)));
  open(work.path / "big", "no-git");

  auto first = w->ask("files.list", body(""));
  ASSERT_TRUE(first.contains("ok")) << first.dump().substr(0, 500);
  EXPECT_EQ(first["ok"]["entries"].size(), 10'000u);
  EXPECT_EQ(first["ok"]["total"], 10'051u);
  EXPECT_EQ(first["ok"]["entries"][0]["name"], "sub");  // folders first
  ASSERT_TRUE(first["ok"]["next"].is_number());
  const std::uint64_t next = first["ok"]["next"];

  auto b = body("");
  b["after"] = next;
  auto second = w->ask("files.list", b);
  ASSERT_TRUE(second.contains("ok")) << second.dump().substr(0, 500);
  EXPECT_EQ(second["ok"]["entries"].size(), 51u);
  EXPECT_TRUE(second["ok"]["next"].is_null());

  // A cursor of an older listing, and one of a level never listed, are refused.
  (void)w->ask("files.list", body(""));
  auto stale = w->ask("files.list", b);
  EXPECT_EQ(stale["err"], "the level listed again: list it with no `after`") << stale.dump();
  auto never = body("sub");
  never["after"] = next;
  auto refused = w->ask("files.list", never);
  EXPECT_EQ(refused["err"], "the level has no listing: list it with no `after` first");

  // A level outside the folder is refused by the path rule.
  EXPECT_EQ(code_of(w->ask("files.list", body("../x"))), "error");
}

TEST_F(Files, ReadsTextBinaryImageAndTooLarge) {
  fs::create_directories(work.path / "f");
  std::ofstream(work.path / "f/a.txt") << "hello\n";
  std::ofstream(work.path / "f/b.bin", std::ios::binary) << std::string("ab\0cd", 5);
  std::ofstream(work.path / "f/big.txt") << std::string(5'000'001, 'x');
  // The smallest valid PNG header is enough for the type; the bytes come back in Base64.
  std::ofstream(work.path / "f/p.png", std::ios::binary)
      << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
  fs::create_symlink("a.txt", work.path / "f/in.txt");
  fs::create_symlink("../outside.txt", work.path / "f/out.txt");
  open(work.path / "f", "no-git");

  auto text = w->ask("file.read", body("a.txt"));
  ASSERT_TRUE(text.contains("ok")) << text.dump();
  EXPECT_EQ(text["ok"]["kind"], "text");
  EXPECT_EQ(text["ok"]["text"], "hello\n");
  EXPECT_EQ(w->ask("file.read", body("b.bin"))["ok"]["kind"], "binary");
  auto large = w->ask("file.read", body("big.txt"));
  EXPECT_EQ(large["ok"]["kind"], "too-large") << large.dump();
  auto image = w->ask("file.read_image", body("p.png"));
  EXPECT_EQ(image["ok"]["kind"], "image") << image.dump();
  EXPECT_EQ(image["ok"]["mime"], "image/png") << image.dump();
  EXPECT_EQ(w->ask("file.read_image", body("a.txt"))["ok"]["kind"], "unsupported");
  auto gone = w->ask("file.read", body("nothere.txt"));
  EXPECT_EQ(code_of(gone), "not-found") << gone.dump();

  // A link that stays inside reads its target and names it; one that leaves is only a link.
  auto in = w->ask("file.read", body("in.txt"));
  EXPECT_EQ(in["ok"]["text"], "hello\n") << in.dump();
  EXPECT_EQ(in["ok"]["real"], "a.txt") << in.dump();
  auto out = w->ask("file.read", body("out.txt"));
  EXPECT_EQ(out["ok"]["kind"], "link") << out.dump();
  EXPECT_EQ(out["ok"]["target"], "../outside.txt") << out.dump();

  // No repository holds this folder.
  auto diff = w->ask("git.diff", body("a.txt"));
  EXPECT_EQ(diff["err"], "the folder has no git") << diff.dump();
  EXPECT_EQ(code_of(diff), "no-git");
}

// A failed path check answers with the check's own code for writes and viewed marks, and with
// the generic failure for the reads, listings and diffs.
TEST_F(Files, PathChecksAnswerInTheirRequestsWay) {
  fs::create_directories(work.path / "f");
  std::ofstream(work.path / "f/a.txt") << "a\n";
  open(work.path / "f", "no-git");

  struct Case {
    std::string req;
    std::string path;
    std::string code;
  };
  for (const auto& c : std::vector<Case>{{"files.list", "../x", "error"},
                                         {"files.close", "../x", "error"},
                                         {"file.read", "../x", "error"},
                                         {"file.read", "", "error"},
                                         {"file.read_image", "/etc/passwd", "error"},
                                         {"git.diff", "../x", "error"},
                                         {"files.write", "../x", "bad-path"},
                                         {"file.viewed", "../x", "bad-path"},
                                         {"file.viewed", "", "bad-path"}}) {
    auto b = body(c.path);
    if (c.req == "files.write") b["text"] = "x";
    if (c.req == "file.viewed") b["viewed"] = true;
    auto reply = w->ask(c.req, b);
    EXPECT_EQ(code_of(reply), c.code) << c.req << " " << c.path << ": " << reply.dump();
  }

  // A folder that the project does not hold, and a project the daemon does not know.
  auto b = body("a.txt");
  b["folder"] = "11111111111111111111111111111111";
  auto no_folder = w->ask("file.read", b);
  EXPECT_EQ(no_folder["err"], "the daemon has no folder 11111111111111111111111111111111") << no_folder.dump();
  json::Value vl = json::Value::object();
  vl["project"] = project.get<std::int64_t>() + 100;
  vl["folder"] = folder;
  auto no_project = w->ask("viewed.list", vl);
  EXPECT_TRUE(no_project.value("err", "").starts_with("the daemon has no project ")) << no_project.dump();

  // Closing a level answers null.
  ASSERT_TRUE(w->ask("files.list", body("")).contains("ok"));
  auto closed = w->ask("files.close", body(""));
  ASSERT_TRUE(closed.contains("ok")) << closed.dump();
  EXPECT_TRUE(closed["ok"].is_null());
  auto after = body("");
  after["after"] = 1;
  EXPECT_EQ(w->ask("files.list", after)["err"], "the level has no listing: list it with no `after` first");
}

TEST_F(Files, WritesAgainstStampsAndRefusesLinksAndOutside) {
  fs::create_directories(work.path / "f");
  std::ofstream(work.path / "f/a.txt") << "one\n";
  fs::create_symlink("a.txt", work.path / "f/l.txt");
  fs::create_directories(work.path / "f/real");
  fs::create_symlink("real", work.path / "f/ld");
  open(work.path / "f", "no-git");

  auto read = w->ask("file.read", body("a.txt"));
  const auto stamp = read["ok"]["stamp"];
  ASSERT_FALSE(stamp.is_null()) << read.dump();
  auto saved = write("a.txt", "two\n", stamp);
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_NE(saved["ok"]["stamp"], stamp);
  std::ifstream in(work.path / "f/a.txt");
  std::string now((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(now, "two\n");

  // The stamp the window held is stale now.
  EXPECT_EQ(code_of(write("a.txt", "three\n", stamp)), "conflict");
  // A new file needs no stamp.
  EXPECT_EQ(code_of(write("new.txt", "n\n", nullptr)), "ok");

  struct Case {
    std::string path;
    std::string code;
  };
  for (const auto& c : std::vector<Case>{{"l.txt", "link"}, {"ld/x.txt", "link"}, {"real", "not-allowed"},
                                         {"nofolder/x.txt", "not-found"}, {"../outside.txt", "bad-path"},
                                         {"/etc/x", "bad-path"}, {"x\ny.txt", "bad-path"}}) {
    EXPECT_EQ(code_of(write(c.path, "x", nullptr)), c.code) << c.path;
  }
  EXPECT_FALSE(fs::exists(work.path / "outside.txt"));
  EXPECT_FALSE(fs::exists(work.path / "f/real/x.txt"));
  auto big = write("big.txt", std::string(5'000'001, 'x'), nullptr);
  EXPECT_EQ(code_of(big), "too-large") << big.dump().substr(0, 300);
  EXPECT_FALSE(fs::exists(work.path / "f/big.txt"));
  EXPECT_FALSE(fs::exists(work.path / "f/x\ny.txt"));
  for (const auto& e : fs::directory_iterator(work.path / "f"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".brelk-write-")) << e.path();
}

TEST_F(Files, ChangesOnDiskReachTheWindowAndClearViewedMarks) {
  fs::create_directories(work.path / "f/docs");
  fs::create_directories(work.path / "f/node_modules");
  std::ofstream(work.path / "f/a.txt") << "a\n";
  std::ofstream(work.path / "f/node_modules/p.txt") << "p\n";
  open(work.path / "f", "no-git");
  ASSERT_TRUE(w->ask("files.list", body("")).contains("ok"));

  // A new top-level file of a listed level.
  std::ofstream(work.path / "f/new.txt") << "n\n";
  auto changed = w->event("files.changed", [&](const json::Value& e) {
    return e.value("folder", "") == folder && has_path(e, "new.txt");
  });
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["project"], project);

  // A viewed mark: set against the stamp the window read, listed, then cleared by a change.
  const auto stamp = w->ask("file.read", body("a.txt"))["ok"]["stamp"];
  auto b = body("a.txt");
  b["viewed"] = true;
  b["stamp"] = stamp;
  auto viewed = w->ask("file.viewed", b);
  ASSERT_TRUE(viewed.contains("ok")) << viewed.dump();
  EXPECT_EQ(viewed["ok"]["viewed"], true);
  json::Value vl = json::Value::object();
  vl["project"] = project;
  vl["folder"] = folder;
  EXPECT_EQ(w->ask("viewed.list", vl)["ok"]["paths"], json::Value::array({"a.txt"}));

  std::ofstream(work.path / "f/a.txt", std::ios::app) << "more\n";
  auto cleared = w->event("viewed.changed", [&](const json::Value& e) { return has_path(e, "a.txt"); });
  ASSERT_TRUE(cleared);
  EXPECT_EQ(w->ask("viewed.list", vl)["ok"]["paths"], json::Value::array());

  // A stamp that no longer matches the file is refused as a conflict.
  auto late = w->ask("file.viewed", b);
  EXPECT_EQ(late, (json::Value{{"re", late.value("re", 0)},
                               {"err", "the file changed after the window read it"},
                               {"code", "conflict"}}));
  // Clearing answers at once.
  b["viewed"] = false;
  EXPECT_EQ(w->ask("file.viewed", b)["ok"]["viewed"], false);

  // A save of a marked file clears its mark.
  const auto now = w->ask("file.read", body("a.txt"))["ok"]["stamp"];
  b["viewed"] = true;
  b["stamp"] = now;
  ASSERT_TRUE(w->ask("file.viewed", b).contains("ok"));
  auto saved = write("a.txt", "saved\n", now);
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  ASSERT_TRUE(w->event("viewed.changed", [&](const json::Value& e) { return has_path(e, "a.txt"); }));
  EXPECT_EQ(w->ask("viewed.list", vl)["ok"]["paths"], json::Value::array());

  // A file that the window reads is followed even inside a folder whose changes are quiet.
  ASSERT_TRUE(w->ask("file.read", body("node_modules/p.txt")).contains("ok"));
  std::ofstream(work.path / "f/node_modules/p.txt", std::ios::app) << "more\n";
  ASSERT_TRUE(w->event("files.changed", [&](const json::Value& e) { return has_path(e, "node_modules/p.txt"); }));
}

TEST_F(Files, DiffAndStagingOfARepositoryFile) {
  make_repo(work.path / "repo");
  open(work.path / "repo", "branch");
  std::ofstream(work.path / "repo/a.txt") << "changed\n";

  auto diff = w->ask("git.diff", body("a.txt"));
  ASSERT_TRUE(diff.contains("ok")) << diff.dump();
  EXPECT_EQ(diff["ok"]["head"]["text"], "a\n") << diff.dump();
  EXPECT_EQ(diff["ok"]["work"]["text"], "changed\n") << diff.dump();

  json::Value paths = json::Value::object();
  paths["project"] = project;
  paths["folder"] = folder;
  paths["paths"] = json::Value::array({"a.txt"});
  auto staged = w->ask("git.stage", paths);
  ASSERT_TRUE(staged.contains("ok")) << staged.dump();
  EXPECT_EQ(git_out(root, "diff --cached --name-only"), "a.txt\n");
  auto unstaged = w->ask("git.unstage", paths);
  ASSERT_TRUE(unstaged.contains("ok")) << unstaged.dump();
  EXPECT_EQ(git_out(root, "diff --cached --name-only"), "");

  // A path whose folder part is a link is refused, the others are still written.
  fs::create_directories(root / "sub");
  std::ofstream(root / "sub/x.txt") << "x\n";
  fs::create_symlink("sub", root / "lnk");
  paths["paths"] = json::Value::array({"lnk/x.txt", "a.txt"});
  auto some = w->ask("git.stage", paths);
  ASSERT_TRUE(some.contains("ok")) << some.dump();
  ASSERT_EQ(some["ok"]["refused"].size(), 1u) << some.dump();
  EXPECT_EQ(some["ok"]["refused"][0]["path"], "lnk/x.txt");
  EXPECT_EQ(some["ok"]["refused"][0]["reason"], "outside");
  EXPECT_EQ(git_out(root, "diff --cached --name-only"), "a.txt\n");

  // The staged side, and a file git does not know.
  json::Value d = body("a.txt");
  d["against"] = "staged";
  auto staged_diff = w->ask("git.diff", d);
  EXPECT_EQ(staged_diff["ok"]["work"]["text"], "changed\n") << staged_diff.dump();
  EXPECT_EQ(staged_diff["ok"]["head"]["text"], "a\n") << staged_diff.dump();
  std::ofstream(root / "new.txt") << "n\n";
  EXPECT_EQ(w->ask("git.diff", body("new.txt"))["ok"]["header"]["kind"], "untracked");

  struct Case {
    json::Value list;
    std::string code;
    std::string err;
  };
  json::Value many = json::Value::array();
  for (int i = 0; i < 5'001; ++i) many.push_back("f" + std::to_string(i));
  for (const auto& c : std::vector<Case>{
           {json::Value::array(), "bad-path", "the request names no path"},
           {many, "too-many", "the request names more than 5000 paths"},
           {json::Value::array({"a.txt", "../x"}), "bad-path", ""}}) {
    paths["paths"] = c.list;
    auto reply = w->ask("git.stage", paths);
    EXPECT_EQ(code_of(reply), c.code) << reply.dump().substr(0, 300);
    if (!c.err.empty()) EXPECT_EQ(reply.value("err", ""), c.err);
  }
}

TEST_F(Files, AnInterruptedWriteLeavesNoTemporaryAfterTheNextStart) {
  fs::create_directories(work.path / "f");
  fs::create_directories(work.path / "other");
  open(work.path / "f", "no-git");
  w.reset();
  daemon->terminate();
  ASSERT_TRUE(daemon->wait_exit());

  // What a daemon killed in the middle of a write leaves: its temporary and the journal line;
  // beside it a line of a folder the daemon does not know, whose file must stay.
  const std::string temp = ".brelk-write-0123456789abcdef";
  std::ofstream(root / temp) << "half";
  std::ofstream(work.path / "other" / temp) << "keep";
  {
    std::ofstream journal(daemon->data() / "write-pending");
    journal << folder << "\t" << temp << "\n";
    journal << "11111111111111111111111111111111\t../other/" << temp << "\n";
  }
  daemon.reset();
  daemon.emplace(install, home.path);
  ASSERT_TRUE(daemon->wait_log("a temporary file of an interrupted write went"));
  EXPECT_TRUE(daemon->wait_log("a temporary file of an interrupted write stays: the folder record is unknown"));
  EXPECT_FALSE(fs::exists(root / temp));
  EXPECT_TRUE(fs::exists(work.path / "other" / temp));
}

// A viewed mark on a file inside a quiet folder is followed after a restart too: a change of the
// file clears the mark without any window reading the file again.
TEST_F(Files, AViewedMarkInAQuietFolderIsFollowedAfterARestart) {
  fs::create_directories(work.path / "f/node_modules");
  std::ofstream(work.path / "f/node_modules/p.txt") << "p\n";
  open(work.path / "f", "no-git");
  const auto stamp = w->ask("file.read", body("node_modules/p.txt"))["ok"]["stamp"];
  auto b = body("node_modules/p.txt");
  b["viewed"] = true;
  b["stamp"] = stamp;
  ASSERT_TRUE(w->ask("file.viewed", b).contains("ok"));

  w.reset();
  daemon.reset();
  daemon.emplace(install, home.path);
  w.emplace(install, daemon->ui_sock());
  // A change the window hears of first: the reader runs and its start-up batches are behind it.
  ASSERT_TRUE(w->ask("files.list", body("")).contains("ok"));
  std::ofstream(work.path / "f/x.txt") << "x\n";
  ASSERT_TRUE(w->event("files.changed", [&](const json::Value& e) { return has_path(e, "x.txt"); }));
  std::ofstream(work.path / "f/node_modules/p.txt", std::ios::app) << "more\n";
  EXPECT_TRUE(w->event("viewed.changed", [&](const json::Value& e) { return has_path(e, "node_modules/p.txt"); }));
}

}  // namespace
}  // namespace brelk::e2e
