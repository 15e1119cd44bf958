// Folds of the status reads' output, the text and time cleaners, and the failure classes of gh
// runs over gh's own standard error texts.
#include "daemon/pulls/fold.hpp"

#include <gtest/gtest.h>

#include "daemon/pulls/tests/fixture.hpp"


namespace brelk::pulls::fold {
namespace {

namespace fs = std::filesystem;
using test::fixture;


// One view record with `extra` spliced in after the required keys.
std::expected<Found, FoldError> view(const std::string& extra) {
  // With `extra` set to "draft":true the body is {"number":1,"state":"OPEN","draft":true}. An
  // empty `extra` adds no comma, because a trailing comma is a parse error, as
  // WholeDocumentRefusals checks for the list.
  return fold_view(R"({"number":1,"state":"OPEN")" + (extra.empty() ? "" : "," + extra) + "}");
}

TEST(FoldList, RecordedOutput) {
  auto list = fold_list(fixture("list_two.json"));
  // ASSERT rather than EXPECT: the lines below dereference the list and index it, so the test has
  // to stop here if the fold failed. A fixture that cannot be opened reads as an empty string,
  // which is a parse error and stops here too.
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  const Found& open = (*list)[0];
  EXPECT_EQ(open.number, 12u);
  EXPECT_EQ(open.state, State::open);
  EXPECT_EQ(open.title, "Add the widget");
  EXPECT_EQ(open.head, "feature/widget");
  EXPECT_EQ(open.owner, "octo");
  EXPECT_EQ(open.review, Review::review_required);
  // Times are milliseconds since 1970 in UTC: this one is 2024-03-01T12:00:00Z, the same value as
  // in the ParseTime table.
  EXPECT_EQ(open.created, 1709294400000);
  EXPECT_EQ(open.merged, std::nullopt);
  EXPECT_EQ(open.comments, 3u);
  // Of six checks one fails and four are pending; the sixth is neither, since a finished check
  // without a failure adds to the total alone. NEW_THING counts as pending as well as being listed
  // as unknown.
  EXPECT_EQ(open.checks_total, 6u);
  EXPECT_EQ(open.failing, 1u);
  EXPECT_EQ(open.pending, 4u);
  EXPECT_EQ(open.unknown_checks, std::vector<std::string>{"NEW_THING"});
  EXPECT_EQ(open.merge, Merge::blocked);
  // The order is part of the result: people who gave a review come before those who are merely
  // requested, and the requested names are sorted, with "@" ahead of "a".
  EXPECT_EQ(open.reviewers, (std::vector<Reviewer>{{"bob", ReviewerState::approved},
                                                   {"Copilot", ReviewerState::commented},
                                                   {"@octo/reviewers", ReviewerState::requested},
                                                   {"alice", ReviewerState::requested}}));
  const Found& merged = (*list)[1];
  EXPECT_EQ(merged.state, State::merged);
  EXPECT_TRUE(merged.cross);
  EXPECT_EQ(merged.owner, "fork-owner");
  // The merge field belongs to pull requests that are still open, so a merged one has neither a
  // value nor unknown words.
  EXPECT_EQ(merged.merge, std::nullopt);
  EXPECT_TRUE(merged.unknown_merge.empty());
  EXPECT_EQ(merged.merged, 1701770400000);
}

// Text that is not strict JSON, including a trailing comma, trailing text or bytes that are not
// UTF-8, gives `parse`. Valid JSON of the wrong form gives `shape`, and one bad record refuses the
// whole list instead of being left out of it.
TEST(FoldList, WholeDocumentRefusals) {
  struct Case {
    std::string out;
    std::optional<FoldError> error;  // none: an empty list
  } cases[] = {
      {"", FoldError::parse},
      {"[", FoldError::parse},
      {"[] x", FoldError::parse},
      {"[{\"number\":1,\"state\":\"OPEN\",}]", FoldError::parse},
      {"[\"\xFF\"]", FoldError::parse},
      {"{}", FoldError::shape},
      {"null", FoldError::shape},
      {fixture("list_bad_state.json"), FoldError::shape},
      {"[]", std::nullopt},
      {" \n[]\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = fold_list(c.out);
    if (c.error) {
      // error() may be read just when there is no value, so this check has to come before the next
      // line.
      ASSERT_FALSE(r) << c.out;
      EXPECT_EQ(r.error(), *c.error) << c.out;
    } else {
      ASSERT_TRUE(r) << c.out;
      EXPECT_TRUE(r->empty());
    }
  }
  EXPECT_EQ(fold_view("[]").error(), FoldError::shape);
  EXPECT_EQ(fold_view("{").error(), FoldError::parse);
}

// The number must be a JSON integer from 1 to 4294967295, the largest 32-bit value; 1.0 is refused
// although it is whole. States match by exact case. `draft` changes the state of an OPEN record
// alone, and a value that is not a boolean is ignored without refusing the record.
TEST(FoldFound, NumbersAndStates) {
  struct Case {
    std::string body;
    std::optional<State> state;  // none: the shape error
  } cases[] = {
      {R"({"number":4294967295,"state":"OPEN"})", State::open},
      {R"({"number":0,"state":"OPEN"})", std::nullopt},
      {R"({"number":-1,"state":"OPEN"})", std::nullopt},
      {R"({"number":1.5,"state":"OPEN"})", std::nullopt},
      {R"({"number":1.0,"state":"OPEN"})", std::nullopt},
      {R"({"number":4294967296,"state":"OPEN"})", std::nullopt},
      {R"({"number":"1","state":"OPEN"})", std::nullopt},
      {R"({"state":"OPEN"})", std::nullopt},
      {R"({"number":1,"state":"open"})", std::nullopt},
      {R"({"number":1})", std::nullopt},
      {R"({"number":1,"state":"OPEN","draft":true})", State::draft},
      {R"({"number":1,"state":"OPEN","draft":"yes"})", State::open},
      {R"({"number":1,"state":"MERGED","draft":true})", State::merged},
      {R"({"number":1,"state":"CLOSED"})", State::closed},
  };
  for (const auto& c : cases) {
    auto r = fold_view(c.body);
    // A refused record maps to nullopt, so one comparison covers both outcomes.
    EXPECT_EQ(r ? std::optional(r->state) : std::nullopt, c.state) << c.body;
  }
}

TEST(FoldFound, ChecksBounded) {
  std::string many = "[";
  // The comma goes before every entry but the first. 600 entries exceed the limit of 500, so the
  // counts below stop at 500 and the record is still accepted.
  for (int i = 0; i < 600; ++i) many += std::string(i ? "," : "") + "\"FAILURE\"";
  auto r = view("\"checks\":" + many + "]");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->checks_total, 500u);
  EXPECT_EQ(r->failing, 500u);
  // ERROR is the one failure. Pending are null, weird, both NEW_THING, 7 and QUEUED, which makes
  // 6; SUCCESS and SKIPPED are neither. An entry that cannot be understood thus never makes a pull
  // request look finished. Unknown words are listed once each, and the lowercase "weird" is not
  // listed.
  r = view(R"("checks":["SUCCESS",null,"ERROR","weird","NEW_THING","NEW_THING",7,"SKIPPED","QUEUED"])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->failing, 1u);
  EXPECT_EQ(r->pending, 6u);
  EXPECT_EQ(r->unknown_checks, std::vector<std::string>{"NEW_THING"});
  // An object in place of the array counts as no checks; optional keys of the wrong type do not
  // refuse the record.
  r = view(R"("checks":{"a":1})");
  EXPECT_EQ(r->checks_total + r->failing + r->pending, 0u);
}

// Conflicts are reported from either key and also for a draft, while HAS_HOOKS reads as clean for
// a non-draft alone. MERGEABLE without a merge state, or UNKNOWN beside CLEAN, gives no value.
// Unfamiliar uppercase words are collected from both keys; a mixed-case word or one of 33 letters
// is dropped.
TEST(FoldFound, MergeStates) {
  struct Case {
    std::string extra;
    std::optional<Merge> merge;
    std::vector<std::string> unknown;
  } cases[] = {
      {R"("mergeable":"MERGEABLE","merge_state":"HAS_HOOKS")", Merge::clean, {}},
      {R"("draft":true,"mergeable":"MERGEABLE","merge_state":"HAS_HOOKS")", std::nullopt, {}},
      {R"("draft":true,"mergeable":"CONFLICTING")", Merge::conflicts, {}},
      {R"("merge_state":"DIRTY")", Merge::conflicts, {}},
      {R"("mergeable":"MERGEABLE","merge_state":"BEHIND")", Merge::behind, {}},
      {R"("mergeable":"MERGEABLE","merge_state":"UNSTABLE")", Merge::unstable, {}},
      {R"("mergeable":"MERGEABLE")", std::nullopt, {}},
      {R"("mergeable":"UNKNOWN","merge_state":"CLEAN")", std::nullopt, {}},
      {R"("mergeable":"MAYBE","merge_state":"ODD")", std::nullopt, {"MAYBE", "ODD"}},
      {R"("mergeable":"MERGEABLE","merge_state":"Odd")", std::nullopt, {}},
      {R"("merge_state":")" + std::string(33, 'A') + "\"", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto r = view(c.extra);
    ASSERT_TRUE(r) << c.extra;
    EXPECT_EQ(r->merge, c.merge) << c.extra;
    EXPECT_EQ(r->unknown_merge, c.unknown) << c.extra;
  }
  // A closed pull request gets no merge value even when it reports conflicts.
  auto closed = fold_view(R"({"number":1,"state":"CLOSED","mergeable":"CONFLICTING"})");
  EXPECT_EQ(closed->merge, std::nullopt);
}

TEST(FoldFound, Reviewers) {
  // For a login with two reviews the first entry counts, so alice stays approved. An empty login,
  // the PENDING state and the plain string are passed over, as are "@", "" and 5 among the
  // requests. A requested "bob" is dropped because he has reviewed, but "Alice" stays: names
  // compare by case.
  auto r = view(R"("reviews":[{"login":"bob","state":"APPROVED"},{"login":"carol","state":"CHANGES_REQUESTED"},
                 {"login":"alice","state":"APPROVED"},{"login":"alice","state":"CHANGES_REQUESTED"},
                 {"login":"copilot-pull-request-reviewer","state":"COMMENTED"},{"login":"","state":"APPROVED"},
                 {"login":"dave","state":"PENDING"},"x"],
                 "requested":["Alice","bob","@","",5,"\u00c9ric","eve"])");
  ASSERT_TRUE(r);
  // Sorted by state first, then by name within a state. The bytes C3 89 put "Éric" after "eve".
  EXPECT_EQ(r->reviewers, (std::vector<Reviewer>{{"carol", ReviewerState::changes_requested},
                                                 {"alice", ReviewerState::approved},
                                                 {"bob", ReviewerState::approved},
                                                 {"Copilot", ReviewerState::commented},
                                                 {"Alice", ReviewerState::requested},
                                                 {"eve", ReviewerState::requested},
                                                 {"\xC3\x89ric", ReviewerState::requested}}));
  // At most 50 entries of each list are read.
  std::string requested = "[";
  // Starting at 100 keeps each name at three digits and distinct, so duplicates cannot lower the
  // count.
  for (int i = 0; i < 60; ++i) requested += std::string(i ? "," : "") + "\"r" + std::to_string(100 + i) + "\"";
  r = view("\"requested\":" + requested + "]");
  EXPECT_EQ(r->reviewers.size(), 50u);
}

// The text ends at the first newline, while other control characters and marks that change text
// direction are removed in place. The limit counts bytes and never splits a character: 254 + 3 is
// over 256, so the euro sign goes entirely, but 253 + 3 fits exactly and just the "b" is lost.
// Literals are split after some escapes because a following b, c or d would be read as a hex
// digit.
TEST(CleanText, Table) {
  const std::string euro = "\xE2\x82\xAC";  // 3 bytes
  struct Case {
    std::string in;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"a\nb", 256, "a"},
      {"a\tb\rc", 256, "abc"},
      {"x\xC2\x85y\x7Fz", 256, "xyz"},
      {"a\xE2\x80\xAE" "b\xE2\x81\xA6" "c\xD8\x9C" "d\xE2\x80\x8F", 256, "abcd"},
      {std::string(300, 'a'), 256, std::string(256, 'a')},
      {std::string(254, 'a') + euro, 256, std::string(254, 'a')},
      {std::string(253, 'a') + euro + "b", 256, std::string(253, 'a') + euro},
      {"  keep blanks  ", 256, "  keep blanks  "},
      {"", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_text(c.in, c.limit), c.want) << c.in;
}

// The zone offset and the fraction are accepted but do not change the result. A day up to 31
// passes in every month and rolls over: 30 February 2023 becomes 2 March. Second 60 rolls over
// likewise. Times before 1970 are refused.
TEST(ParseTime, Table) {
  struct Case {
    std::string in;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"2024-03-01T12:00:00Z", 1709294400000},
      {"2024-03-01T12:00:00+05:00", 1709294400000},
      {"2024-03-01T12:00:00.123Z", 1709294400000},
      {"2023-02-30T00:00:00Z", 1677715200000},
      {"2024-02-31T00:00:00Z", 1709337600000},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-03-01T23:59:60Z", 1709337600000},
      {"+024-03-01T12:00:00Z", -1},  // year 24: before 1970
      {"2024-+3-01T12:00:00Z", 1709294400000},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2024-3-1T12:00:00Z", std::nullopt},
      {"2024-03-01T12:00:00", std::nullopt},
      {"2024-13-01T12:00:00Z", std::nullopt},
      {"2024-00-01T12:00:00Z", std::nullopt},
      {"2024-03-32T12:00:00Z", std::nullopt},
      {"2024-03-01T24:00:00Z", std::nullopt},
      {"2024-03-01T12:60:00Z", std::nullopt},
      {"2024-03-01T12:00:61Z", std::nullopt},
      {"2024-03-01T12:-0:00Z", std::nullopt},
      {"2024-03-01 12:00:00Z", std::nullopt},
      {"2024-03-01T1a:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_time(c.in);
    // -1 stands for a refusal in the table. It cannot clash with a real result, as no time before
    // 1970 is returned.
    if (c.want == -1)
      EXPECT_EQ(got, std::nullopt) << c.in;
    else
      EXPECT_EQ(got, c.want) << c.in;
  }
}

TEST(Classify, GhStandardErrorTexts) {
  using failure::Class;
  using failure::How;
  const auto cases = json::parse(fixture("gh_stderr.json"));
  ASSERT_TRUE(cases);
  for (const auto& c : *cases) {
    const Class got = failure::classify(true, c["exit"].get<int>(), How::ran, c["stderr"].get<std::string>());
    // `from` labels the record in a failure message and plays no part in the classing.
    EXPECT_EQ(failure::text(got), c["class"].get<std::string>()) << c["from"].get<std::string>();
  }
  // Exit code 4 decides before the text is looked at, so the rate limit words do not matter here.
  EXPECT_EQ(failure::classify(true, 4, How::ran, "API rate limit exceeded"), Class::gh_login);
  EXPECT_EQ(failure::classify(false, 4, How::ran, ""), Class::error);  // a signal is no login failure
  // When the run was cut short for time or for size, its output is not searched for known phrases.
  EXPECT_EQ(failure::classify(true, 0, How::too_long, "rate limit"), Class::error);
  EXPECT_EQ(failure::classify(true, 0, How::too_much, "HTTP 401"), Class::error);
  EXPECT_EQ(failure::classify(true, 0, How::missing, ""), Class::gh_missing);
  // Phrases match without regard to case.
  EXPECT_EQ(failure::classify(true, 1, How::ran, "Post ...: DIAL TCP: lookup failed"), Class::offline);
}

}  // namespace
}  // namespace brelk::pulls::fold
