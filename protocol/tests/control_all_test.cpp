/*
 * Checks the table that has the readers of all request families plugged in. One test walks the
 * list of names and asks for a reader for each; the other sends sample bodies through the full
 * table. The table must be filled by plug_all before a body is read with it. The end of the second
 * test covers the reply to a body that fails to read.
 */
#include "protocol/control_all.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace brelk;
using namespace brelk::control;

TEST(ControlAll, EveryNameHasAReader) {
  Table t;
  plug_all(t);
  // The index stays below kNameCount, so name_at has a name to give. A name added without a reader
  // fails here and is printed by its text.
  for (std::size_t k = 0; k < kNameCount; ++k) {
    EXPECT_TRUE(t.plugged(*name_at(k))) << name_texts()[k];
  }
}

TEST(ControlAll, OneRequestOfEachFamilyReads) {
  Table t;
  plug_all(t);
  // Spliced into the bodies that need a folder. It has no braces or commas of its own, so each
  // body adds them.
  const std::string f = R"("folder":"0123456789abcdef0123456789abcdef")";
  const std::string bodies[] = {
      R"({"id":1,"req":"layout.get"})",
      R"({"id":1,"req":"terminal.list"})",
      R"({"id":1,"req":"project.remove","project":2})",
      R"({"id":1,"req":"project.unlink-folder","project":2,)" + f + "}",
      R"({"id":1,"req":"brief.get","project":2})",
      R"({"id":1,"req":"file.read","project":2,)" + f + R"(,"path":"a"})",
      R"({"id":1,"req":"files.text_search","query":"q"})",
      R"({"id":1,"req":"thread.list","project":2})",
      R"({"id":1,"req":"install.record"})",
      R"({"id":1,"req":"agent.list","project":2})",
      R"({"id":1,"req":"pull.list","project":2})",
      R"({"id":1,"req":"lsp.status","project":2})",
      R"({"id":1,"req":"specs.list","project":2})",
      R"({"id":1,"req":"task.holds","project":2})",
      R"({"id":1,"req":55})",  // thread.common_replies by its index
  };
  for (const auto& body : bodies) {
    const auto r = Request::from_body(body, t);
    // The text after << is built only when the check fails, so error() is called only on a result
    // that holds one.
    EXPECT_TRUE(r.has_value()) << body << ": " << r.error().message;
  }
  // A body that does not read is answered without a code, whatever the reader said.
  const auto bad = take(R"({"id":9,"req":"project.rename","project":"5","name":"n"})", t);
  EXPECT_FALSE(bad.request.has_value());
  ASSERT_TRUE(bad.reply.has_value());
  // The reply repeats the id 9 in "re" so the caller can match it to its request. The reader's own
  // words, here about "5" being text and not a number, stay in the failure and do not reach the
  // caller.
  EXPECT_EQ(bad.reply->to_text(), R"({"err":"the daemon does not know this request","re":9})");
  EXPECT_NE(bad.failure.find("invalid type"), std::string::npos) << bad.failure;
}

}  // namespace
