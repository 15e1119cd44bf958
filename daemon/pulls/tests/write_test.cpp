// GitHub writes: mutation bodies, their refusals, the answers of successful runs and the failure
// codes of the others.
#include "daemon/pulls/write.hpp"

#include <gtest/gtest.h>

#include "daemon/pulls/tests/fixture.hpp"

namespace brelk::pulls::write {
namespace {

using failure::Class;
using failure::How;
using test::fixture;

// Dumps the text as a JSON string with its quotes and escapes, so a multi-line GraphQL fixture can
// be spliced into the expected body exactly as write_input must emit it.
std::string quoted(const std::string& s) { return json::dump(json::Value(s)); }

// Whole strings are compared, so key order counts too: query comes before variables, and within
// variables body comes before thread or subject.
TEST(WriteInput, MutationBodies) {
  // With --input -, gh takes the request body from standard input, so the comment text stays out
  // of the argument list.
  EXPECT_EQ(write_argv(),
            (std::vector<std::string>{"api", "graphql", "--hostname", "github.com", "--method", "POST", "--input", "-"}));
  EXPECT_EQ(write_input(Reply{"PRRT_1", "Thanks \"so\"\nmuch"}),
            R"({"query":)" + quoted(fixture("mutation_reply.graphql")) +
                R"(,"variables":{"body":"Thanks \"so\"\nmuch","thread":"PRRT_1"}})");
  EXPECT_EQ(write_input(Comment{"PR_1", "hi"}),
            R"({"query":)" + quoted(fixture("mutation_comment.graphql")) +
                R"(,"variables":{"body":"hi","subject":"PR_1"}})");
  EXPECT_EQ(write_input(Resolve{"T"}),
            R"({"query":)" + quoted(fixture("mutation_resolve.graphql")) + R"(,"variables":{"thread":"T"}})");
  EXPECT_EQ(write_input(Unresolve{"T"}),
            R"({"query":)" + quoted(fixture("mutation_unresolve.graphql")) + R"(,"variables":{"thread":"T"}})");
}

TEST(WriteInput, Refusals) {
  // The length limit is tried on both sides: 8000 bytes pass, 8001 do not. The blank body ends in
  // U+3000, so trimming ASCII space alone would not catch it. The NUL row gives its length, 3,
  // since a plain literal would end at the first a. The C1 row splits its literal because the b
  // would otherwise be read as a hex digit of the escape.
  struct Case {
    const char* what;
    Write w;
    bool ok;
  } cases[] = {
      {"blank body", Reply{"T_1", " \n\t\xE3\x80\x80"}, false},
      {"empty body", Comment{"PR_1", ""}, false},
      {"8001 bytes", Reply{"T_1", std::string(8001, 'a')}, false},
      {"8000 bytes", Reply{"T_1", std::string(8000, 'a')}, true},
      {"a NUL", Reply{"T_1", std::string("a\0b", 3)}, false},
      {"an escape", Reply{"T_1", "a\x1b[0m"}, false},
      {"a C1 control", Comment{"PR_1", "a\xC2\x9B" "b"}, false},
      {"tabs and carriage returns", Reply{"T_1", "a\tb\r\nc"}, true},
      {"reply id with a slash", Reply{"T/1", "x"}, false},
      {"comment id with a slash", Comment{"P/1", "x"}, false},
      {"resolve id with a slash", Resolve{"T/1"}, false},
      {"unresolve id too long", Unresolve{std::string(129, 'T')}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(write_input(c.w).has_value(), c.ok) << c.what;
}

TEST(ParseDone, Answers) {
  // A null author becomes the person ghost, and createdAt becomes milliseconds since the Unix
  // epoch: 2024-03-01T12:00:00Z is 1709294400 seconds, hence 1709294400000.
  auto reply = parse_done(Reply{"T", "b"}, R"({"data":{"addPullRequestReviewThreadReply":{"comment":
      {"id":"C_9","url":"https://github.com/o/r/pull/1#discussion_r9","createdAt":"2024-03-01T12:00:00Z","author":null}}}})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<Posted>(*reply), (Posted{"C_9", {"ghost", detail::Kind::person},
                                              "https://github.com/o/r/pull/1#discussion_r9", 1709294400000}));
  // Weak extras do not sink the answer: the 608-character URL is dropped to none and the missing
  // createdAt reads as 0, yet the comment still counts as posted.
  auto comment = parse_done(Comment{"P", "b"}, R"({"data":{"addComment":{"commentEdge":{"node":
      {"id":"C_1","url":"https://)" + std::string(600, 'x') + R"(","author":{"__typename":"Bot","login":"ci"}}}}}})");
  ASSERT_TRUE(comment);
  EXPECT_EQ(std::get<Posted>(*comment), (Posted{"C_1", {"ci", detail::Kind::bot}, std::nullopt, 0}));
  // The result repeats the isResolved of the answer, even where it contradicts the mutation that
  // was sent.
  EXPECT_EQ(std::get<Resolved>(*parse_done(Resolve{"T"}, R"({"data":{"resolveReviewThread":{"thread":{"isResolved":false}}}})")),
            Resolved{false});
  EXPECT_EQ(std::get<Resolved>(*parse_done(Unresolve{"T"}, R"({"data":{"unresolveReviewThread":{"thread":{"isResolved":false}}}})")),
            Resolved{false});
  // The answer must stand under the field of the mutation sent; a result of the opposite mutation
  // is no answer.
  EXPECT_FALSE(parse_done(Resolve{"T"}, R"({"data":{"unresolveReviewThread":{"thread":{"isResolved":true}}}})"));
  EXPECT_FALSE(parse_done(Reply{"T", "b"}, R"({"data":{"addPullRequestReviewThreadReply":{"comment":{"id":"a b"}}}})"));
  EXPECT_FALSE(parse_done(Reply{"T", "b"}, R"({"errors":[]})"));
  EXPECT_FALSE(parse_done(Reply{"T", "b"}, "nope"));
}

