/*
 * Covers reading the brief and idea requests, and the checks made on an idea before it starts.
 * Reading only settles keys and types; check_idea_start then judges the values and returns the
 * first failure, or nothing when they are good. The last check pins the error for a folder that
 * exists already.
 */
#include "protocol/control_brief.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/tests/control_util.hpp"

namespace {

using namespace brelk;
using namespace brelk::control;

Result<Request> read(const std::string& body) { return test::read_with(plug_brief, body); }

TEST(ControlBrief, Bodies) {
  // A null slug fails on its type, while a missing key is reported by name. The unknown keys "tab"
  // and "note" do not stop a body from reading.
  const struct {
    std::string body;
    std::string failure;
  } cases[] = {
      {R"({"id":1,"req":"brief.get","project":7,"tab":"x"})", ""},
      {R"({"id":1,"req":"brief.get"})", "missing field `project`"},
      {R"({"id":1,"req":"brief.get","project":"7"})", "invalid type"},
      {R"({"id":1,"req":"idea.start","parent":"/p","slug":"s","name":"n","note":1})", ""},
      {R"({"id":1,"req":"idea.start","parent":"/p","slug":"s"})", "missing field `name`"},
      {R"({"id":1,"req":"idea.start","parent":"/p","slug":null,"name":"n"})", "invalid type: null"},
  };
  test::expect_bodies(read, cases);
  // The keys arrive as name, slug, parent and are written as parent, slug, name: the order written
  // follows the record and not the body.
  const auto idea = read(R"({"id":1,"req":"idea.start","name":"n","slug":"s","parent":"/p"})");
  const auto* i = idea->req.get<req::IdeaStart>();
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(request_text(1, Name::IdeaStart, *i),
            R"({"id":1,"req":"idea.start","parent":"/p","slug":"s","name":"n"})");
}

TEST(ControlBrief, IdeaChecks) {
  // Most failing rows break a single rule, so the message shows which check fired. The limits are
  // tried on both sides for the slug: 64 bytes pass and 65 do not. The long parent is a slash and
  // 1024 letters, 1025 bytes in all. The bytes c3 a9 are one accented letter in UTF-8, which shows
  // that only ASCII letters count. A dot part is refused in the middle of the path and at its end.
  const struct {
    std::string parent, slug, name, failure;
  } cases[] = {
      {"/home/u", "my-app_1.0", "My app", ""},
      {"/home/u", std::string(64, 'a'), "n", ""},
      {"/", "a", "n", ""},
      {"/a/..b/c", "a", "n", ""},  // "..b" is no dot part
      {"rel", "", "", "the name is empty"},  // the name first
      {"/p", std::string(65, 'a'), "n", "the folder name has 1 to 64 bytes"},
      {"/p", "", "n", "the folder name has 1 to 64 bytes"},
      {"/p", ".a", "n", "the folder name starts with a letter or a digit"},
      {"/p", "-a", "n", "the folder name starts with a letter or a digit"},
      {"/p", "a b", "n",
       "the folder name holds a letter, a digit, a dot, an underscore or a hyphen only"},
      {"/p", "a\xc3\xa9", "n",
       "the folder name holds a letter, a digit, a dot, an underscore or a hyphen only"},
      {"/" + std::string(1024, 'p'), "a", "n", "the parent folder is over 1024 bytes"},
      {"/p\n", "a", "n", "the parent folder holds a control character"},
      {"p/q", "a", "n", "the parent folder is not an absolute path"},
      {"/p/../q", "a", "n", "the parent folder holds a dot part"},
      {"/p/..", "a", "n", "the parent folder holds a dot part"},
  };
  for (const auto& c : cases) {
    // The braces fill the fields in the order parent, slug, name. All three are texts, so a
    // swapped pair would still compile.
    const auto f = check_idea_start(req::IdeaStart{c.parent, c.slug, c.name});
    if (c.failure.empty()) {
      EXPECT_FALSE(f.has_value()) << c.parent << " " << c.slug << ": " << f->message;
    } else {
      ASSERT_TRUE(f.has_value()) << c.parent << " " << c.slug;
      EXPECT_EQ(f->message, c.failure);
      // The failing rows share one code; only the message tells them apart.
      EXPECT_EQ(f->code, ErrorCode::invalid);
    }
  }
  // The clash has its own code, so a caller can tell it from a malformed name without reading the
  // message.
  EXPECT_EQ(idea_folder_exists("app"),
            ReplyError("a folder named app exists in the parent folder", ErrorCode::exists));
}

}  // namespace
