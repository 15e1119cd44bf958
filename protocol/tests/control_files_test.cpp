/*
 * Checks the requests about files, git, search and symbols. Bodies first go through the readers of
 * this family, with a failure message expected where they must not read. The second test looks at
 * the typed values, then writes them again with request_text to pin which keys are left out and
 * which are written as null. One request, a diff against "base", is answered by take before any
 * reader sees it.
 */
#include "protocol/control_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/search.hpp"
#include "protocol/tests/control_util.hpp"

namespace {

using namespace brelk;
using namespace brelk::control;

Result<Request> read(const std::string& body) { return test::read_with(plug_files, body); }

// The two keys most bodies here share, without braces, so that each row can put them after "req"
// and add its own keys behind.
const std::string kAt = R"("project":3,"folder":"0123456789abcdef0123456789abcdef")";

TEST(ControlFiles, Bodies) {
  // Null does not mean the same for each key. "after" and the project of git.watch accept it as no
  // value, while "check" and "against" refuse it and must be left out instead. An entry of "check"
  // may be a pair of folder and path or an object with those keys. A stamp is optional, but one
  // that is given needs both mtime and size. A negative "after" has the right type and the wrong
  // range, hence "invalid value" and not "invalid type".
  const std::vector<test::BodyCase> cases = {
      {R"({"id":1,"req":"files.list",)" + kAt + R"(,"path":""})", ""},
      {R"({"id":1,"req":"files.list",)" + kAt + R"(,"path":"a","after":null})", ""},
      {R"({"id":1,"req":"files.list",)" + kAt + R"(,"path":"a","after":-1})", "invalid value"},
      {R"({"id":1,"req":"files.list","project":"3","folder":"0123456789abcdef0123456789abcdef","path":""})",
       "invalid type"},
      {R"({"id":1,"req":"files.list","project":3.5,"folder":"0123456789abcdef0123456789abcdef","path":""})",
       "invalid type"},
      {R"({"id":1,"req":"files.list",)" + kAt + "}", "missing field `path`"},
      {R"({"id":1,"req":"files.list","project":3,"folder":"0123","path":""})", "not a folder id"},
      {R"({"id":1,"req":"files.search","project":3,"query":""})", ""},
      {R"({"id":1,"req":"files.search","project":3,"query":"x","check":[["0123456789abcdef0123456789abcdef","a"],{"folder":"0123456789abcdef0123456789abcdef","path":"b"}]})",
       ""},
      {R"({"id":1,"req":"files.search","project":3,"query":"x","check":null})", "invalid type: null"},
      {R"({"id":1,"req":"files.search","project":3})", "missing field `query`"},
      {R"({"id":1,"req":"files.close",)" + kAt + R"(,"path":""})", ""},
      {R"({"id":1,"req":"file.read",)" + kAt + R"(,"path":"","line":4})", ""},
      {R"({"id":1,"req":"file.read_image",)" + kAt + R"(,"path":7})", "invalid type"},
      {R"({"id":1,"req":"files.write",)" + kAt + R"(,"path":"a","text":"t","stamp":{"mtime":"1","size":2}})", ""},
      {R"({"id":1,"req":"files.write",)" + kAt + R"(,"path":"a","text":"t"})", ""},
      {R"({"id":1,"req":"files.write",)" + kAt + R"(,"path":"a","stamp":null})", "missing field `text`"},
      {R"({"id":1,"req":"files.write",)" + kAt + R"(,"path":"a","text":"t","stamp":{"mtime":"1"}})",
       "missing field `size`"},
      {R"({"id":1,"req":"file.viewed",)" + kAt + R"(,"path":"a","viewed":true})", ""},
      {R"({"id":1,"req":"file.viewed",)" + kAt + R"(,"path":"a"})", "missing field `viewed`"},
      {R"({"id":1,"req":"file.viewed",)" + kAt + R"(,"path":"a","viewed":1})", "invalid type"},
      {R"({"id":1,"req":"viewed.list",)" + kAt + "}", ""},
      {R"({"id":1,"req":"viewed.list","project":3})", "missing field `folder`"},
      {R"({"id":1,"req":"git.watch"})", ""},
      {R"({"id":1,"req":"git.watch","project":null})", ""},
      {R"({"id":1,"req":"git.watch","project":true})", "invalid type"},
      {R"({"id":1,"req":"git.diff",)" + kAt + R"(,"path":"a","against":"branch","old":"b"})", ""},
      {R"({"id":1,"req":"git.diff",)" + kAt + R"(,"path":"a","against":null})", "invalid type: null"},
      {R"({"id":1,"req":"git.diff",)" + kAt + R"(,"path":"a","against":"HEAD"})",
       "unknown variant `HEAD`"},
      {R"({"id":1,"req":"git.stage",)" + kAt + R"(,"paths":[]})", ""},
      {R"({"id":1,"req":"git.unstage",)" + kAt + R"(,"paths":"a"})", "invalid type"},
      {R"({"id":1,"req":"git.unstage",)" + kAt + "}", "missing field `paths`"},
      {R"({"id":1,"req":"files.text_search","query":"x","cap":5})", ""},
      {R"({"id":1,"req":"files.text_search"})", "missing field `query`"},
      {R"({"id":1,"req":"terminals.search","query":"x"})", ""},
      {R"({"id":1,"req":"lsp.symbols","projects":[3],"query":"x"})", ""},
      {R"({"id":1,"req":"lsp.symbols","query":"x"})", "missing field `projects`"},
  };
  test::expect_bodies(read, cases);
}

TEST(ControlFiles, ValuesAndWriting) {
  const auto list = read(R"({"id":1,"req":"files.list",)" + kAt + R"(,"path":"","after":null})");
  const auto* l = list->req.get<req::FilesList>();
  ASSERT_NE(l, nullptr);
  // The null was read as no value, and writing the request again drops the key altogether.
  EXPECT_FALSE(l->after.has_value());
  EXPECT_EQ(request_text(1, Name::FilesList, *l),
            R"({"id":1,"req":"files.list",)" + kAt + R"(,"path":""})");

  const auto twice = read(R"({"id":1,"req":"file.read",)" + kAt + R"(,"path":"a","path":"b"})");
  // With a repeated key the later one wins, so "b" replaces "a".
  EXPECT_EQ(twice->req.get<req::OnPath>()->path, "b");
  // The type OnPath does not spell out which request was sent, so the name is checked as well.
  EXPECT_EQ(twice->req.name, Name::FileRead);

  const auto write = read(R"({"id":1,"req":"files.write",)" + kAt + R"(,"path":"a","text":"t"})");
  const auto* w = write->req.get<req::FilesWrite>();
  ASSERT_NE(w, nullptr);
  // Here an absent stamp is written back as null, so the text is not the same as the body that was
  // read. The viewed request below leaves its empty stamp out; the two must not share one rule.
  EXPECT_FALSE(w->stamp.has_value());
  EXPECT_EQ(request_text(1, Name::FilesWrite, *w),
            R"({"id":1,"req":"files.write",)" + kAt + R"(,"path":"a","text":"t","stamp":null})");

  req::FileViewed v{ProjectId{3}, *FolderId::from_str("0123456789abcdef0123456789abcdef"), "a", true,
                    std::nullopt};
  EXPECT_EQ(request_text(1, Name::FileViewed, v),
            R"({"id":1,"req":"file.viewed",)" + kAt + R"(,"path":"a","viewed":true})");
  // The same request again with a stamp, which is written as a nested object after "viewed".
  v.stamp = Stamp{"17", 4};
  EXPECT_EQ(request_text(1, Name::FileViewed, v),
            R"({"id":1,"req":"file.viewed",)" + kAt +
                R"(,"path":"a","viewed":true,"stamp":{"mtime":"17","size":4}})");

  const auto search = read(R"({"id":1,"req":"files.search","project":3,"query":"q"})");
  const auto* s = search->req.get<req::FilesSearch>();
  ASSERT_NE(s, nullptr);
  // A missing "check" reads as an empty list, and an empty list is not written, so the request
  // comes back to the same text.
  EXPECT_TRUE(s->check.empty());
  EXPECT_EQ(request_text(1, Name::FilesSearch, *s),
            R"({"id":1,"req":"files.search","project":3,"query":"q"})");

  const auto diff = read(R"({"id":1,"req":"git.diff",)" + kAt + R"(,"path":"a"})");
  const auto* d = diff->req.get<req::GitDiff>();
  ASSERT_NE(d, nullptr);
  // Leaving out "against" means head, and head is the one value that is not written. A body
  // without the key thus stays as it was.
  EXPECT_EQ(d->against, files::Against::head);
  EXPECT_EQ(request_text(1, Name::GitDiff, *d),
            R"({"id":1,"req":"git.diff",)" + kAt + R"(,"path":"a"})");
  // A copy, so the request read above keeps its values. "old" is set after "against" but written
  // before it, since the record decides the order.
  auto staged = *d;
  staged.against = files::Against::staged;
  staged.old = "o";
  EXPECT_EQ(request_text(1, Name::GitDiff, staged),
            R"({"id":1,"req":"git.diff",)" + kAt + R"(,"path":"a","old":"o","against":"staged"})");

  // "base" is answered before the body is read.
  const auto base = take(R"({"id":1,"req":"git.diff",)" + kAt + R"(,"path":"a","against":"base"})",
                         [] {
                           // The lambda fills a table in place; as a temporary it lives until take
                           // has returned.
                           Table t;
                           plug_files(t);
                           return t;
                         }());
  // The answer is a reply with its own message. An unknown word such as "HEAD" fails in the reader
  // with "unknown variant" instead, as a row in the first test shows.
  ASSERT_TRUE(base.reply.has_value());
  EXPECT_EQ(base.reply->error()->message, "a diff from the base does not exist any more");

  const auto watch = read(R"({"id":1,"req":"git.watch"})");
  // No project in the body reads as an empty optional, yet writing it gives an explicit null. Both
  // forms read, as the first test shows.
  EXPECT_FALSE(watch->req.get<req::GitWatch>()->project.has_value());
  EXPECT_EQ(request_text(1, Name::GitWatch, req::GitWatch{}), R"({"id":1,"req":"git.watch","project":null})");

  const auto text = read(R"({"id":1,"req":"files.text_search","query":"x","regex":true})");
  // The payload is the search module's own type, not one from the req namespace, so get has to be
  // asked for that type.
  const auto* ts = text->req.get<search::TextSearch>();
  ASSERT_NE(ts, nullptr);
  EXPECT_TRUE(ts->regex);
  // The paths are a list even for a single file; the first test shows that a bare text is refused.
  EXPECT_EQ(read(R"({"id":1,"req":"git.unstage",)" + kAt + R"(,"paths":["a"]})")->req.name,
            Name::GitUnstage);
}

}  // namespace
