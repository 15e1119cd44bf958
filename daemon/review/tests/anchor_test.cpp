// Anchor contexts, the re-anchoring search after edits, the placing of new threads and snippets.
#include "daemon/review/anchor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace brelk::review {
namespace {

// A text of the given lines, each ended by a line feed.
std::string text_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Lines "line 1" .. "line n".
std::vector<std::string> numbered(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

ThreadAnchor thread_at(const Lines& lines, std::uint32_t line, std::uint32_t span) {
  const NewAnchor a = reanchor::anchor_at("src/a.cpp", lines, line, span);
  ThreadAnchor t;
  t.id = 7;
  t.gen = 3;
  t.anchor = a.anchor;
  t.context = a.context;
  t.line = a.line;
  t.span = span;
  return t;
}

TEST(Context, SlotsFollowTheRangeAndStayZeroPastTheText) {
  const Lines lines(text_of(numbered(60)));
  const auto h = [&](std::uint32_t n) { return *lines.hash_of(n); };
  const Hash zero{};

  const Context first = Context::at(lines, 1, 0);
  EXPECT_EQ(first.slots[0], zero);
  EXPECT_EQ(first.slots[1], zero);
  EXPECT_EQ(first.slots[2], h(1));
  EXPECT_EQ(first.slots[3], zero);
  EXPECT_EQ(first.slots[22], h(2));
  EXPECT_EQ(first.slots[23], h(3));

  const Context wide = Context::at(lines, 10, 30);
  EXPECT_EQ(wide.slots[0], h(8));
  EXPECT_EQ(wide.slots[1], h(9));
  for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(wide.slots[2 + i], h(10 + i)) << i;
  EXPECT_EQ(wide.slots[22], h(41));
  EXPECT_EQ(wide.slots[23], h(42));

  // The text ends with a line feed, so line 61 is the empty line and 62 does not exist.
  const Context last = Context::at(lines, 61, 0);
  EXPECT_EQ(last.slots[1], h(60));
  EXPECT_EQ(last.slots[22], zero);
  EXPECT_EQ(last.slots[23], zero);
  EXPECT_EQ(Context::at(lines, 0, 0), first) << "line 0 is taken as line 1";

  EXPECT_EQ(first.score(lines, 1, 0), 3u);  // zero slots never count
  EXPECT_EQ(wide.score(lines, 10, 30), 24u);
  EXPECT_EQ(wide.score(lines, 11, 30), 0u);
}

TEST(Context, StoredFormIsExactly384Bytes) {
  const Lines lines(text_of(numbered(30)));
  const Context c = Context::at(lines, 5, 3);
  const std::string bytes = c.to_bytes();
  ASSERT_EQ(bytes.size(), 384u);
  EXPECT_EQ(bytes.substr(2 * 16, 16),
            std::string(reinterpret_cast<const char*>(lines.hash_of(5)->data()), 16));
  EXPECT_EQ(Context::from_bytes(bytes), c);
  for (std::size_t size : {0, 16, 383, 385, 768}) {
    EXPECT_FALSE(Context::from_bytes(std::string(size, 'x'))) << size;
  }
}

TEST(Context, OfTextTakesTheFirstTwentyLines) {
  const Lines text(text_of(numbered(25)));
  const Context c = Context::of_text(text);
  EXPECT_EQ(c.slots[0], Hash{});
  EXPECT_EQ(c.slots[1], Hash{});
  EXPECT_EQ(c.slots[2], *text.hash_of(1));
  EXPECT_EQ(c.slots[21], *text.hash_of(20));
  EXPECT_EQ(c.slots[22], Hash{});
}

TEST(Search, FollowsTheThreadThroughEdits) {
  const std::vector<std::string> before = numbered(40);
  const Lines old_file(text_of(before));
  const ThreadAnchor thread = thread_at(old_file, 10, 2);

  struct Case {
    const char* what;
    std::vector<std::string> lines;
    Found found;
  };
  auto edited = [&](auto edit) {
    std::vector<std::string> l = before;
    edit(l);
    return l;
  };
  const std::vector<Case> cases = {
      {"unchanged", before, {10, false}},
      {"five lines inserted above",
       edited([](auto& l) { l.insert(l.begin() + 2, 5, "new"); }),
       {15, false}},
      {"three lines deleted above",
       edited([](auto& l) { l.erase(l.begin(), l.begin() + 3); }),
       {7, false}},
      {"a line inside the range edited", edited([](auto& l) { l[10] = "changed"; }), {10, false}},
      {"the anchor line edited", edited([](auto& l) { l[9] = "line ten"; }), {10, true}},
      {"the anchor line edited, file shorter than the old line",
       {"line 1", "line 2", "line 3"},
       {4, true}},
      {"the anchor line only re-indented",
       edited([](auto& l) { l[9] = "\t  line 10  "; }),
       {10, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reanchor::search(thread, Lines(text_of(c.lines))), c.found) << c.what;
  }

  ThreadAnchor at_zero = thread;
  at_zero.line = 0;
  at_zero.anchor = line::hash("nowhere");
  EXPECT_EQ(reanchor::search(at_zero, old_file), (Found{1, true}));
}

TEST(Search, ContextPicksAmongEqualLines) {
  // The thread's first line occurs twice; the copy with the right neighbours wins even when the
  // other one is nearer.
  const Lines old_file(text_of({"a", "b", "x", "c", "d", "e", "f"}));
  const ThreadAnchor thread = thread_at(old_file, 3, 0);
  const Lines moved(text_of({"q", "x", "r", "s", "t", "a", "b", "x", "c", "d"}));
  EXPECT_EQ(reanchor::search(thread, moved), (Found{8, false}));

  // Equal scores: the nearer one, and between two equally near the upper.
  const Lines twins(text_of({"p", "x", "p", "p", "p", "x", "p"}));
  ThreadAnchor t = thread_at(old_file, 3, 0);
  t.line = 4;
  EXPECT_EQ(reanchor::search(t, twins), (Found{2, false}));
  t.line = 5;
  EXPECT_EQ(reanchor::search(t, twins), (Found{6, false}));

  // A blank first line: every blank line is a candidate and the context decides.
  const Lines blanks_old(text_of({"one", "", "two", "", "three", "", "four"}));
  ThreadAnchor blank = thread_at(blanks_old, 4, 0);
  const Lines blanks_new(text_of({"", "two", "  ", "three", "", "", "one", ""}));
  EXPECT_EQ(reanchor::search(blank, blanks_new), (Found{3, false}));
}

TEST(Search, ScoresOnlyTheSixtyFourNearestOfManyEqualLines) {
  // 300 equal lines; only the copy at line 21 has the thread's neighbours.
  std::vector<std::string> original(300, "dup");
  original[148] = "before";
  original[150] = "after";
  const ThreadAnchor model = thread_at(Lines(text_of(original)), 150, 0);

  std::vector<std::string> now(300, "dup");
  now[19] = "before";
  now[21] = "after";
  const Lines file(text_of(now));
  ASSERT_EQ(file.lines_with(model.anchor).size(), 298u);

  struct Case {
    std::uint32_t old_line;
    std::uint32_t found;
  };
  // The window holds the 64 candidates nearest the old line: from line 40 it reaches line 21,
  // from line 60 it no longer does (the nearest best of the window wins, the upper on a tie).
  for (const Case c :
       std::vector<Case>{{40, 21}, {60, 60}, {250, 250}, {1, 21}, {0, 21}, {5000, 298}}) {
    ThreadAnchor t = model;
    t.line = c.old_line;
    EXPECT_EQ(reanchor::search(t, file), (Found{c.found, false})) << c.old_line;
  }
}

TEST(Check, OnePlacementPerThreadInOrder) {
  const Lines old_file(text_of(numbered(20)));
  ThreadAnchor moved = thread_at(old_file, 5, 0);
  ThreadAnchor again = thread_at(old_file, 8, 1);
  again.id = 8;
  again.reanchor = true;
  ThreadAnchor lost = thread_at(old_file, 30, 0);
  lost.id = 9;
  lost.line = 30;
  lost.anchor = line::hash("gone");

  std::vector<std::string> now = numbered(20);
  now.insert(now.begin(), "new first line");
  const Lines file(text_of(now));
  const std::vector<ThreadAnchor> threads = {moved, again, lost};

  const auto placed = reanchor::check("src/a.cpp", threads, &file);
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0], Placement(placement::Searched{7, 3, 6, false}));
  EXPECT_EQ(placed[1],
            Placement(placement::Again{8, 3, reanchor::anchor_at("src/a.cpp", file, 8, 1)}));
  EXPECT_EQ(std::get<placement::Again>(placed[1]).anchor.snippet, "line 7\nline 8");
  EXPECT_EQ(placed[2], Placement(placement::Searched{9, 3, 22, true}));

  const auto unread = reanchor::check("src/a.cpp", threads, nullptr);
  ASSERT_EQ(unread.size(), 3u);
  EXPECT_EQ(unread[0], Placement(placement::Missing{7, 3}));
  EXPECT_EQ(unread[2], Placement(placement::Missing{9, 3}));
}

TEST(PlaceCreate, KeepsTheLineFindsTheTextOrFallsBackToIt) {
  const Lines file(text_of({"int a;", "int b;", "int c;", "int x;", "int a;", "int b;", "int c;"}));

  // The text matches at its line: it stays there although line 1 has a better context.
  CreatedPlace here = reanchor::place_create("a.cpp", file, 5, 1, Lines("int a;\nint b;"));
  EXPECT_EQ(here.kind, CreatedPlace::Kind::InFile);
  EXPECT_EQ(here.anchor, reanchor::anchor_at("a.cpp", file, 5, 1));

  // The requested line moved: the text is found by its first line and context.
  CreatedPlace found = reanchor::place_create("a.cpp", file, 3, 1, Lines("int x;\nint a;"));
  EXPECT_EQ(found.kind, CreatedPlace::Kind::InFile);
  EXPECT_EQ(found.anchor.line, 4u);
  EXPECT_EQ(found.anchor.snippet, "int x;\nint a;");

  // Not in the file: anchor, context and snippet from the selected text, the line clamped.
  const Lines selected("  gone();\nstill();\nmore();");
  CreatedPlace text = reanchor::place_create("a.cpp", file, 99, 1, selected);
  EXPECT_EQ(text.kind, CreatedPlace::Kind::FromText);
  EXPECT_EQ(text.anchor.line, 8u);
  EXPECT_EQ(text.anchor.anchor, line::hash("gone();"));
  EXPECT_EQ(text.anchor.context, Context::of_text(selected));
  EXPECT_EQ(text.anchor.snippet, "  gone();\nstill();");
}

TEST(Snippet, TwentyLinesAnd4096BytesCutOnACharacter) {
  const Lines file(text_of(numbered(30)));
  const auto twenty = snippet::snippet_for("a.txt", file, 1, 30);
  ASSERT_TRUE(twenty);
  EXPECT_EQ(std::count(twenty->begin(), twenty->end(), '\n'), 19);
  EXPECT_TRUE(twenty->ends_with("line 20"));
  EXPECT_EQ(snippet::snippet_for("a.txt", file, 0, 2), "line 1\nline 2");
  EXPECT_EQ(snippet::snippet_for("a.txt", file, 40, 50), "");

  // 1 + 2 * 2500 bytes: the cut at 4096 would split a two-byte character, so 4095 remain.
  std::string accented = "a";
  for (int i = 0; i < 2500; ++i) accented += "\xC3\xA9";
  const std::vector<std::string_view> long_first = {accented, "next"};
  const auto cut = snippet::snippet_for("a.txt", long_first);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 4095u);
  EXPECT_TRUE(cut->ends_with("\xC3\xA9"));

