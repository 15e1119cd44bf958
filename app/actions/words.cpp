/*
 * Builds the title, body and button text of the confirmations from plain values, with no state and
 * no calls to the daemon. Commands and names come from outside, so they pass through shown()
 * before they are put into a sentence, and a general phrase stands in when nothing visible is
 * left. Counts choose between singular and plural sentences, and lines are joined with newlines.
 */
#include "app/actions/words.hpp"

#include <fmt/format.h>

#include "platform/utf8.hpp"

namespace brelk::app::words {

namespace {

// Counted in decoded characters after the hidden ones are dropped, not in bytes.
constexpr std::size_t kShownCharacters = 80;
constexpr std::string_view kRemoveTail =
    "Brelk deletes its terminals with their scrollback, its reviews and its panes. Your folders stay as they are. "
    "This cannot be undone.";

// Control characters and the marks that change the direction of the text around them: a command
// or name holding them could hide or reverse words of the confirmation that shows it.
bool hidden(char32_t c) {
  // In order: the C0 controls, DEL with the C1 controls, the Arabic letter mark, the left-to-right
  // and right-to-left marks, the embeddings and overrides, and the isolates. These characters are
  // dropped, not replaced, so "a", tab, "b" shows as "ab".
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Falls back to the general phrase both for an absent command and for one with nothing visible in
// it.
std::string command_word(const std::optional<std::string>& command) {
  if (command) {
    if (auto s = shown(*command)) return *s;
  }
  return "a command";
}

// Returns none instead of a phrase, because each caller has its own words for a missing name.
std::optional<std::string> name_word(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return shown(*name);
}

// All but the last joined with ", ", and the last.
std::pair<std::string, std::string> split_last(const std::vector<std::optional<std::string>>& commands) {
  // Needs at least one command, since back() on an empty vector is undefined; callers use it from
  // two up. Commands a, b and c give "a, b" and "c", which the caller joins with "and".
  std::string first;
  for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
    if (i) first += ", ";
    first += command_word(commands[i]);
  }
  return {first, command_word(commands.back())};
}

}  // namespace

std::optional<std::string> shown(std::string_view text) {
  // Without a newline, find gives npos and substr keeps the whole text. A text that begins with a
  // newline has an empty first line and so gives none, whatever follows.
  const std::string_view line = text.substr(0, text.find('\n'));
  std::string out;
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto c = utf8::decode(line, at);
    // The position moves on before the hidden test, so a skipped character cannot stall the loop.
    at += c.length;
    if (hidden(c.value)) continue;
    // Reached only by an 81st visible character: exactly 80 stay uncut, and hidden characters
    // after them add no ellipsis.
    if (count == kShownCharacters) {
      out += "\u2026";
      break;
    }
    utf8::append(out, c.value);
    ++count;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Alert close_alert(const std::optional<std::string>& command) {
  // Does not use command_word, because the general case changes the body as well: "The command
  // ends" instead of the command's text.
  const auto s = command ? shown(*command) : std::nullopt;
  if (s) {
    return Alert{fmt::format("Close the terminal that runs {}?", *s),
                 fmt::format("{} ends, and the terminal's scrollback is deleted.", *s), "Close"};
  }
  return Alert{"Close the terminal that runs a command?", "The command ends, and the terminal's scrollback is deleted.",
               "Close"};
}

Alert remove_alert(const std::optional<std::string>& project, const std::vector<std::optional<std::string>>& commands,
                   std::uint32_t comments, std::uint32_t threads) {
  const auto name = name_word(project);
  std::string title = name ? fmt::format("Remove {}?", *name) : "Remove this project?";
  std::optional<std::string> stops;
  // One command a gives "stops a"; three give "stops a, b and c". With none, `stops` stays empty
  // and the body opens differently.
  if (commands.size() == 1) {
    stops = "stops " + command_word(commands[0]);
  } else if (commands.size() > 1) {
    auto [first, last] = split_last(commands);
    stops = fmt::format("stops {} and {}", first, last);
  }
  std::vector<std::string> items;
  if (comments == 1) items.emplace_back("1 comment not sent");
  else if (comments > 1) items.push_back(fmt::format("{} comments not sent", comments));
  if (threads == 1) items.emplace_back("1 thread not resolved");
  else if (threads > 1) items.push_back(fmt::format("{} threads not resolved", threads));
  std::string text;
  // With command a, two comments and no threads, the body is "This stops a, and deletes:", then "2
  // comments not sent", then the fixed tail, each on its own line.
  if (stops && !items.empty()) text = fmt::format("This {}, and deletes:", *stops);
  else if (stops) text = fmt::format("This {}.", *stops);
  else text = "This deletes:";
  for (const auto& item : items) text += "\n" + item;
  text += "\n";
  text += kRemoveTail;
  return Alert{std::move(title), std::move(text), "Remove"};
}

Alert unlink_alert(const std::optional<std::string>& folder, const std::optional<std::string>& project,
                   const std::vector<std::optional<std::string>>& commands, std::uint32_t threads) {
  const std::string folder_word = name_word(folder).value_or("this folder");
  const std::string project_word = name_word(project).value_or("its project");
  std::vector<std::string> lines;
  // Shared by two branches and passed through fmt::runtime, so the compiler does not check it: the
  // placeholders must stay two, folder first and command second.
  constexpr std::string_view one = "A terminal in {} runs {}. Unlinking stops it and closes the folder's terminals, with their scrollback.";
  if (commands.size() == 1) {
    lines.push_back(fmt::format(fmt::runtime(one), folder_word, command_word(commands[0])));
  } else if (commands.size() > 1) {
    auto [first, last] = split_last(commands);
    lines.push_back(fmt::format(
        "Terminals in {} run {} and {}. Unlinking stops them and closes the folder's terminals, with their scrollback.",
        folder_word, first, last));
  } else if (threads == 0) {
    // With neither commands nor threads no other branch adds a line, so this general sentence
    // keeps the alert from having an empty body.
    lines.push_back(fmt::format(fmt::runtime(one), folder_word, "a command"));
  }
  if (threads == 1) lines.push_back(fmt::format("1 thread in {} stays in its review, as outdated.", folder_word));
  else if (threads > 1) lines.push_back(fmt::format("{} threads in {} stay in their reviews, as outdated.", threads, folder_word));
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\n";
    text += lines[i];
  }
  return Alert{fmt::format("Unlink {} from {}?", folder_word, project_word), std::move(text), "Unlink"};
}

}  // namespace brelk::app::words
