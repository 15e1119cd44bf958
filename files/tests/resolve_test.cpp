#include "files/resolve.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <condition_variable>

#include "files/tests/support.hpp"

namespace brelk::folders::resolve {
namespace {

TEST(ResolveTest, PathsAndTheirRefusals) {
  test::TempDir d;
  fs::create_directory(d.path / "real");
  fs::create_directory_symlink(d.path / "real", d.path / "via");
  std::ofstream(d.path / "file") << "x";
  EXPECT_EQ(resolve("rel/path").error().message, "the path rel/path is not absolute");
  auto plain = resolve((d.path / "real").string());
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->identity);
  EXPECT_FALSE(plain->given);
  auto slashed = resolve((d.path / "real").string() + "//");
  EXPECT_FALSE(slashed->given);  // its given form equals the canonical path
  auto linked = resolve((d.path / "via").string());
  EXPECT_EQ(linked->path, (d.path / "real").string());
  EXPECT_EQ(linked->given, std::optional<std::string>((d.path / "via").string()));
  auto file = resolve((d.path / "file").string());
  EXPECT_EQ(file.error().code, ErrorCode::not_found);
  EXPECT_EQ(file.error().message, "the path " + (d.path / "file").string() + " is not a folder");
  EXPECT_EQ(resolve((d.path / "none").string()).error().code, ErrorCode::not_found);
  EXPECT_EQ(as_given("///"), "/");
  EXPECT_EQ(as_given("/a/b/"), "/a/b");
  EXPECT_EQ(check_folder((d.path / "via").string())->message, "the path is not a folder");
  EXPECT_FALSE(check_folder((d.path / "real").string()));
}

TEST(ResolveTest, StartFolderRefusesALinkAndFallsBack) {
  test::TempDir d;
  fs::create_directories(d.path / "f/sub");
  fs::create_directory_symlink(d.path, d.path / "f/out");
  EXPECT_EQ(start_folder({(d.path / "f").string(), "sub", false}).value(), (d.path / "f/sub").string());
  EXPECT_FALSE(start_folder({(d.path / "f").string(), "out", false}));
  EXPECT_EQ(start_folder({(d.path / "f").string(), "out", true}).value(), (d.path / "f").string());
}

TEST(ResolveTest, SpawnAnswersOnceOnItsThread) {
  test::TempDir d;
  std::mutex m;
  std::condition_variable cv;
  std::optional<ResolveDone> got;
  spawn(7, d.path.string(), std::nullopt, std::nullopt, [&](ResolveDone r) {
    std::lock_guard g(m);
    got = std::move(r);
    cv.notify_all();
  });
  std::unique_lock g(m);
  ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return got.has_value(); }));
  EXPECT_EQ(got->key, 7u);
  EXPECT_EQ(std::get<Resolved>(got->result).path, d.path.string());
}

}  // namespace
}  // namespace brelk::folders::resolve
