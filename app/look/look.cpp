/*
 * Decides the appearance and the opening frame of the windows, and passes effects and the badge
 * count to the shell. Menu ids become a complete Outcome, and kept records are read strictly. For
 * the frame, displays are first turned into logical points, a display is chosen, and fit places
 * the rectangle on it one axis at a time. These steps are pure calculations; the effects and
 * ShellBadge post jobs to the main thread, and Badge guards its memory with a mutex.
 */
#include "app/look/look.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "protocol/record_impl.hpp"

namespace brelk::app::look {

namespace {

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

// Reads a kept record whose object holds exactly the members of its table, none given twice.
template <class T>
Result<T> read_exact(std::string_view text, std::set<std::string> keys) {
  // This first parse only checks the shape and the member names; the text itself is read again
  // below, because a parsed object no longer shows a member given twice.
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return fail("invalid-data", fmt::format("the {} record is not an object", T::record_name));
  for (const auto& [key, _] : value->items()) {
    if (!keys.contains(key)) return fail("invalid-data", fmt::format("unknown field `{}`", key));
  }
  // The text reader refuses a member given twice and a missing one.
  return record::from_text<T>(text);
}

}  // namespace

std::string_view item_of(Choice choice) {
  switch (choice) {
    case Choice::light: return kLightItem;
    case Choice::dark: return kDarkItem;
    default: return kSystemItem;
  }
}

Theme theme_of(Choice choice) {
  switch (choice) {
    case Choice::light: return Theme::light;
    case Choice::dark: return Theme::dark;
    default: return Theme::none;
  }
}

std::vector<std::pair<std::string, bool>> checks_of(Choice choice) {
  std::vector<std::pair<std::string, bool>> checks;
  // The order is fixed and the current choice is compared with each item, so exactly one of the
  // three is checked for a valid choice.
  for (Choice c : {Choice::system, Choice::light, Choice::dark}) checks.emplace_back(std::string(item_of(c)), c == choice);
  return checks;
}

std::optional<Outcome> handle(std::string_view id, Choice current, bool system_dark) {
  Outcome out;
  if (id == kSystemItem) {
    out.choice = Choice::system;
    // Following the system is the one case that needs the caller's reading; the other two choices
    // fix the value.
    out.dark = system_dark;
  } else if (id == kLightItem) {
    out.choice = Choice::light;
    out.dark = false;
  } else if (id == kDarkItem) {
    out.choice = Choice::dark;
    out.dark = true;
  } else {
    return std::nullopt;
  }
  out.theme = theme_of(out.choice);
  out.checks = checks_of(out.choice);
  out.body = record::to_text(Body{out.choice});
  // Choosing the current item again still gives a full outcome, with changed false, so the caller
  // can set the checks anew.
  out.changed = out.choice != current;
  return out;
}

Result<Body> read_body(std::string_view text) { return read_exact<Body>(text, {"choice"}); }

Result<WindowRecord> read_window(std::string_view text) {
  return read_exact<WindowRecord>(text, {"x", "y", "width", "height"});
}

Rect logical(const DisplayArea& d) {
  // A scale of zero or less counts as 1, which avoids a division by zero. A display 2560 pixels
  // wide at scale 2 becomes 1280 points wide.
  const double scale = d.scale > 0 ? d.scale : 1;
  return {d.x / scale, d.y / scale, d.width / scale, d.height / scale};
}

Frame WindowFrame::to_frame() const {
  Frame out;
  if (position) {
    out.position = std::pair{static_cast<std::int32_t>(std::lround(position->first)),
                             static_cast<std::int32_t>(std::lround(position->second))};
  }
  // A negative length becomes 0 before the cast, since it would wrap to a huge unsigned number.
  out.width = static_cast<std::uint32_t>(std::lround(std::max(width, 0.0)));
  out.height = static_cast<std::uint32_t>(std::lround(std::max(height, 0.0)));
  return out;
}

namespace {

// One axis of fit: the length and the start.
std::pair<double, double> fit_axis(double at, double length, double area_at, double area_length, double least) {
  // The minimum wins over the area: a length of 2000 with least 960 gives 1920 in an area of 1920,
  // but 960 in an area of 800.
  const double size = std::min(std::max(length, least), std::max(area_length, least));
  const double last = area_at + area_length - size;
  // When the size fills or exceeds the area there is no room to slide, and std::clamp must not get
  // an upper bound below the lower one. Otherwise a start of 1000 with size 1280 in an area from 0
  // to 1920 moves back to 640.
  const double start = last <= area_at ? area_at : std::clamp(at, area_at, last);
  return {start, size};
}

}  // namespace

WindowFrame fit(const Rect& wanted, const Rect& display) {
  auto [x, width] = fit_axis(wanted.x, wanted.width, display.x, display.width, kMinWidth);
  auto [y, height] = fit_axis(wanted.y, wanted.height, display.y, display.height, kMinHeight);
  return WindowFrame{std::pair{x, y}, width, height};
}

WindowFrame frame(const std::optional<WindowRecord>& record, const std::vector<DisplayArea>& displays) {
  // A record with an infinite or NaN member is passed over as if there were none, before it
  // reaches the comparisons and the rounding.
  if (record && std::isfinite(record->x) && std::isfinite(record->y) && std::isfinite(record->width) &&
      std::isfinite(record->height)) {
    const Rect r{record->x, record->y, record->width, record->height};
    std::optional<Rect> best;
    double best_overlap = 0;
    for (const auto& display : displays) {
      const Rect d = logical(display);
      const double across = std::min(r.x + r.width, d.x + d.width) - std::max(r.x, d.x);
      const double title = std::min(r.y + kTitleStrip, d.y + d.height) - std::max(r.y, d.y);
      // A window at x 1850 and 1280 wide shows 70 points on a display from 0 to 1920, too few; a
      // display beginning at 1920 holds 1210 of them and can be chosen.
      if (across < kLeastOverlap || title < kTitleStrip) continue;
      if (!best || across > best_overlap) {
        best = d;
        best_overlap = across;
      }
    }
    if (best) return fit(r, *best);
  }
  if (displays.empty()) return WindowFrame{std::nullopt, kDefaultWidth, kDefaultHeight};
  auto main = std::find_if(displays.begin(), displays.end(), [](const DisplayArea& d) { return d.primary; });
  const Rect d = logical(main == displays.end() ? displays.front() : *main);
  // The default shrinks with the display but not below the minimum: 1024 points wide gives 1024,
  // 800 gives 960.
  const double width = std::min(std::max(d.width, kMinWidth), kDefaultWidth);
  const double height = std::min(std::max(d.height, kMinHeight), kDefaultHeight);
  // On a display 1920 wide the start is (1920 - 1280) / 2 = 320. On one narrower than the minimum
  // the centred start falls outside, and fit moves it to the display's edge.
  return fit(Rect{d.x + (d.width - width) / 2, d.y + (d.height - height) / 2, width, height}, d);
}

namespace {

// The desktop draws the windows' shapes and shadows itself: the job only has to reach the
// main thread, whose failure to take it is printed.
void post_effect(Shell& shell, std::string_view failure) {
  if (auto posted = shell.post_main([] {}); !posted) print(fmt::format("{}{}\n", failure, posted.error().message));
}

}  // namespace

void blur(Shell& shell, std::string_view) { post_effect(shell, "brelk: the window app cannot set the blur: "); }

void round_corners(Shell& shell, std::string_view) {
  post_effect(shell, "brelk: the window app cannot round the corners of the window: ");
}

void invalidate_shadow(Shell& shell, std::string_view) {
  post_effect(shell, "brelk: the window app cannot refresh the shadow of the window: ");
}

void Badge::put(std::optional<std::uint32_t> count) {
  std::lock_guard lock(mutex_);
  // set_ tells "nothing given yet" from "none given", so a first put without a count still reaches
  // the sink.
  if (set_ && last_ == count) return;
  // The lock is held during the call, so the sink gets counts in the order they were accepted; a
  // sink that calls put on the same Badge would deadlock.
  if (sink_) sink_->set(count);
  set_ = true;
  last_ = count;
}

void ShellBadge::set(std::optional<std::uint32_t> count) {
  // The job captures the shell and not this object, so the ShellBadge may be gone when it runs,
  // but the shell must still exist.
  Shell& shell = shell_;
  (void)shell.post_main([&shell, count] {
    // Asked inside the job, since the window can go between the posting and the run.
    auto exists = shell.window_exists("main");
    if (!exists || !*exists) return;
    std::optional<std::uint64_t> wide;
    if (count) wide = *count;
    if (auto set = shell.badge(wide); !set) print(fmt::format("brelk: cannot set the dock badge: {}\n", set.error().message));
  });
}

}  // namespace brelk::app::look
