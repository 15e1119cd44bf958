// Where the main window opens on display sets of our own, the strict kept records, the
// appearance choices and the launcher count's dedup.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/look/look.hpp"

namespace brelk::app::look {
namespace {

// Position and size are physical pixels and the expected frames are logical ones, so scale divides
// both: an x of 2880 at scale 2 is a logical 1440.
DisplayArea area(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1,
                 bool primary = false) {
  return DisplayArea{x, y, w, h, scale, primary};
}

// Sets a position every time. Cases that expect none, as with an empty display list, write out
// WindowFrame with nullopt instead.
WindowFrame at(double x, double y, double w, double h) { return WindowFrame{std::pair{x, y}, w, h}; }

TEST(Frame, TablesOfDisplaySets) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::optional<WindowRecord> record;
    // The order matters: the first listed display wins equal overlaps and stands in when none is
    // primary.
    std::vector<DisplayArea> displays;
    WindowFrame want;
  };
  // Centring adds half the spare room to the display's origin: 1280 x 800 on a 1920 x 1050 display
  // at (100, 30) lands at 100 + 320 = 420 and 30 + 125 = 155. For the overlaps, a record spanning
  // 1700 to 2700 has 220 on the left display and 780 on the right, so it moves to 1920. One
  // spanning 1420 to 2420 has 500 on both, stays with the first and is pulled back to 1920 - 1000
  // = 920.
  const std::vector<Case> cases = {
      {"no displays, no record", std::nullopt, {}, WindowFrame{std::nullopt, 1280, 800}},
      {"no displays, a record", WindowRecord{10, 10, 1000, 700}, {}, WindowFrame{std::nullopt, 1280, 800}},
      {"a record that fits stays", WindowRecord{100, 50, 1000, 700}, {area(0, 0, 1920, 1080)}, at(100, 50, 1000, 700)},
      // 2x display: 2880 x 1800 physical is 1440 x 900 logical.
      {"scaled display, default centred", std::nullopt, {area(0, 0, 2880, 1800, 2)}, at(80, 50, 1280, 800)},
      {"scaled display holds the record", WindowRecord{1500, 100, 1000, 700},
       {area(0, 0, 1440, 900), area(2880, 0, 2880, 1800, 2)}, at(1500, 100, 1000, 700)},
      {"overlap of two: the larger horizontal overlap wins", WindowRecord{1700, 100, 1000, 700},
       {area(0, 0, 1920, 1080), area(1920, 0, 1920, 1080)}, at(1920, 100, 1000, 700)},
      {"equal overlaps: the first listed", WindowRecord{1420, 100, 1000, 700},
       {area(0, 0, 1920, 1080), area(1920, 0, 1920, 1080)}, at(920, 100, 1000, 700)},
      {"title strip 30 above the work area does not qualify", WindowRecord{100, -30, 1000, 700},
       {area(0, 0, 1920, 1080, 1, true)}, at(320, 140, 1280, 800)},
      {"title strip on no display: centred on the primary", WindowRecord{5000, 5000, 1000, 700},
       {area(0, 0, 1920, 1080), area(1920, 0, 2560, 1440, 1, true)}, at(2560, 320, 1280, 800)},
      {"no primary: the first display", std::nullopt, {area(100, 30, 1920, 1050), area(1920, 0, 1920, 1080)},
       at(420, 155, 1280, 800)},
      {"a display narrower than the minimum", std::nullopt, {area(10, 20, 800, 500)}, at(10, 20, 960, 600)},
      {"a record wider than its display", WindowRecord{200, 100, 2000, 700}, {area(0, 0, 1440, 900)},
       at(0, 100, 1440, 700)},
      {"a record below the minimum grows", WindowRecord{0, 0, 500, 300}, {area(0, 0, 1920, 1080)},
       at(0, 0, 960, 600)},
      {"an infinite value is ignored", WindowRecord{inf, 0, 1000, 700}, {area(0, 0, 1920, 1080)},
       at(320, 140, 1280, 800)},
      {"not a number is ignored", WindowRecord{0, std::nan(""), 1000, 700}, {area(0, 0, 1920, 1080)},
       at(320, 140, 1280, 800)},
  };
  for (const auto& c : cases) EXPECT_EQ(frame(c.record, c.displays), c.want) << c.what;
}

