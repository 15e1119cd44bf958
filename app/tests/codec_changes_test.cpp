// The window's reading of a folder's changes in a "project.changes" event, the array forms and
// widths of its records, and the bytes the page is given for them.
#include <gtest/gtest.h>

#include "app/codec/codec.hpp"

namespace brelk::app::codec {
namespace {

using namespace changes;

const std::string kF = "00112233445566778899aabbccddeeff";

// The argument is spliced in as raw JSON, not quoted, so each caller must pass a complete JSON
// value. The other keys are fixed and valid, which leaves the changes as the one part that can
// make the read fail.
std::string body_of(const std::string& changes) {
  return R"({"ev":"project.changes","project":3,"folder":")" + kF + R"(","changes":)" + changes + "}";
}

// The changes of an event body holding `changes`, written again as the page is given them, or
// "fails <message>".
std::string read_as(const std::string& changes) {
  // The text goes through the whole reader for daemon events, so the changes are read under the
  // rules of an event body, which are wider than those for replies or UI arguments.
  auto read = from_daemon(body_of(changes));
  if (!read) return "fails " + read.error().message;
  // Both `std::get` calls throw if another alternative was read, which fails the test instead of
  // comparing the wrong thing.
  const auto& event = std::get<control::Event>(*read);
  // Writing the record again brings equal inputs to one spelling: unknown keys vanish, array forms
  // become objects, and keys left at their defaults are dropped. That lets a table compare plain
  // strings.
  return record::to_text(std::get<control::ev::ProjectChanges>(event.value).changes);
}

struct Case {
  // JSON text for the value under test. The table of files further down puts a single file here
  // and wraps it itself.
  std::string changes;
  std::string want;  // the written changes, or the start of "fails ..."
};

void check(const Case& c) {
  const std::string got = read_as(c.changes);
  // Failures are matched by their beginning only, so a row can give the telling part, such as
  // "fails unknown variant `gone`", and leave out the list of expected words after it. Successful
  // reads must match to the last byte.
  if (c.want.starts_with("fails")) {
    EXPECT_TRUE(got.starts_with(c.want)) << c.changes << "\n  read: " << got;
  } else {
    EXPECT_EQ(got, c.want) << c.changes;
  }
}

TEST(SessionChangesReader, VariantsTagsAndDefaults) {
  // The tag decides which keys count, wherever it stands in the object: "reason" is ignored for
  // ok, and `"files":7` is ignored for unavailable although it is no list. As positions, 0 is ok,
  // 1 is unavailable and 2 is out of range. In an array the ok values follow as files, capped,
  // branch and default, so five values with the tag are the limit and six are refused.
  const Case cases[] = {
      {R"({"kind":"ok","files":[]})", R"({"kind":"ok","files":[]})"},
      {R"({"files":[],"kind":"ok","reason":"no-git"})", R"({"kind":"ok","files":[]})"},
      {R"({"kind":"ok"})", "fails missing field `files`"},
      {R"({"kind":"ok","files":null})", "fails invalid type: null"},
      {R"({"kind":"unavailable"})", "fails missing field `reason`"},
      {R"({"kind":"unavailable","reason":"no-merge-base","default":"main"})",
       R"({"kind":"unavailable","reason":"no-merge-base","default":"main"})"},
      {R"({"kind":"unavailable","reason":"no-merge-base","default":null,"files":7})",
       R"({"kind":"unavailable","reason":"no-merge-base"})"},
      {R"({"kind":"unavailable","reason":"gone"})", "fails unknown variant `gone`"},
      {R"({"kind":"unavailable","reason":null})", "fails invalid type: null"},
      {R"({"files":[]})", "fails missing field `kind`"},
      {R"({"kind":"Ok","files":[]})", "fails unknown variant `Ok`"},
      {R"({"kind":null,"files":[]})", "fails invalid type: null"},
      // A defaulted key refuses null; the optional ones take it as none.
      {R"({"kind":"ok","files":[],"capped":null})", "fails invalid type: null"},
      {R"({"kind":"ok","files":[],"capped":true,"branch":null,"default":null})", R"({"kind":"ok","files":[],"capped":true})"},
      {R"({"kind":"ok","files":[],"capped":"yes"})", "fails invalid type: string \"yes\""},
      // In an event body the tag may be the variant's position.
      {R"({"kind":0,"files":[]})", R"({"kind":"ok","files":[]})"},
      {R"({"kind":1,"reason":"no-git"})", R"({"kind":"unavailable","reason":"no-git"})"},
      {R"({"kind":2,"files":[]})", "fails invalid value: integer `2`"},
      {R"({"kind":-1,"files":[]})", "fails invalid value: integer `-1`"},
      {R"({"kind":1.0,"reason":"no-git"})", "fails invalid type: floating point"},
      {R"({"kind":true,"files":[]})", "fails invalid type: boolean"},
      // Enumerations as one-key objects, with null or (in an event body) {}.
      {R"({"kind":"unavailable","reason":{"not-readable":null}})", R"({"kind":"unavailable","reason":"not-readable"})"},
      {R"({"kind":"unavailable","reason":{"folder-missing":{}}})", R"({"kind":"unavailable","reason":"folder-missing"})"},
      {R"({"kind":"unavailable","reason":{"no-git":{"x":1}}})", "fails invalid type: map"},
      {R"({"kind":"unavailable","reason":{"no-git":[]}})", "fails invalid type: sequence"},
      {R"({"kind":"ok","files":[{"path":"a","badge":{"M":{}},"author":{"agent":null}}],"branch":{"state":{"on-default":{}},"commits":[]}})",
       R"({"kind":"ok","files":[{"path":"a","badge":"M","author":"agent"}],"branch":{"state":"on-default","commits":[]}})"},
      // Array forms: a variant's values after its tag, at least one.
      {R"(["ok",[]])", R"({"kind":"ok","files":[]})"},
      {R"(["ok",[],true,null,"main"])", R"({"kind":"ok","files":[],"capped":true,"default":"main"})"},
      {R"(["ok"])", "fails invalid length 1"},
      {R"(["ok",[],false,null,"main",1])", "fails invalid length 6"},
      {R"([1,"no-git"])", R"({"kind":"unavailable","reason":"no-git"})"},
      {R"(["unavailable"])", "fails invalid length 1"},
      {R"([])", "fails invalid length 0"},
      {R"("ok")", "fails invalid type: string \"ok\""},
  };
  for (const Case& c : cases) check(c);
}

// Outside an event body the window takes no integer tag and no {} as an enumeration's value.
TEST(SessionChangesReader, IntegerTagsAndEmptyObjectsOnlyInEventBodies) {
  // Each text uses just one of the two wider forms and is otherwise valid, so a refusal can only
  // come from that form.
  for (std::string_view text : {R"({"kind":0,"files":[]})", R"({"kind":"unavailable","reason":{"no-git":{}}})"}) {
    const auto value = *json::parse(text);
    EXPECT_FALSE(record::from_value<SessionChanges>(value, kReplyValue)) << text;
    EXPECT_FALSE(record::from_value<SessionChanges>(value, kUiArgument)) << text;
    // With no context named, the reader is as strict as in the reply and argument contexts; the
    // event body has to be asked for explicitly.
    EXPECT_FALSE(record::from_value<SessionChanges>(value)) << text;
    EXPECT_TRUE(record::from_value<SessionChanges>(value, kEventBody)) << text;
  }
  // {"word":null} reads in every window context.
  EXPECT_TRUE(record::from_value<SessionChanges>(*json::parse(R"({"kind":"unavailable","reason":{"no-git":null}})"),
                                                 kReplyValue));
}

// The wrappers nest: a commit is placed in a branch, the branch in an ok value, and that in an
// event. What comes back is the text of the whole changes value, so expected strings must include
// the outer layers too.
std::string one_file(const std::string& file) { return read_as(R"({"kind":"ok","files":[)" + file + "]}"); }
std::string one_branch(const std::string& branch) {
  return read_as(R"({"kind":"ok","files":[],"branch":)" + branch + "}");
}
// Fixes the state to "list", which is why each successful commit row expects that word in its
// branch.
std::string one_commit(const std::string& commit) {
  return one_branch(R"({"state":"list","commits":[)" + commit + "]}");
}

TEST(ChangedFileReader, KeysArrayFormsAndTheirLeastCounts) {
  // The shortest written file: path, badge and author are always there, while the other seven keys
  // are left out when they hold nothing.
  const std::string ok_file = R"({"kind":"ok","files":[{"path":"a","badge":"M","author":"you"}]})";
  // `"conflict":false` is written because the field is optional and was given; false differs from
  // none. Compare "capped", where false is the default and disappears from the output.
  const std::string all_of_it = R"({"kind":"ok","files":[{"path":"a","badge":"R","author":"agent",)"
                                R"("agent":{"id":"7","name":"Fix"},"uncommitted":true,"staged":"A",)"
                                R"("unstaged":"D","conflict":false,"stamp":{"mtime":"12","size":3},)"
                                R"("last_agent":{"id":"8","name":"Tidy"}}]})";
  // In the row that names "path" twice, "b" is read first and then replaced by "a", so the result
  // equals ok_file. Array places four to ten may each be null, and the full row of ten nulls or
  // values is the longest taken; an eleventh value fails.
  const Case cases[] = {
      {R"({"path":"a","badge":"M","author":"you","extra":{"k":1}})", ok_file},
      {R"({"path":"b","badge":"M","author":"you","path":"a"})", ok_file},  // the last one counts
      {R"({"path":"a","badge":"M","author":"you","staged":null,"agent":null,"stamp":null})", ok_file},
      {R"({"path":"a","badge":"M","author":"you","uncommitted":"yes"})", "fails invalid type: string \"yes\""},
      {R"({"path":"a","badge":"M"})", "fails missing field `author`"},
      {R"({"path":"a","badge":"X","author":"you"})", "fails unknown variant `X`"},
      {R"({"path":"a","badge":"M","author":"me"})", "fails unknown variant `me`"},
      {R"({"path":"a","badge":"M","author":"you","agent":{"id":7,"name":"x"}})", "fails invalid type: integer `7`"},
      {R"({"path":"a","badge":"M","author":"you","stamp":{"mtime":"1"}})", "fails missing field `size`"},
      // Three values at least, ten at most; nested records as arrays too.
      {R"(["a","M","you"])", ok_file},
      {R"(["a","M"])", "fails invalid length 2"},
      {R"(["a","R","agent",["7","Fix"],true,"A","D",false,["12",3],["8","Tidy"]])", all_of_it},
      {R"(["a","R","agent",["7","Fix"],true,"A","D",false,["12",3],["8","Tidy"],1])", "fails invalid length 11"},
      {R"(["a","M","you",null,null,null,null,null,null,null])", ok_file},
  };
  for (const Case& c : cases) {
    // The comparison from check() is repeated because the row's text must first be wrapped by
    // one_file, and check() would read it as a complete changes value.
    const std::string got = one_file(c.changes);
    if (c.want.starts_with("fails")) {
      EXPECT_TRUE(got.starts_with(c.want)) << c.changes << "\n  read: " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.changes;
    }
  }
}

TEST(BranchReader, KeysArrayFormsAndTheWidthsOfMoreAndTime) {
  // What a branch shrinks to when only its required keys carry anything. Rows that spell out zero,
  // false, an empty history or null for the optional names must all come back as this text.
  const std::string empty = R"({"kind":"ok","files":[],"branch":{"state":"list","commits":[]}})";
  // The time is pasted in as digits, so the limits of i64 are compared as text and a value rounded
  // through a double would be seen.
  const auto with_commit = [](const std::string& time) {
    return R"({"kind":"ok","files":[],"branch":{"state":"list","commits":[{"id":"c1","short":"c","subject":"s","author":"me","time":)" +
           time + "}]}}";
  };
  const auto with_more = [](const std::string& more) {
    return R"({"kind":"ok","files":[],"branch":{"state":"list","commits":[],"more":)" + more + "}}";
  };
  // Each row carries its own wrapper, which lets branches and commits share one table. A plain
  // function pointer is enough, as both wrappers take and return the same types.
  struct Row {
    std::string text;
    std::string want;
    std::string (*read)(const std::string&);
  };
  // A branch array holds state, default, current, detached, commits, more, capped, history,
  // history_more and history_capped. Commits is required and stands fifth, so the three optional
  // names before it need a null and four values are too few. The two upper limits fail
  // differently: 9223372036854775808 still parses as an integer and is out of range for "time",
  // whereas 18446744073709551616 exceeds even u64, is parsed as a floating number and so has the
  // wrong type for "more".
  const Row rows[] = {
      {R"({"state":"list","commits":[]})", empty, one_branch},
      {R"({"state":"list","commits":[],"history":[],"history_more":0,"history_capped":false})", empty, one_branch},
      {R"({"state":"list"})", "fails missing field `commits`", one_branch},
      {R"({"state":"list","commits":[],"history":null})", "fails invalid type: null", one_branch},
      {R"({"state":"list","commits":[],"default":null,"current":null,"detached":null})", empty, one_branch},
      {R"({"state":"detached","commits":[]})", "fails unknown variant `detached`", one_branch},
      // Five values at least.
      {R"(["list",null,null,null,[]])", empty, one_branch},
      {R"(["list",null,null,null])", "fails invalid length 4", one_branch},
      {R"(["unpushed","main","topic",null,[["c1","c","s","me",-1]],2,true,[],1,false])",
       R"({"kind":"ok","files":[],"branch":{"state":"unpushed","default":"main","current":"topic",)"
       R"("commits":[{"id":"c1","short":"c","subject":"s","author":"me","time":-1}],"more":2,"capped":true,"history_more":1}})",
       one_branch},
      {R"(["list",null,null,null,[],0,false,[],0,false,0])", "fails invalid length 11", one_branch},
      // A commit: all five values.
      {R"(["c1","c","s","me",5])", with_commit("5"), one_commit},
      {R"(["c1","c","s","me"])", "fails invalid length 4", one_commit},
      {R"({"id":"c1","short":"c","subject":"s","time":5})", "fails missing field `author`", one_commit},
      // "time" is an i64, "more" a u64.
      {R"({"id":"c1","short":"c","subject":"s","author":"me","time":-1})", with_commit("-1"), one_commit},
      {R"({"id":"c1","short":"c","subject":"s","author":"me","time":9223372036854775807})",
       with_commit("9223372036854775807"), one_commit},
      {R"({"id":"c1","short":"c","subject":"s","author":"me","time":-9223372036854775808})",
       with_commit("-9223372036854775808"), one_commit},
      {R"({"id":"c1","short":"c","subject":"s","author":"me","time":9223372036854775808})",
       "fails invalid value: integer `9223372036854775808`, expected i64", one_commit},
      {R"({"id":"c1","short":"c","subject":"s","author":"me","time":1.5})", "fails invalid type: floating point", one_commit},
      {R"({"id":"c1","short":"c","subject":"s","author":"me","time":"5"})", "fails invalid type: string", one_commit},
      {R"({"state":"list","commits":[],"more":18446744073709551615})", with_more("18446744073709551615"), one_branch},
      {R"({"state":"list","commits":[],"more":18446744073709551616})", "fails invalid type: floating point", one_branch},
      {R"({"state":"list","commits":[],"more":-1})", "fails invalid value: integer `-1`, expected u64", one_branch},
      {R"({"state":"list","commits":[],"more":1e2})", "fails invalid type: floating point", one_branch},
  };
  for (const Row& row : rows) {
    const std::string got = row.read(row.text);
    if (row.want.starts_with("fails")) {
      EXPECT_TRUE(got.starts_with(row.want)) << row.text << "\n  read: " << got;
    } else {
      EXPECT_EQ(got, row.want) << row.text;
    }
  }
}

// Sets each field, the optional ones included, so that a key lost or misplaced in writing or
// reading shows up. The three badges differ from one another, as do the two agents, which exposes
// a mix-up between similar fields.
ChangedFile full_file() {
  ChangedFile f;
  f.path = "src/a b.rs";
  f.badge = Badge::renamed;
  f.author = Author::agent;
  f.agent = AgentRef{"7", "Fix login"};
  f.uncommitted = true;
  f.staged = Badge::added;
  f.unstaged = Badge::deleted;
  f.conflict = false;
  // The time is text, not a number: these 19 digits lie beyond 2^53, so a reader that holds
  // numbers as doubles would round them.
  f.stamp = Stamp{"1700000000123456789", 42};
  f.last_agent = AgentRef{"8", "Tidy"};
  return f;
}

// Lists and counters come in pairs, so they get different contents: 3 and 9 for the counts, and c1
// and c0 for the commits. The time of -5 checks that times before the epoch keep their sign.
Branch full_branch() {
  Branch b;
  b.state = BranchState::unpushed;
  b.default_branch = "main";
  b.current = "topic";
  b.detached = "HEAD at c1";
  b.commits = {BranchCommit{"c1", "c", "Fix it", "Ann", -5}};
  b.more = 3;
  b.capped = true;
  b.history = {BranchCommit{"c0", "b", "Start", "Bo", 1700000000}};
  b.history_more = 9;
  b.history_capped = true;
  return b;
}

TEST(ChangesPayload, BytesOfEachKindAndOfAFullFile) {
  // The exact bytes are compared, so the order of the keys is fixed along with their names, and
  // badges are written as the single letters R, A and D.
  EXPECT_EQ(record::to_text(full_file()),
            R"({"path":"src/a b.rs","badge":"R","author":"agent","agent":{"id":"7","name":"Fix login"},)"
            R"("uncommitted":true,"staged":"A","unstaged":"D","conflict":false,)"
            R"("stamp":{"mtime":"1700000000123456789","size":42},"last_agent":{"id":"8","name":"Tidy"}})");
  // A default ok value still writes its empty file list, because the reader requires `files`;
  // capped, branch and default are omitted.
  EXPECT_EQ(record::to_text(SessionChanges{ChangesOk{}}), R"({"kind":"ok","files":[]})");
  // The file's text is taken from the writer itself, as the first expectation has already fixed
  // its bytes. The field default_branch appears under the key "default", inside the branch and
  // apart from the outer "default".
  EXPECT_EQ(record::to_text(SessionChanges{ChangesOk{{full_file()}, true, full_branch(), "main"}}),
            R"({"kind":"ok","files":[)" + record::to_text(full_file()) +
                R"(],"capped":true,"branch":{"state":"unpushed","default":"main","current":"topic","detached":"HEAD at c1",)"
                R"("commits":[{"id":"c1","short":"c","subject":"Fix it","author":"Ann","time":-5}],"more":3,"capped":true,)"
                R"("history":[{"id":"c0","short":"b","subject":"Start","author":"Bo","time":1700000000}],)"
                R"("history_more":9,"history_capped":true},"default":"main"})");
  // An absent default leaves no key behind, not even a null; the next expectation shows the same
  // record with one.
  EXPECT_EQ(record::to_text(SessionChanges{ChangesUnavailable{Unavailable::no_default_branch, std::nullopt}}),
            R"({"kind":"unavailable","reason":"no-default-branch"})");
  EXPECT_EQ(record::to_text(SessionChanges{ChangesUnavailable{Unavailable::not_supported, "trunk"}}),
            R"({"kind":"unavailable","reason":"not-supported","default":"trunk"})");
}

// What the daemon writes for these records, as event and as reply value, reads back equal.
TEST(ChangesAgreement, TheDaemonsRecordsReadBackEqual) {
  const FolderId folder = *FolderId::from_str(kF);
  // Badge and author keep the values the type gives them. Both are required on reading, so the
  // writer must put them out even when nobody has set them.
  ChangedFile bare_file;
  bare_file.path = "a";
  // The third value has a branch that is present but empty. It must come back as a branch and not
  // as none, which equality on the optional tells apart.
  const SessionChanges sent[] = {
      SessionChanges{ChangesOk{}},
      SessionChanges{ChangesOk{{full_file(), bare_file}, true, full_branch(), "main"}},
      SessionChanges{ChangesOk{{bare_file}, false, Branch{}, std::nullopt}},
      SessionChanges{ChangesUnavailable{Unavailable::no_git, std::nullopt}},
      SessionChanges{ChangesUnavailable{Unavailable::no_merge_base, "main"}},
  };
  for (const auto& changes : sent) {
    // Runs each value with and without a repo, so the optional key beside the changes is shown
    // neither to be lost nor to disturb their reading.
    for (const std::optional<std::string>& repo : {std::optional<std::string>{}, std::optional<std::string>{"r1"}}) {
      const control::Event event{control::ev::ProjectChanges{ProjectId{3}, folder, repo, changes}};
      const std::string text = event.to_text();
      auto read = from_daemon(text);
      // Fatal, because the lines after it dereference the result; the message carries the written
      // event, so a failure can be read without a debugger.
      ASSERT_TRUE(read) << text << ": " << read.error().message;
      const auto& back = std::get<control::ev::ProjectChanges>(std::get<control::Event>(*read).value);
      EXPECT_EQ(back.changes, changes) << text;
      EXPECT_EQ(back.repo, repo) << text;
    }
    // The reply path skips the text and hands the value tree straight to the reader. As
    // kReplyValue refuses integer tags and {} for an enumeration, this also shows that the writer
    // keeps to the forms taken in both contexts.
    auto value = record::from_value<SessionChanges>(record::to_value(changes), kReplyValue);
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(*value, changes);
  }
}

}  // namespace
}  // namespace brelk::app::codec
