// The window's reading of the project actions' results (open, link, relink), and of the web UI's
// arguments of the worktree commands, with the writers of what those commands send.
#include <gtest/gtest.h>

#include "app/codec/codec.hpp"
#include "app/codec/project.hpp"
#include "protocol/project.hpp"

namespace brelk::app::codec {
namespace {

// Thirty-two lower-case hex digits. Ids are written in lower case, so this same text also serves
// as the expected output when an `already` outcome is written back.
const std::string kFolderText = "00112233445566778899aabbccddeeff";
// Dereferenced while the file's constants are being set up, so it has to stay below kFolderText:
// constants in one file are initialised from top to bottom, and the text must already exist here.
const FolderId kFolder = *FolderId::from_str(kFolderText);

// The text must go on ending in the record's own closing brace. One case below cuts off that last
// character to append a further key inside the object.
const std::string kFolderRecord =
    R"({"id":")" + kFolderText + R"(","role":"attached","path":"/srv/lib","linked_at":3,"state":{"kind":"no-git"}})";
// Leaves out agents, offers, collisions and wait on purpose; the checks after the table rely on
// their absence to see the defaults.
const std::string kProject =
    R"({"id":7,"name":"Shop","kind":"worktree","state":"active","made_at":1,"active_at":2,"folders":[],"group":"idle"})";
const std::string kHeld = R"({"path":"/srv/lib","projects":[{"id":8,"name":"Lib"}]})";

// "reads <outcome>", or the reader's failure.
template <class T>
std::string result_of(const std::string& text) {
  // Bad JSON gets an answer of its own, so a typing slip in a case's text cannot pass for a
  // failure of the record reader.
  auto value = json::parse(text);
  if (!value) return "not JSON";
  auto read = record::from_value<T>(*value, kReplyValue);
  if (!read) return read.error().message;
  // The variant's index picks the word, so T::outcomes has to list its names in the order of the
  // variant's alternatives. With `{"already":...}` as a LinkResult the second alternative is held,
  // and the answer is "reads already".
  return "reads " + std::string(T::outcomes[read->value.index()]);
}

TEST(Results, EachOutcomeReadsAndAnythingButOneKnownKeyFails) {
  struct Case {
    std::string text;
    std::string want;
    // A plain function pointer lets one table hold rows for three result types; each row names the
    // instantiation of result_of that reads it.
    std::string (*read)(const std::string&);
  };
  // An outcome is an object with exactly one key. No key and two keys give the same message, even
  // where both keys are known and their values would read. A key of the sibling result is unknown
  // here, and the message lists the two that are accepted.
  const Case cases[] = {
      {R"({"opened":)" + kProject + "}", "reads opened", result_of<OpenResult>},
      {R"({"held":)" + kHeld + "}", "reads held", result_of<OpenResult>},
      {R"({"linked":)" + kFolderRecord + "}", "reads linked", result_of<LinkResult>},
      {R"({"already":")" + kFolderText + R"("})", "reads already", result_of<LinkResult>},
      {R"({"relinked":)" + kFolderRecord + "}", "reads relinked", result_of<RelinkResult>},
      {R"({"already":"00112233445566778899AABBCCDDEEFF"})", "reads already", result_of<RelinkResult>},
      // Bare strings, no key, two keys.
      {R"("opened")", "invalid type: string \"opened\", expected enum OpenResult", result_of<OpenResult>},
      {R"({"linked":"linked"})", "invalid type: string \"linked\", expected struct Folder", result_of<LinkResult>},
      {R"({})", "invalid value: map, expected map with a single key", result_of<LinkResult>},
      {R"({"linked":)" + kFolderRecord + R"(,"already":")" + kFolderText + R"("})",
       "invalid value: map, expected map with a single key", result_of<LinkResult>},
      {R"({"opened":)" + kProject + R"(,"held":)" + kHeld + "}", "invalid value: map, expected map with a single key",
       result_of<OpenResult>},
      // The other result's key.
      {R"({"relinked":)" + kFolderRecord + "}", "unknown variant `relinked`, expected `linked` or `already`",
       result_of<LinkResult>},
      {R"({"linked":)" + kFolderRecord + "}", "unknown variant `linked`, expected `relinked` or `already`",
       result_of<RelinkResult>},
      // What the outcome holds.
      {R"({"already":"zz"})", R"(not a folder id: "zz")", result_of<LinkResult>},
      {R"({"already":null})", "invalid type: null, expected a string", result_of<LinkResult>},
      {R"({"opened":{"id":7}})", "missing field `name`", result_of<OpenResult>},
      {R"({"held":{"path":"/srv/lib"}})", "missing field `projects`", result_of<OpenResult>},
      {R"({"linked":)" + kFolderRecord.substr(0, kFolderRecord.size() - 1) + R"(,"made":null}})",
       "invalid type: null, expected a boolean", result_of<LinkResult>},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.want) << c.text;

  // An opened project of its required keys takes the defaults.
  auto opened = record::from_value<OpenResult>(*json::parse(R"({"opened":)" + kProject + "}"), kReplyValue);
  // Stops the test on a failed read, because the lines below dereference the result.
  ASSERT_TRUE(opened);
  const auto& project = std::get<Project>(opened->value);
  EXPECT_EQ(project.kind, ProjectKind::worktree);
  EXPECT_TRUE(project.agents.empty() && project.offers.empty() && project.collisions.empty());
  EXPECT_EQ(project.wait, std::nullopt);
  auto already = record::from_value<RelinkResult>(*json::parse(R"({"already":")" + kFolderText + R"("})"), kReplyValue);
  ASSERT_TRUE(already);
  // Compares the parsed id rather than its text, which shows that the outcome holds a real
  // FolderId.
  EXPECT_EQ(std::get<FolderId>(already->value), kFolder);
  // Written back for the page in the same one-key shape.
  EXPECT_EQ(record::to_text(*already), R"({"already":")" + kFolderText + R"("})");
}

// The three readers differ in what absence means: a missing or null `start` or `launch` reads as
// nothing given, while a missing or null `action` is a failure.
TEST(WorktreeArguments, TheUiArgumentsOfStartsAndTheirRefusals) {
  struct Case {
    std::string_view args;
    std::string want;
  };
  // The result has two layers: the outer one is a failure to read, the inner one an absent start.
  // Each return has to give a std::string, since a lambda with several returns deduces one type
  // from them all; hence the explicit conversions.
  const auto start = [](std::string_view args) {
    auto read = start_argument(*json::parse(args));
    if (!read) return read.error().message;
    return *read ? std::string(describe(**read).word(**read)) : std::string("none");
  };
  // A start may be a bare word or a one-key object holding null, so `{"head":null}` reads like
  // `"head"`. Words match by exact case, and unrelated keys such as `project` are ignored.
  const Case starts[] = {
      {R"({"start":"head","project":7})", "head"},
      {R"({"start":"default"})", "default"},
      {R"({"start":{"head":null}})", "head"},
      {R"({"start":null})", "none"},
      {R"({})", "none"},
      {R"({"start":"HEAD"})", "unknown variant `HEAD`, expected `default` or `head`"},
      {R"({"start":"Default"})", "unknown variant `Default`, expected `default` or `head`"},
      {R"({"start":1})", "invalid type: integer `1`, expected variant identifier"},
  };
  for (const auto& c : starts) EXPECT_EQ(start(c.args), c.want) << c.args;

  // Tells three successful readings apart: no launch at all, a launch without a line, and a launch
  // with one. An empty object is still a launch, so it answers "no line" and not "none".
  const auto launch = [](std::string_view args) {
    auto read = launch_argument(*json::parse(args));
    if (!read) return read.error().message;
    if (!*read) return std::string("none");
    return (*read)->line ? "line " + *(*read)->line : std::string("no line");
  };
  // Inside the launch a null line counts as absent and an unknown key is skipped, but a line of
  // another type fails the whole argument.
  const Case launches[] = {
      {R"({"launch":{"line":"npm run dev","x":1}})", "line npm run dev"},
      {R"({"launch":{}})", "no line"},
      {R"({"launch":{"line":null}})", "no line"},
      {R"({"launch":null})", "none"},
      {R"({"other":{}})", "none"},
      {R"({"launch":{"line":3}})", "invalid type: integer `3`, expected a string"},
      {R"({"launch":"npm run dev"})", "invalid type: string \"npm run dev\", expected struct Launch"},
  };
  for (const auto& c : launches) EXPECT_EQ(launch(c.args), c.want) << c.args;

  // Only one dereference here: the action is required, so there is no inner optional to look
  // through.
  const auto action = [](std::string_view args) {
    auto read = action_argument(*json::parse(args));
    if (!read) return read.error().message;
    return std::string(describe(*read).word(*read));
  };
  const Case actions[] = {
      {R"({"action":"remove"})", "remove"},
      {R"({"action":{"keep":null},"project":7})", "keep"},
      {R"({})", "missing field `action`"},
      {R"({"action":null})", "invalid type: null, expected variant identifier"},
      {R"({"action":"Keep"})", "unknown variant `Keep`, expected `remove` or `keep`"},
  };
  for (const auto& c : actions) EXPECT_EQ(action(c.args), c.want) << c.args;

  // What the requests carry.
  EXPECT_EQ(record::to_text(Launch{}), "{}");
  // A set line appears as a key, while the unset one above leaves an empty object instead of a
  // null.
  EXPECT_EQ(record::to_text(Launch{"npm run dev"}), R"({"line":"npm run dev"})");
  // The readers take both the bare word and the one-key object, but the writer gives the bare
  // word.
  EXPECT_EQ(record::to_text(StartKind::head), R"("head")");
  EXPECT_EQ(record::to_text(StartKind::default_), R"("default")");
  EXPECT_EQ(record::to_text(ResolveStart::remove), R"("remove")");
}

}  // namespace
}  // namespace brelk::app::codec
