#pragma once
// Bodies of the window's own commands that wait off the main thread.
//
//   layout_get(link)           the kept state as the page starts from it: {"layout",
//                              "openItems", "unreadable", "choice", "panes", and "stages",
//                              "stacks", "view" when the daemon has them}; a record that does
//                              not parse reads as null, with one line.
//   choose_folder(shell, kept, which)   the idea folder or the session parent picked, checked
//                              with the settings' rule, kept, sent to both windows, written and
//                              waited for (30 s): ChosenFolder {"shown", "write"}; null when
//                              cancelled. A picked path that is not UTF-8 is refused.
//   settings_write(shell, kept, body)   the settings changed by the page, checked against the
//                              kept ones, kept, sent to both windows, written and waited for
//                              (30 s): "saved" or "waiting". The installed font families are
//                              read on the main thread only when a font family differs from the
//                              kept settings. A write that fails or is not answered leaves the
//                              new settings applied (and the windows told) for this run.
#include <expected>
#include <string>

#include "app/codec/codec.hpp"
#include "app/kept/kept.hpp"
#include "app/link/link.hpp"
#include "app/shell/shell.hpp"

namespace brelk::app::actions {

inline constexpr std::string_view kNoLayout = "the background process sent no layout";
inline constexpr std::string_view kFontsNotRead = "the font list did not come from the main thread";

using BodyResult = std::expected<json::Value, std::string>;

// The payload with its members in the order above; layout_get is the same as the page's answer.
std::expected<json::Ordered, std::string> layout_payload(const link::Link& link,
                                                         std::chrono::milliseconds limit = std::chrono::seconds(10));
BodyResult layout_get(const link::Link& link, std::chrono::milliseconds limit = std::chrono::seconds(10));

enum class Chosen { idea_folder, session_parent };
// A chosen folder as the Settings window shows it, and the answer of its write.
struct ChosenFolder {
  std::string shown;
  codec::WriteResult write = codec::WriteResult::saved;
  static constexpr std::string_view record_name = "ChosenFolder";
  static auto fields() {
    return std::tuple{record::field("shown", &ChosenFolder::shown), record::field("write", &ChosenFolder::write)};
  }
};
BodyResult choose_folder(Shell& shell, kept::Kept& kept, Chosen which);

// Whether a written settings value changes a font family of the current settings.
bool changes_fonts(const json::Value& current, const json::Value& written);
BodyResult settings_write(Shell& shell, kept::Kept& kept, const json::Value& body);

}  // namespace brelk::app::actions
