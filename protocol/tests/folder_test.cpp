// Folder records: both writing modes with their left-out keys, the strict readers, the outcome
// answers and the deep equality of folder states.
#include "protocol/folder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/tests/domain_util.hpp"

namespace brelk {
namespace {

using testing::event_text;
using testing::read;
using testing::refusal;
using testing::reply_text;
namespace fs = folder_state;

// Checks folder records in the two forms they are sent in: record::to_text and event_text keep
// table order, reply_text sorts the keys. Most tests start from minimal() and change what they
// need, or run a table of states or refused texts. The helpers read by way of a parsed JSON value,
// so their messages carry no line and column, and a few checks use record::from_text to see rules
// that hold on the text itself.
constexpr std::string_view kId = "00112233445566778899aabbccddeeff";

// The dereference is unchecked, so kId must remain a valid folder id.
FolderId folder_id() { return *FolderId::from_str(kId); }

// A folder with nothing optional set: "made" keeps its default, and the branch has neither workdir
// nor commit. Tests compare its exact text, so a change here changes several expected strings.
Folder minimal() {
  Folder f;
  f.id = folder_id();
  f.role = FolderRole::home;
  f.path = "/src/app";
  f.linked_at = 1700000000;
  f.state = FolderState{fs::Branch{"main", false, "/src/app/.git", std::nullopt, std::nullopt}};
  return f;
}

TEST(Folder, MinimalBothModes) {
  const Folder f = minimal();
  // "made" does not appear, because it is left out when false; "unborn" is written although it is
  // false too.
  EXPECT_EQ(record::to_text(f),
            R"({"id":"00112233445566778899aabbccddeeff","role":"home","path":"/src/app",)"
            R"("linked_at":1700000000,"state":{"kind":"branch","name":"main","unborn":false,)"
            R"("repository":"/src/app/.git"}})");
  EXPECT_EQ(reply_text(f),
            R"({"id":"00112233445566778899aabbccddeeff","linked_at":1700000000,"path":"/src/app",)"
            R"("role":"home","state":{"kind":"branch","name":"main","repository":"/src/app/.git",)"
            R"("unborn":false}})");
}

TEST(Folder, FullBothModes) {
  Folder f = minimal();
  f.role = FolderRole::attached;
  f.made = true;
  // The values follow the member order: name, unborn, repository, workdir, commit. With all of
  // them set, the texts below pin the place of each key.
  f.state = FolderState{fs::Branch{"dev", true, "/r/.git", "/r", "abc123"}};
  EXPECT_EQ(record::to_text(f),
            R"({"id":"00112233445566778899aabbccddeeff","role":"attached","path":"/src/app",)"
            R"("linked_at":1700000000,"made":true,"state":{"kind":"branch","name":"dev",)"
            R"("unborn":true,"repository":"/r/.git","workdir":"/r","commit":"abc123"}})");
  EXPECT_EQ(reply_text(f),
            R"({"id":"00112233445566778899aabbccddeeff","linked_at":1700000000,"made":true,)"
            R"("path":"/src/app","role":"attached","state":{"commit":"abc123","kind":"branch",)"
            R"("name":"dev","repository":"/r/.git","unborn":true,"workdir":"/r"}})");
  // Both forms must read back to the same folder, so the reader cannot depend on key order.
  EXPECT_EQ(read<Folder>(reply_text(f)), f);
  EXPECT_EQ(read<Folder>(record::to_text(f)), f);
}

TEST(FolderState, EveryKindInEventOrderWithKindFirst) {
  // A found repository holds a FolderState of its own, so the type is recursive and this case
  // writes one state inside another.
  Found found;
  found.repositories.push_back({"/a/b", FolderState{fs::Detached{"c0ffee", "/a/b/.git", "/a/b"}}});
  found.more = 3;
  found.cut = true;
  // Each row serves twice: the state must write as the text, and the text must read as the state.
  // The two no-git rows differ only in "found", which is left out when unset. The branch kind has
  // no row, as the Folder tests above cover it.
  const std::vector<std::pair<FolderState, std::string>> cases = {
      {FolderState{fs::Reading{}}, R"({"kind":"reading"})"},
      {FolderState{fs::Detached{"c0ffee", "/r/.git", std::nullopt}},
       R"({"kind":"detached","commit":"c0ffee","repository":"/r/.git"})"},
      {FolderState{fs::NoGit{}}, R"({"kind":"no-git"})"},
      {FolderState{fs::NoGit{found}},
       R"({"kind":"no-git","found":{"repositories":[{"path":"/a/b","state":{"kind":"detached",)"
       R"("commit":"c0ffee","repository":"/a/b/.git","workdir":"/a/b"}}],"more":3,"cut":true}})"},
      {FolderState{fs::GitNotReadable{GitNotReadable::owner, "dubious ownership"}},
       R"({"kind":"git-not-readable","reason":"owner","detail":"dubious ownership"})"},
      {FolderState{fs::GitNotSupported{GitNotSupported::sha256, "object format"}},
       R"({"kind":"git-not-supported","reason":"sha256","detail":"object format"})"},
      {FolderState{fs::Missing{MissingCause::unmounted, "/Volumes"}},
       R"({"kind":"missing","cause":"unmounted","near":"/Volumes"})"},
      {FolderState{fs::NotReadable{NotReadable::privacy, "denied"}},
       R"({"kind":"not-readable","reason":"privacy","detail":"denied"})"},
  };
  for (const auto& [state, text] : cases) {
    EXPECT_EQ(record::to_text(state), text);
    EXPECT_EQ(read<FolderState>(text), state) << text;
  }
  // The "folder.state" event: the state nested under "state", kind first.
  struct StateEvent {
    ProjectId project;
    FolderId folder;
    FolderState state;
    // This static function is what makes a plain struct a record: it pairs each key with a member,
    // and the order of the tuple is the order in which the keys are written.
    static auto fields() {
      using namespace record;
      return std::tuple{field("project", &StateEvent::project),
                        field("folder", &StateEvent::folder), field("state", &StateEvent::state)};
    }
  };
  // event_text puts "ev" before the record's own keys. The project id is written as a number, the
  // folder id as a string.
  EXPECT_EQ(event_text("folder.state",
                       StateEvent{ProjectId{5}, folder_id(),
                                  FolderState{fs::Missing{MissingCause::gone, "/src"}}}),
            R"({"ev":"folder.state","project":5,"folder":"00112233445566778899aabbccddeeff",)"
            R"("state":{"kind":"missing","cause":"gone","near":"/src"}})");
}

TEST(FolderState, ReadersRefuse) {
  // Messages are compared whole, so the order of the words in "expected one of" is fixed too.
  // Words belong to their own enumeration: "gone" is a cause of missing but no reason of
  // not-readable. A bare string is refused because the state is an object with a "kind".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name":"main"})", "missing field `kind`"},
      {R"({"kind":"Reading"})",
       "unknown variant `Reading`, expected one of `reading`, `branch`, `detached`, `no-git`, "
       "`git-not-readable`, `git-not-supported`, `missing`, `not-readable`"},
      {R"({"kind":"branch","name":"main","repository":"/r"})", "missing field `unborn`"},
      {R"({"kind":"branch","name":1,"unborn":false,"repository":"/r"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"kind":"missing","cause":"lost","near":"/"})",
       "unknown variant `lost`, expected `gone` or `unmounted`"},
      {R"({"kind":"not-readable","reason":"gone","detail":""})",
       "unknown variant `gone`, expected one of `permission`, `privacy`, `error`"},
      {R"("reading")", "invalid type: string \"reading\", expected internally tagged enum "
                       "FolderState"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal<FolderState>(text), message) << text;
  // Reading ignores further keys; enumerations also read from their one-key object form.
  EXPECT_EQ(read<FolderState>(R"({"kind":"reading","anything":[1,2]})"),
            FolderState{fs::Reading{}});
  EXPECT_EQ(read<FolderState>(R"({"kind":"git-not-readable","reason":{"owner":null},"detail":"x"})"),
            (FolderState{fs::GitNotReadable{GitNotReadable::owner, "x"}}));
}

TEST(Folder, ReaderRulesPerKey) {
  // Left without its closing brace and without "linked_at", so that each check can add its own
  // ending.
  const std::string base =
      R"({"id":"00112233445566778899aabbccddeeff","role":"home","path":"/src/app",)"
      R"("state":{"kind":"reading"})";
  EXPECT_EQ(refusal<Folder>(base + "}"), "missing field `linked_at`");
  // The unknown key "colour" is ignored, and a missing "made" reads as false, matching the writer
  // that leaves it out.
  const Folder f = read<Folder>(base + R"(,"linked_at":7,"colour":"red"})");
  EXPECT_FALSE(f.made);
  EXPECT_EQ(f.linked_at, 7u);
  // The field is unsigned, so a negative number is refused and does not wrap around to a large
  // one.
  EXPECT_EQ(refusal<Folder>(base + R"(,"linked_at":-1})"),
            "invalid value: integer `-1`, expected u64");
  // "role" now stands twice, as "home" in base and as "guest" here. The generic JSON value keeps
  // the later one, so the message names "guest".
  EXPECT_EQ(refusal<Folder>(base + R"(,"linked_at":1,"role":"guest"})"),
            "unknown variant `guest`, expected `home` or `attached`");
  // A folder has no array form, unlike SearchFile, which also reads from a pair.
  EXPECT_EQ(refusal<Folder>("[]"), "invalid type: sequence, expected struct Folder");
  // The other keys are good, so the id must cause the failure. Only the fact of a refusal is
  // checked, not its wording.
  EXPECT_NE(refusal<Folder>(R"({"id":"xyz","role":"home","path":"/","linked_at":1,)"
                            R"("state":{"kind":"reading"}})"),
            "");
  // A key given twice in the text is refused.
  auto twice = record::from_text<Folder>(base + R"(,"linked_at":1,"linked_at":2})");
  ASSERT_FALSE(twice);
  // Reading from text can add a position to the message, so this looks for the part that matters.
  EXPECT_NE(twice.error().message.find("duplicate field `linked_at`"), std::string::npos);
}

TEST(FolderState, EqualityIsDeep) {
  // "Nothing recorded" and "looked and found nothing" are different states: an absent Found is not
  // equal to an empty one.
  const FolderState none{fs::NoGit{}};
  const FolderState empty{fs::NoGit{Found{}}};
  EXPECT_NE(none, empty);
  EXPECT_EQ(empty, FolderState{fs::NoGit{Found{}}});
  Found a;
  a.repositories.push_back({"/x", FolderState{fs::Reading{}}});
  // Each check below makes b differ from a in a single place and then resets it with b = a, so a
  // failure points to the one key that the comparison passed over.
  Found b = a;
  EXPECT_EQ(FolderState{fs::NoGit{a}}, FolderState{fs::NoGit{b}});
  // The difference lies two levels down, in the state of a found repository, so the comparison has
  // to follow the nesting.
  b.repositories[0].state = FolderState{fs::NoGit{}};
  EXPECT_NE(FolderState{fs::NoGit{a}}, FolderState{fs::NoGit{b}});
  b = a;
  b.more = 1;
  EXPECT_NE(FolderState{fs::NoGit{a}}, FolderState{fs::NoGit{b}});
  b = a;
  b.cut = true;  // Found's comparison is written by hand: every key counts
  EXPECT_NE(FolderState{fs::NoGit{a}}, FolderState{fs::NoGit{b}});
  // An unset workdir is not equal to an empty one. The outer parentheses are needed because the
  // macro would otherwise split its arguments at the commas inside the braces.
  EXPECT_NE((FolderState{fs::Branch{"m", false, "/r", std::nullopt, std::nullopt}}),
            (FolderState{fs::Branch{"m", false, "/r", std::string(), std::nullopt}}));
  // Reason word and detail are the same on both sides, so only the kind of state makes them
  // differ.
  EXPECT_NE((FolderState{fs::GitNotReadable{GitNotReadable::error, "x"}}),
            (FolderState{fs::NotReadable{NotReadable::error, "x"}}));
  // A copy is deep: changing the copy leaves the original.
  FolderState original{fs::NoGit{a}};
  // The nested states must be duplicated along with the outer one. If the copy shared them, the
  // write to "/y" would also show in original.
  FolderState copy = original;
  std::get<fs::NoGit>(copy.value).found->repositories[0].path = "/y";
  EXPECT_EQ(std::get<fs::NoGit>(original.value).found->repositories[0].path, "/x");
}

TEST(LinkResult, OutcomesBothWays) {
  // The type of the value picks the outcome: a Folder writes under "linked", a FolderId under
  // "already".
  const LinkResult linked{minimal()};
  EXPECT_EQ(reply_text(linked),
            R"({"linked":{"id":"00112233445566778899aabbccddeeff","linked_at":1700000000,)"
            R"("path":"/src/app","role":"home","state":{"kind":"branch","name":"main",)"
            R"("repository":"/src/app/.git","unborn":false}}})");
  EXPECT_EQ(read<LinkResult>(reply_text(linked)), linked);
  const LinkResult already{folder_id()};
  EXPECT_EQ(reply_text(already), R"({"already":"00112233445566778899aabbccddeeff"})");
  EXPECT_EQ(read<LinkResult>(reply_text(already)), already);
  // The first 13 characters are the brace, the quoted word, the colon and the opening brace of the
  // folder. The folder's own text is pinned above, so only the outcome word is checked.
  EXPECT_EQ(reply_text(RelinkResult{minimal()}).substr(0, 13), R"({"relinked":{)");

  // An outcome is an object with exactly one key, so none and two give the same message. Each
  // result type knows its own words, hence "relinked" is refused here, and the value must fit its
  // word: a folder for "linked", an id string for "already".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"linked":{},"already":"x"})", "invalid value: map, expected map with a single key"},
      {R"({"relinked":"00112233445566778899aabbccddeeff"})",
       "unknown variant `relinked`, expected `linked` or `already`"},
      {R"({"already":{}})", "invalid type: map, expected a string"},
      {R"({"linked":"00112233445566778899aabbccddeeff"})",
       "invalid type: string \"00112233445566778899aabbccddeeff\", expected struct Folder"},
      {R"("linked")", "invalid type: string \"linked\", expected enum LinkResult"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal<LinkResult>(text), message) << text;
}

TEST(Held, BothModes) {
  // Two projects hold the same path; they are written in the order of the list.
  const Held h{"/src/app", {HeldBy{ProjectId{3}, "App"}, HeldBy{ProjectId{9}, "Other"}}};
  EXPECT_EQ(record::to_text(h),
            R"({"path":"/src/app","projects":[{"id":3,"name":"App"},{"id":9,"name":"Other"}]})");
  // Without holders the list is still written, as [].
  EXPECT_EQ(reply_text(Held{"/p", {}}), R"({"path":"/p","projects":[]})");
}

}  // namespace
}  // namespace brelk
