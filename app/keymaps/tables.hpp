#pragma once
// The system keys: the strokes that belong to the desktop or to a fixed item of the app, so that
// no custom menu item may take them. One table per platform, as data; the web UI's registry
// holds the same rows (its reserved keys) with the same texts.
//
//   KeyRow      the canonical stroke text, what the key does, and the registry action that is
//               its owner (empty: none).
//   mac         the 38 system keys of macOS, in their order.
//   linux       the system keys of a Linux desktop, read with the window's Linux keyboard
//               model (cmd is the Control key, ctrl the Super key, alt Alt, shift Shift): the
//               app's rows with their owners, then the desktop's own.
//   in_use      the table of the platform this build runs on.
#include <span>
#include <string_view>

namespace brelk::app::keymaps {

struct KeyRow {
  std::string_view key;
  std::string_view what;
  std::string_view owner;
};

inline constexpr KeyRow mac[] = {
    {"cmd+Tab", "app switcher", ""},
    {"cmd+Backquote", "next window of the app", ""},
    {"cmd+Space", "Spotlight", ""},
    {"ctrl+cmd+Space", "Character Viewer", ""},
    {"cmd+KeyH", "Hide", "hide"},
    {"alt+cmd+KeyH", "Hide Others", ""},
    {"cmd+KeyM", "Minimize", "minimize"},
    {"alt+cmd+KeyM", "Minimize All", ""},
    {"cmd+KeyQ", "Quit", "quit"},
    {"ctrl+cmd+KeyQ", "Lock Screen", ""},
    {"shift+cmd+KeyQ", "Log Out", ""},
    {"alt+shift+cmd+KeyQ", "Log Out at once", ""},
    {"ctrl+cmd+KeyF", "Full Screen", ""},
    {"alt+cmd+Escape", "Force Quit", ""},
    {"shift+cmd+Digit3", "screenshot", ""},
    {"shift+cmd+Digit4", "screenshot", ""},
    {"shift+cmd+Digit5", "screenshot", ""},
    {"ctrl+shift+cmd+Digit3", "screenshot to the clipboard", ""},
    {"ctrl+shift+cmd+Digit4", "screenshot to the clipboard", ""},
    {"shift+cmd+Slash", "Help search", ""},
    {"ctrl+ArrowUp", "Mission Control", ""},
    {"ctrl+ArrowDown", "App Exposé", ""},
    {"ctrl+ArrowLeft", "previous Space", ""},
    {"ctrl+ArrowRight", "next Space", ""},
    {"alt+cmd+KeyD", "Dock show/hide", ""},
    {"ctrl+cmd+KeyD", "Look Up", ""},
    {"alt+cmd+Space", "Finder search window", ""},
    {"F11", "Show Desktop", ""},
    {"ctrl+F2", "focus the menu bar", ""},
    {"ctrl+F3", "focus the Dock", ""},
    {"ctrl+F7", "keyboard navigation", ""},
    {"cmd+Comma", "Settings", "settings"},
    {"cmd+KeyZ", "Undo", "undo"},
    {"shift+cmd+KeyZ", "Redo", "redo"},
    {"cmd+KeyX", "Cut", "cut"},
    {"cmd+KeyC", "Copy", "copy"},
    {"cmd+KeyV", "Paste", "paste"},
    {"cmd+KeyA", "Select All", "select-all"},
};

// Desktop keys that a built-in keymap binds by default are not listed, so that those defaults
// stay usable:
//   alt+Tab, alt+shift+Tab (app switcher): Focus the Next / Previous Pane in the Brelk keymap;
//   ctrl+Space (input source): Trigger Suggest in both keymaps;
//   alt+cmd+ArrowUp, alt+cmd+ArrowDown (switch workspace): Add Cursor Above / Below in the
//     VS Code keymap (and its task-line and next-needing keys);
//   alt+cmd+ArrowLeft, alt+cmd+ArrowRight (switch workspace): Go Back / Go Forward in the
//     Brelk keymap, Focus Region to the Left / Right in the VS Code keymap.
inline constexpr KeyRow linux[] = {
    {"cmd+KeyH", "Hide", "hide"},
    {"cmd+KeyM", "Minimize", "minimize"},
    {"cmd+KeyQ", "Quit", "quit"},
    {"cmd+Comma", "Settings", "settings"},
    {"cmd+KeyZ", "Undo", "undo"},
    {"shift+cmd+KeyZ", "Redo", "redo"},
    {"cmd+KeyX", "Cut", "cut"},
    {"cmd+KeyC", "Copy", "copy"},
    {"cmd+KeyV", "Paste", "paste"},
    {"cmd+KeyA", "Select All", "select-all"},
    {"alt+Backquote", "next window of the app", ""},
    {"alt+F4", "Close Window", ""},
    {"alt+F2", "Run a Command", ""},
    {"ctrl+KeyL", "Lock Screen", ""},
    {"ctrl+KeyD", "Show Desktop", ""},
    {"ctrl+ArrowUp", "tile the window", ""},
    {"ctrl+ArrowDown", "tile the window", ""},
    {"ctrl+ArrowLeft", "tile the window", ""},
    {"ctrl+ArrowRight", "tile the window", ""},
    {"alt+cmd+Delete", "Log Out", ""},
    {"alt+cmd+KeyT", "a terminal of the desktop", ""},
    {"F11", "Full Screen", ""},
};

// This build runs on Linux.
inline constexpr std::span<const KeyRow> in_use{linux};

}  // namespace brelk::app::keymaps
