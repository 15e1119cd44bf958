/*
 * Checks the requests for pull details, comments and avatars. Each body goes through plug_pull,
 * and the tests compare the error, the parsed values or the text that request_text writes back.
 * The reader settles types, required keys and the choice of visibility, but leaves the content of
 * a comment alone.
 */
#include "protocol/control_pull.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/tests/control_util.hpp"

namespace {

using namespace brelk;
using namespace brelk::control;

Result<Request> read(const std::string& body) { return test::read_with(plug_pull, body); }

TEST(ControlPull, Bodies) {
  // A comment request without its closing brace. The cases below finish it with a visibility, or
  // with the brace alone to leave that key missing.
  const std::string comment =
      R"({"id":7,"req":"pull.comment","project":3,"pull":"12","body":"b","token":"t")";
  // The project 9223372036854775808 is one more than a signed 64-bit number can hold. A pull is a
  // string even when it looks like a number, so "12" reads and 12 does not. For avatar.get an
  // empty list is fine, but one wrong element spoils the whole list.
  const std::vector<test::BodyCase> cases = {
      {R"({"id":7,"req":"pull.list","project":3,"folder":"x"})", ""},
      {R"({"id":7,"req":"pull.list","project":9223372036854775808})", "expected i64"},
      {R"({"id":7,"req":"pull.list","project":"3"})", "invalid type"},
      {R"({"id":7,"req":"pull.detail","project":3,"pull":"12"})", ""},
      {R"({"id":7,"req":"pull.detail","project":3,"pull":"12","cached":true})", ""},
      {R"({"id":7,"req":"pull.detail","project":3,"pull":12})", "invalid type"},
      {R"({"id":7,"req":"pull.detail","project":3,"pull":"12","cached":null})", "invalid type: null"},
      {R"({"id":7,"req":"pull.detail","project":3,"pull":"12","cached":"yes"})", "invalid type"},
      {R"({"id":7,"req":"avatar.get","logins":[]})", ""},
      {R"({"id":7,"req":"avatar.get","logins":["a","b"]})", ""},
      {R"({"id":7,"req":"avatar.get","logins":"a"})", "invalid type"},
      {R"({"id":7,"req":"avatar.get","logins":["a",1]})", "invalid type"},
      {R"({"id":7,"req":"avatar.get"})", "missing field `logins`"},
      {R"({"id":7,"req":"pull.refresh","project":3,"pull":"x"})", ""},
      {R"({"id":7,"req":"pull.refresh","project":3})", "missing field `pull`"},
      {comment + R"(,"visibility":"local"})", ""},
      {comment + R"(,"visibility":"github"})", ""},
      {comment + "}", "missing field `visibility`"},
      {comment + R"(,"visibility":"public"})",
       "unknown variant `public`, expected `local` or `github`"},
      {comment + R"(,"visibility":null})", "invalid type"},
      {R"({"id":7,"req":"pull.comment","project":3,"pull":"12","body":"b","visibility":"local"})",
       "missing field `token`"},
  };
  test::expect_bodies(read, cases);
}

TEST(ControlPull, Values) {
  const auto detail = read(R"({"id":7,"req":"pull.detail","project":3,"pull":"12"})");
  const auto* d = detail->req.get<req::PullDetail>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->project.value, 3);
  EXPECT_EQ(d->pull, "12");
  // The key was missing, so the flag is false.
  EXPECT_FALSE(d->cached);
  // The window writes "cached" only when true.
  EXPECT_EQ(request_text(7, Name::PullDetail, *d),
            R"({"id":7,"req":"pull.detail","project":3,"pull":"12"})");
  // Works on a copy, as the pointer gives only const access to the parsed request.
  auto cached = *d;
  cached.cached = true;
  EXPECT_EQ(request_text(7, Name::PullDetail, cached),
            R"({"id":7,"req":"pull.detail","project":3,"pull":"12","cached":true})");

  const auto comment = read(
      R"({"id":7,"req":"pull.comment","project":3,"pull":"12","body":"  ","token":"abc","visibility":"github"})");
  const auto* c = comment->req.get<req::PullComment>();
  ASSERT_NE(c, nullptr);
  // Visibility is kept as a string, although the reader has already limited it to "local" or
  // "github".
  EXPECT_EQ(c->visibility, "github");
  EXPECT_EQ(c->body, "  ");  // the daemon refuses it, not the reader
  const auto logins = read(R"({"id":7,"req":"avatar.get","logins":["x","y"]})");
  // The parentheses around the vector keep the macro from taking the comma between its elements as
  // an argument separator.
  EXPECT_EQ(logins->req.get<req::AvatarGet>()->logins, (std::vector<std::string>{"x", "y"}));
}

}  // namespace