TEST(CodeOf, ErrorsAndRunClasses) {
  struct Case {
    // A known type beats the message: INSUFFICIENT_SCOPES with the text locked gives scope.
    // Otherwise the message is matched whatever its case, as in LOCKED and Rate Limit.
    std::string out;
    // Fallback for output without a recognised error: the message "something else" with offline
    // stays offline.
    Class cls;
    // Outranks the output: a too_long run is unknown and a missing one gh_missing, although both
    // rows carry FORBIDDEN.
    How how;
    WriteClass want;
  } cases[] = {
      {R"({"errors":[{"type":"FORBIDDEN"},{"message":"API rate limit exceeded"}]})", Class::error, How::ran, WriteClass::forbidden},
      {R"({"errors":[{"type":"NOT_FOUND"}]})", Class::error, How::ran, WriteClass::gone},
      {R"({"errors":[{"type":"RATE_LIMITED"}]})", Class::error, How::ran, WriteClass::rate_limit},
      {R"({"errors":[{"type":"INSUFFICIENT_SCOPES","message":"locked"}]})", Class::error, How::ran, WriteClass::scope},
      {R"({"errors":[{"type":"UNPROCESSABLE","message":"Pull request is LOCKED for discussion"}]})", Class::error, How::ran, WriteClass::locked},
      {R"({"errors":[{"message":"Resource protected by organization SAML enforcement"}]})", Class::error, How::ran, WriteClass::forbidden},
      {R"({"errors":[{"message":"Could not resolve to a node with the global id of 'x'"}]})", Class::error, How::ran, WriteClass::gone},
      {R"({"errors":[{"message":"secondary Rate Limit hit"}]})", Class::error, How::ran, WriteClass::rate_limit},
      {R"({"errors":[{"message":"something else"}]})", Class::offline, How::ran, WriteClass::offline},
      {R"({"errors":[]})", Class::gh_login, How::ran, WriteClass::gh_login},
      {"not json", Class::offline, How::ran, WriteClass::offline},
      {"", Class::gh_missing, How::ran, WriteClass::gh_missing},
      {"", Class::rate_limit, How::ran, WriteClass::rate_limit},
      {"", Class::not_found, How::ran, WriteClass::gone},
      {"", Class::error, How::ran, WriteClass::error},
      {R"({"errors":[{"type":"FORBIDDEN"}]})", Class::error, How::too_long, WriteClass::unknown},
      {"", Class::error, How::too_much, WriteClass::unknown},
      {R"({"errors":[{"type":"FORBIDDEN"}]})", Class::error, How::missing, WriteClass::gh_missing},
  };
  for (const auto& c : cases) EXPECT_EQ(text(code_of(c.out, c.cls, c.how)), text(c.want)) << c.out;
}

}  // namespace
}  // namespace brelk::pulls::write
