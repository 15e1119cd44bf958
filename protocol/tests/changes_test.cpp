// Change records in the event form (table order, "kind" first) and the reply form (sorted),
// the keys they leave out, branch equality and with_branch.
#include "protocol/changes.hpp"

#include <gtest/gtest.h>

#include <string>

// Records are built with designated initialisers that leave the optional keys out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brelk::changes {
namespace {

// Thirty-two hex digits, the text form of a folder id. The tests dereference the parsed id
// straight away, so this must stay a valid one.
const char* kFolder = "00112233445566778899aabbccddeeff";

// Goes through a generic JSON value, whose dump orders keys by their bytes at every depth.
// record::to_text writes the same record in table order, so the two calls give the two forms
// compared below.
template <class T>
std::string sorted(const T& v) {
  return json::dump(record::to_value(v));
}

// The short id is the first seven bytes of the id: "1234567890" gives "1234567", and an id under
// seven bytes, such as "9", is kept whole. Subject and author are fixed, so two commits made here
// differ only by id and time.
BranchCommit commit(std::string id, std::int64_t time) {
  return BranchCommit{id, id.substr(0, 7), "Fix the parser", "Ada", time};
}

// Gives each key that a default Branch leaves out a value that gets written. The two commit lists
// hold different ids and times, and the counts are 3 and 2, so a mix-up between "commits" and
// "history" or between their counts shows in the text.
Branch full_branch() {
  return Branch{.state = BranchState::unpushed,
                .default_branch = "main",
                .current = "topic",
                .detached = "HEAD at 1234567",
                .commits = {commit("1234567890", 1700000000)},
                .more = 3,
                .capped = true,
                .history = {commit("abcdef0123", -5)},
                .history_more = 2,
                .history_capped = true};
}

// The staged and unstaged badges differ, as do the two agents, so swapped keys are noticed. The
// mtime is text because 1700000000000000005 is above 2^53: a reader that holds numbers as doubles
// would lose the final 5.
ChangedFile full_file() {
  return ChangedFile{.path = "src/a.rs",
                     .badge = Badge::changed,
                     .author = Author::agent,
                     .agent = AgentRef{"a1", "Fixer"},
                     .uncommitted = false,
                     .staged = Badge::added,
                     .unstaged = Badge::changed,
                     .conflict = false,
                     .stamp = Stamp{"1700000000000000005", 12},
                     .last_agent = AgentRef{"a2", "Other"}};
}

// The time of -1 shows that the field is signed and that a moment before the epoch is written as
// it is.
TEST(ChangesBranchCommit, BothModes) {
  const BranchCommit c = commit("1234567890", -1);
  EXPECT_EQ(record::to_text(c),
            R"({"id":"1234567890","short":"1234567","subject":"Fix the parser","author":"Ada","time":-1})");
  EXPECT_EQ(sorted(c),
            R"({"author":"Ada","id":"1234567890","short":"1234567","subject":"Fix the parser","time":-1})");
}

TEST(ChangesBranch, MinimalAndFull) {
  // Only the state and the commit list survive in a default Branch. An empty "commits" is still
  // written as [], while an empty "history" leaves no key.
  EXPECT_EQ(record::to_text(Branch{}), R"({"state":"list","commits":[]})");
  EXPECT_EQ(record::to_text(Branch{.state = BranchState::no_default}),
            R"({"state":"no-default","commits":[]})");
  // The commit texts are spliced into the expected Branch text below, so a change to the commit
  // keys has to be made here and in the sorted pair further down.
  const std::string c1 =
      R"({"id":"1234567890","short":"1234567","subject":"Fix the parser","author":"Ada","time":1700000000})";
  const std::string h1 =
      R"({"id":"abcdef0123","short":"abcdef0","subject":"Fix the parser","author":"Ada","time":-5})";
  EXPECT_EQ(record::to_text(full_branch()),
            R"({"state":"unpushed","default":"main","current":"topic","detached":"HEAD at 1234567",)"
            R"("commits":[)" + c1 + R"(],"more":3,"capped":true,"history":[)" + h1 +
                R"(],"history_more":2,"history_capped":true})");
  // Sorting reaches nested objects too, so the commits need their own sorted text with "author"
  // first.
  const std::string c1s =
      R"({"author":"Ada","id":"1234567890","short":"1234567","subject":"Fix the parser","time":1700000000})";
  const std::string h1s =
      R"({"author":"Ada","id":"abcdef0123","short":"abcdef0","subject":"Fix the parser","time":-5})";
  // A key that is the beginning of another sorts before it: "history" comes first, then
  // "history_capped", then "history_more". The field default_branch is written as "default" and
  // takes its place by that name.
  EXPECT_EQ(sorted(full_branch()),
            R"({"capped":true,"commits":[)" + c1s +
                R"(],"current":"topic","default":"main","detached":"HEAD at 1234567","history":[)" +
                h1s + R"(],"history_capped":true,"history_more":2,"more":3,"state":"unpushed"})");
  EXPECT_EQ(*record::from_text<Branch>(record::to_text(full_branch())), full_branch());
}

// Each step starts again from a fresh full_branch(), so a difference left over from the step
// before cannot make the next one pass.
TEST(ChangesBranch, EqualityLooksAtEveryCommitKey) {
  EXPECT_EQ(full_branch(), full_branch());
  Branch b = full_branch();
  // Only a number inside a nested commit changes, 1700000000 to 1700000001. Comparing list lengths
  // or ids alone would miss it.
  b.commits[0].time += 1;
  EXPECT_NE(b, full_branch());
  b = full_branch();
  b.history[0].subject = "other";
  EXPECT_NE(b, full_branch());
  b = full_branch();
  // An absent optional must differ from one that holds a text.
  b.detached.reset();
  EXPECT_NE(b, full_branch());
  b = full_branch();
  // The first commit is still equal here, so only the length of the list tells the two apart.
  b.commits.push_back(commit("9", 1));
  EXPECT_NE(b, full_branch());
}

TEST(ChangesChangedFile, MinimalAndFull) {
  // Only the three keys that are written in any case are set; the optional ones stay empty and
  // leave no trace, not even a null.
  const ChangedFile minimal{.path = "a", .badge = Badge::untracked, .author = Author::you};
  EXPECT_EQ(record::to_text(minimal), R"({"path":"a","badge":"?","author":"you"})");
  EXPECT_EQ(sorted(minimal), R"({"author":"you","badge":"?","path":"a"})");
  // false is a value here, not an absence: the keys are written.
  EXPECT_EQ(record::to_text(full_file()),
            R"({"path":"src/a.rs","badge":"M","author":"agent","agent":{"id":"a1","name":"Fixer"},)"
            R"("uncommitted":false,"staged":"A","unstaged":"M","conflict":false,)"
            R"("stamp":{"mtime":"1700000000000000005","size":12},"last_agent":{"id":"a2","name":"Other"}})");
  // Byte order puts "staged" before "stamp" ('g' < 'm').
  EXPECT_EQ(sorted(full_file()),
            R"({"agent":{"id":"a1","name":"Fixer"},"author":"agent","badge":"M","conflict":false,)"
            R"("last_agent":{"id":"a2","name":"Other"},"path":"src/a.rs","staged":"A",)"
            R"("stamp":{"mtime":"1700000000000000005","size":12},"uncommitted":false,)"
            R"("unstaged":"M"})");
  // Reading back must restore the false flags as values, because an empty optional would not
  // compare equal to false.
  EXPECT_EQ(*record::from_text<ChangedFile>(record::to_text(full_file())), full_file());
}

// The alternative held by the variant decides "kind", which the event form writes first. The keys
// of the alternative follow at the same level, without a nested object.
TEST(ChangesSessionChanges, VariantsBothModes) {
  EXPECT_EQ(record::to_text(SessionChanges{ChangesOk{}}), R"({"kind":"ok","files":[]})");
  EXPECT_EQ(record::to_text(SessionChanges{ChangesUnavailable{Unavailable::no_git}}),
            R"({"kind":"unavailable","reason":"no-git"})");
  // The default branch name is optional with any of the reasons tried here: the no-git case above
  // has none and writes no key.
  EXPECT_EQ(record::to_text(SessionChanges{ChangesUnavailable{Unavailable::no_merge_base, "main"}}),
            R"({"kind":"unavailable","reason":"no-merge-base","default":"main"})");
  EXPECT_EQ(sorted(SessionChanges{ChangesUnavailable{Unavailable::folder_missing, "trunk"}}),
            R"({"default":"trunk","kind":"unavailable","reason":"folder-missing"})");

  // The file gives no author, and the text shows the default, "unattributed". The list of files
  // and the nested branch are written inside the same object as the tag.
  const SessionChanges ok{ChangesOk{{ChangedFile{.path = "a", .badge = Badge::deleted}}, true,
                                    Branch{.state = BranchState::on_default}, "main"}};
  EXPECT_EQ(record::to_text(ok),
            R"({"kind":"ok","files":[{"path":"a","badge":"D","author":"unattributed"}],"capped":true,)"
            R"("branch":{"state":"on-default","commits":[]},"default":"main"})");
  // The tag is not first in the reply form.
  EXPECT_EQ(sorted(ok),
            R"({"branch":{"commits":[],"state":"on-default"},"capped":true,"default":"main",)"
            R"("files":[{"author":"unattributed","badge":"D","path":"a"}],"kind":"ok"})");
  // The tag picks the alternative again on the way back, and the nested file and branch must come
  // back equal.
  EXPECT_EQ(*record::from_text<SessionChanges>(record::to_text(ok)), ok);
}

TEST(ChangesSessionChanges, WithBranch) {
  // An unavailable result has no place for a branch, so with_branch gives back an equal value and
  // drops the branch it was handed.
  const SessionChanges gone{ChangesUnavailable{Unavailable::not_readable, "main"}};
  EXPECT_EQ(SessionChanges::with_branch(gone, full_branch()), gone);

  // The starting value already has a branch in another state, so the test shows a replacement and
  // not just the filling of an empty field.
  const SessionChanges before{ChangesOk{{ChangedFile{.path = "x"}}, true,
                                        Branch{.state = BranchState::no_default}, "main"}};
  const SessionChanges after = SessionChanges::with_branch(before, full_branch());
  const auto& ok = std::get<ChangesOk>(after.value);
  EXPECT_EQ(ok.branch, full_branch());
  // The files, the cap and the default name must come through unchanged. The comparison reads the
  // first value after the call, which leaves it as it was.
  EXPECT_EQ(ok.files, std::get<ChangesOk>(before.value).files);
  EXPECT_TRUE(ok.capped);
  EXPECT_EQ(ok.default_branch, "main");
}

TEST(ChangesFolderChanges, ReplyFormSorted) {
  const FolderChanges fc{*FolderId::from_str(kFolder), "api", "github.com/acme/api",
                         SessionChanges{ChangesOk{{full_file()}}}};
  const std::string text = sorted(fc);
  // The thirty bytes end right after the first "agent": key, which proves that "changes" leads and
  // that sorting reaches the file records. The files themselves are pinned in an earlier test, so
  // only the start and the tail are compared here.
  EXPECT_EQ(text.substr(0, 30), R"({"changes":{"files":[{"agent":)");
  EXPECT_NE(text.find(R"(],"kind":"ok"},"folder":"00112233445566778899aabbccddeeff","image":"api",)"
                      R"("repo":"github.com/acme/api"})"),
            std::string::npos);
  // Without a repository the "repo" key is missing, not null.
  const FolderChanges bare{*FolderId::from_str(kFolder), "api", std::nullopt,
                           SessionChanges{ChangesUnavailable{Unavailable::no_git}}};
  EXPECT_EQ(sorted(bare), R"({"changes":{"kind":"unavailable","reason":"no-git"},)"
                          R"("folder":"00112233445566778899aabbccddeeff","image":"api"})");
}

}  // namespace
}  // namespace brelk::changes
