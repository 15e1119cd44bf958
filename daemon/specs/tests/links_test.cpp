// Relative links in spec text: shapes, percent-decoding, climbing, limits, and the target check
// on a real tree.
#include "daemon/specs/links.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "daemon/specs/tests/tree.hpp"

namespace brelk::specs {
namespace {

using links::Segments;

// Follows a link from its text to a file: shape_ok judges the raw text, resolve_href turns it into
// path segments relative to a base folder, check_link_path judges a path that should already be
// plain, and open_target looks at the disk. The first three are tested on strings alone; only the
// last needs a tree.
TEST(Links, ShapeOk) {
  // A colon is refused only after a valid URL scheme, which starts with a letter and has no space:
  // v1.2: is one, 1: and "x y:" are not. The bytes c2 85 encode the control character U+0085,
  // while the accented letter passes.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},           {"notes.md", true},        {"1:notes.md", true},      {"a/b.md", true},
      {"https://x", false}, {"mailto:me", false},      {"c:/x", false},           {"v1.2:notes.md", false},
      {"/x/y.md", false},   {"a\\b", false},           {"a\tb", false},           {"a\x7f", false},
      {"a\xc2\x85", false}, {"a b/c-d.md", true},      {"x y:z", true},           {"caf\xc3\xa9.md", true},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(links::shape_ok(text), ok) << text;
}

TEST(Links, ResolveHref) {
  using R = std::expected<Segments, LinkReason>;
  // The base has two segments, so two climbs reach the root and a third is outside. Percent codes
  // are decoded before climbing is judged, so %2e%2e counts as "..", but a decoded slash or
  // backslash is refused and never splits a segment.
  const Segments change = {"changes", "x"};
  const std::string long_segment(256, 's');
  const std::vector<std::tuple<Segments, std::string, bool, R>> cases = {
      {change, "../design.md#goals", false, Segments{"changes", "design.md"}},
      {change, "./a/./b.md?x=1", false, Segments{"changes", "x", "a", "b.md"}},
      {change, "%2e%2e/notes.md", false, Segments{"changes", "notes.md"}},
      {change, "%2E%2e/%2e%2e/%2e%2e/x.md", false, std::unexpected(LinkReason::outside)},
      {{}, "../x.md", false, std::unexpected(LinkReason::outside)},
      {{}, "a/../../x.md", false, std::unexpected(LinkReason::outside)},
      {{}, "%zz", false, std::unexpected(LinkReason::text)},
      {{}, "a%", false, std::unexpected(LinkReason::text)},
      {{}, "a%4", false, std::unexpected(LinkReason::text)},
      {{}, "%00", false, std::unexpected(LinkReason::text)},
      {{}, "%ff.md", false, std::unexpected(LinkReason::text)},
      {{}, "%+F", false, std::unexpected(LinkReason::text)},  // decodes to a control character
      {{}, "%2Fetc/passwd", false, std::unexpected(LinkReason::text)},
      {{}, "a%5Cb", false, std::unexpected(LinkReason::text)},
      {{}, "https://evil", false, std::unexpected(LinkReason::text)},
      {{}, "C:/x", false, std::unexpected(LinkReason::text)},
      {{}, "#top", false, std::unexpected(LinkReason::text)},
      {{}, "", false, std::unexpected(LinkReason::text)},
      {{}, long_segment, false, std::unexpected(LinkReason::text)},
      {{}, std::string(255, 's'), false, Segments{std::string(255, 's')}},
      {{}, ".github/x.md", true, std::unexpected(LinkReason::text)},
      {{}, ".github/x.md", false, Segments{".github", "x.md"}},
      {{".hidden"}, "x.md", true, std::unexpected(LinkReason::text)},
  };
  // With dot set, a segment starting with a dot is refused, even when it comes from the base and
  // not from the link.
  for (const auto& [base, link, dot, want] : cases) EXPECT_EQ(links::resolve_href(dot, base, link), want) << link;
  // 1024 bytes in all, counting one per segment.
  EXPECT_TRUE(links::resolve_href(false, {}, [&] { std::string s; for (int i = 0; i < 204; ++i) s += "abcd/"; return s; }()));
  // Each segment costs 4 + 1 bytes: 204 of them make 1,020 and fit, 205 make 1,025 and do not.
  EXPECT_FALSE(links::resolve_href(false, {}, [&] { std::string s; for (int i = 0; i < 205; ++i) s += "abcd/"; return s; }()));
}

TEST(Links, CheckLinkPath) {
  // Doubled slashes collapse, but "." and ".." are refused here, not resolved as in resolve_href.
  EXPECT_EQ(links::check_link_path("a//b"), (Segments{"a", "b"}));
  EXPECT_EQ(links::check_link_path("a/./b"), std::nullopt);
  EXPECT_EQ(links::check_link_path("a/../b"), std::nullopt);
  EXPECT_EQ(links::check_link_path(""), std::nullopt);
  EXPECT_EQ(links::check_link_path("//"), std::nullopt);
  EXPECT_EQ(links::check_link_path("/a"), std::nullopt);
  EXPECT_EQ(links::check_link_path(std::string(256, 'x')), std::nullopt);
}

TEST(Links, OpenTarget) {
  test::Tree t;
  t.put("docs/a.md", "a");
  t.dir("docs/folder");
  t.link("docs/ln.md", t / "docs/a.md");
  t.link("alias", t / "docs");
  ASSERT_EQ(::mkfifo((t / "docs/pipe").c_str(), 0600), 0);
  using R = std::expected<void, LinkReason>;
  // Both link cases lead to a regular file inside the tree, so the symlink alone is the reason,
  // whether it is the last segment or a folder on the way.
  const std::vector<std::pair<Segments, R>> cases = {
      {{"docs", "a.md"}, R{}},
      {{"docs", "ln.md"}, std::unexpected(LinkReason::link)},
      {{"alias", "a.md"}, std::unexpected(LinkReason::link)},
      {{"docs", "folder"}, std::unexpected(LinkReason::no_file)},
      {{"docs", "pipe"}, std::unexpected(LinkReason::no_file)},
      {{"docs", "none.md"}, std::unexpected(LinkReason::no_file)},
  };
  for (const auto& [segments, want] : cases) EXPECT_EQ(links::open_target(t.root, segments), want) << segments.back();
}

}  // namespace
}  // namespace brelk::specs
