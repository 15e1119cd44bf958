/*
 * Turns a message id and named values into the English text that an agent reads when a call fails.
 * `fill` finds the template through `message`, which scans one table built on first use, and hands
 * it to `render`, which copies the template and puts values in place of the {name} parts. `render`
 * asks `value_limit` how long a text value may be and shortens the lists of two names by limits of
 * its own. The table does not change once it is built, so the views handed out stay good until the
 * program ends.
 */
#include "protocol/tool_messages.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "protocol/agent_text.hpp"
#include "protocol/github.hpp"

namespace brelk::agent_text {

namespace {

// E27 names the GitHub host, which the pull-request code shares.
std::string_view e27() {
  // The table keeps only a view of this text, so the string is static; a plain local would leave
  // the row pointing at freed memory. The doubled braces come out of fmt as single ones:
  // "{{value}}" becomes "{value}", which `render` fills later, while both {0} take the host now.
  static const std::string text = fmt::format(
      "\"{{value}}\" is not the URL of a pull request on {0}. Give the full ASCII URL, such as "
      "\"https://{0}/acme/atlas/pull/42\", with at most 512 bytes.",
      github::kHost);
  return text;
}

// Builds the rows on the first call and returns the same array after that. It cannot be a
// compile-time constant, because `e27` formats its row at run time. A new row needs a higher count
// here and in the local array: too many rows do not compile, and too few leave rows with an empty
// id and text at the end.
const std::array<Message, 85>& table() {
  // Each {name} in a row has to match the name that the caller passes, or the placeholder stays in
  // the text. The name also picks the length limit and the list style in `render`, so renaming
  // "tried" to "paths" would change how the value looks. In I7 the {found} part follows the full
  // stop with no space, so a value that is not empty has to bring its own.
  static const std::array<Message, 85> rows{{
    {"E1",
     "Brelk is not running, so this tool cannot reach it. Ask the developer to open Brelk. Then call this tool again."},
    {"E2",
     "Brelk did not answer this call, and it applied nothing. Call this tool again one time. If this error comes again, tell the developer."},
    {"E3",
     "No active Brelk project holds the folder {folder}, where you started. Ask the developer to open this folder in Brelk, or to start you in a folder of a project. Then call this tool again."},
    {"E4",
     "This Brelk tool server is version {server_version}, and the Brelk app is version {app_version}. Ask the developer to reconnect \"{server_name}\" in /mcp, to start a new conversation, or to quit and reopen Brelk."},
    {"E5",
     "Brelk could not do this: {reason}. Tell the developer."},
    {"E6",
     "{where}: the field \"{field}\" is not known. The fields are: {fields}."},
    {"E7",
     "{where}: the field \"{field}\" is missing. The fields are: {fields}."},
    {"E8",
     "{where}: \"{field}\" must be {kind}."},
    {"E9",
     "{where}: \"{value}\" is not a value of \"state\". The only value is \"fixed\". Only the developer resolves a thread or opens it again."},
    {"E10",
     "{where}: \"{value}\" is not a value of \"{field}\". The values are: {values}."},
    {"E11",
     "\"{value}\" is not a cursor of this project. Call this tool again with no \"since\"."},
    {"E13",
     "{where}: \"{id}\" is a {object} id. \"{field}\" needs a {wanted} id, such as \"{example}\"."},
    {"E15",
     "\"{field}\" has {count} items. It must have 1 to {max} items. Send the other items in a second call."},
    {"E16",
     "{where}: thread {id} is also at index {other}. Give each thread one time in a call."},
    {"E18",
     "Brelk has no tool \"{name}\". The tools are: {tools}."},
    {"E19",
     "The Brelk tool server cannot find Brelk's data folder, because HOME is not set. Tell the developer."},
    {"E20",
     "\"after_comment\" needs exactly one id in \"ids\": the thread of that comment."},
    {"E21",
     "{where}: \"{value}\" is in \"states\" two times. Give each value one time."},
    {"E22",
     "\"states\" must have 1 to 4 values."},
    {"E23",
     "Brelk did not answer in 10 seconds. It can still apply this call. Call list_threads to check, before you call this tool again."},
    {"E27", e27()},
    {"E28",
     "No project of Brelk holds your folder, so Brelk has no work to link this to. Ask the developer to open your folder in Brelk. Then call this tool again."},
    {"E29",
     "Brelk did not answer in 10 seconds. It can still apply this call. Call this tool again with the same input. A second call adds nothing."},
    {"E30",
     "Brelk did not answer in 10 seconds. It can still publish the threads. Call this tool again. A second call publishes nothing more."},
    {"E31",
     "{repository} is not a repository of your project. The project covers: {repositories}. Check the URL. If it is right, call attach_folder with a folder of that repository, or ask the developer to attach one. Then call this tool again."},
    {"E32",
     "This project holds 50 pull requests, the most that Brelk keeps for one project. Tell the developer. Brelk adds no more to this project."},
    {"E33",
     "The pull request {pull_request} belongs to the project \"{project}\". A pull request belongs to one project, so Brelk does not move it. Tell the developer."},
    {"E34",
     "This project is still making its worktrees, so Brelk cannot link a pull request to a folder yet. Call this tool again in one minute."},
    {"E35",
     "{path} is not a spec. A spec is a folder that holds a tasks.md, or a change folder of OpenSpec. Give the path of the folder, or of a file in it."},
    {"E36",
     "Your project holds 20 specs, so Brelk attaches no more. Ask the developer to detach a spec."},
    {"E49",
     "More than one spec matches {rel}: {tried}. Give the absolute path of one of them."},
    {"E43",
     "The project holds {count} folders of {repository}: {folders}. Brelk cannot tell which one gets {pull_request}. Call this tool again with \"folder\" set to one of them."},
    {"E44",
     "{path} is not a folder of your project for {repository}. The folders are: {folders}. Give one of them."},
    {"E37",
     "{path} is not the absolute path of a folder that exists. Give the full path with no \".\" or \"..\" part, such as \"/Users/corvane/worktrees/api-hotfix\". Brelk does not expand \"~\"."},
    {"E42",
     "Brelk could not finish in time. The folder may or may not be added. Call this tool again with the same folder. A second call changes nothing more."},
    {"E45",
     "{path} is in a folder that macOS protects, so Brelk does not read it there. Tell the developer."},
    {"E47",
     "Brelk cannot read {path} as a worktree: its git entry is not a plain file or folder, its git data does not match, or another user owns it. Tell the developer."},
    {"E55",
     "Brelk does not know you as an agent of your project \"{project}\", so it applied nothing. Ask the developer to give you the task with \"Assign Agent\" in Brelk. Do not call this tool again."},
    {"E56",
     "Brelk does not add {path} to your project, because it is {reason}: your tools would reach files that are not your work. Give the folder that you work in, such as a git worktree that you made."},
    {"E57",
     "Brelk is answering as many lsp calls as it takes at once, so it did not take this one. Call this tool again in a few seconds."},
    {"E58",
     "{path} is {reason}, so Brelk does not add it to your project: your tools would reach files that are not your work. Ask the developer to open it in Brelk if it is part of your work."},
    {"E59",
     "{path} is in {folder}, {reason}, so Brelk does not read it for you. Ask the developer to open it in Brelk if it is part of your work."},
    {"I1",
     "{path} is not in the project {project}. Its folders are: {folders}. Give a path in one of them."},
    {"I2",
     "No file is at {tried}. Give an absolute path, then send this item again."},
    {"I3",
     "{path} is a folder. Give the path of a file."},
    {"I4",
     "{path} has no line that a thread can go on: it is empty, binary, or larger than Brelk shows."},
    {"I5",
     "{path} has {count} lines. start_line and end_line must be from 1 to {count}."},
    {"I6",
     "end_line {end} is before start_line {start}. Give an end_line that is not before start_line, or leave end_line out."},
    {"I7",
     "Line {start} of {path} does not match start_text. Read the file again, then send this item again.{found}"},
    {"I8",
     "start_text holds a line end. Give the text of start_line only."},
    {"I9",
     "\"body\" is empty. Write the comment in \"body\"."},
    {"I10",
     "\"body\" has {bytes} bytes. The limit is 8000 bytes. Make it shorter, or put the rest in a second reply with create_comments."},
    {"I11",
     "No thread with the id \"{id}\" is in the project {project}. Call list_threads to get the ids."},
    {"I12",
     "Thread {id} is resolved, so you cannot reply on it. The developer can open it again. If the problem is still there, open a new thread with create_threads."},
    {"I13",
     "Thread {id} is resolved. Its state stays \"resolved\"."},
    {"I14",
     "Line {start} of {path} is blank. Put the thread on a line that has text."},
    {"I15",
     "This thread is not in this result, because the result reached its size limit. Call get_threads again with this id."},
    {"I16",
     "start_text has more than 1000 bytes. Give the text of start_line only."},
    {"I17",
     "Brelk could not read {path} in time. Send this item again."},
    {"I18",
     "Thread {id} has no comment \"{comment}\". Call get_threads with no after_comment."},
    {"I19",
     "More than one file matches {rel}: {tried}. Give an absolute path, then send this item again."},
    {"I20",
     "\"body\" holds the control character {char} at byte {at}. Remove it, then send this item again. Tabs and line ends are allowed."},
    {"I23",
     "{plan} is not a plan file. A plan file is a file named tasks.md. Give the path of a plan file."},
    {"I24",
     "No task \"{task}\" is in {plan}. Read the plan file. Give the number at the start of the task line, such as \"2b\". For a line with no number, give its exact text after the marker."},
    {"I25",
     "Task {task} of {plan} is closed with the marker {marker}, so Brelk keeps no claim on it. Give an open task."},
    {"I26",
     "{plan} belongs to an archived spec, so Brelk keeps no claim on its tasks. Give a task of an open spec."},
    {"I27",
     "Two lines of {plan} match \"{task}\", so Brelk cannot tell which one you mean. Ask the developer to give each line its own number or text."},
    {"I28",
     "Your project holds 20 specs, so Brelk cannot attach the spec of {plan}. Ask the developer to detach a spec."},
    {"I29",
     "Brelk does not read {plan}, because a part of its path is a link. Give the real path of the file, then send this item again."},
    {"I30",
     "{max} claims are held already for {scope}, so Brelk makes no new claim. It drops no older claim. Tell the developer."},
    {"I31",
     "The path in \"plan\" is not a path that Brelk reads. It has a \".git\" part, a control character, a \"..\" part that leaves its folder, or more than 1,024 bytes, or it is in Brelk's data folder. Give another path."},
    {"I32",
     "\"about\" is empty, so Brelk keeps no recap. Say in one sentence what this project is about, then call this tool again."},
    {"I33",
     "Thread {id} is the primary thread of this group, so it cannot also be in \"thread_ids\". Take it out of \"thread_ids\", then send this item again."},
    {"I34",
     "Thread {id} is merged into thread {primary}, so it cannot be a primary thread. Give {primary} as \"primary_id\", then send this item again."},
    {"I35",
     "Thread {id} comes from GitHub, so it cannot be merged into another thread. Give it as \"primary_id\", or take it out of \"thread_ids\"."},
    {"I36",
     "Thread {id} holds merged threads, so it cannot be merged into another thread. Give it as \"primary_id\", or take it out of \"thread_ids\"."},
    {"I37",
     "The developer ungrouped thread {id}, so Brelk keeps it on its own. Take it out of \"thread_ids\". If it still repeats another thread, tell the developer."},
    {"I38",
     "Thread {id} is merged into thread {primary} already. Give {primary} as \"primary_id\", or take {id} out of \"thread_ids\"."},
    {"I39",
     "Thread {id} is merged into thread {primary}, so it takes no reply and no mark. Call this tool again with \"thread_id\" set to {primary}."},
    {"I40",
     "Thread {id} would hold more than 20 merged threads, the most for one thread. Merge fewer threads into it, or use another primary thread."},
    {"I41",
     "Thread {id} is resolved, so Brelk does not merge it. Ask the developer to open it again, or use another thread as \"primary_id\" or in \"thread_ids\"."},
    {"I42",
     "Thread {id} is not a thread with one comment, written by an agent, so Brelk does not merge it. A merge never hides the developer's words. Leave it out of \"thread_ids\", or give it as \"primary_id\"."},
    {"I43",
     "Thread {id} and thread {primary} are not both held, or both published, so Brelk does not merge them. Merge held threads with held threads, and published threads with published threads."},
    {"I44",
     "Thread {id} is the conversation of a pull request, not a thread on a file, so it cannot be a primary thread. Give a thread on a file as \"primary_id\"."},
    {"I45",
     "Thread {id} is {state} and thread {primary} is not, so Brelk does not merge them. Merge open threads with open threads, and fixed threads with fixed threads."},
  }};
  return rows;
}

// How many entries of a "tried" or "folders" list are shown; the rest are only counted. With 5
// entries the reader gets 3 of them and " and 2 more".
constexpr std::size_t kListShown = 3;
// Byte limit of one entry in such a list. `value_limit` gives the same two names 60 bytes when the
// value is a single text, but nothing ties the two numbers together, so a change to one needs a
// look at the other.
constexpr std::size_t kListItemBytes = 60;

}  // namespace

std::span<const Message> messages() { return table(); }

// Compares the whole id, with its case, so "E1" does not find "E11" and "e1" finds nothing. The
// view it returns points at the table's text and does not depend on the `id` passed in.
std::optional<std::string_view> message(std::string_view id) {
  // A plain scan works here where a binary search would not, because the rows are not sorted by
  // id: E49 stands before E43. If two rows had the same id, the first would win.
  for (const Message& m : table()) {
    if (m.id == id) return m.text;
  }
  return std::nullopt;
}

// A name in neither list and other than "reason" has no limit, such as "fields" or "repository".
// `render` applies the result to text values only. A new placeholder for text of unknown length,
// such as a path, has to be added here, or it goes into the message whole.
std::optional<std::size_t> value_limit(std::string_view name) {
  // The stated size has to match the number of names. A spare place would hold an empty name, and
  // the placeholder "{}" would then get a limit.
  static constexpr std::array<std::string_view, 6> k60{"tried", "folder", "folders",
                                                       "rel",   "path",   "plan"};
  static constexpr std::array<std::string_view, 7> k40{"value",   "field", "id",  "project",
                                                       "comment", "name",  "task"};
  for (std::string_view n : k60) {
    if (n == name) return 60;
  }
  for (std::string_view n : k40) {
    if (n == name) return 40;
  }
  if (name == "reason") return 120;
  return std::nullopt;
}

// Lookup and filling are separate, so `render` also serves templates from outside the table. With
// "value" set to "x9", the id E11 gives a text that starts with "x9" in quotes.
std::string fill(std::string_view id, const std::vector<Arg>& args) {
  const std::optional<std::string_view> found = message(id);
  if (!found) return std::string(id);
  return render(*found, args);
}

// Walks the template once from left to right. `i` is the first byte not yet copied: each round
// copies plain text up to the next brace, writes one value and moves `i` past the closing brace.
// "{path} is a folder." with path "/a" gives "/a" in the first round and " is a folder." in the
// last. Braces have no escape here.
std::string render(std::string_view tmpl, const std::vector<Arg>& args) {
  std::string out;
  out.reserve(tmpl.size() + 64);
  std::size_t i = 0;
  while (true) {
    const std::size_t open = tmpl.find('{', i);
    // No brace is left, so the rest is plain text. After a template that ends in a placeholder,
    // `i` equals the size, which `substr` accepts and answers with an empty text.
    if (open == std::string_view::npos) {
      out.append(tmpl.substr(i));
      break;
    }
    out.append(tmpl.substr(i, open - i));
    const std::size_t close = tmpl.find('}', open + 1);
    // An opening brace with no closing one is kept as text together with all that follows it, so a
    // broken template loses no words.
    if (close == std::string_view::npos) {
      out.append(tmpl.substr(open));
      break;
    }
    const std::string_view name = tmpl.substr(open + 1, close - open - 1);
    const Arg* arg = nullptr;
    for (const Arg& a : args) {
      // The first argument of that name wins, and later ones with the same name are ignored.
      // Arguments that the template does not mention have no effect.
      if (a.name == name) {
        arg = &a;
        break;
      }
    }
    // The length takes both braces along: for "{id}" with its braces at 7 and 10, it is 10 + 1 - 7
    // = 4 bytes.
    if (arg == nullptr) {
      out.append(tmpl.substr(open, close + 1 - open));
    } else if (const auto* text = std::get_if<std::string>(&arg->value)) {
      const std::optional<std::size_t> limit = value_limit(name);
      out += limit ? cut(*text, *limit) : *text;
    } else {
      const auto& items = std::get<std::vector<std::string>>(arg->value);
      // Other lists, such as "fields" or "tools", go in whole, since a shortened one would hide
      // allowed names from the agent.
      const bool short_list = name == "tried" || name == "folders";
      const std::string_view sep = name == "tried" ? " or " : ", ";
      // `min` keeps the loop inside a list with fewer than 3 entries. An empty list writes nothing
      // at all.
      const std::size_t shown = short_list ? std::min(items.size(), kListShown) : items.size();
      for (std::size_t k = 0; k < shown; ++k) {
        if (k > 0) out += sep;
        out += short_list ? cut(items[k], kListItemBytes) : items[k];
      }
      // `shown` is at most the size, so the subtraction cannot wrap around. A list of exactly 3
      // gets no suffix, and neither does one that is shown whole.
      if (items.size() > shown) out += fmt::format(" and {} more", items.size() - shown);
    }
    // Goes on behind the placeholder in the template, not in `out`. That keeps braces inside a
    // value, such as a path with "{id}" in it, from being filled in.
    i = close + 1;
  }
  return out;
}

}  // namespace brelk::agent_text
