#pragma once
// Every text that Brelk writes into an agent's conversation: the skill file, the opening note of a
// session, the prompts that hand plan tasks to an agent, the notice that threads wait, and the
// prefix of the app's messages. Each is a fixed English template; agents read these words, so a
// changed byte is a changed behaviour.
//
// Placeholders are filled in one pass over the template: a value is copied in as it stands and is
// never read for placeholders again, so a task titled "{plan}" stays "{plan}".
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelk::agent_text {

// One folder of a project as the opening note names it.
struct NoteFolder {
  std::string path;
  std::optional<std::string> note;
};

// The opening note's view of a project: its name and its folders, first folder first.
struct NoteProject {
  std::string name;
  std::vector<NoteFolder> folders;
};

// A task as a plan file gives it: its number ("2b", may be empty) and its title.
struct TaskRef {
  std::string number;
  std::string title;
};

inline constexpr std::size_t kTaskTextChars = 200;      // longest cleaned task text, then "…"
inline constexpr std::size_t kProjectNameChars = 80;    // the rest of a name is dropped, no mark
inline constexpr std::size_t kFolderListBytes = 200;    // longest folder list of the opening note
inline constexpr std::size_t kSkillPathBytes = 200;     // longest skill file path of the note
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026, the middle mark of cut
inline constexpr std::string_view kAppPrefix = "Brelk: ";

// The exact templates, exposed so that callers and tests can name them.
namespace templates {
inline constexpr std::string_view kOpening1 =
    "You run in Brelk, the developer's app for work with coding agents.";
inline constexpr std::string_view kOpening2 =
    "Your project is \"{name}\". Its folders are {folders}. Work in the first folder.";
inline constexpr std::string_view kOpening2Short = "Your project is \"{name}\".";
inline constexpr std::string_view kOpening3 =
    "A message that starts with \"Brelk:\" comes from the app. It asks you to answer threads of "
    "the developer, or to work on a task, with Brelk's tools.";
inline constexpr std::string_view kOpening4 =
    "For how to do this, read the skill \"{skill_name}\", or the file \"{skill}\".";
inline constexpr std::string_view kOpening4Short =
    "For how to do this, read the skill \"{skill_name}\".";
inline constexpr std::string_view kNumberedTask =
    "Work on task {number} \"{title}\" in the plan file \"{plan}\". Brelk already shows the "
    "developer that you work on this task. Read the task and the text under it in the file "
    "first. When its state changes, change the marker in the [ ] at the start of its line.";
inline constexpr std::string_view kTaskNoNumber =
    "Work on the task \"{text}\" in the plan file \"{plan}\". Brelk already shows the developer "
    "that you work on this task. Read the task and the text under it in the file first. When its "
    "state changes, change the marker in the [ ] at the start of its line.";
inline constexpr std::string_view kTaskSubtree =
    "Work on {parent} and on its open sub-tasks in the plan file \"{plan}\". The open sub-tasks "
    "are: {subtasks}. Brelk already shows the developer that you work on these tasks. Read each "
    "task and the text under it in the file first. Read the \"waits on:\" lines of the file, and "
    "start a task only after each task that it waits on is done. When the state of a task "
    "changes, change the marker in the [ ] at the start of its line.";
inline constexpr std::string_view kThreadsWait =
    "Brelk: {n} thread(s) wait for you ({m} new, {k} with a new reply). Call list_threads with "
    "\"turn\": \"agent\" and \"yours\": true.";
// The skill file: 44 lines joined by line feeds, no line feed after the last.
std::string_view skill();
}  // namespace templates

// Fills each "{name}" of the template whose name is among the pairs with its value, in one pass.
// A brace that names no pair stays as it is.
std::string substitute(std::string_view tmpl,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// The content of skills/<name>/SKILL.md.
std::string skill_text(std::string_view skill_name);

// The note handed to a harness when a session starts.
std::string opening_line(const std::optional<NoteProject>& project, std::string_view skill_name,
                         std::string_view skill_file);

// A task's short name: the cleaned number, a blank and the quoted cleaned title; the quoted title
// alone when the number is empty.
std::string task_words(std::string_view number, std::string_view title);

// The prompts that hand a task to an agent. No text when the plan path holds a control character;
// the caller then sends nothing.
std::optional<std::string> task_prompt(std::string_view number, std::string_view title,
                                       std::string_view plan);
std::optional<std::string> task_prompt_no_number(std::string_view text, std::string_view plan);
std::optional<std::string> task_prompt_subtree(const TaskRef& parent,
                                               const std::vector<TaskRef>& subtasks,
                                               std::string_view plan);

// A message of the app typed into an agent's terminal: "Brelk: " and the text.
std::string hand_message(std::string_view text);

// The notice that n threads wait (m new, k with a new reply).
std::string format_send_message(std::uint64_t n, std::uint64_t m, std::uint64_t k);

// One-line form of a task text: runs of blanks, tabs and line ends become one blank, other control
// characters go, the ends are trimmed of Unicode white space; with `cut`, at most 200 characters
// followed by "…".
std::string clean_task_text(std::string_view text, bool cut);

// Middle cut: a text longer than `max` bytes keeps its beginning and its end around "…", never
// splitting a character; the result is at most `max` bytes for max >= 3, and "…" below that.
std::string cut(std::string_view text, std::size_t max);

// True when the text holds a character from U+0000 to U+001F or from U+007F to U+009F.
bool has_control(std::string_view text);

}  // namespace brelk::agent_text
