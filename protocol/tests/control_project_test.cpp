/*
 * Covers the project requests, from their JSON bodies to the rules for names and file scopes.
 * Texts go through plug_project, the parsed structs are checked for their defaults, and
 * request_text shows which defaults are written out and which are left out. The last test calls
 * check_project_name and files_scope directly, because reading a body settles only the types of
 * these values and not whether they are allowed.
 */
#include "protocol/control_project.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/tests/control_util.hpp"

namespace {

using namespace brelk;
using namespace brelk::control;

Result<Request> read(const std::string& body) { return test::read_with(plug_project, body); }

// A project number must be a JSON integer: "5" and 5.0 are refused, while -5 reads. `until` takes
// values up to 18446744073709551615, the largest unsigned 64-bit number, and refuses -1. The flags
// `new`, `confirm` and `brief` may be missing but not null. The scope "Branch" reads, since any
// string does at this stage.
TEST(ControlProject, Bodies) {
  const std::vector<test::BodyCase> cases = {
      {R"({"id":1,"req":"project.list","project":3})", ""},
      {R"({"id":1,"req":"project.open","path":"/a"})", ""},
      {R"({"id":1,"req":"project.open","path":"/a","new":null})", "invalid type: null"},
      {R"({"id":1,"req":"project.open"})", "missing field `path`"},
      {R"({"id":1,"req":"project.rename","project":5,"name":"n"})", ""},
      {R"({"id":1,"req":"project.rename","project":"5","name":"n"})", "invalid type"},
      {R"({"id":1,"req":"project.rename","project":5.0,"name":"n"})", "invalid type"},
      {R"({"id":1,"req":"project.rename","project":5})", "missing field `name`"},
      {R"({"id":1,"req":"project.snooze","project":5,"until":null})", ""},
      {R"({"id":1,"req":"project.snooze","project":5,"until":18446744073709551615})", ""},
      {R"({"id":1,"req":"project.snooze","project":5,"until":-1})", "invalid value"},
      {R"({"id":1,"req":"project.remove","project":-5,"extra":true})", ""},
      {R"({"id":1,"req":"project.remove","project":5,"confirm":null})", "invalid type: null"},
      {R"({"id":1,"req":"project.remove","project":5,"confirm":"yes"})", "invalid type"},
      {R"({"id":1,"req":"project.select","project":5})", ""},
      {R"({"id":1,"req":"project.select"})", "missing field `project`"},
      {R"({"id":1,"req":"project.watch"})", ""},
      {R"({"id":1,"req":"project.watch","project":null,"brief":true})", ""},
      {R"({"id":1,"req":"project.watch","project":5,"brief":null})", "invalid type: null"},
      {R"({"id":1,"req":"project.touch","project":5})", ""},
      {R"({"id":1,"req":"project.holders","project":5,"folder":"0123456789abcdef0123456789abcdef","path":"/x"})", ""},
      {R"({"id":1,"req":"project.holders","project":5,"folder":"0123","path":"x"})", "not a folder id"},
      {R"({"id":1,"req":"project.holders","project":5,"folder":"0123456789abcdef0123456789abcdef"})",
       "missing field `path`"},
      {R"({"id":1,"req":"project.files","project":5,"scope":"Branch"})", ""},
      {R"({"id":1,"req":"project.files","project":5,"scope":3})", "invalid type"},
  };
  test::expect_bodies(read, cases);
}

TEST(ControlProject, DefaultsAndWriting) {
  const auto remove = read(R"({"id":1,"req":"project.remove","project":5})");
  const auto* r = remove->req.get<req::ProjectRemove>();
  ASSERT_NE(r, nullptr);
  // Without the key, confirm is false, and the writer states that false instead of leaving it out.
  EXPECT_FALSE(r->confirm);
  EXPECT_EQ(request_text(1, Name::ProjectRemove, *r),
            R"({"id":1,"req":"project.remove","project":5,"confirm":false})");
  EXPECT_TRUE(read(R"({"id":1,"req":"project.remove","project":5,"confirm":true})")
                  ->req.get<req::ProjectRemove>()
                  ->confirm);

  const auto open = read(R"({"id":1,"req":"project.open","path":"/a"})");
  // The JSON key `new` fills the field `fresh`, since new is a reserved word in C++.
  EXPECT_FALSE(open->req.get<req::ProjectOpen>()->fresh);
  EXPECT_EQ(request_text(1, Name::ProjectOpen, req::ProjectOpen{"/a", true}),
            R"({"id":1,"req":"project.open","path":"/a","new":true})");

  const auto watch = read(R"({"id":1,"req":"project.watch"})");
  const auto* w = watch->req.get<req::ProjectWatch>();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->project.has_value());
  EXPECT_FALSE(w->brief);
  // The two defaults are written differently: a missing project becomes an explicit null, while a
  // false `brief` is left out.
  EXPECT_EQ(request_text(1, Name::ProjectWatch, *w),
            R"({"id":1,"req":"project.watch","project":null})");
  EXPECT_EQ(request_text(1, Name::ProjectWatch, req::ProjectWatch{ProjectId{4}, true}),
            R"({"id":1,"req":"project.watch","project":4,"brief":true})");

  const auto snooze = read(R"({"id":1,"req":"project.snooze","project":5,"until":0})");
  // Zero is a real value for `until` and must not be mistaken for a missing one.
  EXPECT_EQ(snooze->req.get<req::ProjectSnooze>()->until, 0u);
  // An empty `until` is left out, where the empty project of project.watch above was written as
  // null.
  EXPECT_EQ(request_text(1, Name::ProjectSnooze, req::ProjectSnooze{ProjectId{5}, std::nullopt}),
            R"({"id":1,"req":"project.snooze","project":5})");
  EXPECT_EQ(read(R"({"id":1,"req":"project.touch","project":5})")->req.name, Name::ProjectTouch);
}

TEST(ControlProject, NameAndScope) {
  // The length counts bytes and includes 512. Control characters are judged by code point, not by
  // byte: U+0085 and U+00A0 both start with the byte c2 in UTF-8, but only the first is refused.
  const struct {
    std::string name;
    std::string failure;
  } names[] = {
      {"", "the name is empty"},
      {std::string(512, 'a'), ""},
      {std::string(513, 'a'), "the name has more than 512 bytes"},
      {"a\tb", "the name holds a control character"},
      {"a\x7f", "the name holds a control character"},
      {"a\xc2\x85", "the name holds a control character"},   // U+0085
      {"caf\xc3\xa9 \xc2\xa0x", ""},                          // U+00E9, U+00A0 pass
  };
  for (const auto& c : names) {
    const auto f = check_project_name(c.name);
    if (c.failure.empty()) {
      EXPECT_FALSE(f.has_value()) << c.name;
    } else {
      // An assertion, because the next lines read through the optional and may not run when it is
      // empty.
      ASSERT_TRUE(f.has_value()) << c.name;
      EXPECT_EQ(f->message, c.failure);
      EXPECT_EQ(f->code, ErrorCode::invalid);
    }
  }
  // No scope means uncommitted.
  EXPECT_EQ(files_scope(std::nullopt), FilesScope::uncommitted);
  EXPECT_EQ(files_scope(std::string("uncommitted")), FilesScope::uncommitted);
  EXPECT_EQ(files_scope(std::string("branch")), FilesScope::branch);
  // The same spelling that read without complaint in Bodies is refused here, so a caller has to
  // handle this error after a successful read.
  const auto bad = files_scope(std::string("Branch"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), ReplyError("the scope is not known", ErrorCode::invalid));
}

}  // namespace