  // A later line is added only when it fits whole; the first that does not ends the snippet.
  const std::string a(4000, 'a'), b(95, 'b');
  const std::vector<std::string_view> fits = {a, b, "c"};
  EXPECT_EQ(snippet::snippet_for("a.txt", fits), a + "\n" + b);
  const std::string b2(96, 'b');
  const std::vector<std::string_view> too_long = {a, b2, "c"};
  EXPECT_EQ(snippet::snippet_for("a.txt", too_long), a);

  EXPECT_EQ(snippet::snippet_for("a.txt", std::vector<std::string_view>{}), "");
  EXPECT_EQ(snippet::snippet_for("Lines.txt", Lines("\xEF\xBB\xBFx"), 1, 1), "x");
}

TEST(Snippet, SecretFilesAreAnchoredButShowNothing) {
  const Lines file("API_KEY=hunter2\nOTHER=1\n");
  const NewAnchor a = reanchor::anchor_at("deploy/.env", file, 1, 0);
  EXPECT_FALSE(a.snippet);
  EXPECT_EQ(a.anchor, line::hash("API_KEY=hunter2"));
  const ThreadAnchor t{1, 1, a.anchor, a.context, 1, 0, false};
  EXPECT_EQ(reanchor::search(t, Lines("X=1\nAPI_KEY=hunter2\n")), (Found{2, false}));
  EXPECT_FALSE(reanchor::place_create("x/.ssh/config", file, 1, 0, Lines("gone")).anchor.snippet);
  const ThreadAnchor again{1, 1, a.anchor, a.context, 1, 0, true};
  const auto placed = reanchor::check(".env", std::vector{again}, &file);
  EXPECT_FALSE(std::get<placement::Again>(placed[0]).anchor.snippet);
}

}  // namespace
}  // namespace brelk::review
