#include "protocol/control_pull.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace brelk;
using namespace brelk::control;

Result<Request> read(const std::string& body) {
  Table t;
  plug_pull(t);
  return Request::from_body(body, t);
}

TEST(ControlPull, Bodies) {
  const std::string comment =
      R"({"id":7,"req":"pull.comment","project":3,"pull":"12","body":"b","token":"t")";
  const struct {
    std::string body;
    std::string failure;  // empty: it reads
  } cases[] = {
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
  for (const auto& c : cases) {
    const auto r = read(c.body);
    if (c.failure.empty()) {
      EXPECT_TRUE(r.has_value()) << c.body << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value()) << c.body;
      EXPECT_NE(r.error().message.find(c.failure), std::string::npos) << r.error().message;
    }
  }
}

TEST(ControlPull, Values) {
  const auto detail = read(R"({"id":7,"req":"pull.detail","project":3,"pull":"12"})");
  const auto* d = detail->req.get<req::PullDetail>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->project.value, 3);
  EXPECT_EQ(d->pull, "12");
  EXPECT_FALSE(d->cached);
  // The window writes "cached" only when true.
  EXPECT_EQ(request_text(7, Name::PullDetail, *d),
            R"({"id":7,"req":"pull.detail","project":3,"pull":"12"})");
  auto cached = *d;
  cached.cached = true;
  EXPECT_EQ(request_text(7, Name::PullDetail, cached),
            R"({"id":7,"req":"pull.detail","project":3,"pull":"12","cached":true})");

  const auto comment = read(
      R"({"id":7,"req":"pull.comment","project":3,"pull":"12","body":"  ","token":"abc","visibility":"github"})");
  const auto* c = comment->req.get<req::PullComment>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->visibility, "github");
  EXPECT_EQ(c->body, "  ");  // the daemon refuses it, not the reader
  const auto logins = read(R"({"id":7,"req":"avatar.get","logins":["x","y"]})");
  EXPECT_EQ(logins->req.get<req::AvatarGet>()->logins, (std::vector<std::string>{"x", "y"}));
}

}  // namespace
