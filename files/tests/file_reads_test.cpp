// Reads and listings of real folders: size and zero-byte bounds, links, images, the level order.
#include "files/file_reads.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>

#include "files/tests/support.hpp"
#include "protocol/json.hpp"

namespace brelk::filesvc {
namespace {

namespace fs = std::filesystem;
using folders::test::TempDir;

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the next step. An existing file is overwritten.
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_ok(const fs::path& root, const std::string& rel) {
  auto r = read_text(root, rel);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  // EXPECT does not end the test, so a failed read gives "" and the caller's comparison fails
  // without touching a missing value.
  return r ? r->bytes : "";
}

TEST(Classify, ZeroByteWindowAndMark) {
  std::string a(8'000, 'a');
  // The window is 8,000 bytes: index 7,999 is the last one in it, and index 8,000 below is the
  // first one past it.
  a[7'999] = '\0';
  EXPECT_TRUE(std::holds_alternative<files::ContentBinary>(classify(a).value));
  std::string b(8'001, 'a');
  b[8'000] = '\0';
  EXPECT_TRUE(std::holds_alternative<files::ContentText>(classify(b).value));
  // The three-byte mark is dropped, and the invalid byte FF becomes the replacement character,
  // which sets `lossy`.
  auto t = std::get<files::ContentText>(classify("\xEF\xBB\xBFhi\xFF").value);
  EXPECT_EQ(t.text, "hi\xEF\xBF\xBD");
  EXPECT_TRUE(t.lossy);
}

TEST(ReadText, SizesKindsAndLinks) {
  TempDir d;
  // The limit is inclusive: 5,000,000 bytes are still read as text, and one more gives just the
  // size.
  put(d.path / "exact.txt", std::string(5'000'000, 'x'));
  put(d.path / "over.txt", std::string(5'000'001, 'x'));
  // The explicit length is needed, because a string built from the bare literal would end at the
  // zero byte.
  put(d.path / "bin", std::string("a\0b", 3));
  put(d.path / "sub/real.txt", "inside\n");
  fs::create_symlink("sub/real.txt", d.path / "in_link");
  fs::create_symlink("/etc/hostname", d.path / "out_link");
  fs::create_symlink("sub", d.path / "dir_link");
  ::mkfifo((d.path / "pipe").c_str(), 0600);

  auto exact = read_ok(d.path, "exact.txt");
  EXPECT_TRUE(exact.starts_with(R"({"kind":"text")"));
  EXPECT_EQ(read_ok(d.path, "over.txt"), R"({"kind":"too-large","size":5000001})");
  EXPECT_EQ(read_ok(d.path, "bin"), R"({"kind":"binary","size":3})");
  auto in = read_ok(d.path, "in_link");
  EXPECT_NE(in.find(R"("text":"inside\n")"), std::string::npos);
  EXPECT_NE(in.find(R"("real":"sub/real.txt")"), std::string::npos);
  // A link that leaves the folder is described by its target, while the one that stays inside gave
  // the text and the real path.
  EXPECT_EQ(read_ok(d.path, "out_link"), R"({"kind":"link","target":"/etc/hostname"})");
  EXPECT_EQ(read_ok(d.path, "dir_link"), R"({"kind":"special","type":"folder"})");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so the read
  // must find out the kind without blocking.
  EXPECT_EQ(read_ok(d.path, "pipe"), R"({"kind":"special","type":"fifo"})");
  auto gone = read_text(d.path, "nothing");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().errnum, ENOENT);
  // A folder part through a link is refused, not followed.
  auto through = read_text(d.path, "dir_link/real.txt");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().errnum, ELOOP);
}

TEST(ReadImage, SniffAndSvgName) {
  TempDir d;
  put(d.path / "p.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
  put(d.path / "a.SVG", "\xEF\xBB\xBF  \n<svg/>");
  put(d.path / "a.txt", "\xEF\xBB\xBF  \n<svg/>");
  auto png = read_image(d.path, "p.png");
  ASSERT_TRUE(png);
  // The 8 signature bytes and "rest" make 12 bytes, which base64 turns into 16 characters without
  // padding.
  EXPECT_EQ(png->bytes, R"({"kind":"image","mime":"image/png","data":"iVBORw0KGgpyZXN0"})");
  // The two files hold the same bytes, so the name decides, whatever its case; the mark and the
  // white space before the tag do not matter.
  EXPECT_NE(read_image(d.path, "a.SVG")->bytes.find("image/svg+xml"), std::string::npos);
  EXPECT_EQ(read_image(d.path, "a.txt")->bytes, R"({"kind":"unsupported"})");
}

TEST(Stamps, StampAndChanged) {
  TempDir d;
  put(d.path / "a", "1");
  put(d.path / "b", "2");
  auto sa = stamp(d.path, "a");
  ASSERT_TRUE(sa && *sa);
  EXPECT_EQ((*sa)->size, 1u);
  // The outer layer carries an error and the inner one the stamp, so a missing file is a success
  // without a stamp.
  EXPECT_FALSE(*stamp(d.path, "none"));
  auto sb = *stamp(d.path, "b");
  // Two bytes instead of one change the size, so the change shows even if both writes get the same
  // time.
  put(d.path / "b", "22");
  // "gone" was never written and borrows the stamp of "a"; a file that is not there counts as
  // changed.
  auto ch = changed(d.path, {{"a", **sa}, {"b", *sb}, {"gone", **sa}});
  ASSERT_TRUE(ch);
  EXPECT_EQ(*ch, (std::vector<std::string>{"b", "gone"}));
}

TEST(ListLevel, OrderDropsMarkersAndIgnores) {
  TempDir d;
  folders::test::make_repo(d.path);
  put(d.path / ".gitignore", "build/\n*.log\n");
  put(d.path / "b.txt", "");
  put(d.path / "A.txt", "");
  put(d.path / "x.log", "");
  put(d.path / ".DS_Store", "");
  put(d.path / "zeta/Cargo.toml", "");
  put(d.path / "Alpha/package.json", "");
  put(d.path / "build/out", "");
  fs::create_symlink("zeta", d.path / "link_to_zeta");
  auto l = list_level(d.path, "", nullptr);
  ASSERT_TRUE(l) << l.error().message;
  std::vector<std::string> names;
  for (const auto& e : l->entries) names.push_back(json::parse(e)->at("name").get<std::string>());
  // Folders come first, then the rest, each sorted without regard to case. The link stands among
  // the files although it leads to a folder, ".DS_Store" is left out, and "a.txt" comes from
  // make_repo.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "build", "zeta", ".gitignore", "A.txt", "a.txt", "b.txt",
                                             "link_to_zeta", "x.log"}));
  EXPECT_EQ(l->entries[0], R"({"name":"Alpha","kind":"folder","ignored":false,"lossy":false,"marker":"node"})");
  EXPECT_EQ(l->entries[1], R"({"name":"build","kind":"folder","ignored":true,"lossy":false})");
  EXPECT_EQ(l->entries[7],
            R"({"name":"link_to_zeta","kind":"link-folder","ignored":false,"lossy":false,"target":"zeta"})");
  EXPECT_NE(l->entries[8].find(R"("ignored":true)"), std::string::npos);
  // "x.log" is marked as ignored in its own entry, but this list holds just the ignored folder.
  EXPECT_EQ(l->ignored, (std::vector<std::string>{"build"}));
  EXPECT_FALSE(l->capped);
  auto missing = list_level(d.path, "nope", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().errnum, ENOENT);
}

}  // namespace
}  // namespace brelk::filesvc