TEST(Frame, FitKeepsTheWindowInsideItsDisplay) {
  // Too far right and down, the window moves without shrinking: 1920 - 1000 = 920 and 1080 - 700 =
  // 380.
  EXPECT_EQ(fit(Rect{1500, 800, 1000, 700}, Rect{0, 0, 1920, 1080}), at(920, 380, 1000, 700));
  EXPECT_EQ(fit(Rect{-300, -50, 1000, 700}, Rect{0, 0, 1920, 1080}), at(0, 0, 1000, 700));
  // The minimum of 960 x 600 wins over the display's 800 x 500, so the window sits at the
  // display's origin and runs past its right and bottom edges.
  EXPECT_EQ(fit(Rect{50, 50, 100, 100}, Rect{0, 0, 800, 500}), at(0, 0, 960, 600));
  // The shell's frame rounds to whole pixels.
  EXPECT_EQ(at(10.4, 20.6, 1000.5, 700.2).to_frame(), (Frame{std::pair{10, 21}, 1001, 700}));
  // A missing position must stay missing through the rounding, not turn into 0, 0.
  EXPECT_EQ((WindowFrame{std::nullopt, 1280, 800}.to_frame()), (Frame{std::nullopt, 1280, 800}));
}

TEST(Kept, StrictReadersRefuseWhatIsNotExactlyTheRecord) {
  EXPECT_EQ(read_body(R"({"choice":"dark"})"), Body{Choice::dark});
  EXPECT_EQ(read_window(R"({"x":1,"y":-2.5,"width":1000,"height":700})"), (WindowRecord{1, -2.5, 1000, 700}));
  for (const char* bad : {R"({"choice":"dark","extra":1})", R"({"choice":"dark","choice":"light"})", R"({})",
                          R"({"choice":"dim"})", R"(["dark"])", "dark"}) {
    EXPECT_FALSE(read_body(bad)) << bad;
  }
  // The repeated x carries the same value twice and is still refused; a number in quotes is not
  // converted.
  for (const char* bad : {R"({"x":1,"y":2,"width":3,"height":4,"z":5})", R"({"x":1,"y":2,"width":3})",
                          R"({"x":1,"x":1,"y":2,"width":3,"height":4})", R"({"x":"1","y":2,"width":3,"height":4})",
                          R"({"x":1,"y":2,"width":3,"height":null})"}) {
    EXPECT_FALSE(read_window(bad)) << bad;
  }
}

TEST(Appearance, HandleOfEachChoiceAgainstEachCurrentState) {
  const std::vector<std::pair<std::string_view, Choice>> items = {
      {kSystemItem, Choice::system}, {kLightItem, Choice::light}, {kDarkItem, Choice::dark}};
  for (const auto& [item, chosen] : items) {
    for (Choice current : {Choice::system, Choice::light, Choice::dark}) {
      for (bool system_dark : {false, true}) {
        auto out = handle(item, current, system_dark);
        // Stops the test here on an empty result, since the lines below dereference it.
        ASSERT_TRUE(out) << item;
        EXPECT_EQ(out->choice, chosen);
        EXPECT_EQ(out->changed, chosen != current) << item;
        // Choosing system gives Theme::none whatever system_dark is; only the dark flag below
        // follows it.
        EXPECT_EQ(out->theme, chosen == Choice::system ? Theme::none : chosen == Choice::light ? Theme::light : Theme::dark);
        EXPECT_EQ(out->dark, chosen == Choice::system ? system_dark : chosen == Choice::dark) << item;
        // The body handed out for keeping must pass the strict reader and give the same choice
        // back.
        EXPECT_EQ(read_body(out->body), Body{chosen});
        // Without the size check, an empty list would pass the loop below unnoticed.
        ASSERT_EQ(out->checks.size(), 3u);
        for (const auto& [id, checked] : out->checks) EXPECT_EQ(checked, id == item) << id;
      }
    }
  }
  // An id that is none of the three items gives no result, even one that starts like an appearance
  // item.
  EXPECT_FALSE(handle("appearance-dim", Choice::system, false));
  EXPECT_FALSE(handle("save", Choice::system, false));
}

// Records every call in order, with no count as an entry of its own, so a repeat that got through
// would show up.
struct Sink final : BadgeSink {
  std::vector<std::optional<std::uint32_t>> got;
  void set(std::optional<std::uint32_t> count) override { got.push_back(count); }
};

TEST(Badge, EqualValuesReachTheSinkOnce) {
  // Shared so that the test can still read what arrived after handing the sink to the badge.
  auto sink = std::make_shared<Sink>();
  Badge badge(sink);
  badge.put(std::nullopt);  // the first value passes, even no count
  badge.put(std::nullopt);
  badge.put(3);
  badge.put(3);
  badge.put(4);
  // Passes although no count was sent before: the comparison is with the last value, here 4, not
  // with all earlier ones.
  badge.put(std::nullopt);
  badge.put(std::nullopt);
  EXPECT_EQ(sink->got, (std::vector<std::optional<std::uint32_t>>{std::nullopt, 3, 4, std::nullopt}));
}

}  // namespace
}  // namespace brelk::app::look
