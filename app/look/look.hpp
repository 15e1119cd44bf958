#pragma once
// The look of the windows that the page cannot set itself: the appearance choice, where the
// main window opens, the window effects and the count on the app's launcher icon.
//
//   handle(id, choice, system_dark)  the outcome of the menu items "appearance-system",
//                          "appearance-light" and "appearance-dark"; none for any other id.
//   read_body(text), read_window(text)  the kept "appearance" and "window" records, read
//                          strictly: exactly their members, none twice.
//   frame(record, displays)  the main window's opening frame: the record fitted to the display
//                          that holds its whole title strip (with the largest horizontal
//                          overlap, the earlier on a tie), else a default frame centred on the
//                          primary (or first) display; without displays 1280 x 800, unplaced.
//   fit(wanted, display)   the wanted rectangle kept at least 960 x 600 and inside the display
//                          (a display smaller than that gets 960 x 600 at its top-left corner).
//   blur, round_corners, invalidate_shadow  jobs posted to the main thread; the desktop here
//                          draws no effect of its own, so a job does nothing once it runs, but a
//                          failed hand-over is printed.
//   Badge                  passes a count (or none) to its sink only when it differs from the
//                          last one given (the first one always passes).
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/shell.hpp"
#include "protocol/record.hpp"

namespace brelk::app::look {

enum class Choice { system, light, dark };
enum class Appearance { light, dark };
inline auto describe(Choice) {
  return record::words<Choice>("Choice", {{Choice::system, "system"}, {Choice::light, "light"}, {Choice::dark, "dark"}});
}
inline auto describe(Appearance) {
  return record::words<Appearance>("Appearance", {{Appearance::light, "light"}, {Appearance::dark, "dark"}});
}

// The kept record "appearance".
struct Body {
  Choice choice = Choice::system;
  static constexpr std::string_view record_name = "Body";
  static auto fields() { return std::tuple{record::field("choice", &Body::choice)}; }
  bool operator==(const Body&) const = default;
};

// What an appearance change sends to the pages.
struct Payload {
  Choice choice = Choice::system;
  Appearance appearance = Appearance::light;
  static constexpr std::string_view record_name = "Payload";
  static auto fields() {
    return std::tuple{record::field("choice", &Payload::choice), record::field("appearance", &Payload::appearance)};
  }
};

inline constexpr std::string_view kSystemItem = "appearance-system";
inline constexpr std::string_view kLightItem = "appearance-light";
inline constexpr std::string_view kDarkItem = "appearance-dark";

struct Outcome {
  std::string body;                                    // the new Body as JSON text
  std::vector<std::pair<std::string, bool>> checks;    // the three items, only the chosen checked
  Theme theme = Theme::none;                           // none: follow the system
  bool dark = false;                                   // what the windows show now
  Choice choice = Choice::system;
  bool changed = false;
};

std::optional<Outcome> handle(std::string_view id, Choice current, bool system_dark);
// The menu item of a choice, and the theme that shows it.
std::string_view item_of(Choice choice);
Theme theme_of(Choice choice);
std::vector<std::pair<std::string, bool>> checks_of(Choice choice);

// The kept record "window", in logical points.
struct WindowRecord {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  static constexpr std::string_view record_name = "WindowRecord";
  static auto fields() {
    using namespace record;
    return std::tuple{field("x", &WindowRecord::x), field("y", &WindowRecord::y),
                      field("width", &WindowRecord::width), field("height", &WindowRecord::height)};
  }
  bool operator==(const WindowRecord&) const = default;
};

Result<Body> read_body(std::string_view text);
Result<WindowRecord> read_window(std::string_view text);

// One display's work area in physical pixels, with its scale and whether it is the primary one.
using DisplayArea = Display;

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};
Rect logical(const DisplayArea& display);

struct WindowFrame {
  std::optional<std::pair<double, double>> position;
  double width = 0;
  double height = 0;
  bool operator==(const WindowFrame&) const = default;
  // The shell's frame: lengths rounded to whole logical pixels.
  Frame to_frame() const;
};

inline constexpr double kMinWidth = 960;
inline constexpr double kMinHeight = 600;
inline constexpr double kDefaultWidth = 1280;
inline constexpr double kDefaultHeight = 800;
inline constexpr double kTitleStrip = 38;
inline constexpr double kLeastOverlap = 100;

WindowFrame frame(const std::optional<WindowRecord>& record, const std::vector<DisplayArea>& displays);
WindowFrame fit(const Rect& wanted, const Rect& display);

void blur(Shell& shell, std::string_view label);
void round_corners(Shell& shell, std::string_view label);
void invalidate_shadow(Shell& shell, std::string_view label);

class BadgeSink {
 public:
  virtual ~BadgeSink() = default;
  virtual void set(std::optional<std::uint32_t> count) = 0;
};

class Badge {
 public:
  explicit Badge(std::shared_ptr<BadgeSink> sink) : sink_(std::move(sink)) {}
  void put(std::optional<std::uint32_t> count);

 private:
  std::mutex mutex_;
  std::shared_ptr<BadgeSink> sink_;
  bool set_ = false;
  std::optional<std::uint32_t> last_;
};

// The count on the launcher icon, set on the main thread while the main window exists.
class ShellBadge final : public BadgeSink {
 public:
  explicit ShellBadge(Shell& shell) : shell_(shell) {}
  void set(std::optional<std::uint32_t> count) override;

 private:
  Shell& shell_;
};

}  // namespace brelk::app::look
